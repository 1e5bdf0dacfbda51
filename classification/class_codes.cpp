#include "classification/class_codes.h"

#include "classification/particle_limits.h"
#include "classification/soil_sample.h"
#include "classification/textural_group.h"
#include "classification/texture_rules.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

namespace {

using Rgb = std::array<std::uint8_t, 3>;

constexpr Rgb rgb(std::uint32_t hex)
{
    return { std::uint8_t(hex >> 16), std::uint8_t(hex >> 8), std::uint8_t(hex) };
}

// One colour per region of the triangle, in SibcsClass order; the USDA classes and the
// program's own classes take the colour of the same region.
constexpr std::array<Rgb, texture::kSibcsClassCount> regionColours {
    rgb(0x6b2c15), // muito argilosa
    rgb(0xb5432b), // argila
    rgb(0xe07b39), // argila arenosa
    rgb(0x9c4f86), // argila siltosa
    rgb(0xd9a05b), // franco-argilosa
    rgb(0xc98bb5), // franco-argilossiltosa
    rgb(0xf2c57c), // franco-argiloarenosa
    rgb(0x8fbf5a), // franca
    rgb(0x7fb3d5), // franco-siltosa
    rgb(0x3f6fa8), // silte
    rgb(0xd5dc72), // franco-arenosa
    rgb(0xf3ebc2), // areia franca
    rgb(0xf4d35e), // areia
};

constexpr Rgb noClassColour = rgb(0xbdbdbd);
constexpr Rgb sumColour = rgb(0x303030);
constexpr Rgb noDataColour = rgb(0xffffff);

// The program's class names (and the shortened forms its border labels use) with the
// region each one is.
struct KorvenName {
    std::string_view name;
    texture::SibcsClass region;
};
constexpr KorvenName korvenNames[] = {
    { "Muito Argiloso", texture::SibcsClass::MuitoArgilosa },
    { "Muito Argilosa", texture::SibcsClass::MuitoArgilosa },
    { "Argila", texture::SibcsClass::Argila },
    { "Argila Siltosa", texture::SibcsClass::ArgilaSiltosa },
    { "Argila Arenosa", texture::SibcsClass::ArgilaArenosa },
    { "Franco Argilo-Siltoso", texture::SibcsClass::FrancoArgilossiltosa },
    { "Fr. Argilo-Siltosa", texture::SibcsClass::FrancoArgilossiltosa },
    { "Franco Argilosa", texture::SibcsClass::FrancoArgilosa },
    { "Franco Argilo-Arenoso", texture::SibcsClass::FrancoArgiloarenosa },
    { "Fr. Argilo-Arenosa", texture::SibcsClass::FrancoArgiloarenosa },
    { "Silte", texture::SibcsClass::Silte },
    { "Franco Siltosa", texture::SibcsClass::FrancoSiltosa },
    { "Franca", texture::SibcsClass::Franca },
    { "Franco Arenosa", texture::SibcsClass::FrancoArenosa },
    { "Areia Franca", texture::SibcsClass::AreiaFranca },
    { "Areia", texture::SibcsClass::Areia },
};

Rgb regionColourOf(std::string_view name)
{
    for (const KorvenName& k : korvenNames) {
        if (k.name == name)
            return regionColours[std::size_t(k.region)];
    }
    throw std::logic_error("no region for the class name " + std::string(name));
}

// "0,5", "2", "0,25": the tolerance as Portuguese writes it.
std::string toleranceText(ExactDecimal t)
{
    std::int64_t scale = 1;
    for (int i = 0; i < t.decimals; ++i)
        scale *= 10;
    // A tolerance is below 100 with at most 9 decimals: 64 bits hold it.
    const std::int64_t scaled = std::int64_t(t.scaled);
    std::string text = std::to_string(scaled / scale);
    std::int64_t fraction = scaled % scale;
    if (fraction != 0) {
        text += ',';
        for (std::int64_t digit = scale / 10; fraction != 0; digit /= 10) {
            text += char('0' + fraction / digit);
            fraction %= digit;
        }
    }
    return text;
}

void addSharedCategories(std::vector<MapCategory>& out, const CellReading& reading)
{
    std::string sum = "soma diferente de 100";
    if (reading.tolerance.scaled != 0) {
        sum = "soma fora de 100 ± ";
        sum.append(toleranceText(reading.tolerance));
    }
    out.push_back({ SumOutsideCode, sum, sumColour });
    out.push_back({ NoDataCode, "sem dados", noDataColour });
}

bool integral(double v) { return v == std::trunc(v); }

// |sum - whole| / whole <= T / 100 over the exact integers.
bool withinTolerance(const texture::Fractions& f, ExactDecimal tolerance)
{
    const __int128 whole = __int128(100) * f.perPercent;
    __int128 diff = __int128(f.sand) + f.silt + f.clay - whole;
    if (diff < 0)
        diff = -diff;
    __int128 tenPow = 1;
    for (int i = 0; i < tolerance.decimals; ++i)
        tenPow *= 10;
    return diff * 100 * tenPow <= __int128(tolerance.scaled) * whole;
}

class KorvenClassifier final : public CellClassifier {
public:
    explicit KorvenClassifier(const CellReading& reading)
        : m_reading(reading)
        , m_whole(unitWhole(reading.unit))
        , m_memo(std::size_t((m_whole + 1) * (m_whole + 1)))
    {
        if (!validTolerance(reading.tolerance))
            throw std::invalid_argument("tolerance");
        const auto colours = korvenLabelColours();
        m_categories.push_back({ 0, "sem classe", noClassColour });
        for (std::size_t i = 0; i < TextureLabels.size(); ++i)
            m_categories.push_back(
                { std::uint8_t(i + 1), std::string(TextureLabels[i]), colours[i] });
        addSharedCategories(m_categories, reading);
    }

