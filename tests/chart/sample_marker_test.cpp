#include "chart/chart_background.h"
#include "chart/chart_frame.h"
#include "chart/sample_marker.h"
#include "platform/random.h"
#include "tests/platform/fake_text_renderer.h"
#include "tests/platform/pixel_grid.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

constexpr TColor blue = MarkerColours[0];
constexpr TColor red = MarkerColours[1];
constexpr TColor green = MarkerColours[2];
constexpr TColor lime = MarkerColours[3];
constexpr TColor purple = MarkerColours[4];
constexpr MarkerSizeChoice size1 { true, false, false };
constexpr MarkerSizeChoice size5 { false, true, false };
constexpr MarkerSizeChoice size10 { false, false, true };
constexpr int allMiss[] = { 1, 2, 3, 4, 0 }; // draw k never equals k

// A white chart-sized bitmap with the frame set and a scripted generator.
class PlotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ChartFrame = StandardChartFrame;
        setRandomClock([this] {
            ++clockReads;
            return std::uint64_t(42);
        });
        setRandomSource([this](int range) {
            ranges.push_back(range);
            return script.empty() ? 0 : script[(ranges.size() - 1) % script.size()];
        });
        script.assign(std::begin(allMiss), std::end(allMiss));
    }
    void TearDown() override
    {
        setRandomClock({});
        setRandomSource({});
    }
    bool plot(TSoilSample sample, MarkerSizeChoice choice, const std::string& legend = "")
    {
        return PlotSample(canvas, sample, choice, markerSize, legend);
    }
    // Non-white pixels and their bounding box.
    struct Ink {
        int count = 0;
        int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    };
    Ink inkIn(int x0, int y0, int x1, int y1) const
    {
        Ink ink;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (bitmap.pixel(x, y) != clWhite) {
                    ++ink.count;
                    ink.left = std::min(ink.left, x);
                    ink.right = std::max(ink.right, x);
                    ink.top = std::min(ink.top, y);
                    ink.bottom = std::max(ink.bottom, y);
                }
        return ink;
    }

    TBitmap bitmap { ChartWidth, ChartHeight };
    FakeTextRenderer text;
    TCanvas canvas { bitmap, &text };
    std::int16_t markerSize = 2;
    std::vector<int> script;
    std::vector<int> ranges;
    int clockReads = 0;
};

