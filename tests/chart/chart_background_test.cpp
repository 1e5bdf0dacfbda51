#include "chart/chart_background.h"
#include "chart/chart_frame.h"
#include "tests/platform/fake_text_renderer.h"
#include "tests/platform/pixel_grid.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

class ChartBackgroundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ChartFrame = {};
        DrawChartBackground(canvas);
    }
    bool black(int x, int y) const { return bitmap.pixel(x, y) == clBlack; }
    bool white(int x, int y) const { return bitmap.pixel(x, y) == clWhite; }

    TBitmap bitmap { ChartWidth, ChartHeight };
    FakeTextRenderer text;
    TCanvas canvas { bitmap, &text };
};

TEST_F(ChartBackgroundTest, SetsTheChartFrame) { EXPECT_EQ(ChartFrame, StandardChartFrame); }

TEST_F(ChartBackgroundTest, LeavesABlackWidthOnePenTheArialFontAndAWhiteBrush)
{
    EXPECT_EQ(canvas.Pen.Color, clBlack);
    EXPECT_EQ(canvas.Pen.Width, 1);
    EXPECT_EQ(canvas.Font.Name, "arial");
    EXPECT_EQ(canvas.Font.Size, 10);
    EXPECT_EQ(canvas.Brush.Color, clWhite);
}

TEST_F(ChartBackgroundTest, FrameIsTwoPixelsOnTheOutermostRowsAndColumns)
{
    for (int x = 0; x < ChartWidth; ++x) {
        SCOPED_TRACE(x);
        ASSERT_TRUE(
            black(x, 0) && black(x, 1) && black(x, ChartHeight - 2) && black(x, ChartHeight - 1));
        if (x >= 2 && x < ChartWidth - 2) {
            ASSERT_TRUE(white(x, 2) && white(x, ChartHeight - 3));
        }
    }
    for (int y = 0; y < ChartHeight; ++y) {
        SCOPED_TRACE(y);
        ASSERT_TRUE(
            black(0, y) && black(1, y) && black(ChartWidth - 2, y) && black(ChartWidth - 1, y));
        if (y >= 2 && y < ChartHeight - 2) {
            ASSERT_TRUE(white(2, y) && white(ChartWidth - 3, y));
        }
    }
}

TEST_F(ChartBackgroundTest, TriangleCornersAndSides)
{
    // Corners, the middle of each side, and just outside each corner.
    const TPoint onTriangle[]
        = { { 244, 12 }, { 38, 360 }, { 440, 360 }, { 141, 186 }, { 239, 360 }, { 342, 186 } };
    for (TPoint p : onTriangle) {
        SCOPED_TRACE(::testing::Message() << p.X << "," << p.Y);
        EXPECT_TRUE(black(p.X, p.Y));
    }
    const TPoint outside[] = { { 244, 10 }, { 35, 360 }, { 38, 362 }, { 443, 360 }, { 440, 362 } };
    for (TPoint p : outside) {
        SCOPED_TRACE(::testing::Message() << p.X << "," << p.Y);
        EXPECT_TRUE(white(p.X, p.Y));
    }
    // The bottom-left corner: the base on rows 359 and 360 from x 38, the side arriving from above.
    EXPECT_EQ(pixelGrid(bitmap, 36, 358, 6, 4), grid({ "..##..", "..####", "..####", "......" }));
    // The apex at (244, 12), where the two sides meet.
    EXPECT_EQ(pixelGrid(bitmap, 241, 10, 7, 5),
        grid({
            ".......",
            ".......",
            "..##...",
            ".####..",
            ".####..",
        }));
}

// Both ends and the middle of every segment of every row, in pixels.
TEST_F(ChartBackgroundTest, EveryBorderRowIsDrawnEndToEnd)
{
    TPoint last {};
    for (std::size_t r = 0; r < BorderSegments.size(); ++r) {
        const TBorderSegment& row = BorderSegments[r];
        auto points = row.polyline();
        TPoint from = row.moveFirst ? GridToPixel(points[0].X, points[0].Y) : last;
        for (std::size_t i = row.moveFirst ? 1 : 0; i < points.size(); ++i) {
            const TPoint to = GridToPixel(points[i].X, points[i].Y);
            SCOPED_TRACE(::testing::Message() << "row " << r + 1 << " (" << from.X << "," << from.Y
                                              << ") -> (" << to.X << "," << to.Y << ")");
            const int sx = (to.X > from.X) - (to.X < from.X);
            const int sy = (to.Y > from.Y) - (to.Y < from.Y);
            const bool xMajor = std::abs(to.X - from.X) >= std::abs(to.Y - from.Y);
            // The last pixel of the line: one step back from its end on the major axis, and
            // there on the end's minor coordinate or one pixel back towards the start.
            const TPoint beforeEnd
                = xMajor ? TPoint { to.X - sx, to.Y } : TPoint { to.X, to.Y - sy };
            const TPoint beforeEndShifted = xMajor ? TPoint { beforeEnd.X, beforeEnd.Y - sy }
                                                   : TPoint { beforeEnd.X - sx, beforeEnd.Y };
            const TPoint middle { (from.X + to.X) / 2, (from.Y + to.Y) / 2 };
            EXPECT_TRUE(black(from.X, from.Y)) << "start";
            EXPECT_TRUE(black(middle.X, middle.Y)) << "middle";
            EXPECT_TRUE(
                black(beforeEnd.X, beforeEnd.Y) || black(beforeEndShifted.X, beforeEndShifted.Y))
                << "end";
            // A width-2 pen also covers the pixel before the middle across the minor axis
            // (the one-pixel rows 6 and 16 have their own test).
            const TPoint across
                = xMajor ? TPoint { middle.X, middle.Y - 1 } : TPoint { middle.X - 1, middle.Y };
            if (row.PenWidth == 2) {
                EXPECT_TRUE(black(across.X, across.Y)) << "pen width 2";
            }
            from = to;
        }
        last = from;
    }
}

