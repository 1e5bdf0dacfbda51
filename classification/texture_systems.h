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

// The same for values too long for 64 bits (a float as a database writes it, with all its
// digits): 128-bit integers, perPercent up to kMaxWidePerPercent, each value within
// 0..100 * perPercent. The classes are the same functions of the same inequalities.
struct WideFractions {
    // Not an aggregate, so that a braced list of numbers passed to the classifiers is
    // always a Fractions.
    WideFractions() = default;
    __int128 sand = 0;
    __int128 silt = 0;
    __int128 clay = 0;
    __int128 perPercent = 1;
};

// 5 * 10^35: 300 * perPercent, the largest weighted sum compared, stays below 2^127.
inline constexpr __int128 kMaxWidePerPercent = __int128(5'000'000'000'000'000'000) // 5 * 10^18
    * __int128(100'000'000'000'000'000); // * 10^17

// True when the three fractions add up to exactly 100 %.
bool sumsToHundred(const Fractions& f);
bool sumsToHundred(const WideFractions& f);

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
UsdaClass classifyUsda(const WideFractions& f);
SibcsClass classifySibcs(const WideFractions& f);

// Each class's published inequalities, one by one, as they are written (bit 1 << class for
// every class whose inequalities all hold). For a sum of 100 % exactly one bit is set; this
// is the reference that the fast chains above are checked against.
std::uint32_t usdaMatches(const Fractions& f);
std::uint32_t sibcsMatches(const Fractions& f);
std::uint32_t usdaMatches(const WideFractions& f);
std::uint32_t sibcsMatches(const WideFractions& f);

// The Brazilian class of a USDA class outside "muito argilosa" (the same region, named in
// Portuguese).
SibcsClass sibcsOfUsda(UsdaClass c);

// The class name of `f` in `system`.
std::string_view standardClassName(TextureSystem system, const Fractions& f);
std::string_view standardClassName(TextureSystem system, const WideFractions& f);

} // namespace texture
