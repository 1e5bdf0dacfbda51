// The borders of the triangles given as polygons, drawn as the standard systems' are.

#include "chart/chart_background.h"
#include "chart/chart_frame.h"
#include "classification/national_triangles.h"
#include "tests/platform/fake_text_renderer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TBitmap chartOf(const texture::TriangleSystem* triangle, texture::TextureSystem system)
{
    TBitmap bitmap { ChartWidth, ChartHeight };
    FakeTextRenderer text;
    TCanvas canvas { bitmap, &text };
    if (triangle)
        DrawChartBackground(canvas, triangle->borders());
    else
        DrawChartBackground(canvas, system);
    EXPECT_EQ(canvas.Pen.Width, 1);
    return bitmap;
}

TEST(TriangleChart, TheCanadianBordersAreTheBrazilianOnes)
{
    // The same regions, so the same lines, drawn the same way: every pixel alike.
    const TBitmap canada
        = chartOf(&texture::nationalTriangle(texture::NationalTriangle::Canada), {});
    const TBitmap sibcs = chartOf(nullptr, texture::TextureSystem::Sibcs);
    for (int y = 0; y < ChartHeight; ++y)
        for (int x = 0; x < ChartWidth; ++x)
            ASSERT_EQ(canada.pixel(x, y), sibcs.pixel(x, y)) << x << "," << y;
}

TEST(TriangleChart, EachTrianglesBordersAtTheirPixels)
{
    // Pixels from SampleToPixel's formula, x = 240 + 2 (silt - sand),
    // y = (sand + silt + 3) * 374 / 108 + 2: clay 60 % from 40/0/60 (160, 150) to 0/40/60
    // (320, 150), clay 35 % from 65/0/35 (110, 237) to 0/65/35 (370, 237), and KA5's silt
    // 65 % at 10/65/25 (350, 271).
    const struct {
        texture::NationalTriangle system;
        int x, y;
        bool line;
        const char* what;
    } cases[] = {
        { texture::NationalTriangle::Hypres, 240, 150, true, "clay 60 %" },
        { texture::NationalTriangle::Hypres, 240, 237, true, "clay 35 %" },
        { texture::NationalTriangle::Hypres, 240, 200, false, "inside fine" },
        { texture::NationalTriangle::Ka5, 240, 150, false, "no clay 60 % line" },
        { texture::NationalTriangle::Ka5, 350, 271, true, "silt 65 % between Lu and Ut4" },
        { texture::NationalTriangle::Isss, 240, 237, false, "no clay 35 % line" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(texture::nationalTriangleKey(c.system)) + ": " + c.what);
        const TBitmap chart = chartOf(&texture::nationalTriangle(c.system), {});
        const bool black = chart.pixel(c.x, c.y) == clBlack || chart.pixel(c.x, c.y - 1) == clBlack
            || chart.pixel(c.x - 1, c.y) == clBlack;
        EXPECT_EQ(black, c.line);
    }
}

} // namespace
