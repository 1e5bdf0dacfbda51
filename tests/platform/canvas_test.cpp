#include "platform/canvas.h"
#include "tests/platform/fake_text_renderer.h"
#include "tests/platform/pixel_grid.h"

#include <gtest/gtest.h>

#include <climits>
#include <iterator>

namespace {

constexpr TColor red = 0x000000FF;
constexpr TColor blue = 0x00FF0000;
const std::map<TColor, char> names { { red, 'r' }, { blue, 'b' } };

struct Scene {
    explicit Scene(int w, int h, TColor fill = clWhite)
        : bitmap(w, h, fill)
        , canvas(bitmap, &text)
    {
    }
    std::string picture() const
    {
        return pixelGrid(bitmap, 0, 0, bitmap.Width(), bitmap.Height(), names);
    }
    TBitmap bitmap;
    FakeTextRenderer text;
    TCanvas canvas;
};

TEST(CanvasStart, NewCanvasHasTheLegacyDefaults)
{
    Scene s(4, 4);
    EXPECT_EQ(s.canvas.Pen.Color, clBlack);
    EXPECT_EQ(s.canvas.Pen.Width, 1);
    EXPECT_EQ(s.canvas.Brush.Color, clWhite);
    EXPECT_EQ(s.canvas.Font.Name, "System");
    EXPECT_EQ(s.canvas.Font.Size, 10);
    EXPECT_EQ(s.canvas.Font.pixelHeight(), 13);
    EXPECT_EQ(s.canvas.CopyMode, cmSrcCopy);
    EXPECT_EQ(s.canvas.PenPos(), (TPoint { 0, 0 }));
}

TEST(CanvasLine, LeavesOutTheEndPixelInEveryDirection)
{
    Scene s(8, 7);
    s.canvas.MoveTo(1, 1);
    s.canvas.LineTo(6, 1); // right
    EXPECT_EQ(s.canvas.PenPos(), (TPoint { 6, 1 }));
    s.canvas.MoveTo(6, 5);
    s.canvas.LineTo(2, 5); // left
    s.canvas.MoveTo(0, 2);
    s.canvas.LineTo(0, 6); // down
    s.canvas.MoveTo(7, 5);
    s.canvas.LineTo(7, 2); // up
    s.canvas.MoveTo(2, 2);
    s.canvas.LineTo(5, 4); // shallow diagonal
    EXPECT_EQ(s.picture(),
        grid({
            "........",
            ".#####..",
            "#.#.....",
            "#..##..#",
            "#......#",
            "#..#####",
            "........",
        }));
    EXPECT_EQ(s.canvas.PenPos(), (TPoint { 5, 4 }));
}

TEST(CanvasLine, ZeroLengthDrawsNothingAndMoveToDrawsNothing)
{
    Scene s(3, 3);
    s.canvas.MoveTo(1, 1);
    s.canvas.LineTo(1, 1);
    EXPECT_EQ(s.picture(), grid({ "...", "...", "..." }));
}

TEST(CanvasLine, ConsecutiveLinesJoinWithoutGapsOrDoubleEnds)
{
    // Each segment leaves out its end, which the next one starts on.
    Scene s(6, 5);
    s.canvas.MoveTo(1, 1);
    s.canvas.LineTo(4, 1);
    s.canvas.LineTo(4, 3);
    s.canvas.LineTo(1, 3);
    s.canvas.LineTo(1, 1);
    EXPECT_EQ(s.picture(), grid({ "......", ".####.", ".#..#.", ".####.", "......" }));
}

// Where the ideal line passes exactly midway between two pixels, the pixel nearer the start
// point's minor coordinate is taken, so the same line drawn both ways differs there.
TEST(CanvasLine, AnExactTieRoundsTowardsTheStartPoint)
{
    struct Case {
        const char* name;
        TPoint from, to;
        int width, height;
        std::string picture;
    };
    const Case cases[] = {
        // Through (2, 0.5): the tie at x 2 takes row 0 from the left, row 1 from the right.
        { "x-major, left to right", { 0, 0 }, { 4, 1 }, 5, 2, grid({ "###..", "...#." }) },
        { "x-major, right to left", { 4, 1 }, { 0, 0 }, 5, 2, grid({ ".#...", "..###" }) },
        // Through (0.5, 2): the tie at y 2 takes column 0 going down, column 1 going up.
        { "y-major, downwards", { 0, 0 }, { 1, 4 }, 2, 5, grid({ "#.", "#.", "#.", ".#", ".." }) },
        { "y-major, upwards", { 1, 4 }, { 0, 0 }, 2, 5, grid({ "..", "#.", ".#", ".#", ".#" }) },
        // Two ties, through (1, 0.5) and (3, 1.5): each rounds towards the start.
        { "two ties, left to right", { 0, 0 }, { 4, 2 }, 5, 3,
            grid({ "##...", "..##.", "....." }) },
        { "two ties, right to left", { 4, 2 }, { 0, 0 }, 5, 3,
            grid({ ".....", ".##..", "...##" }) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s(c.width, c.height);
        s.canvas.MoveTo(c.from.X, c.from.Y);
        s.canvas.LineTo(c.to.X, c.to.Y);
        EXPECT_EQ(s.picture(), c.picture);
    }
}

TEST(CanvasPen, WideLinesAreCentredAcrossTheMinorAxis)
{
    Scene s(9, 9);
    s.canvas.Pen.Width = 2;
    s.canvas.MoveTo(1, 2);
    s.canvas.LineTo(5, 2); // rows 1 and 2
    s.canvas.MoveTo(7, 3);
    s.canvas.LineTo(7, 7); // columns 6 and 7
    s.canvas.Pen.Width = 3;
    s.canvas.Pen.Color = red;
    s.canvas.MoveTo(1, 6);
    s.canvas.LineTo(4, 6); // rows 5 to 7
    EXPECT_EQ(s.picture(),
        grid({
            ".........",
            ".####....",
            ".####....",
            "......##.",
            "......##.",
            ".rrr..##.",
            ".rrr..##.",
            ".rrr.....",
            ".........",
        }));
}

TEST(CanvasRectangle, WidthTwoFrameLiesOnTheTwoOutermostRowsAndColumns)
{
    // Rectangle(1, 1, W, H) as the chart draws its frame.
    Scene s(8, 6, blue);
    s.canvas.Pen.Width = 2;
    s.canvas.Rectangle(1, 1, 8, 6);
    EXPECT_EQ(s.picture(),
        grid({
            "########",
            "########",
            "##....##",
            "##....##",
            "########",
            "########",
        }));
}

TEST(CanvasRectangle, FillsWithTheBrushLeavingOutRightAndBottom)
{
    Scene s(7, 6);
    s.canvas.Brush.Color = blue;
    s.canvas.Pen.Color = red;
    s.canvas.Rectangle(5, 4, 1, 1); // corners in any order
    EXPECT_EQ(s.picture(),
        grid({
            ".......",
            ".rrrr..",
            ".rbbr..",
            ".rrrr..",
            ".......",
            ".......",
        }));
    EXPECT_EQ(s.canvas.PenPos(), (TPoint { 0, 0 })) << "Rectangle does not move the pen";
}

TEST(CanvasClipping, EverythingIsClippedToTheBitmap)
{
    Scene s(5, 4);
    s.canvas.Pen.Width = 2;
    s.canvas.MoveTo(-3, 0);
    s.canvas.LineTo(9, 0); // row -1 falls outside, row 0 stays
    s.canvas.Pen.Width = 1;
    s.canvas.Brush.Color = blue;
    s.canvas.Rectangle(3, 2, 12, 12);
    s.canvas.Brush.Color = red;
    s.canvas.TextOut(-2, 3, "x"); // box x -2..1, y 3..8
    s.canvas.MoveTo(-100, -100);
    s.canvas.LineTo(-50, -50); // wholly outside
    EXPECT_EQ(s.picture(),
        grid({
            "#####",
            ".....",
            "...##",
            "rr.#b",
        }));
}

TEST(CanvasCoordinates, OnlyTheLow16BitsReachTheCanvas)
{
    Scene s(6, 3);
    s.canvas.MoveTo(65536 + 1, 1);
    EXPECT_EQ(s.canvas.PenPos(), (TPoint { 1, 1 }));
    s.canvas.LineTo(-65536 + 5, 65536 + 1);
    EXPECT_EQ(s.canvas.PenPos(), (TPoint { 5, 1 }));
    EXPECT_EQ(s.picture(), grid({ "......", ".####.", "......" }));

    s.canvas.MoveTo(40000, -40000);
    EXPECT_EQ(s.canvas.PenPos(), (TPoint { -25536, 25536 }));
    s.canvas.MoveTo(32767, 0);
    s.canvas.LineTo(32768, 0); // 32768 is -32768: a line back across the whole range
    EXPECT_EQ(s.canvas.PenPos(), (TPoint { -32768, 0 }));
    EXPECT_EQ(pixelGrid(s.bitmap, 0, 0, 6, 1), grid({ "######" }));
}

TEST(CanvasText, OpaqueBoxInTheBrushColourAtTheTopLeftAndPenAtTheEnd)
{
    Scene s(12, 9, red);
    s.canvas.Font.Color = blue;
    s.canvas.TextOut(1, 2, "ab");
    EXPECT_EQ(s.picture(),
        grid({
            "rrrrrrrrrrrr",
            "rrrrrrrrrrrr",
            "r........rrr",
            "r.b...b..rrr",
            "r.b...b..rrr",
            "r.b...b..rrr",
            "r.b...b..rrr",
            "r........rrr",
            "rrrrrrrrrrrr",
        }));
    EXPECT_EQ(s.canvas.PenPos(), (TPoint { 9, 2 }));
    EXPECT_EQ(s.text.lastFont.Name, "System");
}

TEST(CanvasText, EmptyTextPaintsNothingButMovesThePen)
{
    Scene s(4, 4, red);
    s.canvas.TextOut(2, 3, "");
    EXPECT_EQ(s.picture(), grid({ "rrrr", "rrrr", "rrrr", "rrrr" }));
    EXPECT_EQ(s.canvas.PenPos(), (TPoint { 2, 3 }));
}

TEST(CanvasText, ShorterTextOverLongerLeavesTheRestVisible)
{
    Scene s(14, 6);
    s.canvas.TextOut(0, 0, "abc");
    s.canvas.Font.Color = red;
    s.canvas.TextOut(0, 0, "a");
    EXPECT_EQ(pixelGrid(s.bitmap, 0, 1, 12, 1, names), grid({ ".r...#...#.." }));
}

struct CopyCase {
    const char* name;
    TRect dest;
    TRect source;
    std::string expected;
};
void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class CanvasCopyRect : public ::testing::TestWithParam<CopyCase> { };

// Source 3 x 2: row 0 "rb#", row 1 "#rb".
TEST_P(CanvasCopyRect, StretchesTheSourceRectOntoTheDestRect)
{
    const CopyCase& c = GetParam();
    TBitmap sourceBitmap(3, 2);
    TCanvas source(sourceBitmap);
    const TColor pattern[2][3] = { { red, blue, clBlack }, { clBlack, red, blue } };
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            sourceBitmap.setPixel(x, y, pattern[y][x]);

    Scene s(7, 4);
    s.canvas.CopyRect(c.dest, source, c.source);
    EXPECT_EQ(s.picture(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, CanvasCopyRect,
    ::testing::Values(CopyCase { "OneToOne", Rect(1, 1, 4, 3), Rect(0, 0, 3, 2),
                          grid({ ".......", ".rb#...", ".#rb...", "......." }) },
        CopyCase { "TwiceAcrossOnceDown", Rect(0, 1, 6, 3), Rect(0, 0, 3, 2),
            grid({ ".......", "rrbb##.", "##rrbb.", "......." }) },
        CopyCase { "IndependentFactors", Rect(0, 0, 3, 4), Rect(0, 0, 3, 2),
            grid({ "rb#....", "rb#....", "#rb....", "#rb...." }) },
        CopyCase { "ShrinkTakesTheNearestPixel", Rect(0, 0, 1, 1), Rect(0, 0, 3, 2),
            grid({ "r......", ".......", ".......", "......." }) },
        CopyCase { "NegativeDestWidthMirrors", Rect(3, 0, 0, 2), Rect(0, 0, 3, 2),
            grid({ "#br....", "br#....", ".......", "......." }) },
        CopyCase { "NegativeSourceHeightMirrors", Rect(0, 0, 3, 2), Rect(0, 2, 3, 0),
            grid({ "#rb....", "rb#....", ".......", "......." }) },
        CopyCase { "ZeroDestWidthDrawsNothing", Rect(2, 0, 2, 4), Rect(0, 0, 3, 2),
            grid({ ".......", ".......", ".......", "......." }) },
        CopyCase { "ZeroSourceHeightDrawsNothing", Rect(0, 0, 3, 2), Rect(0, 1, 3, 1),
            grid({ ".......", ".......", ".......", "......." }) },
        CopyCase { "ClippedAtTheDestEdge", Rect(5, 3, 8, 5), Rect(0, 0, 3, 2),
            grid({ ".......", ".......", ".......", ".....rb" }) },
        CopyCase { "SourceOutsideItsBitmapLeavesTheDest", Rect(0, 0, 4, 1), Rect(1, 0, 5, 1),
            grid({ "b#.....", ".......", ".......", "......." }) }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CanvasCopyRect, CopyWithinTheSameBitmapReadsTheOriginal)
{
    Scene s(4, 1);
    s.bitmap.setPixel(0, 0, red);
    s.bitmap.setPixel(1, 0, blue);
    s.canvas.CopyRect(Rect(1, 0, 4, 1), s.canvas, Rect(0, 0, 3, 1));
    EXPECT_EQ(s.picture(), grid({ "rrb." }));
}

TEST(CanvasChange, OnChangeFollowsEveryDrawingOperation)
{
    Scene s(4, 4);
    int changes = 0;
    s.canvas.OnChange = [&] { ++changes; };
    s.canvas.MoveTo(0, 0);
    EXPECT_EQ(changes, 0);
    s.canvas.LineTo(3, 3);
    s.canvas.Rectangle(0, 0, 2, 2);
    s.canvas.TextOut(0, 0, "a");
    s.canvas.CopyRect(Rect(0, 0, 1, 1), s.canvas, Rect(1, 1, 2, 2));
    EXPECT_EQ(changes, 4);
}

TEST(CanvasRobustness, ExtremeArgumentsOnlyEverTouchTheBitmap)
{
    // Run under AddressSanitizer too: any write outside the pixels is caught there.
    const int values[] = { INT_MIN, -65536, -32769, -32768, -40, -1, 0, 1, 4, 5, 6, 32767, 32768,
        40000, 65535, 65541, INT_MAX };
    const int widths[] = { -3, 0, 1, 2, 3, 1000 };
    Scene s(6, 5);
    TBitmap other(3, 3, blue);
    TCanvas otherCanvas(other);
    s.canvas.Pen.Color = red;
    s.canvas.Brush.Color = blue;
    s.canvas.Font.Color = red;
    unsigned state = 1;
    auto pick = [&state](auto& table) {
        state = state * 1103515245u + 12345u;
        return table[(state >> 16) % std::size(table)];
    };
    for (int i = 0; i < 3000; ++i) {
        s.canvas.Pen.Width = pick(widths);
        const int a = pick(values), b = pick(values), c = pick(values), d = pick(values);
        switch (i % 5) {
        case 0:
            s.canvas.MoveTo(a, b);
            s.canvas.LineTo(c, d);
            break;
        case 1:
            s.canvas.Rectangle(a, b, c, d);
            break;
        case 2:
            s.canvas.TextOut(a, b, "abc");
            break;
        case 3:
            s.canvas.CopyRect(
                Rect(a, b, c, d), otherCanvas, Rect(pick(values), 0, 3, pick(values)));
            break;
        case 4:
            s.canvas.CopyRect(Rect(a, b, c, d), s.canvas, Rect(0, 0, pick(values), pick(values)));
            break;
        }
    }
    ASSERT_EQ(s.bitmap.pixels().size(), 30u);
    for (TColor p : s.bitmap.pixels())
        EXPECT_TRUE(p == clWhite || p == red || p == blue) << std::hex << p;
}

} // namespace

namespace {

TEST(CanvasBrush, AClearBrushFillsNeitherTheRectangleNorTheTextBox)
{
    Scene s(10, 8, red);
    s.canvas.Brush.Style = TBrushStyle::bsClear;
    s.canvas.Pen.Color = blue;
    s.canvas.Rectangle(0, 0, 4, 4);
    s.canvas.Font.Color = blue;
    s.canvas.TextOut(5, 1, "a");
    EXPECT_EQ(s.picture(),
        grid({
            "bbbbrrrrrr",
            "brrbrrrrrr",
            "brrbrrbrrr",
            "bbbbrrbrrr",
            "rrrrrrbrrr",
            "rrrrrrbrrr",
            "rrrrrrrrrr",
            "rrrrrrrrrr",
        }));
}

// Every operation the chart uses, recorded as it is drawn and replayed onto a fresh bitmap:
// the same pixels, and the list says what was drawn with which tools.
TEST(CanvasRecording, ReplayingTheRecordedOperationsGivesTheSamePixels)
{
    Scene drawn(40, 30);
    DisplayList list;
    drawn.canvas.setRecorder(&list);
    TCanvas& c = drawn.canvas;
    c.Pen = { blue, 2 };
    c.Rectangle(1, 1, 40, 30);
    c.MoveTo(3, 25);
    c.LineTo(30, 4);
    c.LineTo(30, 4); // nothing drawn, nothing recorded
    c.Pen = { red, 1 };
    c.LineTo(5, 20);
    c.Brush = { red, TBrushStyle::bsSolid };
    c.Font.Color = blue;
    c.TextOut(8, 8, "ab");
    c.Brush.Style = TBrushStyle::bsClear;
    c.TextOut(20, 15, "c");
    c.setRecorder(nullptr);
    c.MoveTo(0, 0);
    c.LineTo(10, 0); // after recording stopped

    ASSERT_EQ(list.items().size(), 5u);
    using K = DisplayList::Kind;
    const K kinds[] = { K::Rectangle, K::Line, K::Line, K::Text, K::Text };
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(list.items()[i].kind, kinds[i]) << i;
    EXPECT_EQ(list.lines()[0].from, (TPoint { 3, 25 }));
    EXPECT_EQ(list.lines()[0].to, (TPoint { 30, 4 }));
    EXPECT_EQ(list.lines()[0].width, 2);
    EXPECT_EQ(list.lines()[1].colour, red);
    EXPECT_EQ(list.texts()[0].extent, (TPoint { 8, 6 }));
    EXPECT_EQ(list.texts()[1].brush.Style, TBrushStyle::bsClear);
    EXPECT_EQ(list.rectangles()[0].rect, Rect(1, 1, 40, 30));

    Scene replayed(40, 30);
    replay(list, replayed.canvas);
    replayed.canvas.Pen = { red, 1 };
    replayed.canvas.MoveTo(0, 0);
    replayed.canvas.LineTo(10, 0);
    EXPECT_EQ(replayed.picture(), drawn.picture());
}

} // namespace
