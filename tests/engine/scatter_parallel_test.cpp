// The pass on several threads against the straightforward one: every byte,
// every report (its value, the generator state it sees, the thread it comes
// on) and the final state, over shapes narrower than the rows' distance, one
// row, one column, more threads than rows, every spread pair and many states;
// and the layout pass on several threads for every pixel size.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/scatter_parallel.h"
#include "engine/scatter_reference.h"
#include "support/image_block.h"
#include "support/layout_picture.h"

using namespace vl_dren;

namespace {

struct Report {
    int32_t percent;
    uint32_t state;
    bool onCallingThread;
    bool operator==(const Report& other) const
    {
        return percent == other.percent && state == other.state && onCallingThread == other.onCallingThread;
    }
};

// Records each report and then draws from the generator, as a host that
// re-enters the filter from its progress handler would; the rows that follow
// must start from the advanced state.
struct Listener {
    RandomSource* random;
    int drawsPerReport;
    std::thread::id callingThread;
    std::vector<Report> reports;

    static void Hear(void* context, int32_t percent)
    {
        auto* self = static_cast<Listener*>(context);
        self->reports.push_back({percent, self->random->state, std::this_thread::get_id() == self->callingThread});
        for (int i = 0; i < self->drawsPerReport; ++i) {
            NextRandom(*self->random);
        }
    }
};

struct Outcome {
    int32_t result;
    std::vector<uint8_t> bytes;  // header, rows with padding, guard zone
    std::vector<Report> reports;
    uint32_t state;
};

template <typename Pass>
Outcome RunPass(Pass pass, ImageBlock block, ScatterSettings settings, uint32_t state, int drawsPerReport)
{
    RandomSource random{state};
    Listener listener{&random, drawsPerReport, std::this_thread::get_id(), {}};
    const int32_t result = pass(block.data(), settings, random, ProgressSink{Listener::Hear, &listener});
    return {result, block.bytes, listener.reports, random.state};
}

Outcome RunReference(const ImageBlock& block, ScatterSettings settings, uint32_t state, int drawsPerReport = 0)
{
    return RunPass(ScatterImageReference, block, settings, state, drawsPerReport);
}

Outcome RunParallel(ScatterPath path, const ImageBlock& block, ScatterSettings settings, uint32_t state, int threads,
                    int drawsPerReport = 0)
{
    return RunPass([&](uint8_t* image, const ScatterSettings& s, RandomSource& random,
                       ProgressSink sink) { return ScatterBlockParallelWith(path, image, s, random, sink, threads); },
                   block, settings, state, drawsPerReport);
}

// Fails with one line naming the case; a byte mismatch does not print
// kilobytes.
void ExpectSame(const Outcome& expected, const Outcome& actual, const std::string& what)
{
    EXPECT_EQ(actual.result, expected.result) << what;
    EXPECT_TRUE(actual.bytes == expected.bytes) << what << ": the bytes differ";
    EXPECT_TRUE(actual.reports == expected.reports) << what << ": the reports differ";
    EXPECT_EQ(actual.state, expected.state) << what;
}

std::vector<ScatterPath> RunnablePaths()
{
    std::vector<ScatterPath> paths;
    for (ScatterPath path : kScatterPaths) {
        if (ScatterPathAvailable(path)) {
            paths.push_back(path);
        }
    }
    return paths;
}

std::string Describe(ScatterPath path, const ImageBlock& block, ScatterSettings s, uint32_t state, int threads)
{
    return std::string(ScatterPathName(path)) + " " + std::to_string(block.width) + "x" + std::to_string(block.height) +
           " spreads " + std::to_string(s.spreadWidth) + "x" + std::to_string(s.spreadHeight) + " state " +
           std::to_string(state) + " threads " + std::to_string(threads);
}

// The rows' distance against the windows themselves: while the row above has
// done `doneAbove` pixels, no pixel this row may scatter can reach a pixel that
// a later step of the row above reaches (reading or writing); and one more
// batch could, so the distance is no longer than it must be.
TEST(ParallelScatter, RowDistanceIsSoundAndTight)
{
    constexpr int64_t kWidth = 120;
    // The pixels step x of row y may write: the offsets (r mod s) - s / 2 of
    // every remainder r span from -(s / 2) to s - 1 - s / 2 on each axis.
    struct Window {
        int64_t left, right, top, bottom;
        bool Holds(int64_t column, int64_t row) const
        {
            return column >= left && column <= right && row >= top && row <= bottom;
        }
    };
    auto window = [](int64_t x, int64_t y, int32_t across, int32_t down) {
        return Window{x - across / 2, x + across - 1 - across / 2, y - down / 2, y + down - 1 - down / 2};
    };
    // Whether step x of row 1 and some step of row 0 from firstStepAbove on
    // touch one pixel, one of them writing it (each step reads its own pixel).
    auto conflicts = [&](int64_t x, int64_t firstStepAbove, int32_t across, int32_t down) {
        const Window mine = window(x, 1, across, down);
        for (int64_t above = firstStepAbove; above < kWidth; ++above) {
            const Window theirs = window(above, 0, across, down);
            const bool writesMeet = mine.left <= theirs.right && theirs.left <= mine.right &&
                                    mine.top <= theirs.bottom && theirs.top <= mine.bottom;
            if (writesMeet || mine.Holds(above, 0) || theirs.Holds(x, 1)) {
                return true;
            }
        }
        return false;
    };
    for (int32_t across = 1; across <= 32; ++across) {
        for (int32_t down = 1; down <= 32; ++down) {
            for (int64_t doneAbove = 0; doneAbove <= kWidth; ++doneAbove) {
                const int64_t end = RowEndBehind(doneAbove, kWidth, across, down);
                ASSERT_TRUE(end == kWidth || end % 16 == 0);
                // Windows only move right along a row: the last step allowed
                // is the one closest to the row above's remaining steps.
                if (end > 0 && doneAbove < kWidth) {
                    ASSERT_FALSE(conflicts(end - 1, doneAbove, across, down))
                        << across << "x" << down << " done above " << doneAbove;
                }
                if (end < kWidth && down > 1) {
                    // Step doneAbove + 1 - across is the first unsafe one; the
                    // rule stops at most a batch short of it.
                    const int64_t unsafe = doneAbove + 1 - across;
                    ASSERT_GT(end, unsafe - 16);
                    ASSERT_TRUE(unsafe < 0 || conflicts(unsafe, doneAbove, across, down))
                        << across << "x" << down << " done above " << doneAbove;
                }
            }
        }
    }
}

TEST(ParallelScatter, MatchesTheReferenceOverShapesSpreadsStatesAndThreads)
{
    // Widths below, at and around the rows' distance (a spread plus a batch
    // or two), around the batch of 16 and the longest segment of 128; one row,
    // one column, a single pixel; heights around the report groups of five.
    const std::pair<int32_t, int32_t> shapes[] = {{1, 1},   {1, 23},   {23, 1},  {2, 9},    {5, 7},
                                                  {15, 12}, {16, 16},  {17, 11}, {33, 40},  {47, 6},
                                                  {64, 21}, {100, 37}, {129, 9}, {257, 26}, {300, 3}};
    const ScatterSettings spreads[] = {{1, 1}, {1, 32}, {32, 1}, {2, 2}, {3, 3}, {16, 16}, {17, 5}, {32, 32}, {7, 31}};
    const uint32_t states[] = {1, 0, 0xFFFFFFFFu, 0x9E3779B9u};
    const int threadCounts[] = {2, 3, 4, 8, 30};
    int checked = 0;
    for (ScatterPath path : RunnablePaths()) {
        for (const auto& [width, height] : shapes) {
            const ImageBlock block = MakeImageBlock(width, height);
            for (const ScatterSettings& s : spreads) {
                for (const uint32_t state : states) {
                    const Outcome expected = RunReference(block, s, state);
                    for (const int threads : threadCounts) {
                        ExpectSame(expected, RunParallel(path, block, s, state, threads),
                                   Describe(path, block, s, state, threads));
                        ++checked;
                    }
                }
            }
        }
    }
    EXPECT_GT(checked, 0);
}

TEST(ParallelScatter, MatchesTheReferenceForEverySpreadPair)
{
    std::mt19937 seeds(14);
    for (ScatterPath path : RunnablePaths()) {
        const ImageBlock block = MakeImageBlock(150, 24);
        for (int32_t across = 1; across <= 32; ++across) {
            for (int32_t down = 1; down <= 32; ++down) {
                const ScatterSettings s{across, down};
                const uint32_t state = seeds();
                const int threads = 2 + (across + down) % 7;
                ExpectSame(RunReference(block, s, state), RunParallel(path, block, s, state, threads),
                           Describe(path, block, s, state, threads));
            }
        }
    }
}

TEST(ParallelScatter, FollowsASinkThatDrawsFromTheGenerator)
{
    for (ScatterPath path : RunnablePaths()) {
        for (const int draws : {1, 7}) {
            const ImageBlock block = MakeImageBlock(70, 33);
            const ScatterSettings s{16, 16};
            ExpectSame(RunReference(block, s, 1, draws), RunParallel(path, block, s, 1, 4, draws),
                       Describe(path, block, s, 1, 4) + " drawing " + std::to_string(draws));
        }
    }
}

TEST(ParallelScatter, RefusesAndSkipsAsTheSerialPassDoes)
{
    struct Case {
        const char* name;
        int32_t width;
        int32_t height;
        uint16_t bitCount;
        ScatterSettings spreads;
    };
    const Case cases[] = {
        {"32 bits per pixel", 20, 20, 32, {16, 16}},
        {"negative width", -20, 20, 24, {16, 16}},
        {"width 0", 0, 12, 24, {16, 16}},
        {"top-down", 20, -20, 24, {16, 16}},
        {"height 0", 20, 0, 24, {16, 16}},
    };
    for (const Case& c : cases) {
        const ImageBlock block = MakeImageBlock(c.width, c.height, c.bitCount);
        ExpectSame(RunReference(block, c.spreads, 5), RunParallel(ChosenScatterPath(), block, c.spreads, 5, 4), c.name);
    }
    RandomSource random{5};
    EXPECT_EQ(ScatterBlockParallelWith(ChosenScatterPath(), nullptr, {16, 16}, random, {}, 4), 0);
    EXPECT_EQ(random.state, 5u);
}

// The layout pass on several threads against the layout pass on one, which
// the engine's tests hold against the reference: every pixel size, both row
// orders, padded rows, guard zones, a sink that draws.
TEST(ParallelScatter, LayoutPassMatchesTheOneThreadLayoutPass)
{
    struct Case {
        int32_t width, height, padding;
        ScatterSettings settings;
        uint32_t state;
        int drawsPerReport;
    };
    const Case cases[] = {{1, 23, 0, {16, 16}, 1, 0},     {23, 1, 2, {3, 3}, 1, 0},
                          {17, 11, 1, {32, 32}, 0, 1},    {64, 21, 0, {1, 32}, 0xFFFFFFFFu, 0},
                          {129, 9, 3, {17, 5}, 77, 0},    {257, 26, 5, {16, 16}, 0x9E3779B9u, 3},
                          {300, 40, 0, {32, 1}, 12345, 0}};
    for (ScatterPath path : RunnablePaths()) {
        for (const int32_t pixelBytes : {1, 2, 3, 4, 6, 8}) {
            for (const bool bottomUp : {false, true}) {
                for (const Case& c : cases) {
                    auto run = [&](int threads) {
                        LayoutPicture picture = MakeLayoutPicture(c.width, c.height, pixelBytes, c.padding, bottomUp);
                        RandomSource random{c.state};
                        Listener listener{&random, c.drawsPerReport, std::this_thread::get_id(), {}};
                        const PixelLayout layout{picture.Top(), picture.width, picture.height, picture.rowStride,
                                                 picture.pixelBytes};
                        const ProgressSink sink{Listener::Hear, &listener};
                        if (threads == 1) {
                            Scatter(layout, c.settings, random, sink, {path, 1});
                        } else {
                            ScatterLayoutParallelWith(path, layout, c.settings, random, sink, threads);
                        }
                        return Outcome{1, picture.bytes, listener.reports, random.state};
                    };
                    const Outcome expected = run(1);
                    for (const int threads : {2, 5, 30}) {
                        ExpectSame(expected, run(threads),
                                   std::string(ScatterPathName(path)) + " " + std::to_string(pixelBytes) + " bytes " +
                                       (bottomUp ? "bottom-up " : "top-down ") + std::to_string(c.width) + "x" +
                                       std::to_string(c.height) + " threads " + std::to_string(threads));
                    }
                }
            }
        }
    }
}

TEST(ParallelScatter, PublicPassOnEveryProcessorMatchesTheShippedPass)
{
    const ImageBlock block = MakeImageBlock(1000, 200);
    for (const ScatterSettings s : {ScatterSettings{3, 3}, ScatterSettings{16, 16}, ScatterSettings{32, 32}}) {
        const Outcome expected = RunPass([](uint8_t* image, const ScatterSettings& settings, RandomSource& random,
                                            ProgressSink sink) { return ScatterBlock(image, settings, random, sink); },
                                         block, s, 77, 0);
        for (const int threads : {0, 1, 2, 5}) {
            const Outcome actual = RunPass(
                [&](uint8_t* image, const ScatterSettings& settings, RandomSource& random, ProgressSink sink) {
                    PixelLayout layout{};
                    BlockLayout(image, layout);
                    ScatterOnThreads(layout, settings, random, sink, {ChosenScatterPath(), threads});
                    return 1;
                },
                block, s, 77, 0);
            ExpectSame(expected, actual, "threads " + std::to_string(threads));
        }
    }
}

}  // namespace

