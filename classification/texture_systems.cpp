#include "classification/texture_systems.h"

#include <array>

using namespace texture;

namespace {

// Weighted sums of two int64 fractions, never overflowing; of two wide ones within
// kMaxWidePerPercent, the same.
using Wide = __int128;

// The classifiers below are written once for both widths of a sample.
template <class F> using Int = decltype(F::sand);

// A limit of `percent` % in the sample's units.
template <class F> constexpr Int<F> pct(const F& f, Int<F> percent)
{
    return percent * f.perPercent;
}

// silt + 1.5 clay, doubled to stay whole: 2 silt + 3 clay, against 2 * 15 %.
template <class F> constexpr Wide siltPlusOneAndAHalfClay2(const F& f)
{
    return Wide(f.silt) * 2 + Wide(f.clay) * 3;
}
template <class F> constexpr Wide fifteenPercent2(const F& f) { return Wide(pct(f, 15)) * 2; }
// silt + 2 clay, against 30 %.
template <class F> constexpr Wide siltPlusTwiceClay(const F& f)
{
    return Wide(f.silt) + Wide(f.clay) * 2;
}
template <class F> constexpr Wide thirtyPercent(const F& f) { return Wide(pct(f, 30)); }

constexpr std::array<std::string_view, kUsdaClassCount> usdaNames {
    "clay",
    "silty clay",
    "sandy clay",
    "clay loam",
    "silty clay loam",
    "sandy clay loam",
    "loam",
    "silt loam",
    "sandy loam",
    "silt",
    "loamy sand",
    "sand",
};

constexpr std::array<std::string_view, kSibcsClassCount> sibcsNames {
    "muito argilosa",
    "argila",
    "argila arenosa",
    "argila siltosa",
    "franco-argilosa",
    "franco-argilossiltosa",
    "franco-argiloarenosa",
    "franca",
    "franco-siltosa",
    "silte",
    "franco-arenosa",
    "areia franca",
    "areia",
};

// Same order as UsdaClass.
constexpr std::array<SibcsClass, kUsdaClassCount> sibcsByUsda {
    SibcsClass::Argila,
    SibcsClass::ArgilaSiltosa,
    SibcsClass::ArgilaArenosa,
    SibcsClass::FrancoArgilosa,
    SibcsClass::FrancoArgilossiltosa,
    SibcsClass::FrancoArgiloarenosa,
    SibcsClass::Franca,
    SibcsClass::FrancoSiltosa,
    SibcsClass::FrancoArenosa,
    SibcsClass::Silte,
    SibcsClass::AreiaFranca,
    SibcsClass::Areia,
};

constexpr std::uint32_t bit(UsdaClass c) { return std::uint32_t(1) << unsigned(c); }
constexpr std::uint32_t bit(SibcsClass c) { return std::uint32_t(1) << unsigned(c); }

template <class F> bool sumsToHundredOf(const F& f)
{
    return Wide(f.sand) + f.silt + f.clay == Wide(pct(f, 100));
}

// Every test below keeps the border rule of the inequalities: a point on a border goes to
// the class on the side away from the sand corner. Which comparisons are left out is
// explained case by case: with the sum at 100 % they follow from the ones already made.
template <class F> UsdaClass usdaOf(const F& f)
{
    const Int<F> sand = f.sand, silt = f.silt, clay = f.clay;
    if (clay >= pct(f, 40)) {
        if (silt >= pct(f, 40))
            return UsdaClass::SiltyClay;
        return sand > pct(f, 45) ? UsdaClass::SandyClay : UsdaClass::Clay;
    }
    if (clay >= pct(f, 27)) {
        if (sand <= pct(f, 20))
            return UsdaClass::SiltyClayLoam;
        if (sand <= pct(f, 45))
            return UsdaClass::ClayLoam;
        // Sand above 45 % with clay at least 27 % leaves silt below 28 %.
        return clay >= pct(f, 35) ? UsdaClass::SandyClay : UsdaClass::SandyClayLoam;
    }
    if (silt >= pct(f, 50)) {
        if (silt >= pct(f, 80) && clay < pct(f, 12))
            return UsdaClass::Silt;
        return UsdaClass::SiltLoam;
    }
    if (clay >= pct(f, 20)) {
        // Clay 20..27 %: silt below 28 % leaves sand above 45 %; silt at least 28 % leaves
        // sand at most 52 %.
        return silt < pct(f, 28) ? UsdaClass::SandyClayLoam : UsdaClass::Loam;
    }
    // Clay below 20 % and sand at most 52 % leave silt above 28 %.
    if (clay >= pct(f, 7) && sand <= pct(f, 52))
        return UsdaClass::Loam;
    if (siltPlusTwiceClay(f) >= thirtyPercent(f))
        return UsdaClass::SandyLoam;
    if (siltPlusOneAndAHalfClay2(f) >= fifteenPercent2(f))
        return UsdaClass::LoamySand;
    return UsdaClass::Sand;
}

template <class F> SibcsClass sibcsOf(const F& f)
{
    // More than 600 g/kg of clay; at exactly 60 % the sample stays "argila".
    if (f.clay > pct(f, 60))
        return SibcsClass::MuitoArgilosa;
    return sibcsByUsda[std::size_t(usdaOf(f))];
}

template <class F> std::uint32_t usdaMatchesOf(const F& f)
{
    const Int<F> s = f.sand, z = f.silt, c = f.clay;
    const auto at = [&f](Int<F> percent) { return pct(f, percent); };
    const bool weighted15 = siltPlusOneAndAHalfClay2(f) >= fifteenPercent2(f);
    const bool weighted30 = siltPlusTwiceClay(f) >= thirtyPercent(f);

    std::uint32_t m = 0;
    if (c >= at(40) && s <= at(45) && z < at(40))
        m |= bit(UsdaClass::Clay);
    if (c >= at(40) && z >= at(40))
        m |= bit(UsdaClass::SiltyClay);
    if (c >= at(35) && s > at(45))
        m |= bit(UsdaClass::SandyClay);
    if (c >= at(27) && c < at(40) && s > at(20) && s <= at(45))
        m |= bit(UsdaClass::ClayLoam);
    if (c >= at(27) && c < at(40) && s <= at(20))
        m |= bit(UsdaClass::SiltyClayLoam);
    if (c >= at(20) && c < at(35) && z < at(28) && s > at(45))
        m |= bit(UsdaClass::SandyClayLoam);
    if (c >= at(7) && c < at(27) && z >= at(28) && z < at(50) && s <= at(52))
        m |= bit(UsdaClass::Loam);
    if ((z >= at(50) && c >= at(12) && c < at(27)) || (z >= at(50) && z < at(80) && c < at(12)))
        m |= bit(UsdaClass::SiltLoam);
    if (z >= at(80) && c < at(12))
        m |= bit(UsdaClass::Silt);
    // The second branch, as published, names only clay, silt and sand; the limit against
    // loamy sand that the first branch states holds for it too.
    if ((c >= at(7) && c < at(20) && s > at(52) && weighted30)
        || (c < at(7) && z < at(50) && s > at(43) && weighted30))
        m |= bit(UsdaClass::SandyLoam);
    if (s >= at(70) && s <= at(91) && weighted15 && !weighted30)
        m |= bit(UsdaClass::LoamySand);
    if (s >= at(85) && !weighted15)
        m |= bit(UsdaClass::Sand);
    return m;
}

template <class F> std::uint32_t sibcsMatchesOf(const F& f)
{
    const std::uint32_t usda = usdaMatchesOf(f);
    const bool muitoArgilosa = f.clay > pct(f, 60);
    std::uint32_t m = muitoArgilosa ? bit(SibcsClass::MuitoArgilosa) : 0;
    for (int i = 0; i < kUsdaClassCount; ++i) {
        const auto c = UsdaClass(i);
        if (!(usda & bit(c)))
            continue;
        // "argila" is the USDA clay up to 60 % clay; every other class lies below 60 %.
        if (c == UsdaClass::Clay && muitoArgilosa)
            continue;
        m |= bit(sibcsByUsda[std::size_t(c)]);
    }
    return m;
}

} // namespace

