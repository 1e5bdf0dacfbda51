#include "classification/texture_regions.h"

#include <algorithm>
#include <array>
#include <tuple>

using namespace texture;

namespace {

using P = PercentPoint;

// Corners as { sand, silt, clay }. They are where the limits of texture_systems.cpp meet:
// clay 7, 12, 20, 27, 35, 40 (and 60 for the Brazilian split), silt 28, 40, 50, 80, sand
// 20, 45, 52, and the lines silt + 1.5 clay = 15 and silt + 2 clay = 30.
constexpr std::array clay { P { 45, 15, 40 }, P { 45, 0, 55 }, P { 0, 0, 100 }, P { 0, 40, 60 },
    P { 20, 40, 40 } };
constexpr std::array siltyClay { P { 20, 40, 40 }, P { 0, 40, 60 }, P { 0, 60, 40 } };
constexpr std::array sandyClay { P { 65, 0, 35 }, P { 45, 0, 55 }, P { 45, 15, 40 },
    P { 45, 20, 35 } };
constexpr std::array clayLoam { P { 45, 28, 27 }, P { 45, 20, 35 }, P { 45, 15, 40 },
    P { 20, 40, 40 }, P { 20, 53, 27 }, P { 23, 50, 27 } };
constexpr std::array siltyClayLoam { P { 20, 53, 27 }, P { 20, 40, 40 }, P { 0, 60, 40 },
    P { 0, 73, 27 } };
constexpr std::array sandyClayLoam { P { 80, 0, 20 }, P { 65, 0, 35 }, P { 45, 20, 35 },
    P { 45, 28, 27 }, P { 52, 28, 20 } };
constexpr std::array loam { P { 52, 28, 20 }, P { 45, 28, 27 }, P { 23, 50, 27 }, P { 43, 50, 7 },
    P { 52, 41, 7 } };
constexpr std::array siltLoam { P { 50, 50, 0 }, P { 43, 50, 7 }, P { 23, 50, 27 },
    P { 20, 53, 27 }, P { 0, 73, 27 }, P { 0, 88, 12 }, P { 8, 80, 12 }, P { 20, 80, 0 } };
constexpr std::array silt { P { 20, 80, 0 }, P { 8, 80, 12 }, P { 0, 88, 12 }, P { 0, 100, 0 } };
constexpr std::array sandyLoam { P { 85, 0, 15 }, P { 80, 0, 20 }, P { 52, 28, 20 },
    P { 52, 41, 7 }, P { 43, 50, 7 }, P { 50, 50, 0 }, P { 70, 30, 0 } };
constexpr std::array loamySand { P { 90, 0, 10 }, P { 85, 0, 15 }, P { 70, 30, 0 },
    P { 85, 15, 0 } };
constexpr std::array sand { P { 100, 0, 0 }, P { 90, 0, 10 }, P { 85, 15, 0 } };
// The Brazilian triangle cuts the USDA clay at 60 % clay.
constexpr std::array argila { P { 45, 15, 40 }, P { 45, 0, 55 }, P { 40, 0, 60 }, P { 0, 40, 60 },
    P { 20, 40, 40 } };
constexpr std::array muitoArgilosa { P { 40, 0, 60 }, P { 0, 0, 100 }, P { 0, 40, 60 } };

constexpr std::uint8_t idx(UsdaClass c) { return std::uint8_t(c); }
constexpr std::uint8_t idx(SibcsClass c) { return std::uint8_t(c); }

const std::array<ClassRegion, kUsdaClassCount> usdaRegions {
    ClassRegion { idx(UsdaClass::Clay), "clay", clay, { 20, 20, 60 } },
    ClassRegion { idx(UsdaClass::SiltyClay), "silty clay", siltyClay, { 7, 46, 47 } },
    ClassRegion { idx(UsdaClass::SandyClay), "sandy clay", sandyClay, { 52, 6, 42 } },
    ClassRegion { idx(UsdaClass::ClayLoam), "clay loam", clayLoam, { 33, 34, 33 } },
    ClassRegion { idx(UsdaClass::SiltyClayLoam), "silty clay loam", siltyClayLoam, { 10, 56, 34 } },
    ClassRegion { idx(UsdaClass::SandyClayLoam), "sandy clay loam", sandyClayLoam, { 60, 13, 27 } },
    ClassRegion { idx(UsdaClass::Loam), "loam", loam, { 41, 40, 19 } },
    ClassRegion { idx(UsdaClass::SiltLoam), "silt loam", siltLoam, { 22, 65, 13 } },
    ClassRegion { idx(UsdaClass::SandyLoam), "sandy loam", sandyLoam, { 65, 25, 10 } },
    ClassRegion { idx(UsdaClass::Silt), "silt", silt, { 6, 88, 6 } },
    ClassRegion { idx(UsdaClass::LoamySand), "loamy sand", loamySand, { 82, 12, 6 } },
    ClassRegion { idx(UsdaClass::Sand), "sand", sand, { 92, 5, 3 } },
};

const std::array<ClassRegion, kSibcsClassCount> sibcsRegions {
    ClassRegion { idx(SibcsClass::MuitoArgilosa), "muito argilosa", muitoArgilosa, { 13, 13, 74 } },
    ClassRegion { idx(SibcsClass::Argila), "argila", argila, { 25, 25, 50 } },
    ClassRegion { idx(SibcsClass::ArgilaArenosa), "argila arenosa", sandyClay, { 52, 6, 42 } },
    ClassRegion { idx(SibcsClass::ArgilaSiltosa), "argila siltosa", siltyClay, { 7, 46, 47 } },
    ClassRegion { idx(SibcsClass::FrancoArgilosa), "franco-argilosa", clayLoam, { 33, 34, 33 } },
    ClassRegion { idx(SibcsClass::FrancoArgilossiltosa), "franco-argilossiltosa", siltyClayLoam,
        { 10, 56, 34 } },
    ClassRegion { idx(SibcsClass::FrancoArgiloarenosa), "franco-argiloarenosa", sandyClayLoam,
        { 60, 13, 27 } },
    ClassRegion { idx(SibcsClass::Franca), "franca", loam, { 41, 40, 19 } },
    ClassRegion { idx(SibcsClass::FrancoSiltosa), "franco-siltosa", siltLoam, { 22, 65, 13 } },
    ClassRegion { idx(SibcsClass::Silte), "silte", silt, { 6, 88, 6 } },
    ClassRegion { idx(SibcsClass::FrancoArenosa), "franco-arenosa", sandyLoam, { 65, 25, 10 } },
    ClassRegion { idx(SibcsClass::AreiaFranca), "areia franca", loamySand, { 82, 12, 6 } },
    ClassRegion { idx(SibcsClass::Areia), "areia", sand, { 92, 5, 3 } },
};

// Both ends on one side of the triangle (one fraction zero at both).
bool onTriangleSide(const PercentSegment& s)
{
    return (s.from.sand == 0 && s.to.sand == 0) || (s.from.silt == 0 && s.to.silt == 0)
        || (s.from.clay == 0 && s.to.clay == 0);
}

auto key(const PercentPoint& p) { return std::tuple(p.sand, p.silt, p.clay); }

} // namespace

namespace texture {

std::span<const ClassRegion> classRegions(TextureSystem system)
{
    if (system == TextureSystem::Usda)
        return usdaRegions;
    return sibcsRegions;
}

std::vector<PercentSegment> classBorders(TextureSystem system)
{
    std::vector<PercentSegment> borders;
    for (const ClassRegion& region : classRegions(system)) {
        const auto& corners = region.outline;
        for (std::size_t i = 0; i < corners.size(); ++i) {
            PercentSegment side { corners[i], corners[(i + 1) % corners.size()] };
            if (onTriangleSide(side))
                continue;
            // Each inner side belongs to two regions; keep it once, ends in a fixed order.
            if (key(side.to) < key(side.from))
                std::swap(side.from, side.to);
            borders.push_back(side);
        }
    }
    const auto less = [](const PercentSegment& a, const PercentSegment& b) {
        return std::tuple(key(a.from), key(a.to)) < std::tuple(key(b.from), key(b.to));
    };
    const auto same = [](const PercentSegment& a, const PercentSegment& b) {
        return a.from == b.from && a.to == b.to;
    };
    std::sort(borders.begin(), borders.end(), less);
    borders.erase(std::unique(borders.begin(), borders.end(), same), borders.end());
    return borders;
}

} // namespace texture
