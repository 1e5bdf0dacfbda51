#pragma once

// Plain C++. Texture triangles given as polygons: the national triangles (European, British,
// German, French, international, Canadian, Australian) and a user's own triangle read from a
// file. Every class is a simple polygon with corners in whole percent; a sample is classified
// exactly, over the same scaled integers as the USDA and Brazilian classes, and a sample on a
// border gets the class that docs/texture-systems.md states once for every system: the class
// just beyond it on the line from the sand corner through it.

#include "classification/texture_regions.h"
#include "classification/texture_systems.h"

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace texture {

// Clay/silt, silt/sand and sand/gravel limits in micrometres.
struct ParticleLimits {
    double claySilt = 2;
    double siltSand = 50;
    double sandGravel = 2000;
    friend bool operator==(const ParticleLimits&, const ParticleLimits&) = default;
};

struct TriangleClass {
    std::string code;
    std::string name;
    std::uint32_t colour = 0; // 0x00BBGGRR, as the chart keeps colours
    std::vector<PercentPoint> outline; // any orientation; kept counter-clockwise
};

// A triangle that is not a tiling (a gap, an overlap, a polygon that crosses itself...).
struct TriangleError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class TriangleSystem {
public:
    // Checks that the classes tile the triangle, with no gap and no overlap, and throws
    // TriangleError naming a point and the classes involved when they do not.
    TriangleSystem(std::string name, ParticleLimits limits, std::vector<TriangleClass> classes);

    const std::string& name() const { return m_name; }
    const ParticleLimits& limits() const { return m_limits; }
    const std::vector<TriangleClass>& classes() const { return m_classes; }

    // The index in classes() of the sample's class. A sample whose sum is not 100 % is
    // classified as its proportions; an all-zero sample gets the class of the sand corner.
    std::size_t classOf(const Fractions& f) const;
    std::size_t classOf(const WideFractions& f) const;

    // The regions (label points well inside) and every side between two classes once, for the
    // chart.
    std::vector<ClassRegion> regions() const;
    std::vector<PercentSegment> borders() const;

private:
    // a * silt + b * clay + c >= 0 over percentages (>= 1 when the line itself is outside).
    struct Edge {
        std::int64_t a;
        std::int64_t b;
        std::int64_t c;
        bool closed;
    };
    struct Piece {
        std::array<Edge, 3> edges;
        std::uint32_t classIndex;
    };
    struct SideCorner {
        std::int32_t silt;
        std::int32_t clay;
        std::uint32_t classIndex;
    };

    template <class F> std::size_t classify(const F& f) const;
    template <class F> bool inPiece(const Piece& p, const F& f) const;

    std::string m_name;
    ParticleLimits m_limits;
    std::vector<TriangleClass> m_classes;
    std::vector<Piece> m_pieces;
    std::vector<PercentPoint> m_labels;
    // The corners on the side without sand where more than one class lies beyond.
    std::vector<SideCorner> m_sideCorners;
    // Per 1 % cell of (silt, clay): one class when the whole cell has it, else the pieces to try.
    struct Cell {
        std::uint32_t first = 0; // into m_cellPieces
        std::uint16_t count = 0;
        std::int32_t onlyClass = -1;
    };
    std::vector<Cell> m_cells; // 101 x 101
    std::vector<std::uint32_t> m_cellPieces;
    std::size_t m_sandCornerClass = 0;
};

enum class NationalTriangle : std::uint8_t { Hypres, Uk, Ka5, Geppa, Isss, Canada, Australia };
inline constexpr int kNationalTriangleCount = 7;

// "hypres", "uk", "ka5", "geppa", "isss", "canada", "australia".
std::string_view nationalTriangleKey(NationalTriangle t);
std::optional<NationalTriangle> nationalTriangleNamed(std::string_view key);

// Built once, on first use.
const TriangleSystem& nationalTriangle(NationalTriangle t);

} // namespace texture
