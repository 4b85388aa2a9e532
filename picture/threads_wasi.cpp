// WebAssembly's module runs on the one thread that calls it.
#include "threads.h"

namespace vl_dren {

bool StartThread(std::thread&, std::function<void()>)
{
    return false;
}

}  // namespace vl_dren
