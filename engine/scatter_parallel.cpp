// The scatter pass as a wavefront: rows run at the same time on several
// threads, every row kept far enough behind the row above it that each pixel
// is read and written in exactly the order of the one-thread walk.
//
// The rows' distance. With spreads sw and sh, the step of pixel (x, y) reads
// (x, y) and writes one pixel of columns x - sw / 2 to x + sw - 1 - sw / 2
// and rows y - sh / 2 to y + sh - 1 - sh / 2; the offset 0 is always among
// them. So row y touches column c only in its steps c - (sw - 1 - sw / 2) to
// c + sw / 2. Before row y takes the steps up to x, every row above must have
// finished each step that touches a column those steps reach (up to x + sw -
// 1 - sw / 2), that is every step up to x + sw - 1: the row above must have
// done at least x + sw pixels. Less is unsound whenever sh >= 2: step x of
// row y may write (x + sw - 1 - sw / 2, y - 1), which the row above writes
// again in its step x + sw - 1 with the offset (-(sw / 2), 0). The steps the
// row above takes later reach only columns beyond those. With sh = 1 every
// step stays in its own row and rows need no order at all. Only the row
// directly above is watched: it took its steps up to x + sw - 1 only once the
// row above it had done x + 2 sw - 1 >= x + sw pixels, and so on up.
// RowEndBehind states the rule, in whole batches.
//
// Segments. A path works out a batch's targets before it copies the batch,
// and the portable one reads a pixel before writing the one before it, so
// inside a segment the accesses come in another order than the plain walk's;
// but all of them lie in the windows of the segment's own steps, so a whole
// segment ending at pixel e is held until the row above has done e - 1 + sw
// pixels, and a row's progress counts only at segment ends.
//
// Threads and waits. Each thread takes bands of consecutive rows (see
// Layout). The last row of a band publishes its progress with a release
// store after each segment; the first row of the next band reads it with an
// acquire load, which also brings every write of the rows above, made before
// their own counts were published. A waiting thread spins briefly, then
// sleeps until the count it waits on moves (WaitCell). Counts sit on cache
// lines of their own, and the rows that share pixels are mostly in one band,
// on one thread.
//
// How many threads. A pass on more threads than the machine has processors
// free is slower than on one: whenever the thread of one band loses its
// processor, every band below it stalls. So the shipped pass takes no more
// threads than FreeProcessors() finds free when it begins, and the one-thread
// pass itself when that is one; a command of many passes asks again before
// each.
//
// Progress. The calling thread is one of the workers. It reports every
// fifth row before it releases that row's group of five to the threads, two
// rounds of bands ahead of its own, and sets the caller's generator to the
// plain pass's state at that row before each report, so a sink that draws
// from it moves the rows after, as it would there. Each row's first state is
// a jump from its group's.
#include "scatter_parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "image_header.h"
#include "random_jump.h"
#include "scatter_layout.h"
#include "scatter_segments.h"

namespace vl_dren {

namespace {

// The sink hears of every fifth row.
constexpr int64_t kReportRows = 5;
// A window reaches up to 16 rows up and down, so a taller band shares a
// smaller part of its pixels with the bands beside it (whose lines then move
// between processors); but fewer tall bands fit side by side in a row.
// ChooseLayout takes the tallest that fits a thread's share, up to this.
constexpr int64_t kMaxBandRows = 64;
constexpr size_t kCacheLine = 64;

void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// A count that only grows, which other threads wait on, on cache lines of
// its own so that publishing it disturbs no other thread. Most waits last a
// segment of the row above, so a waiter spins a little first; then it
// sleeps until the count moves. On a busy machine the thread it waits for
// may have lost its processor, and a waiter that kept spinning or yielding
// would keep it from getting one back.
struct alignas(kCacheLine) WaitCell {
    std::atomic<uint64_t> value{0};
    std::atomic<int> sleepers{0};
    std::mutex mutex;
    std::condition_variable moved;

    // Both sides order their store before their load (sequentially
    // consistent), so either the publisher sees the sleeper, or the
    // sleeper, about to sleep under the lock, sees the new value.
    void Publish(uint64_t next)
    {
        value.store(next, std::memory_order_seq_cst);
        if (sleepers.load(std::memory_order_seq_cst) != 0) {
            const std::lock_guard<std::mutex> lock(mutex);
            moved.notify_all();
        }
    }

