#pragma once

// Plain C++. Standard texture classes beside the program's own rule chain: the twelve classes of
// the USDA triangle and the thirteen of the Brazilian one (the USDA triangle with clay above 60 %
// split off). Both follow the inequalities of the published class definitions, over exact scaled
// integers; docs/texture-systems.md gives them, their sources and the rule for points on a border.

#include <cstdint>
#include <string_view>

namespace texture {

// A sample in units of 1/perPercent of a percent: with perPercent = 1000, "12.345" is 12345.
// Any positive perPercent up to kMaxPerPercent works, so a caller can take the number of
// decimals each row has. The classes are defined for sand + silt + clay == 100 * perPercent.
struct Fractions {
    std::int64_t sand = 0;
    std::int64_t silt = 0;
    std::int64_t clay = 0;
    std::int64_t perPercent = 1;
};

// Keeps 100 * perPercent and every threshold product far from the 64-bit limit.
inline constexpr std::int64_t kMaxPerPercent = 10'000'000'000'000'000;

// True when the three fractions add up to exactly 100 %.
bool sumsToHundred(const Fractions& f);

enum class TextureSystem : std::uint8_t { Usda, Sibcs };

enum class UsdaClass : std::uint8_t {
    Clay,
    SiltyClay,
    SandyClay,
    ClayLoam,
    SiltyClayLoam,
    SandyClayLoam,
    Loam,
    SiltLoam,
    SandyLoam,
    Silt,
    LoamySand,
    Sand,
};
inline constexpr int kUsdaClassCount = 12;

enum class SibcsClass : std::uint8_t {
    MuitoArgilosa,
    Argila,
    ArgilaArenosa,
    ArgilaSiltosa,
    FrancoArgilosa,
    FrancoArgilossiltosa,
    FrancoArgiloarenosa,
    Franca,
    FrancoSiltosa,
    Silte,
    FrancoArenosa,
    AreiaFranca,
    Areia,
};
inline constexpr int kSibcsClassCount = 13;

// "clay", "silty clay", ... "sand".
std::string_view usdaName(UsdaClass c);
// "muito argilosa", "argila", ... "areia" (UTF-8).
std::string_view sibcsName(SibcsClass c);

// The class of a sample that sums to 100 %: a short chain of integer comparisons that gives
// the one class whose published inequalities hold. For any other sum it still ends in one
// class, by the same comparisons, but that class's inequalities need not all hold.
UsdaClass classifyUsda(const Fractions& f);
SibcsClass classifySibcs(const Fractions& f);

// Each class's published inequalities, one by one, as they are written (bit 1 << class for
// every class whose inequalities all hold). For a sum of 100 % exactly one bit is set; this
// is the reference that the fast chains above are checked against.
std::uint32_t usdaMatches(const Fractions& f);
std::uint32_t sibcsMatches(const Fractions& f);

// The Brazilian class of a USDA class outside "muito argilosa" (the same region, named in
// Portuguese).
SibcsClass sibcsOfUsda(UsdaClass c);

// The class name of `f` in `system`.
std::string_view standardClassName(TextureSystem system, const Fractions& f);

} // namespace texture
