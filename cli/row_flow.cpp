// The row counts the overlapping stages share.
#include "row_flow.h"

using namespace vl_dren;

namespace {

RowCounts& CountsOf(void* context)
{
    return *static_cast<RowCounts*>(context);
}

}  // namespace

void RaiseRowCount(RowCounts& counts, std::atomic<int64_t>& count, int64_t rows)
{
    {
        // Raised under the lock, so that no waiter checks the count, misses
        // the rise and then sleeps through its wake-up.
        std::lock_guard<std::mutex> held(counts.lock);
        // A repeated or smaller count ends here and wakes nobody. The relaxed load is enough
        // because this function stores counts only while holding the lock.
        if (count.load(std::memory_order_relaxed) >= rows) {
            return;
        }
        // Pairs with the acquire loads in WaitForRowCount: a waiter that sees this count also sees
        // the row data written before it, even when it never takes the lock.
        count.store(rows, std::memory_order_release);
    }
    // All three counts share this condition variable, so waking just one thread could pick a
    // waiter for another count.
    counts.changed.notify_all();
}

void WaitForRowCount(RowCounts& counts, const std::atomic<int64_t>& count, int64_t rows)
{
    if (count.load(std::memory_order_acquire) >= rows) {
        return;
    }
    std::unique_lock<std::mutex> held(counts.lock);
    // Tested again after each wake-up, since a raise of another count wakes this thread too. There
    // is no timeout.
    counts.changed.wait(held, [&] { return count.load(std::memory_order_acquire) >= rows; });
}

RowFlow PassRowFlow(RowCounts& counts)
{
    // The lambdas capture nothing, so they convert to plain function pointers; counts travels as
    // the context and must outlive the returned flow.
    return {[](void* context, int64_t rows) { WaitForRowCount(CountsOf(context), CountsOf(context).arrived, rows); },
            [](void* context, int64_t rows) { RaiseRowCount(CountsOf(context), CountsOf(context).final, rows); },
            &counts};
}

FinalRows WriterFinalRows(RowCounts& counts)
{
    return {[](void* context, int64_t rows) { WaitForRowCount(CountsOf(context), CountsOf(context).final, rows); },
            &counts};
}

WorkProgress WriterProgress(RowCounts& counts)
{
    WorkProgress progress;
    progress.report = [](void* context, uint64_t done, uint64_t) {
        RaiseRowCount(CountsOf(context), CountsOf(context).written, static_cast<int64_t>(done));
    };
    progress.context = &counts;
    return progress;
}
