// The filter's one settings record: the two spreads of the scatter, in pixels,
// with the range the pass works in and the values a missing file stands for.
#pragma once

#include <algorithm>
#include <cstdint>

namespace vl_dren {

struct ScatterSettings {
    int32_t spreadWidth;
    int32_t spreadHeight;
};

// The spreads the pass is made for, the range the options dialog enforces.
constexpr int32_t kSmallestSpread = 1;
constexpr int32_t kLargestSpread = 32;
constexpr int32_t kDefaultSpread = 16;

// The record a missing or short settings file gives.
constexpr ScatterSettings kDefaultSettings{kDefaultSpread, kDefaultSpread};

// A hand-edited settings file can hold any spread; the pass divides by both
// and takes only that range, so a record read from a file is brought into it
// before the pass. The record and the file are left as they are.
inline int32_t UsableSpread(int32_t spread)
{
    return std::clamp(spread, kSmallestSpread, kLargestSpread);
}

inline ScatterSettings UsableSettings(const ScatterSettings& settings)
{
    return {UsableSpread(settings.spreadWidth), UsableSpread(settings.spreadHeight)};
}

}  // namespace vl_dren