// The first and the last pixel of every line of every row, written out: the last one is a
// step short of the end point (LineTo leaves it out), on the minor coordinate the rasteriser
// rounds to. A width-2 pen also covers the pixel before each across the minor axis.
TEST_F(ChartBackgroundTest, EveryBorderLineStartsAndEndsOnItsPixels)
{
    struct Line {
        int row;
        TPoint first, last;
        bool xMajor;
        int penWidth;
    };
    const Line lines[] = {
        { 1, { 164, 152 }, { 319, 152 }, true, 2 },
        { 2, { 276, 220 }, { 359, 220 }, true, 2 },
        { 3, { 280, 220 }, { 319, 153 }, false, 2 },
        { 4, { 104, 360 }, { 65, 321 }, true, 2 },
        { 5, { 164, 360 }, { 73, 309 }, true, 2 },
        { 6, { 68, 308 }, { 71, 308 }, true, 1 },
        { 7, { 300, 220 }, { 177, 220 }, true, 2 },
        { 8, { 148, 176 }, { 199, 263 }, false, 2 },
        { 9, { 108, 244 }, { 187, 244 }, true, 2 },
        { 10, { 280, 220 }, { 307, 263 }, false, 2 },
        { 11, { 200, 264 }, { 383, 264 }, true, 2 },
        { 12, { 80, 288 }, { 187, 288 }, true, 2 },
        { 12, { 188, 288 }, { 199, 265 }, false, 2 },
        { 13, { 292, 264 }, { 237, 359 }, false, 2 },
        { 14, { 188, 288 }, { 211, 331 }, false, 2 },
        { 14, { 212, 332 }, { 251, 332 }, true, 2 },
        { 15, { 356, 360 }, { 383, 317 }, false, 2 },
        { 15, { 384, 316 }, { 411, 316 }, true, 2 },
        { 16, { 412, 316 }, { 415, 316 }, true, 1 },
    };
    for (const Line& line : lines) {
        for (TPoint p : { line.first, line.last }) {
            SCOPED_TRACE(::testing::Message() << "row " << line.row << " at " << p.X << "," << p.Y);
            EXPECT_TRUE(black(p.X, p.Y));
            if (line.penWidth == 2) {
                EXPECT_TRUE(line.xMajor ? black(p.X, p.Y - 1) : black(p.X - 1, p.Y));
            }
        }
    }
}

// Row 12 turns at (188, 288) from the clay-20 line up to (200, 264), two rows per column:
// every other row is an exact tie, which keeps the column of the row before (towards the
// start). Row 14 starts down from the same point.
TEST_F(ChartBackgroundTest, RowTwelveClimbsFromItsBendWithTiesTowardsTheStart)
{
    EXPECT_EQ(pixelGrid(bitmap, 186, 284, 6, 6),
        grid({
            "...##.",
            "..##..",
            "..##..",
            "###...",
            "###...",
            "..##..",
        }));
}

TEST_F(ChartBackgroundTest, RowsSixAndSixteenAreOnePixelWide)
{
    // Row 6: (68, 308) -> (72, 308), joining the left side to the end of row 5.
    EXPECT_EQ(pixelGrid(bitmap, 70, 307, 2, 3), grid({ "..", "##", ".." }));
    // Row 16 goes on from row 15's end (412, 316) to (416, 316); row 15 is two pixels wide.
    EXPECT_EQ(pixelGrid(bitmap, 408, 315, 6, 3),
        grid({
            "####..",
            "######",
            "......",
        }));
}

TEST_F(ChartBackgroundTest, RowSixteenStartsWhereRowFifteenEnded)
{
    EXPECT_FALSE(BorderSegments[15].moveFirst);
    for (std::size_t r = 0; r < 15; ++r)
        EXPECT_TRUE(BorderSegments[r].moveFirst) << "row " << r + 1;
    const TGridPoint end = BorderSegments[14].polyline().back();
    EXPECT_EQ(GridToPixel(end.X, end.Y), (TPoint { 412, 316 }));
}

