#include "bindings/sample_codes.h"

#include "batch/sample_values.h"
#include "classification/particle_limits.h"
#include "classification/soil_sample.h"
#include "classification/textural_group.h"
#include "classification/texture_rules.h"
#include "classification/texture_systems.h"
#include "classification/triangle_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// Values measured at one set of particle-size limits, as they would be at the system's.
struct Conversion {
    texture::ParticleLimits from, to;
    texture::Fractions operator()(const texture::Fractions& f) const
    {
        return texture::convertLimits(f, from, to);
    }
    texture::Fractions operator()(const texture::WideFractions& f) const
    {
        return texture::convertLimits(f, from, to);
    }
};

std::string shortest(double v)
{
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
    return std::string(buffer, end);
}

const char* unitText(FractionUnit unit)
{
    switch (unit) {
    case FractionUnit::Percent:
        return "%";
    case FractionUnit::GramsPerKilogram:
        return "g/kg";
    case FractionUnit::Fraction:
        break;
    }
    return "fraction";
}

constexpr const char* roleNames[3] = { "sand", "silt", "clay" };

// The first refused value of a run that may span threads: the lowest element wins, so the
// message does not depend on how the work was split.
class FirstRefusal {
public:
    void offer(std::size_t index, std::string message)
    {
        std::lock_guard lock(m_mutex);
        if (!m_message || index < m_index) {
            m_index = index;
            m_message = std::move(message);
        }
    }
    void rethrow() const
    {
        if (m_message)
            throw SampleRefused(*m_message);
    }

private:
    std::mutex m_mutex;
    std::size_t m_index = 0;
    std::optional<std::string> m_message;
};

// Splits [0, n) into one run of consecutive elements per thread; small arrays stay on the
// calling thread, where a thread's start would cost more than the work.
template <class Work> void spread(std::size_t n, unsigned threads, const Work& work)
{
    constexpr std::size_t minPerThread = 1 << 16;
    if (threads == 0)
        threads = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t parts
        = std::max<std::size_t>(1, std::min<std::size_t>(threads, n / minPerThread));
    if (parts == 1) {
        work(std::size_t(0), n);
        return;
    }
    std::vector<std::thread> pool;
    pool.reserve(parts - 1);
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto guarded = [&](std::size_t begin, std::size_t end) {
        try {
            work(begin, end);
        } catch (...) {
            std::lock_guard lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
        }
    };
    for (std::size_t p = 1; p < parts; ++p)
        pool.emplace_back(guarded, n * p / parts, n * (p + 1) / parts);
    guarded(0, n / parts);
    for (std::thread& t : pool)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

// Whether the values are the dialog's: the program's rules over whole numbers as typed,
// with no option that makes korven-classify read its values exactly. Such values are not
// range-checked (the rules take any three integers that sum to 100).
bool dialogValues(const SampleOptions& o)
{
    return o.system == ClassSystem::Korven && !o.round && o.tolerance.scaled == 0
        && o.unit == FractionUnit::Percent && !o.siltByDifference;
}

bool whole(double v) { return v == std::trunc(v); }

// A value as text, the shortest that reads back as it: a whole number as digits, other
// values in fixed notation (korven-classify reads no exponent).
struct ValueText {
    char text[400]; // the longest fixed double, 1e-308 with its digits, fits
    std::size_t size = 0;
    std::string_view view() const { return { text, size }; }
};

void writeValue(double v, bool single, ValueText& out)
{
    const auto r = single
        ? std::to_chars(out.text, out.text + sizeof out.text, float(v), std::chars_format::fixed)
        : std::to_chars(out.text, out.text + sizeof out.text, v, std::chars_format::fixed);
    out.size = std::size_t(r.ptr - out.text);
}

std::string refusedAt(int role, const std::string& value, std::size_t element, const char* why)
{
    return "the " + std::string(roleNames[role]) + " value " + value + " at element "
        + std::to_string(element) + " " + why;
}

// What korven-classify decides for one row's values: read them, then either refuse them
// (a message), say their sum is off, or give the sample for the classifiers.
struct Reading {
    ValueReading how;
    double whole;
    const char* unit;
};

enum class Outcome : std::uint8_t { Sample, Sum, Refused };

Outcome readSample(const Reading& r, const double (&v)[3], bool single, std::size_t element,
    ExactSample& sample, std::string& refusal)
{
    // Values out of range are refused before they become text: an infinity has no
    // decimal, and a value such as 1e300 would be a long one.
    for (int k = 0; k < 3; ++k) {
        if (k == 1 && r.how.siltByDifference)
            continue;
        if (!(v[k] >= 0 && v[k] <= r.whole)) {
            refusal = refusedAt(k, shortest(v[k]), element,
                ("is outside 0 to " + shortest(r.whole) + " " + r.unit
                    + " (choose the unit with units)")
                    .c_str());
            return Outcome::Refused;
        }
    }
    ValueText texts[3];
    for (int k = 0; k < 3; ++k)
        writeValue(v[k], single, texts[k]);
    sample = readExactSample(
        { texts[0].view(), texts[1].view(), texts[2].view(), std::string_view() }, r.how);
    using P = ExactSample::Problem;
    switch (sample.problem) {
    case P::None:
        return Outcome::Sample;
    case P::Sum:
    case P::Range: // a silt by difference below 0
        return Outcome::Sum;
    case P::Invalid:
    case P::TooLong:
        break;
    }
    const int k = sample.failing.data() == texts[0].text ? 0
        : sample.failing.data() == texts[1].text         ? 1
                                                         : 2;
    refusal = refusedAt(k, std::string(sample.failing), element,
        sample.problem == P::TooLong ? "has more digits than the values are read with (32)"
                                     : "is not a valid integer value (round reads decimals)");
    return Outcome::Refused;
}

} // namespace

