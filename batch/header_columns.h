#pragma once

// Plain C++. Finding the sand, silt and clay columns in a table's header row, by their
// names in English or Portuguese or as the user names them, with the unit a header may
// carry ("Argila (g/kg)").

#include "batch/table_reader.h"
#include "classification/name_folding.h"
#include "classification/whole_percent.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A folded name split from the unit it ends with in brackets or parentheses:
// "argila (g/kg)" -> "argila" and g/kg. Brackets with a size range ("areia (2-0,05 mm)")
// are dropped too; brackets with only words are part of the name.
struct NameAndUnit {
    std::string name;
    std::optional<FractionUnit> unit;
};
NameAndUnit splitHeaderUnit(const std::string& folded);

// How the user picks columns: empty for the usual names, else a header name (compared
// folded) or a 1-based column number.
struct ColumnChoice {
    std::string sand, silt, clay;
};

struct SampleColumns {
    static constexpr std::size_t none = std::string::npos;
    std::size_t sand = none, silt = none, clay = none;
    // Sand given as coarse and fine sand (no sand column): their sum.
    std::size_t coarseSand = none, fineSand = none;
    // The unit the header gives, the same for every column that gives one.
    std::optional<FractionUnit> unit;
};

// The column `wanted` names (header name compared folded, or 1-based number) in `header`,
// which stands on line `line`. Throws BatchError naming `option` when there is none, or two.
std::size_t findColumn(const TableRecord& header, const std::string& wanted, const char* option,
    std::uint64_t line = 1);

// The columns in `header`, which stands on line `line`. Silt may be missing only when
// `siltNeeded` is false. Throws BatchError naming every column that is missing, with the
// names the row has, both columns when two match one name, and both when their units
// disagree.
SampleColumns findSampleColumns(const TableRecord& header, const ColumnChoice& choice = {},
    bool siltNeeded = true, std::uint64_t line = 1);

// For finding the header under a sheet's title lines: how many of sand (or coarse and fine
// sand), clay and, when the user names it, silt `record` names, as findSampleColumns would
// find them; a header names sampleNamesWanted() of them.
int sampleNamesIn(const TableRecord& record, const ColumnChoice& choice);
int sampleNamesWanted(const ColumnChoice& choice);
// A column is chosen by its number: the header is where the user says, not found by name.
bool columnChosenByNumber(const ColumnChoice& choice);
