// Rows handed from one stage of a picture's trip to the next, top row first:
// the stage before tells how many rows are complete, the stage after waits
// for as many as it needs. One type for every hand-off: the reader's rows to
// the pass, the pass's final rows to the writer, one pass's rows to the next.
#pragma once

#include <cstdint>

namespace vl_dren {

struct RowHandoff {
    // Rows 0 to rows - 1 (0 at the top) are complete. A count smaller than
    // one told before changes nothing.
    void (*tell)(void* context, int64_t rows) = nullptr;
    // Returns once rows 0 to rows - 1 are complete.
    void (*wait)(void* context, int64_t rows) = nullptr;
    void* context = nullptr;
};

// Each does nothing where the hand-off has no such side.
inline void TellRows(const RowHandoff& handoff, int64_t rows)
{
    if (handoff.tell != nullptr) {
        handoff.tell(handoff.context, rows);
    }
}

inline void WaitForRows(const RowHandoff& handoff, int64_t rows)
{
    if (handoff.wait != nullptr) {
        handoff.wait(handoff.context, rows);
    }
}

}  // namespace vl_dren
