#include "platform/random.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <vector>

namespace {

class RandomTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        setRandomClock({});
        setRandomSource({});
    }
};

TEST_F(RandomTest, DrawsCoverTheWholeRangeAndNothingElse)
{
    RandSeed = 12345;
    for (int range : { 1, 2, 5, 7, 1000 }) {
        SCOPED_TRACE(range);
        std::vector<int> seen(range, 0);
        for (int i = 0; i < 200 * range; ++i) {
            const int r = Random(range);
            ASSERT_GE(r, 0);
            ASSERT_LT(r, range);
            ++seen[r];
        }
        for (int v = 0; v < range; ++v)
            EXPECT_GT(seen[v], 0) << "value " << v << " never drawn";
    }
}

TEST_F(RandomTest, EmptyOrNegativeRangeGivesZero)
{
    EXPECT_EQ(Random(0), 0);
    EXPECT_EQ(Random(-5), 0);
}

TEST_F(RandomTest, TheSameSeedReplaysTheSameSequence)
{
    setRandomClock([] { return std::uint64_t(987654321); });
    std::array<int, 20> first {}, second {};
    Randomize();
    for (int& r : first)
        r = Random(1000);
    Randomize();
    for (int& r : second)
        r = Random(1000);
    EXPECT_EQ(first, second);
    EXPECT_NE(first, (std::array<int, 20> {})) << "all zeros";
}

TEST_F(RandomTest, NeighbouringSeedsGiveUnrelatedFirstDraws)
{
    // Markers placed a moment apart get seeds that differ in their low bits only.
    std::array<int, 5> histogram {};
    for (std::uint64_t seed = 1'000'000; seed < 1'010'000; ++seed) {
        RandSeed = seed;
        ++histogram[Random(5)];
    }
    for (int count : histogram)
        EXPECT_NEAR(count, 2000, 200);
}

TEST_F(RandomTest, RandomizeReadsTheTimeOfDayFinerThanAMillisecond)
{
    // Nanoseconds since midnight: below one day, and not all whole milliseconds.
    bool finer = false;
    for (int i = 0; i < 20 && !finer; ++i) {
        Randomize();
        EXPECT_LT(RandSeed, 86'400'000'000'000u);
        finer = RandSeed % 1'000'000 != 0;
    }
    EXPECT_TRUE(finer);

    // Two plots a moment apart get different seeds.
    Randomize();
    const std::uint64_t first = RandSeed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    do
        Randomize();
    while (RandSeed == first && std::chrono::steady_clock::now() < deadline);
    EXPECT_NE(RandSeed, first);
}

TEST_F(RandomTest, ClockAndSourceCanBeReplaced)
{
    int clockReads = 0;
    setRandomClock([&] { return std::uint64_t(++clockReads); });
    Randomize();
    Randomize();
    EXPECT_EQ(clockReads, 2);
    EXPECT_EQ(RandSeed, 2u);

    std::vector<int> ranges;
    setRandomSource([&](int range) {
        ranges.push_back(range);
        return 3;
    });
    EXPECT_EQ(Random(5), 3);
    EXPECT_EQ(Random(9), 3);
    EXPECT_EQ(ranges, (std::vector<int> { 5, 9 }));
}

} // namespace