    std::uint8_t classify(double sand, double silt, double clay) const override
    {
        if (integral(sand) && integral(clay) && (m_reading.siltByDifference || integral(silt))) {
            const std::int64_t s = std::int64_t(sand), c = std::int64_t(clay);
            const std::int64_t l
                = m_reading.siltByDifference ? m_whole - s - c : std::int64_t(silt);
            // Whole values that sum to the whole, the usual cell of a g/kg map: the code
            // depends on sand and clay alone and is remembered.
            if (s + l + c == m_whole && s >= 0 && l >= 0 && c >= 0) {
                std::atomic<std::uint8_t>& entry = m_memo[std::size_t(s * (m_whole + 1) + c)];
                std::uint8_t known = entry.load(std::memory_order_relaxed);
                if (known == 0) {
                    known
                        = std::uint8_t(codeOf(apportionWholePercents(
                                           ScaledFractions { { s, l, c }, 0, m_reading.unit }, {}))
                            + 1);
                    entry.store(known, std::memory_order_relaxed);
                }
                return std::uint8_t(known - 1);
            }
            return codeOf(apportionWholePercents(
                ScaledFractions { { s, l, c }, 0, m_reading.unit }, m_reading.tolerance));
        }
        return codeOf(apportionWholePercents(
            { sand, silt, clay }, m_reading.unit, m_reading.tolerance, m_reading.siltByDifference));
    }

private:
    static std::uint8_t codeOf(const WholePercents& p)
    {
        if (p.how == Apportioning::Sum)
            return SumOutsideCode;
        return std::uint8_t(textureLabelIndex({ p.percent[0], p.percent[1], p.percent[2] }));
    }

    CellReading m_reading;
    std::int64_t m_whole;
    // 1 + code by sand * (whole + 1) + clay, 0 while not yet known; shared by the threads.
    mutable std::vector<std::atomic<std::uint8_t>> m_memo;
};

// The standard systems and the groups: each class from the exact values.
class ExactClassifier final : public CellClassifier {
public:
    enum class Kind { Sibcs, Usda, Group, Triangle };

