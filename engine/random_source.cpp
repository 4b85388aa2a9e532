// Per-thread generator state.
#include "random_source.h"

RandomSource& ThreadRandomSource()
{
    // A plain, trivially destructible value: safe with the emulated TLS of a
    // mingw DLL, and constant-initialised, so each thread starts at 1.
    thread_local RandomSource threadRandom{1};
    return threadRandom;
}
