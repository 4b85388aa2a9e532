// The fast scatter paths against the straightforward pass: every byte, every
// report and the generator state, over many shapes, spreads and states.
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "engine/random_jump.h"
#include "engine/scatter_paths.h"
#include "engine/scatter_reference.h"
#include "engine/spread_divisor.h"
#include "support/image_block.h"

using namespace vl_dren;

namespace {

using PassFunction = int32_t (*)(uint8_t*, const ScatterSettings&, RandomSource&, ProgressSink);

// The state is compared along with the percentage, so a pass that reports the right numbers at the
// wrong point in its sequence of draws still fails.
struct Report {
    int32_t percent;
    uint32_t state;
    bool operator==(const Report& other) const { return percent == other.percent && state == other.state; }
};

// Records each report with the generator state the sink sees, and then draws
// from that generator, as a host re-entering the filter from its progress
// handler would: the pass must go on from the advanced state.
struct Listener {
    RandomSource* random;
    int drawsPerReport;
    std::vector<Report> reports;

    // Static so that it can serve as the plain callback of a ProgressSink. The context must be the
    // Listener, whose random must be the very generator the pass draws from.
    static void Hear(void* context, int32_t percent)
    {
        auto* self = static_cast<Listener*>(context);
        // Recorded before the draws below, so the report holds the state the pass left and not the
        // one the listener makes.
        self->reports.push_back({percent, self->random->state});
        for (int i = 0; i < self->drawsPerReport; ++i) {
            NextRandom(*self->random);
        }
    }
};

struct Outcome {
    // One entry for each pass, in order.
    std::vector<int32_t> results;
    std::vector<uint8_t> bytes;  // header, rows with padding, guard zone
    std::vector<Report> reports;
    uint32_t state;
};

// The block comes by value, so the reference and the candidate start from equal bytes and the
// caller's block stays unchanged. All passes share one block and one generator: the second pass
// scatters what the first one wrote, starting from the state it ended on, so a small slip early on
// carries into the final outcome.
Outcome RunPasses(PassFunction pass, ImageBlock block, ScatterSettings settings, uint32_t state, int passes,
                  int drawsPerReport = 0)
{
    RandomSource random{state};
    Listener listener{&random, drawsPerReport, {}};
    Outcome outcome;
    for (int i = 0; i < passes; ++i) {
        outcome.results.push_back(pass(block.data(), settings, random, {Listener::Hear, &listener}));
    }
    outcome.bytes = block.bytes;
    outcome.reports = listener.reports;
    outcome.state = random.state;
    return outcome;
}

// Bytes and reports are compared inside EXPECT_TRUE, so a mismatch prints the case and not the
// whole buffers.
void ExpectSameOutcome(const Outcome& expected, const Outcome& actual, const std::string& what)
{
    EXPECT_EQ(actual.results, expected.results) << what;
    EXPECT_TRUE(actual.bytes == expected.bytes) << what;
    EXPECT_TRUE(actual.reports == expected.reports) << what;
    EXPECT_EQ(actual.state, expected.state) << what;
}

struct Candidate {
    const char* name;
    PassFunction pass;
    ScatterPath path;  // the path it needs
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const Candidate& candidate, std::ostream* out)
{
    *out << candidate.name;
}

// The path is a template argument because PassFunction is a bare function pointer: a lambda
// capturing the path could not convert to one.
template <ScatterPath path>
int32_t PassThrough(uint8_t* image, const ScatterSettings& settings, RandomSource& random, ProgressSink progress)
{
    return ScatterBlock(image, settings, random, progress, path);
}

// Leaves the path out, so ScatterBlock settles it as it does for a caller who names none.
int32_t Shipped(uint8_t* image, const ScatterSettings& settings, RandomSource& random, ProgressSink progress)
{
    return ScatterBlock(image, settings, random, progress);
}

// The last field only decides whether the tests are skipped. The shipped pass asks for no
// particular path, so it is listed with Portable.
const Candidate kCandidates[] = {
    {"shipped", Shipped, ScatterPath::Portable},
    {"portable", PassThrough<ScatterPath::Portable>, ScatterPath::Portable},
    {"avx2", PassThrough<ScatterPath::Avx2>, ScatterPath::Avx2},
    {"vector128", PassThrough<ScatterPath::Vector128>, ScatterPath::Vector128},
};

class ScatterPathTest : public testing::TestWithParam<Candidate> {
protected:
    // A skip raised in SetUp keeps the test body from running, so a path is never called on a
    // processor that lacks it.
    void SetUp() override
    {
        if (!ScatterPathAvailable(GetParam().path)) {
            GTEST_SKIP() << "this processor cannot run the " << ScatterPathName(GetParam().path) << " path";
        }
    }
};

std::string Describe(int width, int height, ScatterSettings settings, uint32_t state)
{
    return std::to_string(width) + "x" + std::to_string(height) + " spreads " + std::to_string(settings.spreadWidth) +
           "," + std::to_string(settings.spreadHeight) + " state " + std::to_string(state);
}

}  // namespace