TEST_F(ChartBackgroundTest, HeaderIsWrittenAtTenTenInArial)
{
    EXPECT_EQ(text.lastFont.Name, "arial");
    EXPECT_EQ(text.drawCalls, 1);
    // The fake draws one bar per character, the first at (11, 11)..(11, 14).
    const std::string header = ChartHeader;
    EXPECT_EQ(header, "KORVEN/TALDIMOR");
    for (int i = 0; i < int(header.size()); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(black(10 + 4 * i + 1, 11));
        EXPECT_TRUE(white(10 + 4 * i + 2, 11));
    }
    EXPECT_TRUE(white(11, 10));
    EXPECT_EQ(canvas.PenPos(), (TPoint { 10 + 4 * int(header.size()), 10 }));
}

} // namespace

namespace {

TBitmap systemChart(std::optional<texture::TextureSystem> system)
{
    TBitmap bitmap { ChartWidth, ChartHeight };
    FakeTextRenderer text;
    TCanvas canvas { bitmap, &text };
    if (system)
        DrawChartBackground(canvas, *system);
    else
        DrawChartBackground(canvas);
    EXPECT_EQ(canvas.Pen.Width, 1);
    EXPECT_EQ(canvas.Font.Name, "arial");
    return bitmap;
}

// The standard systems' borders, pinned at pixels worked out by hand from SampleToPixel's
// formula: x = 240 + 2 (silt - sand), y = (sand + silt + 3) * 374 / 108 + 2.
TEST(StandardChartBackground, BordersOfBothSystemsAtTheirPixels)
{
    const TBitmap usda = systemChart(texture::TextureSystem::Usda);
    const TBitmap sibcs = systemChart(texture::TextureSystem::Sibcs);
    const TBitmap own = systemChart(std::nullopt);
    struct Point {
        const char* what;
        int x, y;
    };
    // Width-2 lines: an x-major line covers y - 1 and y, a y-major one x - 1 and x.
    const Point onBoth[] = {
        { "clay 40 from 45/15/40 (180, 220) to 0/60/40 (360, 220)", 200, 219 },
        { "clay 40, lower row", 300, 220 },
        { "silt 80 from 8/80/12 (384, 317) towards 20/80/0", 383, 317 },
        { "silt 80, its other column", 384, 317 },
        { "clay 20 from 80/0/20 (120, 289) to 52/28/20 (192, 289)", 150, 288 },
        { "sand 45 from 45/0/55 (150, 168) down to 45/15/40 (180, 220)", 165, 194 },
    };
    for (const Point& p : onBoth) {
        SCOPED_TRACE(p.what);
        EXPECT_EQ(usda.pixel(p.x, p.y), clBlack);
        EXPECT_EQ(sibcs.pixel(p.x, p.y), clBlack);
    }
    // The program's own borders are not there: its clay 40-ish line is at 36 % clay.
    EXPECT_EQ(usda.pixel(165, 194), clBlack);
    EXPECT_EQ(own.pixel(165, 194), clWhite);

    // The two systems differ only by the Brazilian split at 60 % clay: 40/0/60 (160, 150)
    // to 0/40/60 (320, 150), end pixel left out.
    int split = 0;
    for (int y = 0; y < ChartHeight; ++y)
        for (int x = 0; x < ChartWidth; ++x) {
            if (usda.pixel(x, y) == sibcs.pixel(x, y))
                continue;
            ++split;
            ASSERT_TRUE((y == 149 || y == 150) && x >= 160 && x < 320) << x << "," << y;
            ASSERT_EQ(sibcs.pixel(x, y), clBlack) << x << "," << y;
        }
    // Away from the triangle's sides, the whole of both rows.
    for (int x = 165; x < 315; ++x)
        for (int y : { 149, 150 }) {
            EXPECT_EQ(sibcs.pixel(x, y), clBlack) << x << "," << y;
            EXPECT_EQ(usda.pixel(x, y), clWhite) << x << "," << y;
        }
    EXPECT_GE(split, 2 * 150);
}

// Outside the borders, a system's chart is the program's: same frame, triangle and header.
TEST(StandardChartBackground, FrameTriangleAndHeaderAreTheProgramsOwn)
{
    const TBitmap own = systemChart(std::nullopt);
    for (const auto system : { texture::TextureSystem::Usda, texture::TextureSystem::Sibcs }) {
        const TBitmap chart = systemChart(system);
        for (int y = 0; y < ChartHeight; ++y)
            for (int x = 0; x < ChartWidth; ++x) {
                // Outside the triangle's bounding box (the frame and the header), every pixel.
                const bool outside = y < 12 || y > 361 || x < 37 || x > 441;
                if (outside) {
                    ASSERT_EQ(chart.pixel(x, y), own.pixel(x, y)) << x << "," << y;
                }
            }
        EXPECT_EQ(chart.pixel(244, 12), clBlack) << "apex";
        EXPECT_EQ(chart.pixel(239, 360), clBlack) << "base";
    }
}

} // namespace
