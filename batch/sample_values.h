#pragma once

// Plain C++. The three values of a row as numbers: the value entry dialog's syntax
// (StrToInt), and for laboratory sheets exact decimals in a unit, apportioned to whole
// percentages or handed exactly to the standard classifiers.

#include "batch/table_reader.h"
#include "classification/texture_systems.h"
#include "classification/whole_percent.h"
#include "platform/str_to_int.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// A value in the dialog's syntax (StrToInt), the short form that nearly every value takes
// tried first, inline. `failing` takes the text when it does not convert.
inline bool convertSampleValue(
    std::string_view text, std::int32_t& value, std::string_view& failing)
{
    if (tablesyntax::isShortNumber(text, value) || tryStrToInt(text, value))
        return true;
    failing = text;
    return false;
}

// How a laboratory sheet's values are read, fixed by the options and the header.
struct ValueReading {
    bool decimals = false; // decimals accepted, not only StrToInt's whole numbers
    FractionUnit unit = FractionUnit::Percent;
    ExactDecimal tolerance {}; // percentage points
    bool siltByDifference = false; // silt is the whole less sand and clay
    bool sandInFractions = false; // sand is coarse plus fine sand
};

// A value exactly as written: StrToInt's syntax (leading spaces and '$' hexadecimal
// included), or with `decimals` also "12.5", "12,5" after any leading spaces. Without
// `decimals` a decimal is NotANumber.
DecimalText readExactValue(std::string_view text, bool decimals, ExactDecimal& value);

// How many of a row's values are decimals that only --round reads: 0 when one of them is no
// number at all, so that --round would not read the row either. texts: sand (or
// coarse sand), silt, clay, fine sand, as readExactSample takes them.
unsigned decimalsOnly(const std::array<std::string_view, 4>& texts, const ValueReading& how);
// The same for the dialog's three values.
unsigned decimalsOnly(std::string_view sand, std::string_view silt, std::string_view clay);

// The usual laboratory value at q, "402,5": 1 to 18 digits, with `decimals` at most one '.'
// or ',' (not the delimiter) among them, and nothing else; q moves to the byte after it.
// Anything else (signs, spaces, '$', longer numbers) is for readExactValue.
inline bool readShortDecimal(
    const char*& q, char delimiter, bool decimals, std::uint64_t& digits, int& places)
{
    const char* r = q;
    const char* point = nullptr;
    std::uint64_t v = 0;
    int count = 0;
    for (;; ++r) {
        const unsigned d = unsigned(static_cast<unsigned char>(*r)) - '0';
        if (d <= 9) {
            v = v * 10 + d;
            ++count;
        } else if ((*r == ',' || *r == '.') && *r != delimiter && !point && decimals)
            point = r;
        else
            break;
    }
    // Without decimals, what StrToInt reads: at most 9 digits are surely within 32 bits.
    if (count == 0 || count > (decimals ? 18 : 9))
        return false;
    digits = v;
    places = point ? int(r - point - 1) : 0;
    q = r;
    return true;
}

namespace samplevalues {

// The method over one power of ten, a constant so that each division is a multiplication,
// and without branches on the remainders, which random values would mispredict. Scalars in
// and out: a struct written in parts and read back whole would stall the row.
template <std::uint64_t PerPercent>
[[gnu::always_inline]] inline bool apportionBy(std::uint64_t v0, std::uint64_t v1, std::uint64_t v2,
    std::int32_t& p0, std::int32_t& p1, std::int32_t& p2)
{
    const std::uint64_t r0 = v0 % PerPercent, r1 = v1 % PerPercent, r2 = v2 % PerPercent;
    p0 = std::int32_t(v0 / PerPercent);
    p1 = std::int32_t(v1 / PerPercent);
    p2 = std::int32_t(v2 / PerPercent);
    // The remainders add up to `missing` times the unit, each below it: 0, 1 or 2 points.
    const int missing = 100 - p0 - p1 - p2;
    // One point goes to the largest remainder, the first of equal ones; two go to all but
    // the smallest, the last of equal ones: what giving them one at a time in the order
    // sand, silt, clay gives.
    // As 0/1 integers combined with & and |, which compilers keep free of branches.
    const unsigned c01 = r0 >= r1, c02 = r0 >= r2, c12 = r1 >= r2;
    const unsigned largest0 = c01 & c02, largest1 = (c01 ^ 1) & c12;
    const unsigned largest2 = (largest0 | largest1) ^ 1;
    const unsigned smallest2 = c12 & c02, smallest1 = (c12 ^ 1) & c01;
    const unsigned smallest0 = (smallest2 | smallest1) ^ 1;
    const unsigned one = missing == 1, two = missing == 2;
    p0 += std::int32_t((one & largest0) | (two & (smallest0 ^ 1)));
    p1 += std::int32_t((one & largest1) | (two & (smallest1 ^ 1)));
    p2 += std::int32_t((one & largest2) | (two & (smallest2 ^ 1)));
    return (r0 | r1 | r2) != 0;
}

} // namespace samplevalues

