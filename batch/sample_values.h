#pragma once

// Plain C++. The three values of a row as numbers: the value entry dialog's syntax
// (StrToInt), and for laboratory sheets exact decimals in a unit, apportioned to whole
// percentages.

#include "batch/table_reader.h"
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

// A value exactly as written: StrToInt's syntax, or with `decimals` also "12.5", "12,5".
bool readExactValue(std::string_view text, bool decimals, ExactDecimal& value);

struct ExactSample {
    enum class Problem : std::uint8_t { None, Invalid, Sum };
    Problem problem = Problem::None;
    std::string_view failing; // the text that is not a number
    ScaledFractions values; // sand, silt, clay as read, in their unit
    WholePercents whole; // the whole percentages to classify
};

// texts: sand (or coarse sand), silt, clay, fine sand (used only for sand in fractions).
ExactSample readExactSample(const std::array<std::string_view, 4>& texts, const ValueReading& how);

// The sum of the values in percent, as a person writes it: "99,5".
std::string percentSumText(const ScaledFractions& values);
// One of them, 0 sand, 1 silt, 2 clay, the same way.
std::string percentValueText(const ScaledFractions& values, std::size_t which);
