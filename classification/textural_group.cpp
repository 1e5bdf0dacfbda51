#include "classification/textural_group.h"

#include <array>

using namespace texture;

namespace {

constexpr std::array<std::string_view, kTexturalGroupCount> groupNames {
    "arenosa",
    "média",
    "argilosa",
    "muito argilosa",
    "siltosa",
};

template <class F> using Int = decltype(F::sand);

template <class F> constexpr Int<F> pct(const F& f, Int<F> percent)
{
    return percent * f.perPercent;
}

constexpr std::uint32_t bit(TexturalGroup g) { return std::uint32_t(1) << unsigned(g); }

// "areia" or "areia franca" together: silt + 2 clay below 30 % (the sand one is inside).
template <class F> bool sandOrLoamySand(const F& f)
{
    return __int128(f.silt) + __int128(f.clay) * 2 < __int128(pct(f, 30));
}

template <class F> TexturalGroup groupOf(const F& f)
{
    if (f.clay > pct(f, 60))
        return TexturalGroup::MuitoArgilosa;
    if (f.clay >= pct(f, 35))
        return TexturalGroup::Argilosa;
    // Sand at exactly 15 % is left open by the published limits ("more than" for "média",
    // "less than" for "siltosa"); it goes to "siltosa", away from the sand corner, as every
    // class border does.
    if (f.sand <= pct(f, 15))
        return TexturalGroup::Siltosa;
    return sandOrLoamySand(f) ? TexturalGroup::Arenosa : TexturalGroup::Media;
}

template <class F> std::uint32_t groupMatchesOf(const F& f)
{
    const Int<F> sand = f.sand, clay = f.clay;
    const bool arenosa = [&f] {
        const std::uint32_t classes = usdaMatches(f);
        return (classes
                   & ((1u << unsigned(UsdaClass::Sand)) | (1u << unsigned(UsdaClass::LoamySand))))
            != 0;
    }();
    std::uint32_t m = 0;
    if (arenosa)
        m |= bit(TexturalGroup::Arenosa);
    if (clay < pct(f, 35) && sand > pct(f, 15) && !arenosa)
        m |= bit(TexturalGroup::Media);
    if (clay >= pct(f, 35) && clay <= pct(f, 60))
        m |= bit(TexturalGroup::Argilosa);
    if (clay > pct(f, 60))
        m |= bit(TexturalGroup::MuitoArgilosa);
    // Published as "less than 150 g/kg of sand"; 15 % itself is taken in (see above).
    if (clay < pct(f, 35) && sand <= pct(f, 15))
        m |= bit(TexturalGroup::Siltosa);
    return m;
}

} // namespace

namespace texture {

std::string_view texturalGroupName(TexturalGroup g) { return groupNames[std::size_t(g)]; }

TexturalGroup classifyTexturalGroup(const Fractions& f) { return groupOf(f); }
TexturalGroup classifyTexturalGroup(const WideFractions& f) { return groupOf(f); }
std::uint32_t texturalGroupMatches(const Fractions& f) { return groupMatchesOf(f); }
std::uint32_t texturalGroupMatches(const WideFractions& f) { return groupMatchesOf(f); }

} // namespace texture
