#include "classification/texture_regions.h"
#include "classification/texture_systems.h"
#include "texture_samples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace texture;
using texture_samples::awayFromSandCorner;
using texture_samples::describe;
using texture_samples::forEachGridPoint;

namespace {

const TextureSystem systems[] = { TextureSystem::Usda, TextureSystem::Sibcs };

const char* systemName(TextureSystem s) { return s == TextureSystem::Usda ? "USDA" : "SiBCS"; }

int classOf(TextureSystem s, const Fractions& f)
{
    return s == TextureSystem::Usda ? int(classifyUsda(f)) : int(classifySibcs(f));
}

std::string text(const PercentPoint& p)
{
    std::string s("(");
    s.append(std::to_string(p.sand)).append(", ").append(std::to_string(p.silt)).append(", ");
    return s.append(std::to_string(p.clay)).append(")");
}

// Plane coordinates: sand across, clay up, in the units of `perPercent`.
struct XY {
    std::int64_t x;
    std::int64_t y;
};

XY xy(const PercentPoint& p, std::int64_t perPercent)
{
    return { p.sand * perPercent, p.clay * perPercent };
}
XY xy(const Fractions& f) { return { f.sand, f.clay }; }

std::int64_t cross(XY o, XY a, XY b)
{
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

bool onSegment(XY p, XY a, XY b)
{
    return cross(a, b, p) == 0 && std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x)
        && std::min(a.y, b.y) <= p.y && p.y <= std::max(a.y, b.y);
}

enum class Where { Inside, OnOutline, Outside };

// Exact point-in-polygon: on a side, strictly inside (crossing count), or outside.
Where whereIs(const Fractions& f, const ClassRegion& region)
{
    const XY p = xy(f);
    const auto& c = region.outline;
    bool inside = false;
    for (std::size_t i = 0; i < c.size(); ++i) {
        const XY a = xy(c[i], f.perPercent);
        const XY b = xy(c[(i + 1) % c.size()], f.perPercent);
        if (onSegment(p, a, b))
            return Where::OnOutline;
        if ((a.y > p.y) != (b.y > p.y)) {
            // Does the side cross the ray from p to the right? Compare p.x with the side's
            // x at height p.y, without dividing.
            const std::int64_t lhs = (p.x - a.x) * (b.y - a.y);
            const std::int64_t rhs = (p.y - a.y) * (b.x - a.x);
            if (b.y > a.y ? lhs < rhs : lhs > rhs)
                inside = !inside;
        }
    }
    return inside ? Where::Inside : Where::Outside;
}

std::int64_t doubledArea(const ClassRegion& region)
{
    std::int64_t area = 0;
    const auto& c = region.outline;
    for (std::size_t i = 0; i < c.size(); ++i) {
        const PercentPoint& a = c[i];
        const PercentPoint& b = c[(i + 1) % c.size()];
        area += std::int64_t(a.sand) * b.clay - std::int64_t(b.sand) * a.clay;
    }
    return area;
}

bool onTriangleSide(const PercentPoint& a, const PercentPoint& b)
{
    return (a.sand == 0 && b.sand == 0) || (a.silt == 0 && b.silt == 0)
        || (a.clay == 0 && b.clay == 0);
}

auto key(const PercentPoint& p) { return std::tuple(p.sand, p.silt, p.clay); }

TEST(TextureRegions, EachSystemHasOneRegionPerClassInOrder)
{
    for (TextureSystem s : systems) {
        SCOPED_TRACE(systemName(s));
        const auto regions = classRegions(s);
        const int count = s == TextureSystem::Usda ? kUsdaClassCount : kSibcsClassCount;
        ASSERT_EQ(int(regions.size()), count);
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(regions[std::size_t(i)].classIndex, i);
            const std::string_view name
                = s == TextureSystem::Usda ? usdaName(UsdaClass(i)) : sibcsName(SibcsClass(i));
            EXPECT_EQ(regions[std::size_t(i)].name, name);
        }
    }
}

