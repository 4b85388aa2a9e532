// The linear congruential generator that drives the scatter, one per thread.
#pragma once

#include <cstdint>

namespace vl_dren {

struct RandomSource {
    uint32_t state;
};

constexpr uint32_t kRandomMultiplier = 214013u;
constexpr uint32_t kRandomIncrement = 2531011u;

// Advances the state once and returns bits 16 to 30 of the new state (0 to 32767).
inline int32_t NextRandom(RandomSource& random)
{
    random.state = random.state * kRandomMultiplier + kRandomIncrement;
    return static_cast<int32_t>((random.state >> 16) & 0x7FFFu);
}

// The calling thread's generator, for programs that link the engine; every
// thread starts from state 1 and is never reseeded.
RandomSource& ThreadRandomSource();

}  // namespace vl_dren