struct SizeCase {
    const char* name;
    MarkerSizeChoice choice;
    std::int16_t m;
    int width, height;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class PlotSizeTest : public PlotTest, public ::testing::WithParamInterface<SizeCase> { };

TEST_P(PlotSizeTest, CrossCentredOnTheSample)
{
    const SizeCase& c = GetParam();
    markerSize = 7;
    ASSERT_TRUE(plot({ 40, 40, 20 }, c.choice));
    EXPECT_EQ(markerSize, c.m);
    // Centre (240, 289): horizontal x 240 - m + 1 .. 240 + m - 1, vertical y 289 - m .. 289 + m.
    const Ink ink = inkIn(200, 250, 280, 330);
    EXPECT_EQ(ink.right - ink.left + 1, c.width);
    EXPECT_EQ(ink.bottom - ink.top + 1, c.height);
    EXPECT_EQ(ink.left, 240 - c.m + 1);
    EXPECT_EQ(ink.top, 289 - c.m);
    EXPECT_EQ(ink.count, c.width + c.height - 1) << "one pixel thick, crossing at the centre";
    for (int x = ink.left; x <= ink.right; ++x)
        EXPECT_NE(bitmap.pixel(x, 289), clWhite) << x;
    for (int y = ink.top; y <= ink.bottom; ++y)
        EXPECT_NE(bitmap.pixel(240, y), clWhite) << y;
}

INSTANTIATE_TEST_SUITE_P(Sizes, PlotSizeTest,
    ::testing::Values(SizeCase { "RadioButton1", size1, 2, 3, 5 },
        SizeCase { "RadioButton2", size5, 5, 9, 11 },
        SizeCase { "RadioButton3", size10, 10, 19, 21 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlotTest, SmallestMarkerIsAThreeByFiveCross)
{
    canvas.Pen.Width = 2;
    ASSERT_TRUE(plot({ 40, 40, 20 }, size1));
    EXPECT_EQ(canvas.Pen.Width, 1);
    EXPECT_EQ(pixelGrid(bitmap, 238, 286, 5, 7),
        grid({
            ".....",
            "..#..",
            "..#..",
            ".###.",
            "..#..",
            "..#..",
            ".....",
        }));
}

TEST_F(PlotTest, WorkedExampleFiveCentredAt240And289)
{
    script = { 1, 1, 1, 1, 1 }; // k = 1 hits: red
    ASSERT_TRUE(plot({ 40, 40, 20 }, size5));
    for (int x = 236; x <= 244; ++x)
        EXPECT_EQ(bitmap.pixel(x, 289), red) << x;
    for (int y = 284; y <= 294; ++y)
        EXPECT_EQ(bitmap.pixel(240, y), red) << y;
    EXPECT_EQ(bitmap.pixel(235, 289), clWhite);
    EXPECT_EQ(bitmap.pixel(245, 289), clWhite);
    EXPECT_EQ(bitmap.pixel(240, 283), clWhite);
    EXPECT_EQ(bitmap.pixel(240, 295), clWhite);
}

TEST_F(PlotTest, SizeComesFromTheLastCheckedButtonAndNoneKeepsThePrevious)
{
    EXPECT_EQ(markerSizeFor({ false, false, false }, 5), 5);
    EXPECT_EQ(markerSizeFor({ true, true, false }, 2), 5);
    EXPECT_EQ(markerSizeFor({ true, false, true }, 2), 10);
    EXPECT_EQ(markerSizeFor({ false, true, true }, 2), 10);
}

struct ColourCase {
    const char* name;
    std::vector<int> draws;
    TColor expected;
};
void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }

class PlotColourTest : public PlotTest, public ::testing::WithParamInterface<ColourCase> { };

TEST_P(PlotColourTest, FiveDrawsInOrderLaterHitsOverride)
{
    script = GetParam().draws;
    canvas.Pen.Color = 0x00123456;
    ASSERT_TRUE(plot({ 40, 40, 20 }, size1));
    EXPECT_EQ(canvas.Pen.Color, GetParam().expected);
    EXPECT_EQ(bitmap.pixel(240, 289), GetParam().expected);
    EXPECT_EQ(ranges, (std::vector<int> { 5, 5, 5, 5, 5 }));
    EXPECT_EQ(clockReads, 1) << "seeded once per plot, before the draws";
}

INSTANTIATE_TEST_SUITE_P(Draws, PlotColourTest,
    ::testing::Values(ColourCase { "FirstHitOnly", { 0, 0, 0, 0, 0 }, blue },
        ColourCase { "SecondHitOnly", { 4, 1, 0, 0, 0 }, red },
        ColourCase { "ThirdHitOnly", { 2, 0, 2, 0, 0 }, green },
        ColourCase { "FourthHitOnly", { 3, 3, 3, 3, 3 }, lime },
        ColourCase { "FifthHitOnly", { 4, 4, 4, 4, 4 }, purple },
        ColourCase { "EveryDrawHitsLastWins", { 0, 1, 2, 3, 4 }, purple },
        ColourCase { "LaterHitOverridesEarlier", { 0, 1, 0, 3, 0 }, lime },
        ColourCase { "NoHitKeepsThePen", { 1, 2, 3, 4, 0 }, 0x00123456 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlotTest, AllMissDrawsBlackFirstThenThePreviousMarkersColour)
{
    DrawChartBackground(canvas); // leaves the pen black
    ASSERT_TRUE(plot({ 30, 30, 40 }, size1));
    EXPECT_EQ(bitmap.pixel(239, 220), clBlack);
    script = { 2, 2, 2, 2, 2 };
    ASSERT_TRUE(plot({ 40, 40, 20 }, size1));
    EXPECT_EQ(bitmap.pixel(239, 289), green);
    script.assign(std::begin(allMiss), std::end(allMiss));
    ASSERT_TRUE(plot({ 20, 60, 20 }, size1));
    EXPECT_EQ(bitmap.pixel(319, 289), green);
}

TEST_F(PlotTest, SumAbove100DrawsNothingAtAll)
{
    const TSoilSample rejected[]
        = { { 40, 40, 21 }, { INT_MAX, INT_MAX, 2 }, { INT_MAX, 1, -INT_MAX + 100 } };
    for (const TSoilSample& sample : rejected) {
        SCOPED_TRACE(
            ::testing::Message() << sample.Sand << "/" << sample.Silt << "/" << sample.Clay);
        canvas.Pen.Color = 0x00ABCDEF;
        canvas.Pen.Width = 3;
        canvas.MoveTo(7, 8);
        markerSize = 5;
        EXPECT_FALSE(plot(sample, size10, "legenda"));
        EXPECT_EQ(canvas.Pen.Color, 0x00ABCDEFu);
        EXPECT_EQ(canvas.Pen.Width, 3);
        EXPECT_EQ(canvas.PenPos(), (TPoint { 7, 8 }));
        EXPECT_EQ(markerSize, 5);
        EXPECT_TRUE(ranges.empty()) << "no colour draw";
        EXPECT_EQ(clockReads, 0);
        EXPECT_EQ(inkIn(0, 0, ChartWidth - 1, ChartHeight - 1).count, 0);
    }
}

TEST_F(PlotTest, SumOfExactly100AndBelowArePlotted)
{
    EXPECT_TRUE(plot({ 30, 30, 30 }, size1));
    EXPECT_NE(bitmap.pixel(240, 220), clWhite);
    EXPECT_TRUE(plot({ INT_MAX, 1, -INT_MAX + 99 }, size1));
    EXPECT_TRUE(plot({ -20, -20, -20 }, size1));
}

TEST_F(PlotTest, MarkerPartlyOutsideTheImageIsClipped)
{
    // 60 / -60 / 100 is centred at (0, 12): the left half of the horizontal stroke is cut off.
    ASSERT_TRUE(plot({ 60, -60, 100 }, size10));
    Ink ink = inkIn(0, 0, 9, 40);
    EXPECT_EQ(ink.count, 10 + 21 - 1);
    EXPECT_EQ(ink.top, 2);
    EXPECT_EQ(ink.bottom, 22);
    // -3 / 0 / 103 is centred at (246, 2): the top of the vertical stroke is cut off.
    ASSERT_TRUE(plot({ -3, 0, 103 }, size5));
    ink = inkIn(230, 0, 260, 20);
    EXPECT_EQ(ink.top, 0);
    EXPECT_EQ(ink.bottom, 7);
    EXPECT_EQ(ink.left, 242);
    EXPECT_EQ(ink.right, 250);
    EXPECT_EQ(ink.count, 9 + 8 - 1);
}

TEST_F(PlotTest, CrossEndPointsReachTheCanvasAsTheirLow16Bits)
{
    // The centre (65636, 12) comes out of 32-bit wrap-around; 65636 acts as 100.
    ASSERT_EQ(SampleToPixel({ -1073758173, 1073758173, 0 }), (TPoint { 65636, 12 }));
    ASSERT_TRUE(plot({ -1073758173, 1073758173, 0 }, size1));
    EXPECT_EQ(pixelGrid(bitmap, 98, 9, 5, 7),
        grid({
            ".....",
            "..#..",
            "..#..",
            ".###.",
            "..#..",
            "..#..",
            ".....",
        }));
    EXPECT_EQ(inkIn(80, 0, ChartWidth - 1, ChartHeight - 1).count, 7);
}

TEST_F(PlotTest, HeaderAndLegendAreWrittenAgainOverTheMarker)
{
    // 53 / -53 / 100 is centred at (28, 12), inside the header's box (10..69, 10..15).
    script = { 1, 1, 1, 1, 1 };
    ASSERT_TRUE(plot({ 53, -53, 100 }, size1, "ab"));
    EXPECT_EQ(text.lastFont.Name, "System") << "the font is the canvas's";
    // Only the fake glyph bars remain: x 11, 15, 19, ... for rows 11..14.
    EXPECT_EQ(pixelGrid(bitmap, 24, 9, 9, 8),
        grid({
            ".........",
            ".........",
            "...#...#.",
            "...#...#.",
            "...#...#.",
            "...#...#.",
            ".........",
            ".........",
        }));
    EXPECT_EQ(bitmap.pixel(28, 16), clWhite);
    // The legend at (10, 30): two bars.
    EXPECT_EQ(pixelGrid(bitmap, 10, 31, 9, 1), grid({ ".#...#..." }));
    EXPECT_EQ(canvas.PenPos(), (TPoint { 18, 30 }));
}

TEST_F(PlotTest, EmptyLegendDrawsNothingAndAShorterOneLeavesTheOlderEnd)
{
    ASSERT_TRUE(plot({ 40, 40, 20 }, size1, "abcd"));
    ASSERT_TRUE(plot({ 40, 40, 20 }, size1, ""));
    EXPECT_EQ(pixelGrid(bitmap, 10, 31, 17, 1), grid({ ".#...#...#...#..." }));
    canvas.Font.Color = red;
    ASSERT_TRUE(plot({ 40, 40, 20 }, size1, "a"));
    EXPECT_EQ(pixelGrid(bitmap, 10, 31, 17, 1, { { red, 'r' } }), grid({ ".r...#...#...#..." }));
}

// The real generator, seeded from a pinned clock.
class MarkerColourTest : public ::testing::Test {
protected:
    void TearDown() override { setRandomClock({}); }
};

TEST_F(MarkerColourTest, ThePinnedClockGivesThePinnedColour)
{
    std::vector<TColor> first, second;
    for (std::uint64_t t = 0; t < 50; ++t) {
        setRandomClock([t] { return 36'000'000'000'000 + t * 1000; });
        first.push_back(drawMarkerColour(clBlack));
        second.push_back(drawMarkerColour(clBlack));
    }
    EXPECT_EQ(first, second);
}

TEST_F(MarkerColourTest, ColoursOfNeighbouringSeedsFollowTheDrawOdds)
{
    // The last hit k wins: P(k) = 1/5 * (4/5)^(4 - k); no hit at all (4/5)^5.
    const double odds[] = { 0.08192, 0.1024, 0.128, 0.16, 0.2 };
    int counts[5] = {};
    int misses = 0;
    const int n = 20000;
    for (int t = 0; t < n; ++t) {
        setRandomClock([t] { return std::uint64_t(t); });
        const TColor c = drawMarkerColour(0x00123456);
        if (c == 0x00123456)
            ++misses;
        for (int k = 0; k < 5; ++k)
            counts[k] += c == MarkerColours[k];
    }
    for (int k = 0; k < 5; ++k)
        EXPECT_NEAR(counts[k], odds[k] * n, 0.015 * n) << "colour " << k;
    EXPECT_NEAR(misses, 0.32768 * n, 0.015 * n);
}

} // namespace