namespace {

// A decoder above the pass and an encoder below it, as a flow sees them: a
// row holds a mark until the pass asks for it, and is copied out when the
// pass says it is final. A pass that touches a row before asking for it, or
// calls a row final that it changes later, leaves a copy that differs from
// the pass over the whole picture.
struct RecordingFlow {
    LayoutPicture source{};
    LayoutPicture working{};
    LayoutPicture copiedOut{};
    std::mutex mutex;
    int64_t arrived = 0;
    int64_t final = 0;
    bool askedTooFar = false;

    static void Wait(void* context, int64_t rows)
    {
        auto& flow = *static_cast<RecordingFlow*>(context);
        const std::lock_guard<std::mutex> lock(flow.mutex);
        flow.askedTooFar |= rows > flow.source.height;
        for (; flow.arrived < std::min<int64_t>(rows, flow.source.height); ++flow.arrived) {
            std::copy_n(flow.source.Pixel(0, flow.arrived), flow.source.width * flow.source.pixelBytes,
                        flow.working.Pixel(0, flow.arrived));
        }
    }

    static void Final(void* context, int64_t rows)
    {
        auto& flow = *static_cast<RecordingFlow*>(context);
        const std::lock_guard<std::mutex> lock(flow.mutex);
        for (; flow.final < rows; ++flow.final) {
            std::copy_n(flow.working.Pixel(0, flow.final), flow.working.width * flow.working.pixelBytes,
                        flow.copiedOut.Pixel(0, flow.final));
        }
    }
};

}  // namespace

