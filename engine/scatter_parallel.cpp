// The scatter pass as a wavefront: each thread scatters whole rows, every
// row kept far enough behind the row above it that each pixel is read and
// written in exactly the order of the one-thread walk.
//
// Why that is exact. With spreads sw and sh, the step of pixel (x, y) reads
// (x, y) and writes one pixel of columns x - sw / 2 to x + sw - 1 - sw / 2
// and rows y - sh / 2 to y + sh - 1 - sh / 2; the offset 0 is always among
// them. Row y therefore touches column c only in the steps c - (sw - 1 -
// sw / 2) to c + sw / 2. Before row y begins the pixels up to x, every row
// above must have finished all its steps that touch a column row y's steps
// reach, that is up to column x + sw - 1 - sw / 2, so up to step x + sw - 1:
// the row above must have done at least x + sw pixels. Any less is unsound
// whenever sh >= 2: the step x of row y may write (x + sw - 1 - sw / 2, y -
// 1), which the row above writes again in its step x + sw - 1 (offset
// (-(sw / 2), 0)). The steps the row above takes later reach only columns
// beyond x + sw - 1 - sw / 2, which row y has not touched yet. With sh = 1
// every step stays in its own row and rows need no order at all.
//
// Only the row directly above is watched: it began its own pixels up to x +
// sw - 1 only once the row above it had done x + 2 sw - 1 >= x + sw, and so
// on up, so every earlier row is at least as far along. The acquire load of
// the row above's count sees every write that row made before it published
// the count, and (through that row's own acquire loads) every write of the
// rows above it.
//
// Segments. A path works out a batch's targets before it copies the batch,
// and the portable one reads a pixel before writing the one before it, so
// within a segment the order of the image accesses differs from the plain
// walk; across rows only whole segments matter: a segment's image accesses
// all lie within the windows of its own steps, so a segment ending at
// pixel e waits until the row above has done e - 1 + sw pixels, and a row
// publishes its count only at segment ends.
#include "scatter_parallel.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "image_header.h"
#include "random_jump.h"
#include "scatter_segments.h"

namespace {

// The sink hears of every fifth row.
constexpr int64_t kReportRows = 5;
// The longest segment between two looks at the row above, in pixels: short
// enough that the row below, which sees this row's count only at segment
// ends, keeps close behind; long enough that a path seldom starts afresh.
constexpr int64_t kLongestSegment = 128;
constexpr size_t kCacheLine = 64;

// One thread's count, (row << 32) | pixels done in that row, on a cache line
// of its own so that publishing it disturbs no other thread's. A thread
// scatters rows t, t + threads, t + 2 threads, ..., so the value only grows,
// and a value of a later row than the one asked about means that row is done.
struct alignas(kCacheLine) RowCount {
    std::atomic<uint64_t> value{0};
};

uint64_t CountValue(int64_t y, int64_t done)
{
    return static_cast<uint64_t>(y) << 32 | static_cast<uint64_t>(done);
}

void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Waits are mostly short, a segment of the row above, so a waiting thread
// spins a while; after that it gives its processor away, which the thread it
// waits for may need when there are more threads than free processors.
struct Backoff {
    int spins = 0;

    void Wait()
    {
        constexpr int kSpins = 256;
        if (spins < kSpins) {
            ++spins;
            CpuRelax();
        } else {
            std::this_thread::yield();
        }
    }
};

struct Pass {
    ScatterPlan plan;
    int threads = 0;
    int64_t groups = 0;  // report groups: rows 5g to 5g + 4
    RandomJump rowJumps[kReportRows];  // 0 to 4 rows of draws
    RandomJump groupJump;             // 5 rows of draws
    std::unique_ptr<RowCount[]> counts;  // one per thread
    // The generator state at the first pixel of rows 0, 5, 10, ..., after
    // the report before it; written before the group is released.
    std::unique_ptr<uint32_t[]> groupStates;
    alignas(kCacheLine) std::atomic<int64_t> releasedGroups{0};
    std::atomic<bool> started{false};