// Counter-clockwise simple outlines whose areas add up to the triangle's, and whose inner
// sides each meet exactly one other region's side run the other way: the regions tile the
// triangle with no gap and no overlap.
TEST(TextureRegions, RegionsTileTheTriangle)
{
    for (TextureSystem s : systems) {
        SCOPED_TRACE(systemName(s));
        std::int64_t total = 0;
        std::map<std::tuple<std::tuple<int, int, int>, std::tuple<int, int, int>>, int> sides;
        std::set<std::tuple<int, int, int>> corners;
        for (const ClassRegion& region : classRegions(s)) {
            SCOPED_TRACE(std::string(region.name));
            for (const PercentPoint& p : region.outline) {
                EXPECT_EQ(p.sand + p.silt + p.clay, 100) << text(p);
                EXPECT_TRUE(p.sand >= 0 && p.silt >= 0 && p.clay >= 0) << text(p);
                corners.insert(key(p));
            }
            const std::int64_t area = doubledArea(region);
            EXPECT_GT(area, 0) << "not counter-clockwise";
            total += area;
            const auto& c = region.outline;
            for (std::size_t i = 0; i < c.size(); ++i)
                ++sides[{ key(c[i]), key(c[(i + 1) % c.size()]) }];
        }
        // Twice the area of the triangle with corners (100, 0), (0, 0) and (0, 100).
        EXPECT_EQ(total, 100 * 100);
        for (const auto& [side, count] : sides) {
            const auto& [from, to] = side;
            const PercentPoint a { std::get<0>(from), std::get<1>(from), std::get<2>(from) };
            const PercentPoint b { std::get<0>(to), std::get<1>(to), std::get<2>(to) };
            SCOPED_TRACE(text(a) + " to " + text(b));
            EXPECT_EQ(count, 1) << "side used twice in one direction";
            const bool reversed = sides.count({ to, from }) != 0;
            EXPECT_EQ(reversed, !onTriangleSide(a, b));
        }
        // No corner of one region lies inside a side of another (it would be a side shared
        // in part only).
        for (const ClassRegion& region : classRegions(s)) {
            const auto& c = region.outline;
            for (std::size_t i = 0; i < c.size(); ++i) {
                const XY a = xy(c[i], 1);
                const XY b = xy(c[(i + 1) % c.size()], 1);
                for (const auto& [sand, silt, clay] : corners) {
                    const PercentPoint p { sand, silt, clay };
                    if (p == c[i] || p == c[(i + 1) % c.size()])
                        continue;
                    EXPECT_FALSE(onSegment(xy(p, 1), a, b))
                        << text(p) << " on a side of " << region.name;
                }
            }
        }
    }
}

// Every 0.1 % sample lies in exactly one region or on the sides of some; inside a region it
// has that region's class, on a side it has the class of one region it touches.
TEST(TextureRegions, ClassifierAgreesWithTheRegionsOnATenthPercentGrid)
{
    for (TextureSystem s : systems) {
        SCOPED_TRACE(systemName(s));
        const auto regions = classRegions(s);
        int failures = 0;
        int onSides = 0;
        forEachGridPoint(10, [&](const Fractions& f) {
            const int cls = classOf(s, f);
            int inside = 0;
            bool insideOwn = false;
            bool touchesOwn = false;
            for (const ClassRegion& region : regions) {
                const Where w = whereIs(f, region);
                inside += w == Where::Inside;
                if (region.classIndex == cls) {
                    insideOwn = w == Where::Inside;
                    touchesOwn = w == Where::OnOutline;
                }
            }
            onSides += inside == 0;
            const bool ok = inside == 1 ? insideOwn : inside == 0 && touchesOwn;
            if (!ok && ++failures <= 10)
                ADD_FAILURE() << describe(f) << " inside " << inside << " regions, class "
                              << regions[std::size_t(cls)].name;
        });
        EXPECT_EQ(failures, 0);
        EXPECT_GT(onSides, 1000);
    }
}

TEST(TextureRegions, LabelPointsLieInsideTheirOwnRegion)
{
    for (TextureSystem s : systems) {
        SCOPED_TRACE(systemName(s));
        for (const ClassRegion& region : classRegions(s)) {
            SCOPED_TRACE(std::string(region.name));
            const PercentPoint& p = region.labelAt;
            ASSERT_EQ(p.sand + p.silt + p.clay, 100);
            const Fractions f { p.sand, p.silt, p.clay, 1 };
            EXPECT_EQ(whereIs(f, region), Where::Inside);
            EXPECT_EQ(classOf(s, f), region.classIndex);
        }
    }
}

