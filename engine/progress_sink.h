// How the scatter pass and each of its paths report progress.
#pragma once

#include <cstdint>

namespace vl_dren {

// Receives the percentage of rows done (0 to 99) before rows 0, 5, 10, ...
// A null report function means nobody listens.
struct ProgressSink {
    void (*report)(void* context, int32_t percent);
    void* context;
};

}  // namespace vl_dren
