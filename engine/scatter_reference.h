// The straightforward scatter pass, kept as the readable statement of what the
// fast pass must reproduce byte for byte.
#pragma once

#include <cstdint>

#include "scatter.h"

namespace vl_dren {

// Same contract as ScatterBlock: two draws, two remainders, a bounds check and
// a three-byte copy per pixel, in walk order.
int32_t ScatterImageReference(uint8_t* image, const ScatterSettings& settings, RandomSource& random,
                              ProgressSink progress);

}  // namespace vl_dren