void sampleSystemNamed(std::string_view name, SampleOptions& options)
{
    options.triangle = nullptr;
    if (name == "korven")
        options.system = ClassSystem::Korven;
    else if (name == "sibcs")
        options.system = ClassSystem::Sibcs;
    else if (name == "usda")
        options.system = ClassSystem::Usda;
    else if (const auto t = texture::nationalTriangleNamed(name)) {
        options.system = ClassSystem::Triangle;
        options.triangle = &texture::nationalTriangle(*t);
    } else
        throw std::invalid_argument("system takes korven, sibcs, usda, hypres, uk, ka5, geppa, "
                                    "isss, canada or australia, not '"
            + std::string(name) + "'");
}

void sampleSystemFile(const std::string& path, SampleOptions& options)
{
    try {
        options.fileTriangle
            = std::make_shared<const texture::TriangleSystem>(texture::readTriangleFile(path));
    } catch (const texture::TriangleError& e) {
        throw std::invalid_argument(e.what());
    }
    options.system = ClassSystem::Triangle;
    options.triangle = options.fileTriangle.get();
}

FractionUnit sampleUnitNamed(std::string_view name)
{
    if (name == "percent" || name == "%")
        return FractionUnit::Percent;
    if (name == "g/kg")
        return FractionUnit::GramsPerKilogram;
    if (name == "fraction")
        return FractionUnit::Fraction;
    throw std::invalid_argument(
        "units takes percent, g/kg or fraction, not '" + std::string(name) + "'");
}

ExactDecimal sampleToleranceNamed(std::string_view text)
{
    const std::optional<ExactDecimal> t = parseExactDecimal(text);
    if (!t || !validTolerance(*t))
        throw std::invalid_argument("tolerance takes percentage points from 0 to below 100 "
                                    "(at most 9 decimals), not '"
            + std::string(text) + "'");
    return *t;
}

texture::ParticleLimits sampleLimitsNamed(std::string_view text)
{
    std::string error;
    const std::optional<texture::ParticleLimits> limits = texture::parseParticleLimits(text, error);
    if (!limits)
        throw std::invalid_argument("input_limits '" + std::string(text) + "': " + error);
    return *limits;
}

ExactDecimal sampleTolerance(double value)
{
    if (!std::isfinite(value))
        return sampleToleranceNamed(shortest(value));
    // to_chars may answer in exponent form ("1e-05"), which a tolerance never needs to be
    // read from: fixed notation with the fewest digits that read back as the value.
    char buffer[400];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return sampleToleranceNamed(std::string_view(buffer, std::size_t(r.ptr - buffer)));
}

