#pragma once

// Plain C++. Classifies every row of a table: finds the header under any title lines and the
// sand, silt and clay columns in it by name, converts the three values as the value entry
// dialog does, runs ClassifyTexture when they sum to 100 and writes the table back with two
// more columns, "classe" and "aviso".

#include "batch/header_columns.h"
#include "batch/row_classifier.h"
#include "batch/sample_values.h"
#include "batch/text_encoding.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct ClassifyOptions {
    // Accept decimals (42.5, 42,5): values summing to exactly 100 are apportioned to whole
    // percentages by the largest remainder.
    bool round = false;
    // Also accept sums within 100 +- tolerance, scaled to 100 first; implies round.
    std::optional<ExactDecimal> tolerance;
    // The unit of the values; without it, the header's, else percent.
    std::optional<FractionUnit> units;
    bool siltByDifference = false;
    ColumnChoice columns;
    // ';', '\t', ',' or '|'; 0 chooses it from the header and the rows under it.
    char delimiter = 0;
    // The header's line, 1 the first; 0 finds it among the first lines by the column names
    // (the first line when a column is chosen by number). The lines above it are written
    // out as they stand.
    std::uint64_t headerLine = 0;
    // Auto: UTF-8, unless the header and the first block read are not valid UTF-8; then
    // Windows-1252, and the output is written in it too.
    TableEncoding encoding = TableEncoding::Auto;
    // What fills "classe"; the standard triangles classify the exact values.
    ClassSystem system = ClassSystem::Korven;
    // With ClassSystem::Triangle: the triangle (a national one, or a file's), which outlives
    // the run.
    const texture::TriangleSystem* triangle = nullptr;
    // The particle-size limits the values were measured at (clay/silt, silt/sand,
    // sand/gravel, µm); the standard systems convert them to their own when they differ.
    texture::ParticleLimits inputLimits;
    // One more column, "grupamento", the SiBCS textural group of the exact values.
    bool grupamento = false;
    // The header name (or 1-based number) of the column whose value each row's callback
    // gets, to colour its marker by.
    std::string colourBy;
    // The same for the column each row's callback gets as its marker's label.
    std::string label;
    // The callback gets each laboratory row's exact values (ConvertedRow::exact).
    bool exactToCallback = false;
    // Size of the read buffer; it only grows for a single record longer than this.
    std::size_t blockSize = 1 << 18; // also the size of the output buffer
    // Threads for tables without quotes; 0 picks from the CPUs usable (at most 8). The rows
    // are still written in order. A chart (`converted`) always runs on one thread.
    unsigned threads = 0;
    // Rows of plain short whole numbers are read straight from the bytes; false sends
    // every row through the general reader (tests compare the two).
    bool lineFastPath = true;
};

// Where the header is looked for under these options: by the names of the columns wanted
// (the user's, or the usual ones), unless a line is given or a column is given by number.
HeaderSearch headerSearch(const ClassifyOptions& options);

// Reads the table from `in` and writes the classified table to `out`. `converted`, when
// set, sees every row whose three values convert, in order. Throws BatchError when the
// input is empty or not UTF-8, a column is missing or doubled, a quoted field is never
// closed, or the input cannot be read or the output written.
ClassifySummary classifyTable(ByteSource& in, ByteSink& out, const ClassifyOptions& options,
    const ConvertedCallback& converted = {});

// The whole table in memory, for tests and the fuzzer. `chunk` bounds each read.
std::string classifyText(std::string_view input, const ClassifyOptions& options,
    ClassifySummary* summary = nullptr, std::size_t chunk = std::string_view::npos);

// "12 rows read, 3 classified, 0 unmatched, 1 empty, 8 with warnings (6 sum not 100, 2 invalid
// value)" (empty rows only when there are any), the values that want --round, and the rows
// whose values were changed, when there are any.
std::string describeSummary(const ClassifySummary& summary);
