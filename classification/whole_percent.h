#pragma once

// Plain C++. Sand, silt and clay given as exact values (decimals, g/kg, fractions, or binary
// floating point taken for the number it stores) turned into whole percentages that sum to
// exactly 100, the form the program's rule chain classifies.
//
// The largest-remainder method: each value's share of the sample's sum is taken times 100,
// every share keeps its whole part, and the points still missing to 100 go to the largest
// remainders; equal remainders favour sand, then silt, then clay. Rounding each value on its
// own would turn 86.7 / 11.7 / 1.6 into 87 + 12 + 2 = 101.
//
// A tolerance T (percentage points) also accepts a sum within 100 ± T: the values are scaled
// to 100 first, exactly (each share is value / sum, never a rounded intermediate), then
// apportioned. All arithmetic is on integers, so a border never moves by a binary rounding.

#include "classification/texture_systems.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

enum class FractionUnit : std::uint8_t { Percent, GramsPerKilogram, Fraction };

// The whole sample in a unit: 100 %, 1000 g/kg, 1.
constexpr std::int64_t unitWhole(FractionUnit unit)
{
    return unit == FractionUnit::Percent ? 100 : unit == FractionUnit::GramsPerKilogram ? 1000 : 1;
}

// The digits a value may have: "34.0999984741211", a float as a database writes it, and
// far longer. Zeros before the first digit of the whole part and after the last nonzero
// decimal are not counted. At this length three values, their sum and every product the
// apportioning and the classifiers take stay within 128 bits (or the wide arithmetic).
inline constexpr int MaxDecimalDigits = 32;

// An exact decimal number: scaled / 10^decimals, |scaled| < 10^MaxDecimalDigits.
struct ExactDecimal {
    __int128 scaled = 0;
    int decimals = 0; // 0..MaxDecimalDigits
};

enum class DecimalText : std::uint8_t {
    Number,
    NotANumber,
    TooLong, // a number of more than MaxDecimalDigits digits
};

// "12", "+12", "-0.5", "12.50", "12,5", ".5", "5.": digits with at most one '.' or ',' and
// at most MaxDecimalDigits of them as counted above; "12.50" keeps its two decimals. Nothing
// else is accepted (no spaces, no exponent).
DecimalText readDecimalText(std::string_view text, ExactDecimal& value);
// The same, without saying why a text is not read.
std::optional<ExactDecimal> parseExactDecimal(std::string_view text);

// Sand, silt and clay in one unit at one decimal scale: value[i] / 10^decimals.
struct ScaledFractions {
    std::array<__int128, 3> value {}; // sand, silt, clay
    int decimals = 0; // 0..MaxDecimalDigits
    FractionUnit unit = FractionUnit::Percent;
};

// Three decimals brought to the scale of the one with the most decimals; nothing when a
// value does not fit 127 bits at that scale.
std::optional<ScaledFractions> commonScale(
    const std::array<ExactDecimal, 3>& values, FractionUnit unit);

enum class Apportioning : std::uint8_t {
    Whole, // already whole percentages summing to 100: unchanged
    Apportioned, // the sum was exactly the whole; shares rounded by largest remainder
    Scaled, // the sum was within the tolerance but not the whole: scaled to 100 first
    Sum, // a negative value, a zero sum or a sum outside the tolerance: no percentages
};

struct WholePercents {
    Apportioning how = Apportioning::Sum;
    std::array<std::int32_t, 3> percent {}; // sand, silt, clay; sum 100 unless how == Sum
};

// Whether a tolerance can be used: 0 <= T < 100 percentage points, at most 9 decimals.
bool validTolerance(ExactDecimal tolerance);

// Throws std::invalid_argument for a tolerance that validTolerance refuses, or more than
// MaxDecimalDigits decimals.
WholePercents apportionWholePercents(const ScaledFractions& values, ExactDecimal tolerance = {});

// Binary floating-point values, each taken as the exact number it stores (23.4f is
// 23.3999996185302734375). With siltByDifference, values[1] is ignored and silt is the whole
// less sand and clay, computed exactly. NaN or an infinity gives Sum.
WholePercents apportionWholePercents(const std::array<double, 3>& values, FractionUnit unit,
    ExactDecimal tolerance = {}, bool siltByDifference = false);

// Sand, silt and clay as shares of their sum, exactly, as the standard classifiers and the
// groups take them (a sum within the tolerance is so scaled to 100): in 64 bits when they
// fit (nearly always), else in 128. Only the values' ratios count, not their decimals or unit.
struct ExactShares {
    bool isWide = false;
    texture::Fractions narrow;
    texture::WideFractions wide;
};
ExactShares exactShares(const ScaledFractions& values);