namespace {

// The shortcut for values of at most four decimals, where the decimal that reads back as a
// double (or a float) is found by scaling: up to 1000 the numbers 10^-4 apart are farther
// apart than a float's steps, so one of them at most reads back as the value, and the
// shortest decimal is that one. It gives what readSample and the
// classifiers give, or Unknown for every case it leaves to them: a tolerance that a sum off
// the whole asks for, a decimal that the program's rules refuse, longer decimals.
class FastPath {
public:
    static constexpr std::uint8_t Unknown = 253; // above every class code of a system

    FastPath(const SampleOptions& o, bool groups, const Conversion* conversion)
        : m_bySilt(o.siltByDifference)
        , m_tolerance(o.tolerance.scaled != 0)
        , m_wholeOnly(!groups && o.system == ClassSystem::Korven && !o.round && !m_tolerance)
        , m_unitPlaces(o.unit == FractionUnit::Percent       ? 2
                  : o.unit == FractionUnit::GramsPerKilogram ? 3
                                                             : 0)
        , m_whole(double(unitWhole(o.unit)))
        , m_triangle(o.triangle)
        , m_conversion(groups ? nullptr : conversion)
        , m_kind(groups                               ? Kind::Group
                  : o.system == ClassSystem::Triangle ? Kind::Triangle
                  : o.system == ClassSystem::Korven   ? Kind::Korven
                  : o.system == ClassSystem::Usda     ? Kind::Usda
                                                      : Kind::Sibcs)
    {
    }

    std::uint8_t code(const double (&v)[3], bool single) const
    {
        // Every value at 10^-4 of its unit: the result of the apportioning and of the
        // classifiers depends on the values' ratios alone, not on the scale they share.
        std::uint64_t x[3] = { 0, 0, 0 };
        for (int k = 0; k < 3; ++k) {
            if (k == 1 && m_bySilt)
                continue;
            if (!(v[k] >= 0 && v[k] <= m_whole) || !fewDecimals(v[k], single, x[k]))
                return Unknown;
        }
        if (m_wholeOnly && (x[0] % 10000 != 0 || x[1] % 10000 != 0 || x[2] % 10000 != 0))
            return Unknown;
        const int scale = 4 + m_unitPlaces; // the whole is 10^scale
        const std::uint64_t whole = powers[scale];
        if (m_bySilt) {
            if (x[2] > whole - x[0])
                return SumOutsideCode; // silt by difference below 0
            x[1] = whole - x[0] - x[2];
        }
        if (x[0] + x[1] + x[2] != whole)
            return m_tolerance ? Unknown : SumOutsideCode;
        if (m_kind == Kind::Korven) {
            std::int32_t p0 = 0, p1 = 0, p2 = 0;
            apportionPowerOfTen(x[0], x[1], x[2], scale, p0, p1, p2);
            return WholeSampleLabels[std::size_t(p0 * 101 + p2)];
        }
        // In percent at 10^(scale - 2) per percent.
        const texture::Fractions exact { std::int64_t(x[0]), std::int64_t(x[1]), std::int64_t(x[2]),
            std::int64_t(powers[scale - 2]) };
        const texture::Fractions f = m_conversion ? (*m_conversion)(exact) : exact;
        switch (m_kind) {
        case Kind::Usda:
            return std::uint8_t(1 + unsigned(texture::classifyUsda(f)));
        case Kind::Sibcs:
            return std::uint8_t(1 + unsigned(texture::classifySibcs(f)));
        case Kind::Triangle:
            return std::uint8_t(1 + m_triangle->classOf(f));
        case Kind::Group:
        case Kind::Korven:
            break;
        }
        return std::uint8_t(1 + unsigned(texture::classifyTexturalGroup(f)));
    }

private:
    enum class Kind : std::uint8_t { Korven, Sibcs, Usda, Triangle, Group };
    static constexpr std::uint64_t powers[]
        = { 1, 10, 100, 1000, 10000, 100000, 1000000, 10000000 };

    // v (0 to 1000) as digits / 10^4, when its shortest decimal has at most four decimals.
    static bool fewDecimals(double v, bool single, std::uint64_t& digits)
    {
        // The nearest whole number (v * 10^4 stays far below 2^63); a conversion rather
        // than nearbyint, which without SSE4.1 is a call into libm.
        // Signed: x86-64 converts between doubles and int64 in one instruction each, and
        // between doubles and uint64 in several.
        const std::int64_t m = std::int64_t(v * 10000.0 + 0.5);
        const double back = double(m) / 10000.0;
        digits = std::uint64_t(m);
        return single ? float(back) == float(v) : back == v;
    }

