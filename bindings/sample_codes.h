#pragma once

// Plain C++. Arrays of sand, silt and clay held as numbers in memory (the Python and R
// bindings) classified into the codes korven-map writes, with korven-classify's choices and
// answers. A value is read as the shortest decimal that reads back as it, the number a
// person typed (40.4, not the 40.39999999999999857891452847979962825775146484375 the
// double holds), and then goes through korven-classify's own reading of a row's values.

#include "classification/class_codes.h"
#include "classification/whole_percent.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct SampleOptions {
    ClassSystem system = ClassSystem::Korven;
    // With ClassSystem::Triangle, the triangle (a national one), which outlives the run.
    const texture::TriangleSystem* triangle = nullptr;
    std::shared_ptr<const texture::TriangleSystem> fileTriangle; // a file's, kept here
    // The particle-size limits the values were measured at: the standard systems convert them
    // to their own when they differ.
    texture::ParticleLimits inputLimits {};
    FractionUnit unit = FractionUnit::Percent;
    ExactDecimal tolerance {}; // percentage points; above 0 implies round
    bool siltByDifference = false; // the silt values are not read
    bool round = false; // decimals apportioned to whole percentages (the program's rules)
};

// The options as the commands spell them. std::invalid_argument with the commands' message
// (less the leading "--") for any other.
// A system's name sets `system`, and `triangle` for the national triangles.
void sampleSystemNamed(std::string_view name, SampleOptions& options);
// A triangle of one's own from a JSON file, checked whole (std::invalid_argument with the
// message that names the place at fault).
void sampleSystemFile(const std::string& path, SampleOptions& options);
FractionUnit sampleUnitNamed(std::string_view name);
ExactDecimal sampleToleranceNamed(std::string_view text);
// "2,50,2000": the sizes in micrometres.
texture::ParticleLimits sampleLimitsNamed(std::string_view text);
// A tolerance given as a number: the shortest decimal that reads back as it ("0.1", not the
// 55 digits the double stores), which is what a person typed.
ExactDecimal sampleTolerance(double value);

// A value that no class can be given from: outside the unit's range, or a decimal where the
// program's own rules read whole numbers only. The message names the value and its element.
class SampleRefused : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class SampleCoder {
public:
    enum class Target : std::uint8_t { Classes, Groups };

    // std::invalid_argument for a tolerance out of range, or input limits that the system's
    // cannot be read from.
    SampleCoder(const SampleOptions& options, Target target);
    ~SampleCoder();

    // Every code the run can write, with its name, in increasing order.
    const std::vector<MapCategory>& categories() const;

    // out[i] for the i-th sample, i < n; `silt` may be null with silt by difference. A NaN
    // among the values read gives NoDataCode. Throws SampleRefused for the first refused
    // value (elements are numbered from indexBase in its message). With `singles` the
    // values came from single precision and are read as the shortest float decimal.
    // threads 0: every CPU. No state is changed, so one coder may serve several calls.
    void classify(const double* sand, const double* silt, const double* clay, std::uint8_t* out,
        std::size_t n, unsigned threads, std::size_t indexBase = 0, bool singles = false) const;

private:
    struct Impl;
    std::unique_ptr<const Impl> m_impl;
};

// The whole percentages the program's rules would classify: sand, silt and clay at out[3i],
// out[3i + 1], out[3i + 2], or -1 three times when a value is missing or the sum is outside
// the tolerance. Values out of the unit's range throw SampleRefused.
void sampleWholePercentages(const double* sand, const double* silt, const double* clay,
    std::int32_t* out, std::size_t n, const SampleOptions& options, unsigned threads,
    std::size_t indexBase = 0, bool singles = false);
