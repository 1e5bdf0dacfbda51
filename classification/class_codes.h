#pragma once

// Plain C++ (no GDAL). What korven-map writes into a cell of a class map: an 8-bit code per
// class of the chosen system, with the name and colour the legend shows. The classifiers
// take a cell's three values as read from the rasters; GDAL and the streaming stay outside.

#include "classification/national_triangles.h"
#include "classification/texture_systems.h"
#include "classification/whole_percent.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Codes every map shares.
constexpr std::uint8_t SumOutsideCode = 254; // the sum is outside 100 ± the tolerance
constexpr std::uint8_t NoDataCode = 255; // nodata in any input

struct MapCategory {
    std::uint8_t code;
    std::string name; // UTF-8
    std::array<std::uint8_t, 3> rgb;
};

// Which classes a command gives, the one list of both commands: the program's rule chain, a
// standard system, or a triangle of polygons (a national one, or a file's), which comes with
// the triangle itself.
enum class ClassSystem : std::uint8_t { Korven, Sibcs, Usda, Triangle };

// How a cell's values are read, the same for every classifier of a run.
struct CellReading {
    FractionUnit unit = FractionUnit::GramsPerKilogram;
    ExactDecimal tolerance; // percentage points
    bool siltByDifference = false; // silt is the whole less sand and clay
};

class CellClassifier {
public:
    virtual ~CellClassifier() = default;
    // A cell's values in the unit, each from 0 to the whole (the caller checks the range);
    // `silt` is not looked at with silt by difference. Thread-safe.
    virtual std::uint8_t classify(double sand, double silt, double clay) const = 0;
    // Every code this classifier can write, SumOutsideCode and NoDataCode included, in
    // increasing order.
    const std::vector<MapCategory>& categories() const { return m_categories; }

protected:
    std::vector<MapCategory> m_categories;
};

// The class map of a system: for Korven the program's rule chain over the values
// apportioned to whole percentages (code 1 + the label's place in TextureLabels, 0 when no
// rule gives a class); for the standard systems the class of the exact values, 1 + its
// place in the system's class list.
// With `convertFrom` (the standard systems), the values were measured at those particle-size
// limits and are converted to 2, 50 and 2000 µm first.
std::unique_ptr<CellClassifier> makeClassClassifier(ClassSystem system, const CellReading& reading,
    std::optional<texture::ParticleLimits> convertFrom = {});

// The class map of a triangle given as polygons (a national one, or a file's; it must outlive
// the classifier, and have at most 253 classes): 1 + the class's place, in the triangle's own
// colours. With `convertFrom`, the values were measured at those particle-size limits and are
// converted to the triangle's first.
std::unique_ptr<CellClassifier> makeTriangleClassifier(const texture::TriangleSystem& triangle,
    const CellReading& reading, std::optional<texture::ParticleLimits> convertFrom = {});

// The SiBCS textural group of the exact values, 1 + its place in TexturalGroup.
std::unique_ptr<CellClassifier> makeGroupClassifier(const CellReading& reading);

// A cell's exact values as the standard classifiers take them: integers per 1/perPercent of
// a percent (binary fractions keep every binary place down to 2^-53 of a percent, finer
// ones are dropped), silt computed when by difference. Nothing when that silt is negative.
std::optional<texture::Fractions> exactFractions(
    double sand, double silt, double clay, const CellReading& reading);

// How far a cell's sum lies from the whole, as the classifiers test it: the smallest
// tolerance, in thousandths of a percentage point, that accepts the cell (52 + 40.9 + 7 is
// just below 99.9, so 0.1 does not: 101). 100000 for 100 points and beyond.
std::int64_t sumOffThousandths(double sand, double silt, double clay, const CellReading& reading);

// The colour of each of the program's 33 labels, in TextureLabels order: a border label
// "A/B" takes the mean of its two classes' colours. Empty names in the map are never written.
std::array<std::array<std::uint8_t, 3>, 33> korvenLabelColours();