    bool m_bySilt;
    bool m_tolerance;
    bool m_wholeOnly;
    int m_unitPlaces;
    double m_whole;
    const texture::TriangleSystem* m_triangle;
    const Conversion* m_conversion;
    Kind m_kind;
};

} // namespace

struct SampleCoder::Impl {
    SampleOptions options;
    Target target;
    bool dialog; // the program's rules over whole numbers as the dialog takes them
    Reading reading;
    // Values measured at other particle-size limits than the system's, as they would be at
    // its own (the classes only; the groups take the values as they are).
    std::optional<Conversion> conversion;
    FastPath fast;
    std::vector<MapCategory> categories;
};

SampleCoder::SampleCoder(const SampleOptions& options, Target target)
{
    if (!validTolerance(options.tolerance))
        throw std::invalid_argument("tolerance takes percentage points from 0 to below 100 "
                                    "(at most 9 decimals)");
    const bool groups = target == Target::Groups;
    std::optional<Conversion> conversion;
    if (!groups && options.system != ClassSystem::Korven) {
        const texture::ParticleLimits to
            = options.triangle ? options.triangle->limits() : texture::ParticleLimits {};
        if (!(options.inputLimits == to)) {
            if (!texture::convertible(options.inputLimits, to))
                throw std::invalid_argument("input_limits "
                    + texture::particleLimitsText(options.inputLimits)
                    + " cannot be converted to the system's " + texture::particleLimitsText(to)
                    + ": its clay/silt limit must not be above the system's, nor its sand/gravel "
                      "limit below it");
            conversion = Conversion { options.inputLimits, to };
        }
    } else if (!groups && !(options.inputLimits == texture::ParticleLimits {}))
        throw std::invalid_argument("input_limits is for the standard systems; the program's own "
                                    "classes take 2,50,2000");
    auto impl = std::make_unique<Impl>(
        Impl { options, target, target == Target::Classes && dialogValues(options), {}, conversion,
            FastPath(options, groups, nullptr), {} });
    if (impl->conversion)
        impl->fast = FastPath(options, groups, &*impl->conversion);
    // korven-classify reads decimals for the standard systems and the groups always, for
    // its own rules with --round (which a tolerance implies).
    ValueReading& how = impl->reading.how;
    how.decimals = target == Target::Groups || options.system != ClassSystem::Korven
        || options.round || options.tolerance.scaled != 0;
    how.unit = options.unit;
    how.tolerance = options.tolerance;
    how.siltByDifference = options.siltByDifference;
    impl->reading.whole = double(unitWhole(options.unit));
    impl->reading.unit = unitText(options.unit);
    // The names and colours are korven-map's.
    const CellReading cells { options.unit, options.tolerance, options.siltByDifference };
    impl->categories = (target == Target::Groups ? makeGroupClassifier(cells)
            : options.system == ClassSystem::Triangle
            ? makeTriangleClassifier(*options.triangle, cells)
            : makeClassClassifier(options.system, cells))
                           ->categories();
    m_impl = std::move(impl);
}

SampleCoder::~SampleCoder() = default;

const std::vector<MapCategory>& SampleCoder::categories() const { return m_impl->categories; }

namespace {

std::uint8_t standardCode(
    const SampleOptions& o, bool groups, const Conversion* conversion, const ExactSample& sample)
{
    ExactShares shares = exactShares(sample.values);
    if (conversion && !groups) {
        shares.narrow = shares.isWide ? (*conversion)(shares.wide) : (*conversion)(shares.narrow);
        shares.isWide = false;
    }
    if (!groups && o.system == ClassSystem::Triangle)
        return std::uint8_t(1
            + (shares.isWide ? o.triangle->classOf(shares.wide)
                             : o.triangle->classOf(shares.narrow)));
    const ClassSystem system = o.system;
    if (groups)
        return std::uint8_t(1
            + unsigned(shares.isWide ? texture::classifyTexturalGroup(shares.wide)
                                     : texture::classifyTexturalGroup(shares.narrow)));
    if (system == ClassSystem::Usda)
        return std::uint8_t(1
            + unsigned(shares.isWide ? texture::classifyUsda(shares.wide)
                                     : texture::classifyUsda(shares.narrow)));
    return std::uint8_t(1
        + unsigned(shares.isWide ? texture::classifySibcs(shares.wide)
                                 : texture::classifySibcs(shares.narrow)));
}

} // namespace