    // The first value for which ready(value) holds; its acquire brings
    // every write made before it was published.
    template <typename Ready>
    uint64_t WaitUntil(Ready ready)
    {
        constexpr int kSpins = 2000;
        uint64_t seen = value.load(std::memory_order_acquire);
        for (int spin = 0; !ready(seen); ++spin) {
            if (spin < kSpins) {
                CpuRelax();
                seen = value.load(std::memory_order_acquire);
                continue;
            }
            std::unique_lock<std::mutex> lock(mutex);
            sleepers.fetch_add(1, std::memory_order_seq_cst);
            moved.wait(lock, [&] {
                seen = value.load(std::memory_order_seq_cst);
                return ready(seen);
            });
            sleepers.fetch_sub(1, std::memory_order_relaxed);
        }
        return seen;
    }
};

// One thread's count, (row << 32) | pixels done in that row, for the last
// row of its current band. A thread's bands only go down the picture, so
// the value only grows, and a value of a later row than the one asked about
// means that row is done.
uint64_t CountValue(int64_t y, int64_t done)
{
    return static_cast<uint64_t>(y) << 32 | static_cast<uint64_t>(done);
}

int64_t RoundUp(int64_t value, int64_t step)
{
    return (value + step - 1) / step * step;
}

// How the rows are dealt out. Each thread takes bands of bandRows
// consecutive rows (band k to thread k mod threads) and sweeps across a band
// row by row, each row by at most `segment` pixels at a time and no further
// than the rows' distance behind the row above allows: within the band from
// that row's progress, which the same thread made; for the band's first row
// from the count the band above's thread publishes for its last row. So the
// rows of a band move along together, the pixels they share stay in one
// processor's cache, and only a band's first row waits on another thread.
struct Layout {
    int64_t bandRows;
    int64_t segment;
};

Layout ChooseLayout(int64_t width, int64_t rows, int64_t threads, int64_t spreadWidth)
{
    Layout layout;
    // A band's rows keep about a spread apart, and the band below follows
    // its last row about a segment behind: each thread's band should fit
    // into its share of a row, or the bands wait on each other.
    const int64_t share = width / threads;
    const int64_t rowDistance = RoundUp(spreadWidth, kScatterBatch);
    layout.segment = std::clamp<int64_t>(share / 2 / kScatterBatch * kScatterBatch, 32, 256);
    layout.bandRows = std::clamp<int64_t>((share - layout.segment) / rowDistance, 1, kMaxBandRows);
    layout.bandRows = std::min(layout.bandRows, (rows + threads - 1) / threads);
    return layout;
}

struct Pass {
    ScatterPlan plan;
    int32_t pixelBytes = 3;
    Layout layout;
    int threads = 0;
    int64_t groups = 0;                  // report groups: rows 5g to 5g + 4
    RandomJump rowJumps[kReportRows];    // 0 to 4 rows of draws
    RandomJump groupJump;                // 5 rows of draws
    std::unique_ptr<WaitCell[]> counts;  // one per thread
    // The generator state at the first pixel of rows 0, 5, 10, ..., after
    // the report before it; written before the group is released.
    std::unique_ptr<uint32_t[]> groupStates;
    const RowFlow* flow = nullptr;
    int64_t up = 0;    // rows a step reaches above its own
    int64_t down = 0;  // and below
    // The vertical spread the rows are ordered by. One row high windows
    // need no order, but in a flow rows must be whole from the top down.
    int32_t orderSpreadHeight = 1;
    WaitCell releasedGroups;  // groups reported and released
    WaitCell started;         // 1 once the rows are dealt out