// The borders to draw: inner sides only, each once, each between two different classes,
// and together every place where the class changes.
TEST(TextureRegions, BordersAreExactlyWhereTheClassChanges)
{
    for (TextureSystem s : systems) {
        SCOPED_TRACE(systemName(s));
        const std::vector<PercentSegment> borders = classBorders(s);
        std::set<std::tuple<std::tuple<int, int, int>, std::tuple<int, int, int>>> seen;
        for (const PercentSegment& b : borders) {
            SCOPED_TRACE(text(b.from) + " to " + text(b.to));
            EXPECT_FALSE(onTriangleSide(b.from, b.to));
            EXPECT_FALSE(b.from == b.to);
            EXPECT_TRUE(seen.insert({ key(b.from), key(b.to) }).second);
            EXPECT_EQ(seen.count({ key(b.to), key(b.from) }), 0u);
            // The middle of the border, and points just either side of it as seen from the
            // sand corner (no border runs through that corner).
            const Fractions middle { b.from.sand + b.to.sand, b.from.silt + b.to.silt,
                b.from.clay + b.to.clay, 2 };
            EXPECT_NE(classOf(s, awayFromSandCorner(middle, 10'000)),
                classOf(s, awayFromSandCorner(middle, -10'000)));
        }
        // Wherever the class changes across a grid point, the point is on a drawn border.
        int failures = 0;
        forEachGridPoint(10, [&](const Fractions& f) {
            if (classOf(s, awayFromSandCorner(f, 10'000))
                == classOf(s, awayFromSandCorner(f, -10'000)))
                return;
            const bool drawn
                = std::any_of(borders.begin(), borders.end(), [&](const PercentSegment& b) {
                      return onSegment(xy(f), xy(b.from, f.perPercent), xy(b.to, f.perPercent));
                  });
            if (!drawn && ++failures <= 10)
                ADD_FAILURE() << describe(f) << " changes class off every border";
        });
        EXPECT_EQ(failures, 0);
    }
}

// Along every border at 0.001 %, and one unit off it in each of the six directions that keep
// the sum: the inequalities still give one class, and the chain gives that one.
TEST(TextureRegions, SamplesOnAndBesideEveryBorderHaveExactlyOneClass)
{
    constexpr std::int64_t perPercent = 1000;
    for (TextureSystem s : systems) {
        SCOPED_TRACE(systemName(s));
        int failures = 0;
        for (const PercentSegment& b : classBorders(s)) {
            for (std::int64_t k = 0; k <= perPercent; ++k) {
                const Fractions on { b.from.sand * perPercent + k * (b.to.sand - b.from.sand),
                    b.from.silt * perPercent + k * (b.to.silt - b.from.silt),
                    b.from.clay * perPercent + k * (b.to.clay - b.from.clay), perPercent };
                const Fractions near[] = {
                    on,
                    { on.sand + 1, on.silt - 1, on.clay, perPercent },
                    { on.sand - 1, on.silt + 1, on.clay, perPercent },
                    { on.sand + 1, on.silt, on.clay - 1, perPercent },
                    { on.sand - 1, on.silt, on.clay + 1, perPercent },
                    { on.sand, on.silt + 1, on.clay - 1, perPercent },
                    { on.sand, on.silt - 1, on.clay + 1, perPercent },
                };
                for (const Fractions& f : near) {
                    if (f.sand < 0 || f.silt < 0 || f.clay < 0)
                        continue;
                    const std::uint32_t matches
                        = s == TextureSystem::Usda ? usdaMatches(f) : sibcsMatches(f);
                    if (matches != (1u << unsigned(classOf(s, f))) && ++failures <= 10)
                        ADD_FAILURE() << describe(f) << " matches " << matches;
                }
            }
        }
        EXPECT_EQ(failures, 0);
    }
}

} // namespace
