// The row counts the overlapping stages share.
#include "row_flow.h"

#include <algorithm>

namespace vl_dren {

namespace {

// A stage waits for rows this many at a time, so that the stage it waits on
// wakes it a few hundred times a picture rather than at every row.
constexpr int64_t kRowsAtOnce = 16;

RowCounts& CountsOf(void* context)
{
    return *static_cast<RowCounts*>(context);
}

void TellDoneWith(RowCounts& counts)
{
    if (counts.doneWith != nullptr) {
        counts.doneWith(counts.doneContext, std::min(counts.final.rows.load(), counts.written.rows.load()));
    }
}

}  // namespace

void RaiseRowCount(RowCounts& counts, RowCount& count, int64_t rows)
{
    bool wake = false;
    {
        // Raised under the lock, so that no waiter checks the count, misses
        // the rise and then sleeps through its wake-up.
        std::lock_guard<std::mutex> held(counts.lock);
        if (count.rows.load(std::memory_order_relaxed) >= rows) {
            return;
        }
        count.rows.store(rows, std::memory_order_release);
        wake = rows >= count.wanted;
        if (wake) {
            count.wanted = INT64_MAX;  // the waiters not yet served say again what they want
        }
    }
    if (wake) {
        count.reached.notify_all();
    }
}

void WaitForRowCount(RowCounts& counts, RowCount& count, int64_t rows)
{
    if (count.rows.load(std::memory_order_acquire) >= rows) {
        return;
    }
    const int64_t target =
        std::max(rows, std::min(counts.height, (rows + kRowsAtOnce - 1) / kRowsAtOnce * kRowsAtOnce));
    std::unique_lock<std::mutex> held(counts.lock);
    while (count.rows.load(std::memory_order_acquire) < target) {
        count.wanted = std::min(count.wanted, target);
        count.reached.wait(held);
    }
}

RowFlow PassRowFlow(RowCounts& counts)
{
    const RowHandoff arrived{
        nullptr,
        [](void* context, int64_t rows) { WaitForRowCount(CountsOf(context), CountsOf(context).arrived, rows); },
        &counts};
    const RowHandoff final{[](void* context, int64_t rows) {
                               RaiseRowCount(CountsOf(context), CountsOf(context).final, rows);
                               TellDoneWith(CountsOf(context));
                           },
                           nullptr, &counts};
    return {arrived, final};
}

RowHandoff WriterFinalRows(RowCounts& counts)
{
    return {nullptr,
            [](void* context, int64_t rows) { WaitForRowCount(CountsOf(context), CountsOf(context).final, rows); },
            &counts};
}

WorkProgress WriterProgress(RowCounts& counts)
{
    WorkProgress progress;
    progress.report = [](void* context, uint64_t done, uint64_t) {
        RaiseRowCount(CountsOf(context), CountsOf(context).written, static_cast<int64_t>(done));
        TellDoneWith(CountsOf(context));
    };
    progress.context = &counts;
    return progress;
}

}  // namespace vl_dren
