// The rows of one picture that the reader, the pass and the writer work on at
// the same time: how many have arrived from the reader, how many the pass
// will not change again and how many the writer is done with, each only ever
// growing, with a wait for any of them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "engine/scatter_options.h"
#include "picture/picture.h"

namespace vl_dren {

struct RowCount {
    std::atomic<int64_t> rows{0};
    int64_t wanted = INT64_MAX;  // the fewest rows a waiter waits for (under the lock)
    std::condition_variable reached;
};

struct RowCounts {
    int64_t height = 0;  // the picture's, which every count reaches in the end
    std::mutex lock;
    RowCount arrived;
    RowCount final;
    RowCount written;
    // Told, where given, as the rows neither the pass nor the writer will
    // touch again grow (those both final and written), from either's thread.
    void (*doneWith)(void* context, int64_t rows) = nullptr;
    void* doneContext = nullptr;
};

// Raises count to rows, unless it is already there, and wakes its waiters
// once the one that waits for the fewest rows has them.
void RaiseRowCount(RowCounts& counts, RowCount& count, int64_t rows);
// Returns once count has reached rows.
void WaitForRowCount(RowCounts& counts, RowCount& count, int64_t rows);

// The pass's side: it waits for arrived rows and raises the final count.
RowFlow PassRowFlow(RowCounts& counts);
// The writer's side: it waits for final rows, and tells how many it wrote.
RowHandoff WriterFinalRows(RowCounts& counts);
WorkProgress WriterProgress(RowCounts& counts);

}  // namespace vl_dren
