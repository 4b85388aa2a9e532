// The generator state lives in the slot's value itself, XOR 1, so that the
// zero every thread's slot starts with reads as state 1. No memory is taken
// per thread and a thread's end leaves nothing to free; releasing the slot
// at unload hands it back to the process, and a slot taken anew is zero
// again for every thread, so after a reload each thread starts at 1 once
// more.
#include "thread_generator.h"

#include <windows.h>

#include <cstdint>

using namespace vl_dren;

namespace {

constexpr uintptr_t kFreshSlotState = 1;

DWORD generatorSlot = TLS_OUT_OF_INDEXES;

}  // namespace

bool TakeGeneratorSlot()
{
    generatorSlot = TlsAlloc();
    return generatorSlot != TLS_OUT_OF_INDEXES;
}

void ReleaseGeneratorSlot()
{
    TlsFree(generatorSlot);
    generatorSlot = TLS_OUT_OF_INDEXES;
}

RandomSource LoadThreadGenerator()
{
    const auto value = reinterpret_cast<uintptr_t>(TlsGetValue(generatorSlot));
    return RandomSource{static_cast<uint32_t>(value ^ kFreshSlotState)};
}

void StoreThreadGenerator(const RandomSource& random)
{
    TlsSetValue(generatorSlot, reinterpret_cast<void*>(uintptr_t{random.state} ^ kFreshSlotState));
}
