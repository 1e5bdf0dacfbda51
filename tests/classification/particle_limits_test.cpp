#include "classification/particle_limits.h"

#include <gtest/gtest.h>

using namespace texture;

namespace {

TEST(ParticleLimits, LogLinearInterpolationOfTheCumulativeCurve)
{
    // Worked by hand from the method: between two measured sizes d1 < d < d2 the percentage
    // finer is F(d1) + (F(d2) - F(d1)) ln(d / d1) / ln(d2 / d1).
    const struct {
        const char* what;
        Fractions in; // sand, silt, clay
        ParticleLimits from, to;
        std::int64_t sand, silt, clay; // millionths of a percent
    } cases[] = {
        // F(20) = 20 + 30 ln 10 / ln 25 = 41.460148
        { "silt/sand 50 to 20 µm", { 50, 30, 20, 1 }, { 2, 50, 2000 }, { 2, 20, 2000 }, 58'539'852,
            21'460'148, 20'000'000 },
        // F(60) = 50 + 50 ln 1.2 / ln 40 = 52.471232
        { "50 to 60 µm", { 50, 30, 20, 1 }, { 2, 50, 2000 }, { 2, 60, 2000 }, 47'528'768,
            32'471'232, 20'000'000 },
        // F(63) = 50 + 50 ln 1.26 / ln 40 = 53.132546
        { "50 to 63 µm", { 50, 30, 20, 1 }, { 2, 50, 2000 }, { 2, 63, 2000 }, 46'867'454,
            33'132'546, 20'000'000 },
        // From 20 µm: F(50) = 35 + 65 ln 2.5 / ln 100 = 47.933050
        { "20 to 50 µm", { 65, 15, 20, 1 }, { 2, 20, 2000 }, { 2, 50, 2000 }, 52'066'950,
            27'933'050, 20'000'000 },
        // A finer sand/gravel limit renormalises the fine earth: F(1000) = 90.604909.
        { "sand/gravel 2000 to 1000 µm", { 50, 30, 20, 1 }, { 2, 50, 2000 }, { 2, 50, 1000 },
            44'815'352, 33'110'789, 22'073'859 },
        { "same limits keep the values", { 45'123, 30'000, 24'877, 1000 }, { 2, 50, 2000 },
            { 2, 50, 2000 }, 45'123'000, 30'000'000, 24'877'000 },
        { "a sum of 200 is taken as proportions", { 100, 60, 40, 1 }, { 2, 50, 2000 },
            { 2, 20, 2000 }, 58'539'852, 21'460'148, 20'000'000 },
        { "no silt and no sand", { 0, 0, 100, 1 }, { 2, 50, 2000 }, { 2, 20, 2000 }, 0, 0,
            100'000'000 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Fractions out = convertLimits(c.in, c.from, c.to);
        EXPECT_EQ(out.perPercent, kConvertedPerPercent);
        EXPECT_EQ(out.sand + out.silt + out.clay, 100 * kConvertedPerPercent);
        // One millionth either way: the last digit of a logarithm rounded.
        EXPECT_NEAR(double(out.clay), double(c.clay), 1.0);
        EXPECT_NEAR(double(out.silt), double(c.silt), 1.0);
        EXPECT_NEAR(double(out.sand), double(c.sand), 1.0);
        WideFractions w;
        w.sand = c.in.sand;
        w.silt = c.in.silt;
        w.clay = c.in.clay;
        w.perPercent = c.in.perPercent;
        const Fractions wide = convertLimits(w, c.from, c.to);
        EXPECT_EQ(wide.clay, out.clay);
        EXPECT_EQ(wide.silt, out.silt);
    }
}

TEST(ParticleLimits, OnlyWithinTheMeasuredCurve)
{
    EXPECT_TRUE(convertible({ 2, 50, 2000 }, { 2, 20, 2000 }));
    EXPECT_TRUE(convertible({ 2, 50, 2000 }, { 2, 63, 1000 }));
    EXPECT_FALSE(convertible({ 2, 50, 2000 }, { 1, 50, 2000 })); // below the finest measured
    EXPECT_FALSE(convertible({ 2, 50, 1000 }, { 2, 50, 2000 })); // above the coarsest
}

TEST(ParticleLimits, ParsedAsThreeRisingSizes)
{
    std::string error;
    const auto ok = parseParticleLimits("2,63,2000", error);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, (ParticleLimits { 2, 63, 2000 }));
    EXPECT_EQ(particleLimitsText(*parseParticleLimits("2,50.5,2000", error)), "2,50.5,2000");
    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        { "2,50", "three sizes in micrometres, separated by commas, as 2,50,2000" },
        { "2,50,2000,4000", "three sizes in micrometres, separated by commas, as 2,50,2000" },
        { "2,fifty,2000", "'fifty' is not a size in micrometres" },
        { "2,0,2000", "'0' is not a size in micrometres" },
        { "2,50,20", "each size must be above the one before" },
        { "2,,2000", "'' is not a size in micrometres" },
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.text);
        error.clear();
        EXPECT_FALSE(parseParticleLimits(b.text, error));
        EXPECT_EQ(error, b.error);
    }
}

} // namespace