    ExactClassifier(Kind kind, const CellReading& reading,
        const texture::TriangleSystem* triangle = nullptr,
        std::optional<texture::ParticleLimits> convertFrom = {})
        : m_kind(kind)
        , m_reading(reading)
        , m_triangle(triangle)
    {
        if (convertFrom)
            m_conversion.emplace(
                *convertFrom, triangle ? triangle->limits() : texture::ParticleLimits {});
        if (!validTolerance(reading.tolerance))
            throw std::invalid_argument("tolerance");
        switch (kind) {
        case Kind::Sibcs:
            for (int i = 0; i < texture::kSibcsClassCount; ++i)
                m_categories.push_back(
                    { std::uint8_t(i + 1), std::string(texture::sibcsName(texture::SibcsClass(i))),
                        regionColours[std::size_t(i)] });
            break;
        case Kind::Usda:
            for (int i = 0; i < texture::kUsdaClassCount; ++i) {
                const auto c = texture::UsdaClass(i);
                m_categories.push_back({ std::uint8_t(i + 1), std::string(texture::usdaName(c)),
                    regionColours[std::size_t(texture::sibcsOfUsda(c))] });
            }
            break;
        case Kind::Triangle:
            if (triangle->classes().size() > 253)
                throw std::invalid_argument("a class map holds at most 253 classes");
            for (std::size_t i = 0; i < triangle->classes().size(); ++i) {
                const std::uint32_t c = triangle->classes()[i].colour; // 0x00BBGGRR
                m_categories.push_back({ std::uint8_t(i + 1), triangle->classes()[i].name,
                    { std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16) } });
            }
            break;
        case Kind::Group: {
            constexpr Rgb groupColours[texture::kTexturalGroupCount] = {
                rgb(0xf4d35e), // arenosa
                rgb(0x8fbf5a), // média
                rgb(0xc0643c), // argilosa
                rgb(0x6b2c15), // muito argilosa
                rgb(0x5b8fc9), // siltosa
            };
            for (int i = 0; i < texture::kTexturalGroupCount; ++i)
                m_categories.push_back({ std::uint8_t(i + 1),
                    std::string(texture::texturalGroupName(texture::TexturalGroup(i))),
                    groupColours[i] });
            break;
        }
        }
        addSharedCategories(m_categories, reading);
    }

    std::uint8_t classify(double sand, double silt, double clay) const override
    {
        const std::optional<texture::Fractions> f = exactFractions(sand, silt, clay, m_reading);
        if (!f)
            return SumOutsideCode;
        // Whole values convert without dropping a binary place: their sum is tested on the
        // integers; other values on the doubles themselves, exactly.
        const bool whole
            = integral(sand) && integral(clay) && (m_reading.siltByDifference || integral(silt));
        if (whole ? !withinTolerance(*f, m_reading.tolerance)
                  : apportionWholePercents({ sand, silt, clay }, m_reading.unit,
                        m_reading.tolerance, m_reading.siltByDifference)
                        .how
                    == Apportioning::Sum)
            return SumOutsideCode;
        if (f->sand + f->silt + f->clay == 100 * f->perPercent)
            return codeOf(*f);
        // A sum within the tolerance is scaled to 100 first, as korven-classify scales it.
        const ExactShares shares
            = exactShares(ScaledFractions { { f->sand, f->silt, f->clay }, 0, m_reading.unit });
        return shares.isWide ? codeOf(shares.wide) : codeOf(shares.narrow);
    }

private:
    // The code of values that sum to 100 %.
    template <class F> std::uint8_t codeOf(const F& f) const
    {
        if (m_kind == Kind::Group)
            return std::uint8_t(1 + unsigned(texture::classifyTexturalGroup(f)));
        // Values measured at other particle-size limits, as they would be at the system's.
        if (m_conversion)
            return classOf((*m_conversion)(f));
        return classOf(f);
    }
    template <class F> std::uint8_t classOf(const F& f) const
    {
        switch (m_kind) {
        case Kind::Sibcs:
            return std::uint8_t(1 + unsigned(texture::classifySibcs(f)));
        case Kind::Usda:
            return std::uint8_t(1 + unsigned(texture::classifyUsda(f)));
        case Kind::Triangle:
            return std::uint8_t(1 + m_triangle->classOf(f));
        case Kind::Group:
            break;
        }
        return std::uint8_t(1 + unsigned(texture::classifyTexturalGroup(f)));
    }