namespace texture {

bool sumsToHundred(const Fractions& f) { return sumsToHundredOf(f); }
bool sumsToHundred(const WideFractions& f) { return sumsToHundredOf(f); }

std::string_view usdaName(UsdaClass c) { return usdaNames[std::size_t(c)]; }

std::string_view sibcsName(SibcsClass c) { return sibcsNames[std::size_t(c)]; }

SibcsClass sibcsOfUsda(UsdaClass c) { return sibcsByUsda[std::size_t(c)]; }

UsdaClass classifyUsda(const Fractions& f) { return usdaOf(f); }
UsdaClass classifyUsda(const WideFractions& f) { return usdaOf(f); }
SibcsClass classifySibcs(const Fractions& f) { return sibcsOf(f); }
SibcsClass classifySibcs(const WideFractions& f) { return sibcsOf(f); }
std::uint32_t usdaMatches(const Fractions& f) { return usdaMatchesOf(f); }
std::uint32_t usdaMatches(const WideFractions& f) { return usdaMatchesOf(f); }
std::uint32_t sibcsMatches(const Fractions& f) { return sibcsMatchesOf(f); }
std::uint32_t sibcsMatches(const WideFractions& f) { return sibcsMatchesOf(f); }

std::string_view standardClassName(TextureSystem system, const Fractions& f)
{
    return system == TextureSystem::Usda ? usdaName(classifyUsda(f)) : sibcsName(classifySibcs(f));
}
std::string_view standardClassName(TextureSystem system, const WideFractions& f)
{
    return system == TextureSystem::Usda ? usdaName(classifyUsda(f)) : sibcsName(classifySibcs(f));
}

} // namespace texture