    // The calling thread's alone, kept on its own line by the one above.
    alignas(kCacheLine) RandomSource* random = nullptr;
    ProgressSink progress{};
    uint32_t firstState = 0;
    int64_t reportedGroups = 0;
};

// Each thread's own record, on cache lines of its own: the threads write
// theirs all the time.
struct alignas(kCacheLine) Worker {
    Pass* pass;
    int64_t index;
    bool calling;  // the calling thread: reports progress and releases rows
    int64_t band = -1;
    int64_t firstRow = 0;
    int64_t rows = 0;        // of the current band; 0 before the first
    int64_t row = 0;         // in the band, of the segment given last
    int64_t finished = 0;    // rows of the band done
    int64_t blocked = 0;     // rows in a row that could not move
    uint64_t seenAbove = 0;  // the last count read of the row above the band
    int64_t done[kMaxBandRows] = {};
    uint32_t state[kMaxBandRows] = {};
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
        pass.releasedGroups.Publish(group + 1);
        pass.reportedGroups = group + 1;
    }
}

// Takes this thread's next band; false when there is none.
bool BeginBand(Worker& worker)
{
    Pass& pass = *worker.pass;
    const int64_t height = pass.plan.height;
    worker.band = worker.band < 0 ? worker.index : worker.band + pass.threads;
    worker.firstRow = worker.band * pass.layout.bandRows;
    if (worker.firstRow >= height) {
        if (worker.calling) {
            ReleaseGroups(pass, height);  // with no rows of its own left, the rest
        }
        return false;
    }
    worker.rows = std::min(pass.layout.bandRows, height - worker.firstRow);
    const int64_t lastRow = worker.firstRow + worker.rows - 1;
    if (worker.calling) {
        // Two rounds of bands ahead: every thread's next band is out before
        // that thread needs it.
        ReleaseGroups(pass, lastRow + 2 * pass.threads * pass.layout.bandRows);
    }
    const auto lastGroup = static_cast<uint64_t>(lastRow / kReportRows);
    pass.releasedGroups.WaitUntil([&](uint64_t released) { return released > lastGroup; });
    if (pass.flow != nullptr) {
        // The band's rows move along together, so the band waits once for
        // every row they reach.
        WaitForRows(pass.flow->arrived, std::min(height, lastRow + 1 + pass.down + kReadAheadRows));
    }
    for (int64_t r = 0; r < worker.rows; ++r) {
        const int64_t y = worker.firstRow + r;
        worker.done[r] = 0;
        worker.state[r] = ApplyRandomJump(pass.rowJumps[y % kReportRows], pass.groupStates[y / kReportRows]);
    }
    worker.row = -1;
    worker.finished = 0;
    worker.blocked = 0;
    worker.seenAbove = 0;
    return true;
}

// The end of the pixels row y may scatter, given a count read of the row
// above.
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
                        pass.orderSpreadHeight);
}

// How far row r of the worker's band may scatter now.
int64_t RowMayReach(Worker& worker, int64_t r)
{
    const Pass& pass = *worker.pass;
    const int64_t y = worker.firstRow + r;
    if (r > 0) {
        return RowEndBehind(worker.done[r - 1], pass.plan.width, static_cast<int32_t>(pass.plan.horizontal.spread),
                            pass.orderSpreadHeight);
    }
    if (y == 0) {
        return pass.plan.width;
    }
    int64_t allowed = AllowedEnd(pass, y, worker.seenAbove);
    if (allowed <= worker.done[0]) {
        worker.seenAbove = pass.counts[(worker.band - 1) % pass.threads].value.load(std::memory_order_acquire);
        allowed = AllowedEnd(pass, y, worker.seenAbove);
    }
    return allowed;
}

// Until the band above lets the band's first row move on.
void WaitOnBandAbove(Worker& worker)
{
    const Pass& pass = *worker.pass;
    const int64_t y = worker.firstRow;
    worker.seenAbove = pass.counts[(worker.band - 1) % pass.threads].WaitUntil(
        [&](uint64_t countAbove) { return AllowedEnd(pass, y, countAbove) > worker.done[0]; });
}

bool NextSegment(void* context, RowSegment& segment)
{
    Worker& worker = *static_cast<Worker*>(context);
    Pass& pass = *worker.pass;
    const int64_t width = pass.plan.width;
    if (segment.y >= 0) {
        const int64_t r = segment.y - worker.firstRow;
        worker.done[r] = segment.end;
        worker.state[r] = segment.state;
        worker.finished += segment.end == width ? 1 : 0;
        if (segment.end == width && pass.flow != nullptr) {
            // A row is whole only after every row above it, and no later
            // step reaches more than `up` rows above its own.
            TellRows(pass.flow->final, std::max<int64_t>(0, segment.y + 1 - pass.up));
        }
        if (r == worker.rows - 1) {
            pass.counts[worker.index].Publish(CountValue(segment.y, segment.end));
        }
    }
    for (;;) {
        if (worker.finished == worker.rows) {
            if (!BeginBand(worker)) {
                return false;
            }
        }
        if (++worker.row == worker.rows) {
            worker.row = 0;
        }
        const int64_t r = worker.row;
        const int64_t end = std::min(RowMayReach(worker, r), worker.done[r] + pass.layout.segment);
        if (end > worker.done[r]) {
            worker.blocked = 0;
            segment = {worker.firstRow + r, worker.done[r], end, worker.state[r]};
            return true;
        }
        // Finished, or held back by the row above. When no row of the band
        // can move, its first row waits on the band above.
        if (++worker.blocked >= worker.rows) {
            worker.blocked = 0;
            WaitOnBandAbove(worker);
        }
    }
}

