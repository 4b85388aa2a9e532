#include "engine/random_source.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/test_threads.h"

using namespace vl_dren;

namespace {

std::vector<int32_t> FirstDraws(int count)
{
    std::vector<int32_t> draws;
    for (int i = 0; i < count; ++i) {
        draws.push_back(NextRandom(ThreadRandomSource()));
    }
    return draws;
}

}  // namespace

// Known values, worked out apart from this code: the first ten draws from
// state 1 and the state they leave.
TEST(RandomSource, FirstTenDrawsFromStateOne)
{
    RandomSource random{1};
    std::vector<int32_t> draws;
    for (int i = 0; i < 10; ++i) {
        draws.push_back(NextRandom(random));
    }
    EXPECT_EQ(draws, (std::vector<int32_t>{41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464}));
    EXPECT_EQ(random.state, 0xDF90722Bu);
}

// One draw from states at the edges: the state wraps at 32 bits, and bit 31
// of the new state never reaches the result (0x80269EC3 gives 38, as 0x269EC3 does).
TEST(RandomSource, OneDrawFromEdgeStates)
{
    const struct {
        uint32_t state;
        int32_t draw;
        uint32_t next;
    } cases[] = {
        {0x00000000u, 38, 0x00269EC3u},    {0xFFFFFFFFu, 35, 0x00235AC6u},    {0x80000000u, 38, 0x80269EC3u},
        {0x12345678u, 13289, 0xB3E97B5Bu}, {0xDEADBEEFu, 18337, 0xC7A1DDF6u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        RandomSource random{c.state};
        EXPECT_EQ(NextRandom(random), c.draw);
        EXPECT_EQ(random.state, c.next);
    }
}

TEST(RandomSource, EveryThreadStartsFromOneAndKeepsItsOwnState)
{
    std::vector<int32_t> first, second;
    RunOnNewThread([&] { first = FirstDraws(3); });
    RunOnNewThread([&] { second = FirstDraws(3); });
    EXPECT_EQ(first, (std::vector<int32_t>{41, 18467, 6334}));
    EXPECT_EQ(second, first);

    // Draws on another thread leave this thread's state alone, and this
    // thread's state lasts between uses.
    RandomSource& mine = ThreadRandomSource();
    mine.state = 7;
    RunOnNewThread([] { FirstDraws(100); });
    EXPECT_EQ(ThreadRandomSource().state, 7u);
    NextRandom(ThreadRandomSource());
    EXPECT_EQ(ThreadRandomSource().state, 0x003D7AAEu);
}
