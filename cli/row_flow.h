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

struct RowCounts {
    std::atomic<int64_t> arrived{0};
    std::atomic<int64_t> final{0};
    std::atomic<int64_t> written{0};
    std::mutex lock;
    std::condition_variable changed;
};

// Raises count to rows, unless it is already there, and wakes every waiter.
void RaiseRowCount(RowCounts& counts, std::atomic<int64_t>& count, int64_t rows);
// Returns once count has reached rows.
void WaitForRowCount(RowCounts& counts, const std::atomic<int64_t>& count, int64_t rows);

// The pass's side: it waits for arrived rows and raises the final count.
vl_dren::RowFlow PassRowFlow(RowCounts& counts);
// The writer's side: it waits for final rows, and tells how many it wrote.
vl_dren::FinalRows WriterFinalRows(RowCounts& counts);
vl_dren::WorkProgress WriterProgress(RowCounts& counts);
