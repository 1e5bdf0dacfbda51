#include "classification/national_triangles.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace texture;

namespace {

// Each system's classes as the inequalities of the published limits, written here apart from
// the polygons the program classifies by, with the border rule applied: a clay or silt limit
// belongs to the class above it, a sand limit to the class below it (away from the sand
// corner). S, Z, C are in tenths of a percent, so 45 % is 450.
struct Sample {
    std::int64_t S, Z, C;
};
using Reading = std::vector<std::pair<std::string, std::function<bool(const Sample&)>>>;

Reading hypresReading()
{
    return {
        { "coarse", [](const Sample& s) { return s.C < 180 && s.S > 650; } },
        { "medium",
            [](const Sample& s) {
                return (s.C >= 180 && s.C < 350 && s.S > 150)
                    || (s.C < 180 && s.S > 150 && s.S <= 650);
            } },
        { "medium fine", [](const Sample& s) { return s.C < 350 && s.S <= 150; } },
        { "fine", [](const Sample& s) { return s.C >= 350 && s.C < 600; } },
        { "very fine", [](const Sample& s) { return s.C >= 600; } },
    };
}

Reading ukReading()
{
    return {
        { "clay", [](const Sample& s) { return s.C >= 350 && s.S <= 450 && s.Z < 400; } },
        { "sandy clay", [](const Sample& s) { return s.C >= 350 && s.S > 450; } },
        { "silty clay", [](const Sample& s) { return s.C >= 350 && s.Z >= 400; } },
        { "clay loam",
            [](const Sample& s) { return s.C >= 180 && s.C < 350 && s.S > 200 && s.S <= 450; } },
        { "silty clay loam",
            [](const Sample& s) { return s.C >= 270 && s.C < 350 && s.S <= 200; } },
        { "sandy clay loam", [](const Sample& s) { return s.C >= 180 && s.C < 350 && s.S > 450; } },
        { "sandy loam",
            [](const Sample& s) { return s.C < 180 && s.S > 500 && s.Z + 2 * s.C >= 300; } },
        { "sandy silt loam", [](const Sample& s) { return s.C < 180 && s.S > 200 && s.S <= 500; } },
        { "silt loam", [](const Sample& s) { return s.C < 270 && s.S <= 200; } },
        { "loamy sand",
            [](const Sample& s) { return 2 * s.Z + 3 * s.C >= 300 && s.Z + 2 * s.C < 300; } },
        { "sand", [](const Sample& s) { return 2 * s.Z + 3 * s.C < 300; } },
    };
}

// A class of the German and French tables: lower limits of clay (T) and silt (U) included,
// upper ones not; 100 % stands for a class that reaches the side without sand.
struct Range {
    const char* code;
    int u0, u1, t0, t1;
};
Reading rangesReading(std::vector<Range> rows)
{
    Reading out;
    for (const Range& r : rows)
        out.push_back({ r.code, [r](const Sample& s) {
                           return s.Z >= r.u0 * 10 && (s.Z < r.u1 * 10 || r.u1 == 100)
                               && s.C >= r.t0 * 10 && (s.C < r.t1 * 10 || r.t1 == 100);
                       } });
    return out;
}

Reading ka5Reading()
{
    // Ton (T) and Schluff (U) in mass-% of the fine earth, as the Bodenarten table gives them.
    return rangesReading({
        { "Ss", 0, 10, 0, 5 },
        { "Su2", 10, 25, 0, 5 },
        { "Sl2", 10, 25, 5, 8 },
        { "Sl3", 10, 40, 8, 12 },
        { "St2", 0, 10, 5, 17 },
        { "Su3", 25, 40, 0, 8 },
        { "Su4", 40, 50, 0, 8 },
        { "Slu", 40, 50, 8, 17 },
        { "Sl4", 10, 40, 12, 17 },
        { "St3", 0, 15, 17, 25 },
        { "Ls2", 40, 50, 17, 25 },
        { "Ls3", 30, 40, 17, 25 },
        { "Ls4", 15, 30, 17, 25 },
        { "Lt2", 30, 50, 25, 35 },
        { "Lts", 15, 30, 25, 45 },
        { "Ts4", 0, 15, 25, 35 },
        { "Ts3", 0, 15, 35, 45 },
        { "Uu", 80, 100, 0, 8 },
        { "Us", 50, 80, 0, 8 },
        { "Ut2", 65, 100, 8, 12 },
        { "Ut3", 65, 100, 12, 17 },
        { "Uls", 50, 65, 8, 17 },
        { "Ut4", 65, 100, 17, 25 },
        { "Lu", 50, 65, 17, 30 },
        { "Lt3", 30, 50, 35, 45 },
        { "Tu3", 50, 65, 30, 45 },
        { "Tu4", 65, 100, 25, 100 },
        { "Ts2", 0, 15, 45, 65 },
        { "Tl", 15, 30, 45, 65 },
        { "Tu2", 30, 100, 45, 65 },
        { "Tt", 0, 100, 65, 100 },
    });
}

Reading geppaReading()
{
    return rangesReading({
        { "AA", 0, 100, 60, 100 },
        { "A", 0, 100, 45, 60 },
        { "As", 0, 20, 30, 45 },
        { "Als", 20, 40, 30, 45 },
        { "Al", 40, 100, 30, 45 },
        { "AS", 0, 20, 20, 30 },
        { "LAS", 20, 45, 20, 30 },
        { "La", 45, 100, 20, 30 },
        { "Sa", 0, 15, 10, 20 },
        { "Sal", 15, 35, 10, 20 },
        { "Lsa", 35, 55, 10, 20 },
        { "L", 55, 100, 10, 20 },
        { "S", 10, 25, 0, 10 },
        { "SS", 0, 10, 0, 10 },
        { "Sl", 25, 45, 0, 10 },
        { "Ls", 45, 65, 0, 10 },
        { "LL", 65, 100, 0, 10 },
    });
}

Reading isssReading()
{
    return {
        { "heavy clay", [](const Sample& s) { return s.C >= 450; } },
        { "light clay",
            [](const Sample& s) { return s.C >= 250 && s.C < 450 && s.S <= 550 && s.Z < 450; } },
        { "sandy clay", [](const Sample& s) { return s.C >= 250 && s.S > 550; } },
        { "silty clay", [](const Sample& s) { return s.C >= 250 && s.C < 450 && s.Z >= 450; } },
        { "sandy clay loam", [](const Sample& s) { return s.C >= 150 && s.C < 250 && s.Z < 200; } },
        { "clay loam",
            [](const Sample& s) { return s.C >= 150 && s.C < 250 && s.Z >= 200 && s.Z < 450; } },
        { "silty clay loam",
            [](const Sample& s) { return s.C >= 150 && s.C < 250 && s.Z >= 450; } },
        { "loamy sand", [](const Sample& s) { return s.C >= 50 && s.C < 150 && s.S > 850; } },
        { "sand", [](const Sample& s) { return s.C < 50 && s.S > 850; } },
        { "sandy loam", [](const Sample& s) { return s.C < 150 && s.S > 650 && s.S <= 850; } },
        { "loam", [](const Sample& s) { return s.C < 150 && s.S <= 650 && s.Z < 450; } },
        { "silt loam", [](const Sample& s) { return s.C < 150 && s.Z >= 450; } },
    };
}

// The USDA classes as the USDA classifier gives them, with the clays of 60 % and more apart;
// at 0/40/60, where silty clay meets them on the side without sand, silty clay.
Reading canadaReading()
{
    Reading out;
    out.push_back({ "heavy clay", [](const Sample& s) { return s.C >= 600 && s.Z < 400; } });
    for (int c = 0; c < kUsdaClassCount; ++c)
        out.push_back({ std::string(usdaName(UsdaClass(c))), [c](const Sample& s) {
                           const bool heavy = s.C >= 600 && s.Z < 400;
                           return !heavy && int(classifyUsda(Fractions { s.S, s.Z, s.C, 10 })) == c;
                       } });
    return out;
}

Reading australiaReading()
{
    return {
        { "clay", [](const Sample& s) { return s.C >= 350 && s.S <= 500 && s.Z < 400; } },
        { "silty clay", [](const Sample& s) { return s.C >= 350 && s.Z >= 400; } },
        { "sandy clay", [](const Sample& s) { return s.C >= 350 && s.S > 500; } },
        { "clay loam",
            [](const Sample& s) { return s.C >= 200 && s.C < 350 && s.S <= 500 && s.Z < 500; } },
        { "silty clay loam",
            [](const Sample& s) { return s.C >= 200 && s.C < 350 && s.Z >= 500; } },
        { "sandy clay loam", [](const Sample& s) { return s.C >= 200 && s.C < 350 && s.S > 500; } },
        { "loam", [](const Sample& s) { return s.C < 200 && s.S <= 500 && s.Z < 500; } },
        { "silty loam", [](const Sample& s) { return s.C < 200 && s.Z >= 500; } },
        { "sandy loam",
            [](const Sample& s) { return s.C < 200 && s.S > 500 && !(s.S > 800 && s.C < 100); } },
        { "loamy sand", [](const Sample& s) { return s.S > 800 && s.S <= 900 && s.C < 100; } },
        { "sand", [](const Sample& s) { return s.S > 900; } },
    };
}

struct SystemCase {
    NationalTriangle system;
    std::function<Reading()> reading;
    std::vector<std::string> names; // exactly as the issue of the class names has them
};

std::vector<SystemCase> systemCases()
{
    return {
        { NationalTriangle::Hypres, hypresReading,
            { "coarse", "medium", "medium fine", "fine", "very fine" } },
        { NationalTriangle::Uk, ukReading,
            { "clay", "sandy clay", "silty clay", "clay loam", "silty clay loam", "sandy clay loam",
                "sandy loam", "sandy silt loam", "silt loam", "loamy sand", "sand" } },
        { NationalTriangle::Ka5, ka5Reading,
            { "Ss", "Su2", "Sl2", "Sl3", "St2", "Su3", "Su4", "Slu", "Sl4", "St3", "Ls2", "Ls3",
                "Ls4", "Lt2", "Lts", "Ts4", "Ts3", "Uu", "Us", "Ut2", "Ut3", "Uls", "Ut4", "Lu",
                "Lt3", "Tu3", "Tu4", "Ts2", "Tl", "Tu2", "Tt" } },
        { NationalTriangle::Geppa, geppaReading,
            { "AA", "A", "As", "Als", "Al", "AS", "LAS", "La", "Sa", "Sal", "Lsa", "L", "S", "SS",
                "Sl", "Ls", "LL" } },
        { NationalTriangle::Isss, isssReading,
            { "heavy clay", "light clay", "sandy clay", "silty clay", "sandy clay loam",
                "clay loam", "silty clay loam", "loamy sand", "sand", "sandy loam", "loam",
                "silt loam" } },
        { NationalTriangle::Canada, canadaReading,
            { "heavy clay", "clay", "sandy clay", "silty clay", "clay loam", "silty clay loam",
                "sandy clay loam", "loam", "silt loam", "silt", "sandy loam", "loamy sand",
                "sand" } },
        { NationalTriangle::Australia, australiaReading,
            { "clay", "silty clay", "sandy clay", "clay loam", "silty clay loam", "sandy clay loam",
                "loam", "silty loam", "sandy loam", "loamy sand", "sand" } },
    };
}

std::string nameOf(const TriangleSystem& t, const Fractions& f)
{
    return t.classes()[t.classOf(f)].name;
}

TEST(NationalTriangles, EverySampleOfTheTenthGridHasTheOneClassOfItsInequalities)
{
    for (const SystemCase& sc : systemCases()) {
        const TriangleSystem& t = nationalTriangle(sc.system);
        SCOPED_TRACE(t.name());
        std::vector<std::string> names;
        for (const TriangleClass& c : t.classes())
            names.push_back(c.name);
        ASSERT_EQ(names, sc.names);
        const Reading reading = sc.reading();
        std::set<std::string> reached;
        int wrong = 0;
        for (std::int64_t C = 0; C <= 1000; ++C)
            for (std::int64_t Z = 0; Z + C <= 1000; ++Z) {
                const Sample s { 1000 - Z - C, Z, C };
                std::vector<std::string> hold;
                for (const auto& [name, holds] : reading)
                    if (holds(s))
                        hold.push_back(name);
                const std::string got = nameOf(t, { s.S, s.Z, s.C, 10 });
                if (hold.size() != 1 || hold[0] != got) {
                    if (++wrong <= 5)
                        ADD_FAILURE() << "sand/silt/clay " << s.S << "/" << s.Z << "/" << s.C
                                      << " tenths: classified " << got << ", inequalities hold for "
                                      << hold.size() << (hold.empty() ? "" : " first " + hold[0]);
                }
                reached.insert(got);
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(reached.size(), sc.names.size());
    }
}

TEST(NationalTriangles, NamedBorderPointsAndCorners)
{
    struct Case {
        NationalTriangle system;
        PercentPoint at; // sand, silt, clay
        const char* expected;
        const char* why;
    };
    const Case cases[] = {
        { NationalTriangle::Hypres, { 65, 35, 0 }, "medium", "sand 65 % goes away from sand" },
        { NationalTriangle::Hypres, { 65, 17, 18 }, "medium", "corner of coarse" },
        { NationalTriangle::Hypres, { 0, 40, 60 }, "very fine", "clay 60 % on the sandless side" },
        { NationalTriangle::Hypres, { 100, 0, 0 }, "coarse", "sand corner" },
        { NationalTriangle::Hypres, { 0, 100, 0 }, "medium fine", "silt corner" },
        { NationalTriangle::Uk, { 45, 20, 35 }, "clay", "three classes meet" },
        { NationalTriangle::Uk, { 20, 45, 35 }, "silty clay", "T-junction on the clay 35 line" },
        { NationalTriangle::Uk, { 50, 32, 18 }, "sandy clay loam", "corner on clay 18" },
        { NationalTriangle::Uk, { 70, 30, 0 }, "sandy loam", "silt + 2 clay = 30 at no clay" },
        { NationalTriangle::Ka5, { 95, 0, 5 }, "St2", "clay 5 % at no silt" },
        { NationalTriangle::Ka5, { 0, 92, 8 }, "Ut2", "clay 8 % on the sandless side" },
        { NationalTriangle::Ka5, { 0, 65, 35 }, "Tu4", "corner of Tu3 and Tu4, sandless side" },
        { NationalTriangle::Ka5, { 35, 40, 25 }, "Lt2", "four classes meet" },
        { NationalTriangle::Ka5, { 0, 0, 100 }, "Tt", "clay corner" },
        { NationalTriangle::Geppa, { 0, 40, 60 }, "AA", "clay 60 % on the sandless side" },
        { NationalTriangle::Geppa, { 45, 45, 10 }, "Lsa", "silt 45 on clay 10" },
        { NationalTriangle::Isss, { 85, 10, 5 }, "sandy loam", "sand 85 % where three meet" },
        { NationalTriangle::Isss, { 85, 0, 15 }, "sandy clay loam", "clay 15 at no silt" },
        { NationalTriangle::Isss, { 55, 20, 25 }, "light clay", "sand 55 on clay 25" },
        { NationalTriangle::Canada, { 0, 40, 60 }, "silty clay",
            "three meet on the sandless side" },
        { NationalTriangle::Canada, { 40, 0, 60 }, "heavy clay", "clay 60 % at no silt" },
        { NationalTriangle::Canada, { 20, 20, 60 }, "heavy clay", "clay 60 % inside" },
        { NationalTriangle::Australia, { 50, 50, 0 }, "silty loam", "corner of loam at no clay" },
        { NationalTriangle::Australia, { 80, 10, 10 }, "sandy loam",
            "reflex corner of sandy loam" },
        { NationalTriangle::Australia, { 90, 10, 0 }, "loamy sand", "sand 90 at no clay" },
    };
    for (const Case& c : cases) {
        const TriangleSystem& t = nationalTriangle(c.system);
        SCOPED_TRACE(std::string(t.name()) + ": " + c.why);
        EXPECT_EQ(nameOf(t, { c.at.sand, c.at.silt, c.at.clay, 1 }), c.expected);
    }
}

TEST(NationalTriangles, SameClassesAtEveryScaleAndAsProportions)
{
    // Whole-number samples against the same samples at other scales, in 128-bit values, and
    // doubled (a sum of 200 % is classified as its proportions).
    const __int128 wideScale = __int128(1'000'000'000'000'000'000) * 1'000'000'000'000; // 10^30
    for (int k = 0; k < kNationalTriangleCount; ++k) {
        const TriangleSystem& t = nationalTriangle(NationalTriangle(k));
        SCOPED_TRACE(t.name());
        for (std::int64_t C = 0; C <= 100; ++C)
            for (std::int64_t Z = 0; Z + C <= 100; ++Z) {
                const std::int64_t S = 100 - Z - C;
                const std::size_t whole = t.classOf(Fractions { S, Z, C, 1 });
                const std::int64_t big = 10'000'000'000'000'000;
                ASSERT_EQ(t.classOf(Fractions { S * big, Z * big, C * big, big }), whole);
                ASSERT_EQ(t.classOf(Fractions { S * 7, Z * 7, C * 7, 7 }), whole);
                ASSERT_EQ(t.classOf(Fractions { 2 * S, 2 * Z, 2 * C, 1 }), whole);
                WideFractions w;
                w.sand = S * wideScale;
                w.silt = Z * wideScale;
                w.clay = C * wideScale;
                w.perPercent = wideScale;
                ASSERT_EQ(t.classOf(w), whole) << S << "/" << Z << "/" << C;
                // The border rule itself: every corner and border lies on whole numbers, and
                // each point has the class of the point 10^-30 of the way further on the line
                // from the sand corner (which leaves the triangle where there is no sand).
                if (S > 0) {
                    w.sand = S * wideScale + (S - 100);
                    w.silt = Z * wideScale + Z;
                    w.clay = C * wideScale + C;
                    EXPECT_EQ(t.classOf(w), whole) << S << "/" << Z << "/" << C;
                }
            }
    }
}

TEST(NationalTriangles, RegionsAndBordersForTheChart)
{
    for (int k = 0; k < kNationalTriangleCount; ++k) {
        const TriangleSystem& t = nationalTriangle(NationalTriangle(k));
        SCOPED_TRACE(t.name());
        const auto regions = t.regions();
        ASSERT_EQ(regions.size(), t.classes().size());
        for (const ClassRegion& r : regions)
            EXPECT_EQ(t.classOf(Fractions { r.labelAt.sand, r.labelAt.silt, r.labelAt.clay, 1 }),
                r.classIndex)
                << r.name;
        // Every drawn border has a different class on each side of its middle, and no border
        // runs along the triangle's own sides.
        for (const PercentSegment& b : t.borders()) {
            const std::int64_t mx = (b.from.silt + b.to.silt) * 1000; // tenths of a thousandth
            const std::int64_t my = (b.from.clay + b.to.clay) * 1000;
            const std::int64_t nx = -(b.to.clay - b.from.clay), ny = b.to.silt - b.from.silt;
            const std::int64_t scale = 2000; // units per percent
            auto at = [&](std::int64_t sgn) {
                const std::int64_t x = mx + sgn * nx, y = my + sgn * ny;
                return t.classOf(Fractions { 100 * scale - x - y, x, y, scale });
            };
            EXPECT_NE(at(1), at(-1)) << b.from.sand << "/" << b.from.silt << "/" << b.from.clay
                                     << " to " << b.to.sand << "/" << b.to.silt << "/" << b.to.clay;
        }
    }
}

} // namespace
