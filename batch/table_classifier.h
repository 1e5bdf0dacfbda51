#pragma once

// Classifies every row of a table: finds the sand, silt and clay columns by name, converts
// the three values as the value entry dialog does, runs ClassifyTexture when they sum to
// 100 and writes the table back with two more columns, "classe" and "aviso".

#include "batch/table_reader.h"
#include "classification/soil_sample.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct ClassifyOptions {
    // Accept 42.5 and 42,5, rounded to the nearest whole number, halves away from zero.
    bool round = false;
    // Size of the read buffer; it only grows for a single record longer than this.
    std::size_t blockSize = 1 << 18; // also the size of the output buffer
    // Threads for tables without quotes; 0 picks from the CPUs usable (at most 4). The rows
    // are still written in order. A chart (`converted`) always runs on one thread.
    unsigned threads = 0;
    // Rows of plain short whole numbers are read straight from the bytes; false sends
    // every row through the general reader (tests compare the two).
    bool lineFastPath = true;
};

struct ClassifySummary {
    std::uint64_t rows = 0; // data rows read (the header not counted)
    std::uint64_t classified = 0; // rows given a class
    std::uint64_t unmatched = 0; // sum 100 but no rule matches: both columns empty
    std::uint64_t warnings = 0; // rows with an aviso
};

// The aviso of a row whose values convert but do not sum to 100.
constexpr std::string_view SumMessage = "A soma das frações deve ser igual a 100.";

// A value in the dialog's syntax (StrToInt), or with `round` also a decimal with one
// '.' or ',' rounded half away from zero. False when it does not convert.
bool convertValue(std::string_view text, bool round, std::int32_t& value);

// A header name as compared: surrounding spaces and tabs dropped, lower case, Latin
// accents removed (UTF-8 "Árgila " -> "argila").
std::string foldHeaderName(std::string_view name);

// Reads the table from `in` and writes the classified table to `out`. `converted`, when
// set, sees every row whose three values convert, in order. Throws BatchError when a
// column is missing or the input cannot be read or the output written.
ClassifySummary classifyTable(ByteSource& in, ByteSink& out, const ClassifyOptions& options,
    const std::function<void(const TSoilSample&)>& converted = {});

// The whole table in memory, for tests and the fuzzer. `chunk` bounds each read.
std::string classifyText(std::string_view input, const ClassifyOptions& options,
    ClassifySummary* summary = nullptr, std::size_t chunk = std::string_view::npos);