    Kind m_kind;
    CellReading m_reading;
    const texture::TriangleSystem* m_triangle;
    std::optional<texture::LimitConversion> m_conversion;
};

} // namespace

std::optional<texture::Fractions> exactFractions(
    double sand, double silt, double clay, const CellReading& reading)
{
    // percent = value * unitPercent / unitDivisor
    const std::int64_t factor = reading.unit == FractionUnit::Percent ? 1
        : reading.unit == FractionUnit::GramsPerKilogram              ? 10
                                                                      : 1;
    const std::int64_t hundredths = reading.unit == FractionUnit::Fraction ? 100 : 1;
    // Whole numbers, as most rasters and sheets hold them, are their own integers at one
    // unit per percent step (the general reading below gives the same for them).
    if (integral(sand) && integral(clay) && (reading.siltByDifference || integral(silt))) {
        texture::Fractions f;
        f.perPercent = factor;
        f.sand = std::int64_t(sand) * hundredths;
        f.clay = std::int64_t(clay) * hundredths;
        f.silt = reading.siltByDifference ? 100 * factor - f.sand - f.clay
                                          : std::int64_t(silt) * hundredths;
        if (f.silt < 0)
            return std::nullopt;
        return f;
    }
    std::array<double, 3> v { sand, silt, clay };
    std::array<std::uint64_t, 3> mantissa {};
    std::array<int, 3> exponent {};
    int lowest = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (reading.siltByDifference && i == 1)
            continue;
        if (v[i] == 0)
            continue;
        int e = 0;
        std::uint64_t m = std::uint64_t(std::ldexp(std::frexp(v[i], &e), 53));
        e -= 53;
        const int zeros = std::countr_zero(m);
        mantissa[i] = m >> zeros;
        exponent[i] = e + zeros;
        lowest = std::min(lowest, exponent[i]);
    }
    // perPercent = factor * 2^k within the classifiers' limit.
    int k = -lowest;
    const int kMax = factor == 10 ? 49 : 53;
    k = std::min(k, kMax);
    texture::Fractions f;
    f.perPercent = factor << k;
    std::array<std::int64_t, 3> x {};
    for (std::size_t i = 0; i < 3; ++i) {
        if (mantissa[i] == 0)
            continue;
        const int shift = exponent[i] + k;
        // Values lie within the whole, so a positive shift keeps them below 2^63.
        x[i] = shift >= 0 ? std::int64_t(mantissa[i] << shift)
            : shift > -64 ? std::int64_t(mantissa[i] >> -shift)
                          : 0;
        x[i] *= hundredths;
    }
    if (reading.siltByDifference) {
        x[1] = 100 * f.perPercent - x[0] - x[2];
        if (x[1] < 0)
            return std::nullopt;
    }
    f.sand = x[0];
    f.silt = x[1];
    f.clay = x[2];
    return f;
}

