#include "chart/label_placement.h"

#include "chart/chart_frame.h"
#include "chart/exact_position.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

struct Box {
    int x0, y0, x1, y1;
    bool meets(const Box& o) const { return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1; }
};

Box labelBox(const LabelPlace& p, TPoint extent)
{
    return { p.at.X, p.at.Y, p.at.X + extent.X - 1, p.at.Y + extent.Y - 1 };
}

Box markerBox(TPoint c, int m) { return { c.X - m, c.Y - m, c.X + m, c.Y + m }; }

TEST(LabelPlacement, ALoneLabelSitsRightOfItsMarkerWithoutALeader)
{
    LabelPlacer placer(200, 100);
    placer.addMarker({ 50, 50 }, 2);
    const LabelPlace p = placer.place({ 50, 50 }, 2, { 20, 9 });
    EXPECT_TRUE(p.placed);
    EXPECT_FALSE(p.leader);
    EXPECT_GT(p.at.X, 52); // clear of the marker's right arm
    EXPECT_LE(p.at.X, 56);
    EXPECT_LE(p.at.Y, 50);
    EXPECT_GE(p.at.Y + 9 - 1, 50); // level with the marker
}

TEST(LabelPlacement, AtTheChartsEdgeTheLabelGoesToTheOtherSide)
{
    LabelPlacer placer(100, 100);
    placer.addMarker({ 95, 50 }, 2);
    const LabelPlace p = placer.place({ 95, 50 }, 2, { 20, 9 });
    EXPECT_TRUE(p.placed);
    EXPECT_FALSE(p.leader);
    EXPECT_LT(p.at.X + 20 - 1, 93);
}

// A crowd of markers and labels: every label that found room touches no other label and no
// marker, lies on the chart, and a moved one has a leader from its marker's edge to its box.
TEST(LabelPlacement, CrowdedLabelsOverlapNeitherEachOtherNorAnyMarker)
{
    constexpr int W = 466, H = 374, m = 2;
    std::mt19937 random(7);
    std::vector<TPoint> centres;
    for (int i = 0; i < 300; ++i) // a dense cluster and a sparse field
        centres.push_back(i < 150 ? TPoint { 200 + int(random() % 40), 150 + int(random() % 30) }
                                  : TPoint { 20 + int(random() % 420), 20 + int(random() % 330) });
    LabelPlacer placer(W, H);
    for (const TPoint& c : centres)
        placer.addMarker(c, m);
    std::vector<Box> labels;
    int moved = 0;
    for (std::size_t i = 0; i < centres.size(); ++i) {
        const TPoint extent { 10 + int(i % 4) * 6, 9 };
        const LabelPlace p = placer.place(centres[i], m, extent);
        if (!p.placed)
            continue;
        const Box b = labelBox(p, extent);
        SCOPED_TRACE("label " + std::to_string(i));
        ASSERT_GE(b.x0, 1);
        ASSERT_GE(b.y0, 1);
        ASSERT_LT(b.x1, W - 1);
        ASSERT_LT(b.y1, H - 1);
        for (const Box& other : labels)
            ASSERT_FALSE(b.meets(other));
        for (const TPoint& c : centres)
            ASSERT_FALSE(b.meets(markerBox(c, m)));
        labels.push_back(b);
        if (p.leader) {
            ++moved;
            const TPoint c = centres[i];
            EXPECT_LE(
                std::max(std::abs(p.leaderFrom.X - c.X), std::abs(p.leaderFrom.Y - c.Y)), m + 1);
            EXPECT_TRUE(p.leaderTo.X >= b.x0 && p.leaderTo.X <= b.x1 && p.leaderTo.Y >= b.y0
                && p.leaderTo.Y <= b.y1);
        }
    }
    EXPECT_GT(moved, 0); // the cluster leaves no room beside every marker
    EXPECT_GT(labels.size(), 200u);
}

// Samples of whole percentages sit on the program's own pixels; a decimal one lies between
// its whole neighbours, in proportion.
TEST(ExactPosition, WholeSamplesLandOnTheirPixelsAndDecimalsBetween)
{
    for (int sand = 0; sand <= 100; ++sand)
        for (int silt = 0; sand + silt <= 100; ++silt) {
            const TPoint p = SampleToPixel({ sand, silt, 100 - sand - silt }, StandardChartFrame);
            const ChartPoint e = exactSamplePoint(sand, silt);
            ASSERT_EQ(e.x, p.X) << sand << " " << silt;
            ASSERT_EQ(e.y, p.Y) << sand << " " << silt;
        }
    // 27.4 % clay with 40 % silt: four tenths of the way from 27 % clay to 28 % clay, at the
    // same silt, so off both lines.
    const ChartPoint at27 = exactSamplePoint(33, 40);
    const ChartPoint at28 = exactSamplePoint(32, 40);
    const ChartPoint exact = exactSamplePoint(32.6, 40);
    EXPECT_NEAR(exact.x, at27.x + 0.4 * (at28.x - at27.x), 1e-9);
    EXPECT_NEAR(exact.y, at27.y + 0.4 * (at28.y - at27.y), 1e-9);
    EXPECT_NE(exact.y, at27.y);
    EXPECT_NE(exact.y, at28.y);
}

} // namespace
