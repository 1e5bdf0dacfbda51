#pragma once

// Plain C++. The region of each standard texture class on the triangle, for drawing the class
// borders and placing the class names. Every corner of both systems is a whole percentage, so the
// regions are exact; their interiors are the classes of texture_systems.h.

#include "classification/texture_systems.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace texture {

// A point of the triangle in whole percent; sand + silt + clay == 100.
struct PercentPoint {
    std::int32_t sand;
    std::int32_t silt;
    std::int32_t clay;
    friend bool operator==(const PercentPoint&, const PercentPoint&) = default;
};

struct ClassRegion {
    std::uint8_t classIndex; // the UsdaClass or SibcsClass value
    std::string_view name; // as the classifier names it
    // The corners in order, counter-clockwise with sand across and clay up. Where a
    // neighbour's corner lies on a side, it is a corner here too, so two regions that meet
    // share whole sides.
    std::span<const PercentPoint> outline;
    // Where the class name goes: a point well inside the region.
    PercentPoint labelAt;
};

struct PercentSegment {
    PercentPoint from;
    PercentPoint to;
};

// The 12 or 13 regions of a system, in the order of its class enumeration. Together they
// tile the triangle.
std::span<const ClassRegion> classRegions(TextureSystem system);

// Every side between two classes once, the triangle's own sides left out.
std::vector<PercentSegment> classBorders(TextureSystem system);

} // namespace texture
