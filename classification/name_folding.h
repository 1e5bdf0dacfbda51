#pragma once

// Plain C++. Names as people write them in tables and on command lines: folded for comparing
// (case, Latin accents, blanks), and the units of the fractions in their many spellings, the
// same for a table's header and for the --units of either command.

#include "classification/whole_percent.h"

#include <optional>
#include <string>
#include <string_view>

// Without the spaces, tabs and no-break spaces (U+00A0) around it.
std::string_view trimmedBlanks(std::string_view s);

// A header name as compared: surrounding spaces, tabs and no-break spaces dropped, lower
// case, Latin accents removed (UTF-8 "Árgila " -> "argila").
std::string foldHeaderName(std::string_view name);

// A unit as written in a header or given to --units: "%", "g/kg", "g kg-1", "dag/kg",
// "kg/kg", "fraction", "percent"... (folded, spaces ignored).
std::optional<FractionUnit> parseUnitName(std::string_view text);