void SampleCoder::classify(const double* sand, const double* silt, const double* clay,
    std::uint8_t* out, std::size_t n, unsigned threads, std::size_t indexBase, bool singles) const
{
    const Impl& m = *m_impl;
    const bool bySilt = m.options.siltByDifference;
    const bool groups = m.target == Target::Groups;
    const bool korven = !groups && m.options.system == ClassSystem::Korven;
    FirstRefusal refusal;
    spread(n, threads, [&](std::size_t begin, std::size_t end) {
        ExactSample sample;
        std::string message;
        for (std::size_t i = begin; i < end; ++i) {
            const double v[3] = { sand[i], bySilt ? 0.0 : silt[i], clay[i] };
            if (std::isnan(v[0]) || std::isnan(v[1]) || std::isnan(v[2])) {
                out[i] = NoDataCode;
                continue;
            }
            if (m.dialog) {
                // StrToInt's values: 32-bit integers, any sign.
                for (int k = 0; k < 3; ++k) {
                    if (!(whole(v[k]) && v[k] >= -2147483648.0 && v[k] <= 2147483647.0)) {
                        refusal.offer(i,
                            refusedAt(k, shortest(v[k]), i + indexBase,
                                "is not a valid integer value (round reads decimals)"));
                        return;
                    }
                }
                const TSoilSample s { std::int32_t(v[0]), std::int32_t(v[1]), std::int32_t(v[2]) };
                out[i] = s.sum() == 100 ? std::uint8_t(textureLabelIndex(s)) : SumOutsideCode;
                continue;
            }
            // Values of a few decimals (whole g/kg, percentages with one decimal: nearly
            // every sample) are classified from their digits, without text.
            if (const std::uint8_t code = m.fast.code(v, singles); code != FastPath::Unknown) {
                out[i] = code;
                continue;
            }
            switch (readSample(m.reading, v, singles, i + indexBase, sample, message)) {
            case Outcome::Refused:
                refusal.offer(i, message);
                return;
            case Outcome::Sum:
                out[i] = SumOutsideCode;
                continue;
            case Outcome::Sample:
                break;
            }
            if (korven) {
                const auto& p = sample.whole.percent;
                out[i] = std::uint8_t(textureLabelIndex(TSoilSample { p[0], p[1], p[2] }));
            } else
                out[i] = standardCode(
                    m.options, groups, m.conversion ? &*m.conversion : nullptr, sample);
        }
    });
    refusal.rethrow();
}

void sampleWholePercentages(const double* sand, const double* silt, const double* clay,
    std::int32_t* out, std::size_t n, const SampleOptions& options, unsigned threads,
    std::size_t indexBase, bool singles)
{
    if (!validTolerance(options.tolerance))
        throw std::invalid_argument("tolerance takes percentage points from 0 to below 100 "
                                    "(at most 9 decimals)");
    Reading reading;
    reading.how.decimals = true;
    reading.how.unit = options.unit;
    reading.how.tolerance = options.tolerance;
    reading.how.siltByDifference = options.siltByDifference;
    reading.whole = double(unitWhole(options.unit));
    reading.unit = unitText(options.unit);
    const bool bySilt = options.siltByDifference;
    FirstRefusal refusal;
    spread(n, threads, [&](std::size_t begin, std::size_t end) {
        ExactSample sample;
        std::string message;
        for (std::size_t i = begin; i < end; ++i) {
            const double v[3] = { sand[i], bySilt ? 0.0 : silt[i], clay[i] };
            std::int32_t* p = out + 3 * i;
            p[0] = p[1] = p[2] = -1;
            if (std::isnan(v[0]) || std::isnan(v[1]) || std::isnan(v[2]))
                continue;
            switch (readSample(reading, v, singles, i + indexBase, sample, message)) {
            case Outcome::Refused:
                refusal.offer(i, message);
                return;
            case Outcome::Sum:
                continue;
            case Outcome::Sample:
                break;
            }
            p[0] = sample.whole.percent[0];
            p[1] = sample.whole.percent[1];
            p[2] = sample.whole.percent[2];
        }
    });
    refusal.rethrow();
}