    // The calling thread's alone, kept on its own line by the one above.
    alignas(kCacheLine) RandomSource* random = nullptr;
    ProgressSink progress{};
    uint32_t firstState = 0;
    int64_t reportedGroups = 0;
};

struct Worker {
    Pass* pass;
    bool calling;      // the calling thread: reports progress and releases rows
    int64_t nextRow;   // its rows are index, index + threads, ...
    uint64_t seenAbove;  // the last count read of the row above
};

// Reports every group whose first row is at most lastRow and releases it.
// The sink sees the generator as the plain pass leaves it before that row,
// and whatever it draws from it moves the rows that follow, as it would there.
void ReleaseGroups(Pass& pass, int64_t lastRow)
{
    const int64_t lastGroup = std::min(pass.groups - 1, lastRow / kReportRows);
    for (int64_t group = pass.reportedGroups; group <= lastGroup; ++group) {
        pass.random->state =
            group == 0 ? pass.firstState : ApplyRandomJump(pass.groupJump, pass.groupStates[group - 1]);
        if (pass.progress.report != nullptr) {
            pass.progress.report(pass.progress.context,
                                 static_cast<int32_t>(100 * kReportRows * group / pass.plan.height));
        }
        pass.groupStates[group] = pass.random->state;
        pass.releasedGroups.store(group + 1, std::memory_order_release);
        pass.reportedGroups = group + 1;
    }
}

// How far ahead of its own row the calling thread releases rows: every
// other thread's next row is out before that thread needs it.
int64_t ReleaseThrough(const Pass& pass, int64_t y)
{
    return y + 2 * static_cast<int64_t>(pass.threads);
}

bool NextRow(void* context, int64_t& y, uint32_t& state)
{
    Worker& worker = *static_cast<Worker*>(context);
    Pass& pass = *worker.pass;
    y = worker.nextRow;
    if (worker.calling) {
        // With no rows of its own left, the calling thread releases the rest.
        ReleaseGroups(pass, y < pass.plan.height ? ReleaseThrough(pass, y) : pass.plan.height);
    }
    if (y >= pass.plan.height) {
        return false;
    }
    worker.nextRow += pass.threads;
    worker.seenAbove = 0;
    const int64_t group = y / kReportRows;
    for (Backoff backoff; pass.releasedGroups.load(std::memory_order_acquire) <= group;) {
        backoff.Wait();
    }
    state = ApplyRandomJump(pass.rowJumps[y % kReportRows], pass.groupStates[group]);
    return true;
}

// The end of the pixels row y may scatter, given a count read of the row
// above: up to e where e - 1 + sw <= its pixels done, whole batches only.
int64_t AllowedEnd(const Pass& pass, int64_t y, uint64_t countAbove)
{
    const auto rowAbove = static_cast<uint64_t>(y - 1);
    const uint64_t owner = countAbove >> 32;
    if (owner != rowAbove) {
        // A later row of the same thread means the row above is done; an
        // earlier one, that it has not begun.
        return owner > rowAbove ? pass.plan.width : 0;
    }
    const auto doneAbove = static_cast<int64_t>(countAbove & 0xFFFFFFFFu);
    return RowEndBehind(doneAbove, pass.plan.width, static_cast<int32_t>(pass.plan.horizontal.spread),
                        static_cast<int32_t>(pass.plan.vertical.spread));
}

int64_t Advance(void* context, int64_t y, int64_t done)
{
    Worker& worker = *static_cast<Worker*>(context);
    Pass& pass = *worker.pass;
    const int64_t width = pass.plan.width;
    if (done > 0) {
        pass.counts[y % pass.threads].value.store(CountValue(y, done), std::memory_order_release);
    }
    if (done == width) {
        return width;
    }
    if (worker.calling) {
        ReleaseGroups(pass, ReleaseThrough(pass, y));
    }
    const int64_t longest = std::min(width, done + kLongestSegment);
    if (y == 0 || pass.plan.vertical.spread == 1) {
        return longest;
    }
    const RowCount& above = pass.counts[(y - 1) % pass.threads];
    int64_t allowed = AllowedEnd(pass, y, worker.seenAbove);
    for (Backoff backoff; allowed <= done;) {
        worker.seenAbove = above.value.load(std::memory_order_acquire);
        allowed = AllowedEnd(pass, y, worker.seenAbove);
        if (allowed <= done) {
            backoff.Wait();
        }
    }
    return std::min(allowed, longest);
}

void RunWorker(Worker& worker, bool avx2)
{
    Pass& pass = *worker.pass;
    for (Backoff backoff; !pass.started.load(std::memory_order_acquire);) {
        backoff.Wait();
    }
    const RowFeed feed{NextRow, Advance, &worker};
#if SCATTER_HAS_AVX2_PATH
    if (avx2) {
        ScatterFedRowsAvx2(pass.plan, feed);
        return;
    }
#else
    (void)avx2;
#endif
    ScatterFedRowsPortable(pass.plan, feed);
}

} // namespace

