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

constexpr std::int64_t pct(const Fractions& f, std::int64_t percent)
{
    return percent * f.perPercent;
}

constexpr std::uint32_t bit(TexturalGroup g) { return std::uint32_t(1) << unsigned(g); }

// "areia" or "areia franca" together: silt + 2 clay below 30 % (the sand one is inside).
bool sandOrLoamySand(const Fractions& f)
{
    return __int128(f.silt) + __int128(f.clay) * 2 < __int128(pct(f, 30));
}

} // namespace

namespace texture {

std::string_view texturalGroupName(TexturalGroup g) { return groupNames[std::size_t(g)]; }

TexturalGroup classifyTexturalGroup(const Fractions& f)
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

std::uint32_t texturalGroupMatches(const Fractions& f)
{
    const std::int64_t sand = f.sand, clay = f.clay;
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

} // namespace texture