// Three non-negative values whose sum is 10^k, the whole at their scale (100 % at 10^(k-2),
// 1000 g/kg at 10^(k-3), 1 at 10^k), to the largest-remainder whole percentages, as
// apportionWholePercents gives them, without its wide arithmetic; true when they were not
// whole percentages already (Apportioned rather than Whole). 0 <= k <= 18.
[[gnu::always_inline]] inline bool apportionPowerOfTen(std::uint64_t v0, std::uint64_t v1,
    std::uint64_t v2, int k, std::int32_t& p0, std::int32_t& p1, std::int32_t& p2)
{
    using samplevalues::apportionBy;
    switch (k) {
    case 0:
    case 1: {
        // A whole of 1 or 10: every value is a whole number of percents already.
        const std::uint64_t f = k == 0 ? 100 : 10;
        p0 = std::int32_t(v0 * f);
        p1 = std::int32_t(v1 * f);
        p2 = std::int32_t(v2 * f);
        return false;
    }
    case 2:
        return apportionBy<1>(v0, v1, v2, p0, p1, p2);
    case 3:
        return apportionBy<10>(v0, v1, v2, p0, p1, p2);
    case 4:
        return apportionBy<100>(v0, v1, v2, p0, p1, p2);
    case 5:
        return apportionBy<1'000>(v0, v1, v2, p0, p1, p2);
    case 6:
        return apportionBy<10'000>(v0, v1, v2, p0, p1, p2);
    case 7:
        return apportionBy<100'000>(v0, v1, v2, p0, p1, p2);
    case 8:
        return apportionBy<1'000'000>(v0, v1, v2, p0, p1, p2);
    case 9:
        return apportionBy<10'000'000>(v0, v1, v2, p0, p1, p2);
    case 10:
        return apportionBy<100'000'000>(v0, v1, v2, p0, p1, p2);
    case 11:
        return apportionBy<1'000'000'000>(v0, v1, v2, p0, p1, p2);
    case 12:
        return apportionBy<10'000'000'000>(v0, v1, v2, p0, p1, p2);
    case 13:
        return apportionBy<100'000'000'000>(v0, v1, v2, p0, p1, p2);
    case 14:
        return apportionBy<1'000'000'000'000>(v0, v1, v2, p0, p1, p2);
    case 15:
        return apportionBy<10'000'000'000'000>(v0, v1, v2, p0, p1, p2);
    case 16:
        return apportionBy<100'000'000'000'000>(v0, v1, v2, p0, p1, p2);
    case 17:
        return apportionBy<1'000'000'000'000'000>(v0, v1, v2, p0, p1, p2);
    default:
        return apportionBy<10'000'000'000'000'000>(v0, v1, v2, p0, p1, p2);
    }
}

struct ExactSample {
    enum class Problem : std::uint8_t {
        None,
        Invalid, // `failing` is no number
        TooLong, // `failing` has more than MaxDecimalDigits digits
        Range, // `failing` is below 0 or above the whole
        Sum, // the values do not sum to the whole (within the tolerance)
    };
    Problem problem = Problem::None;
    std::string_view failing; // the text of the value at fault
    ScaledFractions values; // sand, silt, clay as read, in their unit
    WholePercents whole; // the whole percentages to classify
};

// texts: sand (or coarse sand), silt, clay, fine sand (used only for sand in fractions).
// The first value that is not read decides; then a row that cannot be classified (a value
// below 0, a value too large for any tolerance, or a sum outside it) names its first value
// below 0 or above the whole as out of range, else its sum.
ExactSample readExactSample(const std::array<std::string_view, 4>& texts, const ValueReading& how);

// The sum of the values in percent, as a person writes it: "99,5".
std::string percentSumText(const ScaledFractions& values);
// One of them, 0 sand, 1 silt, 2 clay, the same way, exactly.
std::string percentValueText(const ScaledFractions& values, std::size_t which);
// One of them scaled so that the three sum to 100 %: value / sum * 100, to the nearest at
// two decimals more than the values have in percent (halves up), zeros at the end dropped.
std::string scaledPercentText(const ScaledFractions& values, std::size_t which);
