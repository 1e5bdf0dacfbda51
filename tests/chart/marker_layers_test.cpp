#include "chart/marker_layers.h"

#include "chart/sample_marker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

struct Marker {
    TPoint centre;
    TColor colour;
};

constexpr int Width = 120;
constexpr int Height = 90;

// Every marker drawn in turn, as the PNG chart does.
TBitmap drawnInTurn(const std::vector<Marker>& markers, std::int16_t m)
{
    TBitmap bitmap(Width, Height);
    TCanvas canvas(bitmap);
    for (const Marker& k : markers) {
        canvas.Pen = { k.colour, 1 };
        drawMarkerCross(canvas, k.centre, m);
    }
    return bitmap;
}

// The groups' lines drawn in the order they come.
TBitmap drawnByGroups(const MarkerLayers& layers, int* groups = nullptr)
{
    TBitmap bitmap(Width, Height);
    TCanvas canvas(bitmap);
    int count = 0;
    layers.forEachGroup([&](TColor colour, std::span<const DrawnLine> lines) {
        ++count;
        for (const DrawnLine& l : lines) {
            EXPECT_EQ(l.colour, colour);
            EXPECT_EQ(l.width, 1);
            canvas.Pen = { colour, 1 };
            canvas.MoveTo(l.from.X, l.from.Y);
            canvas.LineTo(l.to.X, l.to.Y);
        }
    });
    if (groups)
        *groups = count;
    return bitmap;
}

int differingPixels(const TBitmap& a, const TBitmap& b)
{
    int n = 0;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

TEST(MarkerLayers, GroupsPaintWhatEveryMarkerInTurnPaints)
{
    struct Case {
        const char* name;
        std::int16_t m;
        int colours;
        int markers;
        int spread; // centres within this many pixels of (30, 30)
        bool farAndWrapped; // also centres off the bitmap, and crosses whose lines wrap round
    };
    const Case cases[] = {
        { "dense, two colours", 2, 2, 3000, 20, false },
        { "dense, five colours", 2, 5, 3000, 20, false },
        { "large crosses over each other", 10, 4, 2000, 40, false },
        { "over the edges", 5, 3, 2000, 80, false },
        { "far off and wrapped round", 5, 3, 2000, 40, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 random(20261226);
        std::vector<Marker> markers;
        for (int i = 0; i < c.markers; ++i) {
            TPoint centre { 30 + int(random() % (2 * c.spread + 1)) - c.spread,
                30 + int(random() % (2 * c.spread + 1)) - c.spread };
            if (c.farAndWrapped && i % 7 == 0) {
                // 32767 + 65536 k: the horizontal stroke runs from near +32767 to near
                // -32768, right across the bitmap; and likewise down it; or nowhere near.
                const int wrap = 32767 + 65536 * int(random() % 3) - int(random() % 4);
                const int kind = int(random() % 3);
                centre = kind == 0 ? TPoint { wrap, centre.Y }
                    : kind == 1    ? TPoint { centre.X, -wrap }
                                   : TPoint { centre.X + 5000, centre.Y - 70000 };
            }
            markers.push_back({ centre, MarkerColours[random() % std::uint32_t(c.colours)] });
        }
        MarkerLayers layers(Width, Height, c.m);
        for (const Marker& k : markers)
            layers.add(k.centre, k.colour);
        int groups = 0;
        EXPECT_EQ(differingPixels(drawnInTurn(markers, c.m), drawnByGroups(layers, &groups)), 0);
        EXPECT_LT(std::size_t(groups), layers.size());
    }
}

TEST(MarkerLayers, OneMarkerPerPositionAndOneGroupPerColourWhereNoneOverlap)
{
    MarkerLayers layers(Width, Height, 2);
    // Three colours on a 6-pixel grid: no two crosses of half-size 2 touch. Each position
    // drawn many times over, last in its final colour.
    std::vector<Marker> markers;
    for (int pass = 0; pass < 50; ++pass)
        for (int y = 10; y < 80; y += 6)
            for (int x = 10; x < 110; x += 6)
                markers.push_back({ { x, y }, MarkerColours[(x / 6 + y / 6 + pass) % 3] });
    for (const Marker& k : markers)
        layers.add(k.centre, k.colour);
    EXPECT_EQ(layers.size(), 12u * 17u);
    int groups = 0;
    EXPECT_EQ(differingPixels(drawnInTurn(markers, 2), drawnByGroups(layers, &groups)), 0);
    EXPECT_EQ(groups, 3);
}

TEST(MarkerLayers, CrossesOffTheBitmapAreNotKept)
{
    struct Case {
        const char* name;
        TPoint centre;
        std::size_t kept;
    };
    const Case cases[] = {
        { "inside", { 50, 50 }, 1 },
        { "one arm reaching in at the left", { -1, 50 }, 1 },
        { "just off the left", { -2, 50 }, 0 }, // the horizontal stroke starts at x - 1
        { "the vertical stroke's end pixel only, left out", { 50, -3 }, 0 },
        { "the vertical stroke's last pixel in", { 50, -2 }, 1 },
        { "far off", { 5000, 5000 }, 0 },
        { "wrapped round across the bitmap", { 32767, 40 }, 1 },
        { "the same, 65536 further", { 32767 + 65536, 40 }, 1 },
        { "wrapped round but on another row", { 32767, 4000 }, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MarkerLayers layers(Width, Height, 2);
        layers.add(c.centre, MarkerColours[0]);
        EXPECT_EQ(layers.size(), c.kept);
        const std::vector<Marker> one { { c.centre, MarkerColours[0] } };
        EXPECT_EQ(differingPixels(drawnInTurn(one, 2), drawnByGroups(layers)), 0);
    }
}

} // namespace
