// The processors in WebAssembly: the module runs on the one thread that calls it.
#include "processors.h"

namespace vl_dren {

int ProcessorThreads()
{
    return 1;
}

int FreeProcessors()
{
    return 1;
}

}  // namespace vl_dren