std::int64_t sumOffThousandths(double sand, double silt, double clay, const CellReading& reading)
{
    constexpr std::int64_t none = 100000; // 100 points: beyond every tolerance
    const double whole = double(unitWhole(reading.unit));
    const double sum = reading.siltByDifference ? std::max(whole, sand + clay) : sand + silt + clay;
    if (integral(sand) && integral(clay) && (reading.siltByDifference || integral(silt))) {
        // Whole numbers add up exactly, and every unit's whole divides 10^5.
        const std::int64_t off = std::int64_t(std::abs(sum - whole));
        return std::min(none, off * none / std::int64_t(whole));
    }
    // The doubles' sum is within a few units in the last place of the exact one: a step
    // not a hair away is the right one.
    const double estimate = std::abs(sum - whole) * 100 / whole * 1000;
    if (std::abs(estimate - std::nearbyint(estimate)) > 1e-6)
        return std::int64_t(std::min(std::ceil(estimate), double(none)));
    // Else the exact sum on the common binary scale 2^-k of the values, when it fits 128 bits
    // with room for the factor 10^5 (values of the whole's size need k below 100).
    const std::array<double, 3> v { sand, reading.siltByDifference ? 0.0 : silt, clay };
    std::array<std::uint64_t, 3> mantissa {};
    std::array<int, 3> exponent {};
    int k = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (v[i] == 0)
            continue;
        int e = 0;
        mantissa[i] = std::uint64_t(std::ldexp(std::frexp(v[i], &e), 53));
        exponent[i] = e - 53;
        k = std::max(k, -exponent[i]);
    }
    if (k <= 90) {
        using u128 = unsigned __int128;
        u128 exactSum = 0;
        for (std::size_t i = 0; i < 3; ++i)
            exactSum += u128(mantissa[i]) << (exponent[i] + k);
        const u128 scaledWhole = u128(std::uint64_t(unitWhole(reading.unit))) << k;
        // By difference silt makes up the whole, unless sand and clay exceed it alone.
        if (reading.siltByDifference && exactSum < scaledWhole)
            exactSum = scaledWhole;
        const u128 off = exactSum < scaledWhole ? scaledWhole - exactSum : exactSum - scaledWhole;
        const u128 steps = (off * u128(none) + scaledWhole - 1) / scaledWhole;
        return steps >= u128(none) ? none : std::int64_t(steps);
    }
    // Values far finer than a raster holds: the classifiers' own test settles the step.
    std::int64_t step = std::int64_t(std::min(std::ceil(estimate), double(none)));
    if (step >= none)
        return step;
    const auto accepts = [&](std::int64_t t) {
        return apportionWholePercents({ sand, silt, clay }, reading.unit, ExactDecimal { t, 3 },
                   reading.siltByDifference)
                   .how
            != Apportioning::Sum;
    };
    if (accepts(step)) {
        while (step > 0 && accepts(step - 1))
            --step;
        return step;
    }
    for (std::int64_t t = step + 1; t <= step + 2 && t < none; ++t) {
        if (accepts(t))
            return t;
    }
    return step; // refused at any tolerance (a silt by difference below 0): as far as it looks
}

std::array<std::array<std::uint8_t, 3>, 33> korvenLabelColours()
{
    std::array<Rgb, 33> out {};
    for (std::size_t i = 0; i < TextureLabels.size(); ++i) {
        const std::string_view label = TextureLabels[i];
        const std::size_t slash = label.find('/');
        if (slash == std::string_view::npos) {
            out[i] = regionColourOf(label);
            continue;
        }
        const Rgb a = regionColourOf(label.substr(0, slash));
        const Rgb b = regionColourOf(label.substr(slash + 1));
        for (std::size_t c = 0; c < 3; ++c)
            out[i][c] = std::uint8_t((unsigned(a[c]) + b[c] + 1) / 2);
    }
    return out;
}

std::unique_ptr<CellClassifier> makeClassClassifier(ClassSystem system, const CellReading& reading,
    std::optional<texture::ParticleLimits> convertFrom)
{
    switch (system) {
    case ClassSystem::Korven:
        return std::make_unique<KorvenClassifier>(reading);
    case ClassSystem::Sibcs:
        return std::make_unique<ExactClassifier>(
            ExactClassifier::Kind::Sibcs, reading, nullptr, convertFrom);
    case ClassSystem::Usda:
        break;
    case ClassSystem::Triangle:
        throw std::invalid_argument("a triangle's classes come from makeTriangleClassifier");
    }
    return std::make_unique<ExactClassifier>(
        ExactClassifier::Kind::Usda, reading, nullptr, convertFrom);
}

std::unique_ptr<CellClassifier> makeTriangleClassifier(const texture::TriangleSystem& triangle,
    const CellReading& reading, std::optional<texture::ParticleLimits> convertFrom)
{
    return std::make_unique<ExactClassifier>(
        ExactClassifier::Kind::Triangle, reading, &triangle, convertFrom);
}

std::unique_ptr<CellClassifier> makeGroupClassifier(const CellReading& reading)
{
    return std::make_unique<ExactClassifier>(ExactClassifier::Kind::Group, reading);
}
