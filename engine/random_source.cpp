// Per-thread generator state.
#include "random_source.h"

namespace vl_dren {

RandomSource& ThreadRandomSource()
{
    // Constant-initialised, so each thread starts at 1. The plug-in does not
    // use this: with mingw, thread_local in a DLL means emulated TLS, whose
    // slot no unload gives back, so it keeps a slot of its own.
    thread_local RandomSource threadRandom{1};
    return threadRandom;
}

}  // namespace vl_dren
