#include "chart/chart_frame.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

struct PixelCase {
    const char* name;
    std::int32_t sand, silt, clay;
    TPoint centre;
};
void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

class SampleToPixelTest : public ::testing::TestWithParam<PixelCase> { };

TEST_P(SampleToPixelTest, PlacesTheMarkerCentre)
{
    const PixelCase& c = GetParam();
    EXPECT_EQ(SampleToPixel({ c.sand, c.silt, c.clay }, StandardChartFrame), c.centre);
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleToPixelTest,
    ::testing::Values(PixelCase { "PureSand", 100, 0, 0, { 40, 358 } },
        PixelCase { "PureSilt", 0, 100, 0, { 440, 358 } },
        PixelCase { "PureClay", 0, 0, 100, { 240, 12 } },
        PixelCase { "Loam", 40, 40, 20, { 240, 289 } },
        PixelCase { "SumBelow100", 30, 30, 30, { 240, 220 } },
        PixelCase { "ClayDoesNotEnter", 30, 30, 40, { 240, 220 } },
        PixelCase { "NegativeSand", -10, 50, 0, { 360, 150 } },
        // -6358 div 108 is -58, not -59.
        PixelCase { "DivisionTruncatesTowardZero", -10, -10, 0, { 240, -56 } },
        // (2^31 + 2) * 374 wraps to 748; 240 + 2 * (2^31 - 1) wraps to 238.
        PixelCase { "SiltAtInt32Max", 0, INT_MAX, 0, { 238, 8 } },
        PixelCase { "SandAtInt32Min", INT_MIN, 0, 0, { 240, 12 } },
        // Sand + Silt + 3 wraps to 1.
        PixelCase { "BothAtInt32Max", INT_MAX, INT_MAX, 2, { 240, 5 } },
        // 4 * (2^30 + 16349) wraps to 65396.
        PixelCase { "WrapsBeyondInt32", -1073758173, 1073758173, 0, { 65636, 12 } },
        PixelCase { "BothAtInt32Min", INT_MIN, INT_MIN, 0, { 240, 12 } }),
    [](const auto& info) { return std::string(info.param.name); });

// SampleToPixel computed with 64-bit steps and an explicit wrap after each one.
TPoint reference(std::int64_t sand, std::int64_t silt, const TChartFrame& f)
{
    auto wrap = [](std::int64_t v) {
        return std::int64_t(std::int32_t(std::uint32_t(std::uint64_t(v))));
    };
    const std::int64_t a = wrap(f.OriginX + wrap((54 - sand) * f.Scale));
    const std::int64_t b = wrap(wrap(f.OriginX + wrap((silt + 57) * f.Scale)) + 2);
    const std::int64_t x = wrap(wrap(a + b) / 2 - 3);
    const std::int64_t y = wrap(wrap(wrap(sand + silt + 3) * 374) / 108);
    return { int(x), int(wrap(y + 2)) };
}

TEST(SampleToPixelExtremes, AgreesWithWideArithmeticNearTheLimits)
{
    const std::int32_t values[] = { INT_MIN, INT_MIN + 1, INT_MIN / 2, -1073741825, -108, -4, -1, 0,
        1, 99, 100, 1073741823, 1073741824, INT_MAX / 4, INT_MAX - 56, INT_MAX - 2, INT_MAX };
    const TChartFrame frames[]
        = { StandardChartFrame, { 20, 12, 3 }, { -32768, 0, 32767 }, { 32767, -5, -32768 } };
    for (const TChartFrame& frame : frames) {
        for (std::int32_t sand : values) {
            for (std::int32_t silt : values) {
                SCOPED_TRACE(::testing::Message()
                    << "sand " << sand << " silt " << silt << " scale " << frame.Scale
                    << " originX " << frame.OriginX);
                EXPECT_EQ(SampleToPixel({ sand, silt, 0 }, frame), reference(sand, silt, frame));
            }
        }
    }
}

TEST(SampleToPixelFrame, HalvesTowardZeroWhenTheSumIsOdd)
{
    // With Scale 3, A + B = -418 + 193 = -225: -112 (truncated), not -113, before the - 3.
    EXPECT_EQ(SampleToPixel({ 200, 0, 0 }, { 20, 12, 3 }).X, -115);
}

TEST(SampleToPixelFrame, ReadsOnlySandSiltOriginXAndScale)
{
    const TPoint base = SampleToPixel({ 25, 35, 40 }, StandardChartFrame);
    EXPECT_EQ(SampleToPixel({ 25, 35, -7000 }, StandardChartFrame), base);
    EXPECT_EQ(SampleToPixel({ 25, 35, 40 }, { 20, -300, 4 }), base);
    EXPECT_NE(SampleToPixel({ 25, 35, 40 }, { 21, 12, 4 }), base);
    EXPECT_NE(SampleToPixel({ 25, 35, 40 }, { 20, 12, 5 }), base);
}

TEST(SampleToPixelFrame, ReadsTheProgramWideFrameByDefault)
{
    const TChartFrame saved = ChartFrame;
    ChartFrame = StandardChartFrame;
    EXPECT_EQ(SampleToPixel({ 40, 40, 20 }), (TPoint { 240, 289 }));
    ChartFrame = { 0, 0, 0 };
    EXPECT_EQ(SampleToPixel({ 40, 40, 20 }), (TPoint { -2, 289 }));
    ChartFrame = saved;
}

TEST(GridToPixel, MapsTheTriangleCorners)
{
    EXPECT_EQ(GridToPixel(56, 0, StandardChartFrame), (TPoint { 244, 12 }));
    EXPECT_EQ(GridToPixel(105, 87, StandardChartFrame), (TPoint { 440, 360 }));
    EXPECT_EQ(GridToPixel(36, 35, StandardChartFrame), (TPoint { 164, 152 }));
    EXPECT_EQ(GridToPixel(0, 0, { 7, -3, 9 }), (TPoint { 7, -3 }));
}

} // namespace
