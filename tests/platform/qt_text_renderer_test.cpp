// The Qt side of the canvas: fonts as the chart asks for them, crisp glyphs in their box,
// UTF-8 text, and bitmaps handed to Qt in its colour order.

#include "chart/chart_background.h"
#include "platform/bundled_fonts.h"
#include "platform/qt_text_renderer.h"

#include <QFontInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr TColor red = 0x000000FF;
constexpr TColor blue = 0x00FF0000;

// Every other file renders other pixels, a Liberation Sans of another version too; the golden
// chart relies on the bundled one.
TEST(QtTextRenderer, ChartFontsAreTheBundledSans)
{
    struct Case {
        const char* name;
        bool bundled;
    };
    const Case cases[] = {
        { "arial", true }, // the chart's
        { "Arial", true }, // in any case
        { "System", true }, // the canvas's starting font
        { "DejaVu Sans", false }, // any other name is Qt's to resolve
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TFont font;
        font.Name = c.name;
        const QFont f = QtTextRenderer::qFont(font);
        EXPECT_EQ(drawsWithBundledFace(f, BundledFace::Sans), c.bundled);
        EXPECT_EQ(QFontInfo(f).pixelSize(), 13);
    }
}

struct Ink {
    int glyph = 0, box = 0, other = 0;
    int left = 1 << 30, right = -1;
};

Ink inkOf(const TBitmap& bitmap)
{
    Ink ink;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) {
            const TColor c = bitmap.pixel(x, y);
            if (c == red) {
                ++ink.glyph;
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
            } else if (c == blue)
                ++ink.box;
            else if (c != clWhite)
                ++ink.other;
        }
    return ink;
}

TEST(QtTextRenderer, TextOutPaintsTheExtentAndCrispGlyphsInTheFontColour)
{
    TBitmap bitmap(200, 40);
    TCanvas canvas(bitmap, &qtTextRenderer());
    canvas.Font.Name = "arial";
    canvas.Font.Color = red;
    canvas.Brush.Color = blue;
    const TPoint extent = qtTextRenderer().textExtent(ChartHeader, canvas.Font);
    canvas.TextOut(7, 9, ChartHeader);

    const Ink ink = inkOf(bitmap);
    EXPECT_EQ(ink.other, 0) << "antialiased pixels in other colours";
    EXPECT_GT(ink.glyph, 100);
    EXPECT_EQ(ink.glyph + ink.box, extent.X * extent.Y) << "glyphs stay inside the box";
    EXPECT_GE(extent.Y, 13);
    EXPECT_LE(ink.right - ink.left + 1, extent.X);
    EXPECT_EQ(bitmap.pixel(7, 9), blue);
    EXPECT_EQ(bitmap.pixel(6, 9), clWhite);
    EXPECT_EQ(bitmap.pixel(7 + extent.X - 1, 9 + extent.Y - 1), blue);
    EXPECT_EQ(bitmap.pixel(7 + extent.X, 9 + extent.Y - 1), clWhite);
    EXPECT_EQ(bitmap.pixel(7 + extent.X - 1, 9 + extent.Y), clWhite);
    EXPECT_EQ(canvas.PenPos(), (TPoint { 7 + extent.X, 9 }));
}

TEST(QtTextRenderer, TextIsUtf8)
{
    auto inkFor = [](const std::string& text) {
        TBitmap bitmap(40, 40);
        TCanvas canvas(bitmap, &qtTextRenderer());
        canvas.Font.Color = red;
        canvas.TextOut(5, 5, text);
        return inkOf(bitmap).glyph;
    };
    TFont font;
    // One character, two bytes: as wide as a plain A, with the accent's pixels on top.
    EXPECT_EQ(qtTextRenderer().textExtent("Á", font).X, qtTextRenderer().textExtent("A", font).X);
    EXPECT_GT(inkFor("Á"), inkFor("A"));
}

TEST(QtImage, ColoursAreConvertedFromBlueGreenRed)
{
    TBitmap bitmap(3, 1);
    bitmap.setPixel(0, 0, 0x000000FF);
    bitmap.setPixel(1, 0, 0x00FF0000);
    bitmap.setPixel(2, 0, 0x00800080);
    const QImage image = toQImage(bitmap);
    ASSERT_EQ(image.size(), QSize(3, 1));
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(1, 0), qRgb(0, 0, 255));
    EXPECT_EQ(image.pixel(2, 0), qRgb(128, 0, 128));
}

} // namespace
