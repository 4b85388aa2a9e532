// The filter's one settings record: the two spreads of the scatter, in pixels.
#pragma once

#include <cstdint>

struct ScatterSettings {
    int32_t spreadWidth;
    int32_t spreadHeight;
};
