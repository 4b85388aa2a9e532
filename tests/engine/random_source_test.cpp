#include "engine/random_source.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/test_threads.h"

namespace {

std::vector<int32_t> FirstDraws(int count)
{
    std::vector<int32_t> draws;
    for (int i = 0; i < count; ++i) {
        draws.push_back(NextRandom(ThreadRandomSource()));
    }
    return draws;
}

} // namespace

TEST(RandomSource, SequenceFromStateOne)
{
    RandomSource random{1};
    EXPECT_EQ(NextRandom(random), 41);
    EXPECT_EQ(NextRandom(random), 18467);
    EXPECT_EQ(NextRandom(random), 6334);
    EXPECT_EQ(random.state, 1u * 214013u * 214013u * 214013u + 2531011u * (214013u * 214013u + 214013u + 1u));
}

TEST(RandomSource, OnlyBitsSixteenToThirtyReachTheResult)
{
    // States chosen so that the new state has bit 31 set and low bits set.
    for (uint32_t state : {0u, 0xFFFFFFFFu, 0x80000000u, 0x12345678u, 0xDEADBEEFu}) {
        RandomSource random{state};
        const int32_t value = NextRandom(random);
        EXPECT_EQ(value, static_cast<int32_t>((random.state >> 16) & 0x7FFF));
        EXPECT_GE(value, 0);
        EXPECT_LE(value, 32767);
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
    EXPECT_EQ(ThreadRandomSource().state, 7u * 214013u + 2531011u);
}