void RunWorker(Worker& worker, bool avx2)
{
    Pass& pass = *worker.pass;
    pass.started.WaitUntil([](uint64_t started) { return started != 0; });
    const SegmentFeed feed{NextSegment, &worker};
#if SCATTER_HAS_AVX2_PATH
    if (avx2) {
        ScatterFedSegmentsAvx2(pass.plan, pass.pixelBytes, feed);
        return;
    }
#else
    (void)avx2;
#endif
    ScatterFedSegmentsOfSizePortable(pass.plan, pass.pixelBytes, feed);
}

// The wavefront over a plan with at least one pixel, on up to `wanted` (at
// least 2) threads. False, with nothing drawn or reported and no pixel
// moved, when its memory cannot be had; the caller then runs the plain pass.
bool ScatterPlanOnThreads(ScatterPath path, const ScatterPlan& plan, int32_t pixelBytes, RandomSource& random,
                          ProgressSink progress, int64_t wanted, const RowFlow* flow)
{
    Pass pass;
    pass.plan = plan;
    pass.pixelBytes = pixelBytes;
    const int64_t rows = plan.height;
    const bool avx2 = ScatterPathUsable(path, pass.plan) == ScatterPath::Avx2;
    pass.groups = (rows + kReportRows - 1) / kReportRows;
    for (int64_t k = 0; k < kReportRows; ++k) {
        pass.rowJumps[k] = RandomJumpOf(2 * static_cast<uint64_t>(pass.plan.width) * k);
    }
    pass.groupJump = RandomJumpOf(2 * static_cast<uint64_t>(pass.plan.width) * kReportRows);
    pass.random = &random;
    pass.progress = progress;
    pass.firstState = random.state;
    pass.flow = flow;
    pass.up = plan.vertical.spread / 2;
    pass.down = plan.vertical.spread - 1 - pass.up;
    pass.orderSpreadHeight =
        static_cast<int32_t>(flow != nullptr ? std::max<int64_t>(2, plan.vertical.spread) : plan.vertical.spread);

    std::vector<Worker> workers;
    std::vector<std::thread> helpers;
    try {
        pass.counts.reset(new WaitCell[wanted]);
        pass.groupStates.reset(new uint32_t[pass.groups]);
        workers.resize(wanted);
        helpers.reserve(wanted - 1);
        for (int64_t t = 0; t < wanted; ++t) {
            workers[t].pass = &pass;
            workers[t].index = t;
            workers[t].calling = t == 0;
        }
    } catch (const std::bad_alloc&) {
        return false;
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
    pass.layout = ChooseLayout(pass.plan.width, rows, pass.threads, pass.plan.horizontal.spread);
    pass.started.Publish(1);
    RunWorker(workers[0], avx2);
    for (std::thread& helper : helpers) {
        helper.join();
    }
    // The state after the last row's draws, where the plain pass leaves it.
    const int64_t lastGroup = pass.groups - 1;
    const uint64_t lastDraws = 2 * static_cast<uint64_t>(pass.plan.width) * (rows - kReportRows * lastGroup);
    random.state = ApplyRandomJump(RandomJumpOf(lastDraws), pass.groupStates[lastGroup]);
    if (flow != nullptr) {
        TellRows(flow->final, rows);
    }
    return true;
}

// The threads asked for (0: one per processor), at most one per row.
int64_t WantedThreads(int threads, int64_t rows)
{
    return std::min<int64_t>(threads > 0 ? threads : ProcessorThreads(), rows);
}

// The threads worth starting for a picture: those that would mostly wait
// are not. Each needs a share of the row for its band (see ChooseLayout),
// wider for a wider window: on 4000-pixel rows the pass gained up to eight
// threads at 16 x 16 and up to four or five at 32 x 32, and lost beyond; on
// 1000-pixel rows two threads gained little at 16 x 16 and lost at 32 x 32.
// A picture that one thread scatters in well under a millisecond does not
// pay for starting others.
int UsefulThreads(int threads, int64_t width, int64_t height, int32_t spreadWidth)
{
    const int free = FreeProcessors();
    constexpr int64_t kFewPixels = int64_t{1} << 17;
    const int64_t pixels = width * std::max<int64_t>(height, 0);
    const int64_t rowShare = 240 + 16 * RoundUp(UsableSpread(spreadWidth), kScatterBatch);
    int64_t useful = std::max<int64_t>(1, width / rowShare);
    if (pixels < kFewPixels) {
        useful = 1;
    }
    return static_cast<int>(std::min<int64_t>(threads > 0 ? std::min(threads, free) : free, useful));
}

// The one-thread pass in a flow, driven by its own progress reports: before
// row y = 5g it has done every row above, and rows y to y + 4 touch rows up to
// y + 4 + down, and read ahead kReadAheadRows beyond.
struct OneThreadFlow {
    const RowFlow* flow;
    ProgressSink progress;
    int64_t height;
    int64_t up;    // rows a step reaches above its own
    int64_t down;  // and below
    int64_t reports = 0;
};

void ReportInFlow(void* context, int32_t percent)
{
    OneThreadFlow& pass = *static_cast<OneThreadFlow*>(context);
    const int64_t y = kReportRows * pass.reports++;
    TellRows(pass.flow->final, std::max<int64_t>(0, y - pass.up));
    WaitForRows(pass.flow->arrived, std::min(pass.height, y + kReportRows + pass.down + kReadAheadRows));
    if (pass.progress.report != nullptr) {
        pass.progress.report(pass.progress.context, percent);
    }
}

void ScatterOneThreadInFlow(ScatterPath path, const PixelLayout& layout, const ScatterSettings& settings,
                            RandomSource& random, ProgressSink progress, const RowFlow& flow)
{
    const int32_t spreadHeight = UsableSpread(settings.spreadHeight);
    OneThreadFlow pass{&flow, progress, layout.height, spreadHeight / 2, spreadHeight - 1 - spreadHeight / 2};
    ScatterLayoutWith(path, layout, settings, random, {ReportInFlow, &pass});
    TellRows(flow.final, std::max<int64_t>(0, layout.height));
}

// Passes one after another, each on one thread, several at once: pass p
// touches only rows that pass p - 1 has said are final, so it sees them as
// they are when pass p - 1 has ended, and pass p - 1 never sees its changes.
// Each thread publishes how far the pass it is running has come, (pass <<
// 32) | rows final; its passes only go up, so the value only grows.
struct RepeatedPasses {
    ScatterPath path;
    PixelLayout layout;
    ScatterSettings settings;
    int64_t passes = 0;
    int threads = 0;
    uint32_t firstState = 0;
    uint64_t drawsPerPass = 0;
    ProgressSink progress{};
    std::unique_ptr<WaitCell[]> finalRows;  // one per thread
    WaitCell started;                       // 1 once the passes are dealt out
};

struct PassInFlow {
    RepeatedPasses* run;
    int64_t pass;
    int thread;
    uint64_t seenBefore;  // the last count read of the pass before
};

void WaitOnPassBefore(void* context, int64_t rows)
{
    PassInFlow& flow = *static_cast<PassInFlow*>(context);
    if (flow.pass == 0) {
        return;
    }
    const uint64_t needed = CountValue(flow.pass - 1, rows);
    if (flow.seenBefore < needed) {
        flow.seenBefore = flow.run->finalRows[(flow.pass - 1) % flow.run->threads].WaitUntil(
            [&](uint64_t seen) { return seen >= needed; });
    }
}

void PublishFinalRows(void* context, int64_t rows)
{
    const PassInFlow& flow = *static_cast<PassInFlow*>(context);
    flow.run->finalRows[flow.thread].Publish(CountValue(flow.pass, rows));
}

void RunPasses(RepeatedPasses& run, int thread)
{
    run.started.WaitUntil([](uint64_t started) { return started != 0; });
    for (int64_t pass = thread; pass < run.passes; pass += run.threads) {
        RandomSource random{
            ApplyRandomJump(RandomJumpOf(run.drawsPerPass * static_cast<uint64_t>(pass)), run.firstState)};
        PassInFlow inFlow{&run, pass, thread, 0};
        const RowFlow flow{{nullptr, WaitOnPassBefore, &inFlow}, {PublishFinalRows, nullptr, &inFlow}};
        ShareOfPasses share{thread == 0 ? run.progress : ProgressSink{nullptr, nullptr}, pass, run.passes};
        ScatterOneThreadInFlow(run.path, run.layout, run.settings, random, ShareSink(share), flow);
    }
}

// False, with nothing moved, when the threads' memory cannot be had.
bool RunPassesOnThreads(RepeatedPasses& run, int wanted)
{
    std::vector<std::thread> helpers;
    try {
        run.finalRows.reset(new WaitCell[wanted]);
        helpers.reserve(wanted - 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int t = 1; t < wanted; ++t) {
        try {
            helpers.emplace_back(RunPasses, std::ref(run), t);
        } catch (const std::system_error&) {
            break;
        }
    }
    run.threads = 1 + static_cast<int>(helpers.size());
    run.started.Publish(1);
    RunPasses(run, 0);
    for (std::thread& helper : helpers) {
        helper.join();
    }
    return true;
}

}  // namespace

int64_t RowEndBehind(int64_t doneAbove, int64_t width, int32_t spreadWidth, int32_t spreadHeight)
{
    if (doneAbove >= width || spreadHeight == 1) {
        return width;
    }
    const int64_t end = doneAbove + 1 - spreadWidth;
    return end > 0 ? end / kScatterBatch * kScatterBatch : 0;
}

void ScatterLayoutParallelWith(ScatterPath path, const PixelLayout& layout, const ScatterSettings& settings,
                               RandomSource& random, ProgressSink progress, int threads, const RowFlow* flow)
{
    const int64_t wanted = WantedThreads(threads, layout.height);
    if (wanted > 1 && layout.width > 0 &&
        ScatterPlanOnThreads(path, LayoutPlan(layout, settings), layout.pixelBytes, random, progress, wanted, flow)) {
        return;
    }
    if (flow != nullptr) {
        ScatterOneThreadInFlow(path, layout, settings, random, progress, *flow);
    } else {
        ScatterLayoutWith(path, layout, settings, random, progress);
    }
}

void ScatterRepeatedlyWith(ScatterPath path, const PixelLayout& layout, const ScatterSettings& settings,
                           RandomSource& random, int passes, ProgressSink progress, int threads)
{
    const int64_t wanted = std::min<int64_t>(threads > 0 ? threads : ProcessorThreads(), passes);
    if (wanted > 1 && layout.width > 0 && layout.height > 0) {
        RepeatedPasses run;
        run.path = path;
        run.layout = layout;
        run.settings = settings;
        run.passes = passes;
        run.firstState = random.state;
        run.drawsPerPass = 2 * static_cast<uint64_t>(layout.width) * static_cast<uint64_t>(layout.height);
        run.progress = progress;
        if (RunPassesOnThreads(run, static_cast<int>(wanted))) {
            random.state =
                ApplyRandomJump(RandomJumpOf(run.drawsPerPass * static_cast<uint64_t>(passes)), run.firstState);
            return;
        }
    }
    ScatterOptions oneThread;
    oneThread.path = path;
    ScatterRepeatedly(layout, settings, random, passes, progress, oneThread);
}

void ScatterRepeatedlyOnThreads(const PixelLayout& layout, const ScatterSettings& settings, RandomSource& random,
                                int passes, ProgressSink progress, const ScatterOptions& options)
{
    const int threads = options.threads > 0 ? std::min(options.threads, FreeProcessors()) : FreeProcessors();
    if (passes == 1 || threads <= 1) {
        // One pass at a time, each on the threads it gains from.
        for (int pass = 0; pass < passes; ++pass) {
            ShareOfPasses share{progress, pass, passes};
            ScatterOnThreads(layout, settings, random, ShareSink(share), options);
        }
        return;
    }
    ScatterRepeatedlyWith(options.path, layout, settings, random, passes, progress, threads);
}

void ScatterOnThreads(const PixelLayout& layout, const ScatterSettings& settings, RandomSource& random,
                      ProgressSink progress, const ScatterOptions& options)
{
    if (options.threads == 1 && options.flow == nullptr) {
        Scatter(layout, settings, random, progress, options);
        return;
    }
    ScatterLayoutParallelWith(options.path, layout, settings, random, progress,
                              UsefulThreads(options.threads, layout.width, layout.height, settings.spreadWidth),
                              options.flow);
}

}  // namespace vl_dren
