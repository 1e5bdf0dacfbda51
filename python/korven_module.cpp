// The compiled half of the Python module: contiguous float64 arrays in, codes out, with the
// GIL released while the cells are classified. Broadcasting, dtypes, masks and pandas are
// the pure-Python half's (korven/__init__.py), which hands every array here ready.

#include "bindings/sample_codes.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace py = pybind11;

namespace {

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// A tolerance as Python gives it: text as written ("0,5" too), or a number.
ExactDecimal toleranceOf(const py::object& tolerance)
{
    if (py::isinstance<py::str>(tolerance))
        return sampleToleranceNamed(tolerance.cast<std::string>());
    if (py::isinstance<py::bool_>(tolerance))
        throw std::invalid_argument("tolerance takes a number of percentage points, not a bool");
    return sampleTolerance(tolerance.cast<double>());
}

// The classes: a system by name, or a triangle file's (not both).
void systemOf(const std::string& system, const std::optional<std::string>& file, SampleOptions& o)
{
    if (!file) {
        sampleSystemNamed(system, o);
        return;
    }
    if (system != "korven")
        throw std::invalid_argument("system and system_file both choose the classes; give one");
    sampleSystemFile(*file, o);
}

SampleOptions optionsOf(const std::string& system, const std::optional<std::string>& file,
    const std::string& units, const py::object& tolerance, bool siltByDifference, bool round,
    const std::string& limits)
{
    SampleOptions o;
    o.inputLimits = sampleLimitsNamed(limits);
    systemOf(system, file, o);
    o.unit = sampleUnitNamed(units);
    o.tolerance = toleranceOf(tolerance);
    o.siltByDifference = siltByDifference;
    o.round = round;
    return o;
}

// The three arrays, checked to be of one size; silt may be absent only with silt by
// difference.
std::size_t sizeOf(const Doubles& sand, const std::optional<Doubles>& silt, const Doubles& clay,
    bool siltByDifference)
{
    if (!silt && !siltByDifference)
        throw std::invalid_argument("silt is needed, or silt_by_difference=True");
    const std::size_t n = std::size_t(sand.size());
    if (std::size_t(clay.size()) != n || (silt && std::size_t(silt->size()) != n))
        throw std::invalid_argument("sand, silt and clay must have one size");
    return n;
}

py::array_t<std::uint8_t> codes(const Doubles& sand, const std::optional<Doubles>& silt,
    const Doubles& clay, const std::string& system, const std::optional<std::string>& file,
    const std::string& units, const py::object& tolerance, bool siltByDifference, bool round,
    bool groups, unsigned threads, bool singles, const std::string& limits)
{
    const SampleOptions o
        = optionsOf(system, file, units, tolerance, siltByDifference, round, limits);
    const std::size_t n = sizeOf(sand, silt, clay, siltByDifference);
    const SampleCoder coder(o, groups ? SampleCoder::Target::Groups : SampleCoder::Target::Classes);
    py::array_t<std::uint8_t> out { py::ssize_t(n) };
    const double* s = sand.data();
    const double* l = silt ? silt->data() : nullptr;
    const double* c = clay.data();
    std::uint8_t* to = out.mutable_data();
    {
        py::gil_scoped_release free;
        coder.classify(s, l, c, to, n, threads, 0, singles);
    }
    return out;
}

py::array_t<std::int32_t> wholePercentages(const Doubles& sand, const std::optional<Doubles>& silt,
    const Doubles& clay, const std::string& units, const py::object& tolerance,
    bool siltByDifference, unsigned threads, bool singles)
{
    const SampleOptions o
        = optionsOf("korven", std::nullopt, units, tolerance, siltByDifference, true, "2,50,2000");
    const std::size_t n = sizeOf(sand, silt, clay, siltByDifference);
    py::array_t<std::int32_t> out({ py::ssize_t(n), py::ssize_t(3) });
    const double* s = sand.data();
    const double* l = silt ? silt->data() : nullptr;
    const double* c = clay.data();
    std::int32_t* to = out.mutable_data();
    {
        py::gil_scoped_release free;
        sampleWholePercentages(s, l, c, to, n, o, threads, 0, singles);
    }
    return out;
}

std::vector<std::tuple<int, std::string, std::tuple<int, int, int>>> categories(
    const std::string& system, const std::optional<std::string>& file, const py::object& tolerance,
    bool groups)
{
    SampleOptions o;
    systemOf(system, file, o);
    o.tolerance = toleranceOf(tolerance);
    const SampleCoder coder(o, groups ? SampleCoder::Target::Groups : SampleCoder::Target::Classes);
    std::vector<std::tuple<int, std::string, std::tuple<int, int, int>>> out;
    for (const MapCategory& c : coder.categories())
        out.emplace_back(
            int(c.code), c.name, std::tuple { int(c.rgb[0]), int(c.rgb[1]), int(c.rgb[2]) });
    return out;
}

} // namespace

PYBIND11_MODULE(_korven, m)
{
    m.doc() = "KORVEN's classifiers over arrays (see the korven package)";
    m.attr("SUM_OUTSIDE") = int(SumOutsideCode);
    m.attr("MISSING") = int(NoDataCode);
    m.def("codes", &codes, py::arg("sand"), py::arg("silt").none(true), py::arg("clay"),
        py::arg("system"), py::arg("system_file").none(true), py::arg("units"),
        py::arg("tolerance"), py::arg("silt_by_difference"), py::arg("round"), py::arg("groups"),
        py::arg("threads"), py::arg("singles"), py::arg("input_limits"));
    m.def("whole_percentages", &wholePercentages, py::arg("sand"), py::arg("silt").none(true),
        py::arg("clay"), py::arg("units"), py::arg("tolerance"), py::arg("silt_by_difference"),
        py::arg("threads"), py::arg("singles"));
    m.def("categories", &categories, py::arg("system"), py::arg("system_file").none(true),
        py::arg("tolerance"), py::arg("groups"));
}