TEST(SpreadDivisor, RemainderMatchesDivisionForEveryDrawAndSpread)
{
    // Exhaustive: 32 spreads times 32768 draws. Mismatches are counted, so a bad divisor gives one
    // failure for its spread and not thousands.
    for (uint32_t spread = 1; spread <= 32; ++spread) {
        const SpreadDivisor divisor = MakeSpreadDivisor(static_cast<int32_t>(spread));
        uint32_t wrong = 0;
        for (uint32_t draw = 0; draw <= 0x7FFF; ++draw) {
            wrong += SpreadRemainder(draw, divisor) != draw % spread;
        }
        EXPECT_EQ(wrong, 0u) << "spread " << spread;
    }
}

TEST(RandomJump, LandsWhereSteppingOneDrawAtATimeDoes)
{
    for (uint32_t start : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x9E3779B9u}) {
        RandomSource random{start};
        // The check comes before the step, so random has made exactly `steps` draws when compared.
        // Zero steps must return the start itself, and kMaxRandomJump is included.
        for (int steps = 0; steps <= kMaxRandomJump; ++steps) {
            EXPECT_EQ(JumpRandomState(start, steps), random.state) << start << " + " << steps;
            NextRandom(random);
        }
    }
}

// Widths around the batch and the lane counts, heights around the reporting
// period of five rows, 1-pixel rows and columns; every pair of spreads.
TEST_P(ScatterPathTest, MatchesTheReferenceOnEveryShapeAndSpread)
{
    const int widths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 23, 31, 32, 33, 47, 48, 49, 63, 64, 65, 97};
    const int heights[] = {1, 2, 3, 4, 5, 6, 9, 10, 11, 14, 15, 16, 19, 20, 21, 34};
    // A fixed seed gives the same cases on every run. Width, height and state are drawn from it in
    // turn, so reordering those draws changes every later case.
    std::mt19937 chooser(20240607);
    // Counts on through all the pairs of spreads, so the listed widths rotate: the first pair
    // takes widths 1 and 2, the second 4 and 5. The step of 3 shares no factor with the 22 widths,
    // so each one gets its turn.
    int shape = 0;
    for (int spreadWidth = 1; spreadWidth <= 32; ++spreadWidth) {
        for (int spreadHeight = 1; spreadHeight <= 32; ++spreadHeight) {
            for (int i = 0; i < 3; ++i, ++shape) {
                // Two shapes from the lists, one anywhere up to 130 x 40.
                const bool listed = i < 2;
                const int width = listed ? widths[shape % std::size(widths)] : 1 + static_cast<int>(chooser() % 130);
                const int height =
                    listed ? heights[chooser() % std::size(heights)] : 1 + static_cast<int>(chooser() % 40);
                const ScatterSettings settings{spreadWidth, spreadHeight};
                const uint32_t state = chooser();
                const ImageBlock block = MakeImageBlock(width, height);
                const std::string what = Describe(width, height, settings, state);
                ExpectSameOutcome(RunPasses(ScatterImageReference, block, settings, state, 3),
                                  RunPasses(GetParam().pass, block, settings, state, 3), what);
                // Stops at the first bad case; one fault could otherwise fail thousands of them.
                if (HasFailure()) {
                    return;
                }
            }
        }
    }
}

