// The remainder of a draw (0 to 32767) by a spread (1 to 32), by multiplying
// with a reciprocal instead of dividing.
#pragma once

#include <cstdint>

namespace vl_dren {

struct SpreadDivisor {
    uint32_t spread;
    uint32_t multiplier;
    uint32_t shift;
};

// For 2^j <= spread < 2^(j+1): shift = 16 + j and multiplier = ceil(2^shift /
// spread), at most 2^16. With e = multiplier * spread - 2^shift (0 <= e <
// spread), draw * multiplier / 2^shift = draw / spread + draw * e / (spread *
// 2^shift); as draw * e < 2^15 * 2^(j+1) = 2^shift, the excess stays below
// 1 / spread and never reaches the next whole quotient. The product stays
// below 2^31, so it fits a 32-bit lane.
constexpr SpreadDivisor MakeSpreadDivisor(int32_t spread)
{
    uint32_t shift = 16;
    while ((2u << (shift - 16)) <= static_cast<uint32_t>(spread)) {
        ++shift;
    }
    const uint32_t power = 1u << shift;
    return {static_cast<uint32_t>(spread), (power + spread - 1) / spread, shift};
}

constexpr uint32_t SpreadRemainder(uint32_t draw, SpreadDivisor divisor)
{
    return draw - (draw * divisor.multiplier >> divisor.shift) * divisor.spread;
}

}  // namespace vl_dren
