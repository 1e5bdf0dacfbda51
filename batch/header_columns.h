#pragma once

// Plain C++. Finding the sand, silt and clay columns in a table's header row.

#include "batch/table_reader.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// A header name as compared: surrounding spaces, tabs and no-break spaces dropped, lower
// case, Latin accents removed (UTF-8 "Árgila " -> "argila").
std::string foldHeaderName(std::string_view name);

// The field index of sand, silt and clay in `header`. Throws BatchError naming every
// column that is missing, or both columns when two match the same name.
std::array<std::size_t, 3> findSampleColumns(const TableRecord& header);