int64_t RowEndBehind(int64_t doneAbove, int64_t width, int32_t spreadWidth, int32_t spreadHeight)
{
    if (doneAbove >= width || spreadHeight == 1) {
        return width;
    }
    const int64_t end = doneAbove + 1 - spreadWidth;
    return end > 0 ? end / kScatterBatch * kScatterBatch : 0;
}

int ProcessorThreads()
{
    return std::max(1u, std::thread::hardware_concurrency());
}

int32_t ScatterImageParallelWith(ScatterPath path, uint8_t* image, const ScatterSettings& settings,
                                 RandomSource& random, ProgressSink progress, int threads)
{
    if (image == nullptr) {
        return 0;
    }
    const ImageHeader header = ReadImageHeader(image);
    if (!PassAccepts(header)) {
        return 0;
    }
    const int64_t rows = header.height > 0 ? header.height : 0;
    const int64_t wanted = std::min<int64_t>(threads > 0 ? threads : ProcessorThreads(), rows);
    if (wanted <= 1 || header.width == 0) {
        return ScatterImageWith(path, image, settings, random, progress);
    }

    Pass pass;
    pass.plan = MakeScatterPlan(image, header, settings);
    const bool avx2 = ScatterPathUsable(path, pass.plan) == ScatterPath::Avx2;
    pass.groups = (rows + kReportRows - 1) / kReportRows;
    for (int64_t k = 0; k < kReportRows; ++k) {
        pass.rowJumps[k] = RandomJumpOf(2 * static_cast<uint64_t>(pass.plan.width) * k);
    }
    pass.groupJump = RandomJumpOf(2 * static_cast<uint64_t>(pass.plan.width) * kReportRows);
    pass.random = &random;
    pass.progress = progress;
    pass.firstState = random.state;

    std::vector<Worker> workers;
    std::vector<std::thread> helpers;
    try {
        pass.counts.reset(new RowCount[wanted]);
        pass.groupStates.reset(new uint32_t[pass.groups]);
        workers.reserve(wanted);
        helpers.reserve(wanted - 1);
        for (int64_t t = 0; t < wanted; ++t) {
            workers.push_back({&pass, t == 0, t, 0});
        }
    } catch (const std::bad_alloc&) {
        return ScatterImageWith(path, image, settings, random, progress);
    }
    // A thread the system refuses is done without: the rows are dealt out
    // only once the helpers are known.
    for (int64_t t = 1; t < wanted; ++t) {
        try {
            helpers.emplace_back(RunWorker, std::ref(workers[t]), avx2);
        } catch (const std::system_error&) {
            break;
        }
    }
    pass.threads = 1 + static_cast<int>(helpers.size());
    pass.started.store(true, std::memory_order_release);
    RunWorker(workers[0], avx2);
    for (std::thread& helper : helpers) {
        helper.join();
    }
    // The state after the last row's draws, where the plain pass leaves it.
    const int64_t lastGroup = pass.groups - 1;
    const uint64_t lastDraws = 2 * static_cast<uint64_t>(pass.plan.width) * (rows - kReportRows * lastGroup);
    random.state = ApplyRandomJump(RandomJumpOf(lastDraws), pass.groupStates[lastGroup]);
    return 1;
}

int32_t ScatterImageParallel(uint8_t* image, const ScatterSettings& settings, RandomSource& random,
                             ProgressSink progress, int threads)
{
    return ScatterImageParallelWith(ChosenScatterPath(), image, settings, random, progress, threads);
}
