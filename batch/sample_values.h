#pragma once

// Plain C++. The three values of a row as numbers: the value entry dialog's syntax
// (StrToInt), and with --round also decimals.

#include "batch/table_reader.h"

#include <cstdint>
#include <string_view>

// A value in the dialog's syntax (StrToInt), or with `round` also a decimal with one
// '.' or ',' rounded half away from zero. False when it does not convert.
bool convertValue(std::string_view text, bool round, std::int32_t& value);

// convertValue with the short form that nearly every value takes tried first, inline.
// `failing` takes the text when it does not convert.
inline bool convertSampleValue(
    std::string_view text, bool round, std::int32_t& value, std::string_view& failing)
{
    if (tablesyntax::isShortNumber(text, value) || convertValue(text, round, value))
        return true;
    failing = text;
    return false;
}
