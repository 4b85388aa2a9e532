// Many generator steps at once: k steps of the generator map a state x to
// A_k * x + C_k (mod 2^32), so draws far ahead can be computed independently.
#pragma once

#include <array>
#include <cstdint>

#include "random_source.h"

namespace vl_dren {

struct RandomJump {
    uint32_t multiplier;
    uint32_t increment;
};

constexpr int kMaxRandomJump = 32;

constexpr std::array<RandomJump, kMaxRandomJump + 1> MakeRandomJumps()
{
    std::array<RandomJump, kMaxRandomJump + 1> jumps{};
    RandomJump jump{1, 0};
    for (RandomJump& entry : jumps) {
        entry = jump;
        jump = {jump.multiplier * kRandomMultiplier, jump.increment * kRandomMultiplier + kRandomIncrement};
    }
    return jumps;
}

// Entry k takes a state k steps ahead.
constexpr std::array<RandomJump, kMaxRandomJump + 1> kRandomJumps = MakeRandomJumps();

// The state `steps` draws after `state` (steps from 0 to kMaxRandomJump).
constexpr uint32_t JumpRandomState(uint32_t state, int steps)
{
    return state * kRandomJumps[steps].multiplier + kRandomJumps[steps].increment;
}

// The value NextRandom returns on reaching `state`.
constexpr uint32_t DrawOfState(uint32_t state)
{
    return state >> 16 & 0x7FFFu;
}

// Any number of steps at once, by composing the one-step map with itself
// (square and multiply): a few dozen multiplications for billions of steps.
constexpr RandomJump RandomJumpOf(uint64_t steps)
{
    RandomJump jump{1, 0};
    RandomJump power{kRandomMultiplier, kRandomIncrement};
    for (; steps != 0; steps >>= 1) {
        if (steps & 1) {
            jump = {jump.multiplier * power.multiplier, jump.increment * power.multiplier + power.increment};
        }
        power = {power.multiplier * power.multiplier, power.increment * power.multiplier + power.increment};
    }
    return jump;
}

constexpr uint32_t ApplyRandomJump(RandomJump jump, uint32_t state)
{
    return state * jump.multiplier + jump.increment;
}

}  // namespace vl_dren