TEST(ParallelScatter, InAFlowTouchesOnlyArrivedRowsAndChangesNoFinalRow)
{
    const std::pair<int32_t, int32_t> shapes[] = {{1, 1}, {40, 3}, {300, 61}, {1000, 70}};
    const ScatterSettings spreads[] = {{16, 16}, {32, 32}, {3, 1}, {5, 32}};
    for (ScatterPath path : RunnablePaths()) {
        for (const auto& [width, height] : shapes) {
            for (const ScatterSettings& s : spreads) {
                // 0: the engine's own door, which takes the rows all at once.
                for (const int threads : {0, 1, 2, 5, 12}) {
                    const std::string what = std::string(ScatterPathName(path)) + " " + std::to_string(width) + "x" +
                                             std::to_string(height) + " spreads " + std::to_string(s.spreadWidth) +
                                             "x" + std::to_string(s.spreadHeight) + " threads " +
                                             std::to_string(threads);
                    LayoutPicture whole = MakeLayoutPicture(width, height, 3, 1, true);
                    RandomSource wholeRandom{9};
                    Scatter({whole.Top(), width, height, whole.rowStride, 3}, s, wholeRandom, {}, {path, 1});

                    RecordingFlow flow;
                    flow.source = flow.working = flow.copiedOut = MakeLayoutPicture(width, height, 3, 1, true);
                    std::fill(flow.working.bytes.begin(), flow.working.bytes.end(), uint8_t{0x5A});
                    const RowFlow rowFlow{{nullptr, RecordingFlow::Wait, &flow},
                                          {RecordingFlow::Final, nullptr, &flow}};
                    RandomSource random{9};
                    const PixelLayout layout{flow.working.Top(), width, height, flow.working.rowStride, 3};
                    if (threads == 0) {
                        Scatter(layout, s, random, {}, {path, 1, &rowFlow});
                    } else {
                        ScatterLayoutParallelWith(path, layout, s, random, {}, threads, &rowFlow);
                    }
                    EXPECT_FALSE(flow.askedTooFar) << what;
                    EXPECT_EQ(flow.final, height) << what;
                    EXPECT_TRUE(flow.copiedOut.bytes == whole.bytes) << what << ": the rows copied out differ";
                    EXPECT_EQ(random.state, wholeRandom.state) << what;
                }
            }
        }
    }
}

