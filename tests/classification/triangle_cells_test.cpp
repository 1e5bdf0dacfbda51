// korven-map's cells under the triangles given as polygons: codes, names and colours, and the
// class of every whole cell, measured at the triangle's limits or converted to them.

#include "classification/class_codes.h"
#include "classification/particle_limits.h"

#include <gtest/gtest.h>

using namespace texture;

namespace {

CellReading percent()
{
    CellReading r;
    r.unit = FractionUnit::Percent;
    return r;
}

TEST(TriangleCells, CodesNamesAndColoursOfTheTriangle)
{
    const TriangleSystem& ka5 = nationalTriangle(NationalTriangle::Ka5);
    const auto cells = makeTriangleClassifier(ka5, percent());
    const std::vector<MapCategory>& c = cells->categories();
    ASSERT_EQ(c.size(), ka5.classes().size() + 2);
    EXPECT_EQ(c[0].code, 1);
    EXPECT_EQ(c[0].name, "Ss");
    EXPECT_EQ(c[30].code, 31);
    EXPECT_EQ(c[30].name, "Tt");
    const std::uint32_t bgr = ka5.classes()[30].colour;
    EXPECT_EQ(c[30].rgb,
        (std::array<std::uint8_t, 3> {
            std::uint8_t(bgr), std::uint8_t(bgr >> 8), std::uint8_t(bgr >> 16) }));
    EXPECT_EQ(c[31].code, SumOutsideCode);
    EXPECT_EQ(c[32].code, NoDataCode);
}

TEST(TriangleCells, EveryWholeCellAtTheTrianglesLimitsOrConverted)
{
    const TriangleSystem& uk = nationalTriangle(NationalTriangle::Uk); // 2, 60, 2000
    const ParticleLimits measured { 2, 50, 2000 };
    const auto same = makeTriangleClassifier(uk, percent());
    const auto converted = makeTriangleClassifier(uk, percent(), measured);
    const auto usda
        = makeClassClassifier(ClassSystem::Usda, percent(), ParticleLimits { 2, 20, 2000 });
    for (int c = 0; c <= 100; ++c)
        for (int z = 0; z + c <= 100; ++z) {
            const int s = 100 - z - c;
            const Fractions f { s, z, c, 1 };
            ASSERT_EQ(same->classify(s, z, c), 1 + uk.classOf(f)) << s << "/" << z << "/" << c;
            ASSERT_EQ(converted->classify(s, z, c),
                1 + uk.classOf(convertLimits(f, measured, uk.limits())))
                << s << "/" << z << "/" << c;
            ASSERT_EQ(usda->classify(s, z, c),
                1 + int(classifyUsda(convertLimits(f, { 2, 20, 2000 }, ParticleLimits {}))));
        }
    // A cell whose class changes with the limits: 50/30/20 at 50 µm is 47.5/32.5/20 at 60 µm.
    EXPECT_EQ(converted->categories()[converted->classify(50, 30, 20) - 1].name, "sandy clay loam");
    EXPECT_EQ(usda->categories()[usda->classify(95, 3, 2) - 1].name, "loamy sand");
    EXPECT_EQ(converted->classify(50, 30, 21), SumOutsideCode);
}

} // namespace