TEST_P(ScatterPathTest, MatchesTheReferenceOnLargerImages)
{
    struct Case {
        int width, height;
        ScatterSettings settings;
    };
    const Case cases[] = {{257, 131, {16, 16}}, {400, 300, {3, 3}}, {333, 77, {32, 32}},
                          {1000, 7, {32, 5}},   {5, 900, {2, 31}},  {129, 128, {17, 1}}};
    for (const Case& c : cases) {
        const ImageBlock block = MakeImageBlock(c.width, c.height);
        const std::string what = Describe(c.width, c.height, c.settings, 1);
        ExpectSameOutcome(RunPasses(ScatterImageReference, block, c.settings, 1, 2),
                          RunPasses(GetParam().pass, block, c.settings, 1, 2), what);
    }
}

// A host that draws from the thread's generator while handling a report
// moves the state under the running pass.
TEST_P(ScatterPathTest, GoesOnFromTheStateTheSinkLeaves)
{
    // With 23 rows there are reports in mid-picture. A pass that kept its own copy of the state
    // across a report would miss the 7 draws and scatter the following rows differently.
    const ImageBlock block = MakeImageBlock(37, 23);
    const ScatterSettings settings{16, 16};
    ExpectSameOutcome(RunPasses(ScatterImageReference, block, settings, 1, 2, 7),
                      RunPasses(GetParam().pass, block, settings, 1, 2, 7), "sink draws");
}

TEST_P(ScatterPathTest, TreatsOddHeadersAndSpreadsAsTheReferenceDoes)
{
    struct Case {
        int width, height;
        uint16_t bitCount;
        ScatterSettings settings;
    };
    // What counts as right is whatever the reference returns and leaves behind. The last two cases
    // have ordinary headers and a spread of 1 on one axis.
    const Case cases[] = {
        {0, 12, 24, {16, 16}}, {7, 0, 24, {16, 16}}, {7, -6, 24, {16, 16}}, {-7, 6, 24, {16, 16}},
        {7, 6, 32, {16, 16}},  {7, 6, 8, {16, 16}},  {9, 8, 24, {1, 32}},   {9, 8, 24, {32, 1}},
    };
    for (const Case& c : cases) {
        const ImageBlock block = MakeImageBlock(c.width, c.height, c.bitCount);
        const std::string what = Describe(c.width, c.height, c.settings, 99) + " bits " + std::to_string(c.bitCount);
        ExpectSameOutcome(RunPasses(ScatterImageReference, block, c.settings, 99, 2),
                          RunPasses(GetParam().pass, block, c.settings, 99, 2), what);
    }
    // RunPasses always supplies a block, so the null image is tried directly. The unchanged 5
    // shows that nothing was drawn before returning.
    RandomSource random{5};
    EXPECT_EQ(GetParam().pass(nullptr, {16, 16}, random, {}), 0);
    EXPECT_EQ(random.state, 5u);
}

// The generator puts the candidate's name in the test name in place of an index. GoogleTest needs
// these names unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Paths, ScatterPathTest, testing::ValuesIn(kCandidates),
                         [](const testing::TestParamInfo<Candidate>& info) { return std::string(info.param.name); });

// The lanes must hold every ordinary image, or the tests above would check
// the portable path twice and the shipped pass would lose its speed.
TEST(ThirtyTwoBitLanes, HoldImagesUpToRowsOf64Megabytes)
{
    // The fourth value is the row size in bytes, rounded up to a multiple of 4: width 1 gives 55 /
    // 32 * 4 = 4, width 5 gives 151 / 32 * 4 = 16.
    const auto plan = [](int64_t width, int64_t height) {
        return ScatterPlan{
            nullptr, width, height, (24 * width + 31) / 32 * 4, MakeSpreadDivisor(16), MakeSpreadDivisor(16)};
    };
    EXPECT_TRUE(ThirtyTwoBitLanesFit(plan(1, 1)));
    EXPECT_TRUE(ThirtyTwoBitLanesFit(plan(4000, 3000)));
    // This width gives rows of 2^26 - 4 bytes, and the next one rows of 2^26 + 8, so the two
    // checks hold the limit from both sides.
    EXPECT_TRUE(ThirtyTwoBitLanesFit(plan((int64_t{1} << 26) / 3 - 1, 1)));
    EXPECT_FALSE(ThirtyTwoBitLanesFit(plan((int64_t{1} << 26) / 3 + 2, 1)));
    // The number of rows is bounded too, even when each row takes only 4 bytes.
    EXPECT_FALSE(ThirtyTwoBitLanesFit(plan(1, (int64_t{1} << 30) + 1)));
}