TEST(ParallelScatter, RepeatedPassesMatchPassesOneAfterAnother)
{
    struct Case {
        int32_t width, height;
        ScatterSettings settings;
        int passes;
    };
    const Case cases[] = {{1, 1, {16, 16}, 3},    {23, 1, {3, 3}, 2},   {1, 40, {32, 32}, 4},  {57, 33, {16, 16}, 7},
                          {300, 61, {32, 32}, 5}, {200, 45, {5, 1}, 6}, {128, 20, {1, 32}, 9}, {48, 4000, {16, 16}, 8}};
    for (ScatterPath path : RunnablePaths()) {
        for (const Case& c : cases) {
            LayoutPicture expected = MakeLayoutPicture(c.width, c.height, 3, 1, true);
            RandomSource expectedRandom{0x9E3779B9u};
            for (int pass = 0; pass < c.passes; ++pass) {
                Scatter({expected.Top(), c.width, c.height, expected.rowStride, 3}, c.settings, expectedRandom, {},
                        {path, 1});
            }
            for (const int threads : {2, 3, 8}) {
                LayoutPicture picture = MakeLayoutPicture(c.width, c.height, 3, 1, true);
                RandomSource random{0x9E3779B9u};
                std::vector<int32_t> reports;
                struct Heard {
                    std::vector<int32_t>* reports;
                    std::thread::id callingThread;
                    bool elsewhere;
                } heard{&reports, std::this_thread::get_id(), false};
                const ProgressSink sink{[](void* context, int32_t percent) {
                                            auto& h = *static_cast<Heard*>(context);
                                            h.reports->push_back(percent);
                                            h.elsewhere |= std::this_thread::get_id() != h.callingThread;
                                        },
                                        &heard};
                ScatterRepeatedlyWith(path, {picture.Top(), c.width, c.height, picture.rowStride, 3}, c.settings,
                                      random, c.passes, sink, threads);
                const std::string what = std::string(ScatterPathName(path)) + " " + std::to_string(c.width) + "x" +
                                         std::to_string(c.height) + " passes " + std::to_string(c.passes) +
                                         " threads " + std::to_string(threads);
                EXPECT_TRUE(picture.bytes == expected.bytes) << what << ": the bytes differ";
                EXPECT_EQ(random.state, expectedRandom.state) << what;
                EXPECT_FALSE(heard.elsewhere) << what;
                EXPECT_FALSE(reports.empty()) << what;
                EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end())) << what;
                EXPECT_TRUE(reports.empty() || (reports.front() >= 0 && reports.back() <= 99)) << what;
            }
        }
    }
}
