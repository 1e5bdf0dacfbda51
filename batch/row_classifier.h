#pragma once

// Plain C++. The rows of a table after its header: converted, classified and written back
// with their two added columns.

#include "batch/sample_values.h"
#include "batch/table_reader.h"
#include "batch/table_writer.h"
#include "classification/class_codes.h"
#include "classification/national_triangles.h"
#include "classification/particle_limits.h"
#include "classification/soil_sample.h"
#include "classification/textural_group.h"
#include "classification/texture_rules.h"
#include "classification/texture_systems.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct ClassifySummary {
    std::uint64_t rows = 0; // data rows read (the header not counted)
    std::uint64_t classified = 0; // rows given a class
    std::uint64_t unmatched = 0; // sum 100 but no rule matches: both columns empty
    std::uint64_t empty = 0; // every field empty: passed through, no warning
    std::uint64_t warnings = 0; // rows without a class for a problem: sums + invalid + range
    std::uint64_t sums = 0; // the values do not sum to 100 (or to the whole)
    std::uint64_t longRows = 0; // more fields than the header: the values may have moved
    std::uint64_t invalid = 0; // a value that is not a number, or too long a one
    std::uint64_t range = 0; // a value below 0 or above the whole
    // Values that only --round would read, in rows that it would read: the dialog's whole
    // numbers refuse them.
    std::uint64_t decimalValues = 0;
    // Rows classified after their values were changed: apportioned to whole percentages,
    // or first scaled to 100 within the tolerance. Their aviso says so.
    std::uint64_t rounded = 0;
    std::uint64_t scaled = 0;
    // Rows whose values were converted to the system's particle-size limits.
    std::uint64_t limitsConverted = 0;
    // The input was not UTF-8: read, and written back, as Windows-1252.
    bool windows1252 = false;
    // The delimiter the table was written with.
    char delimiter = 0;

    ClassifySummary& operator+=(const ClassifySummary& other)
    {
        rows += other.rows;
        classified += other.classified;
        unmatched += other.unmatched;
        empty += other.empty;
        warnings += other.warnings;
        sums += other.sums;
        invalid += other.invalid;
        longRows += other.longRows;
        range += other.range;
        decimalValues += other.decimalValues;
        rounded += other.rounded;
        scaled += other.scaled;
        limitsConverted += other.limitsConverted;
        return *this;
    }
};

// The aviso of a row whose values sum to 100 but that no rule of the program's chain
// classifies (92 of the 5151 samples of whole percentages), whatever was done to its values.
constexpr std::string_view UnmatchedMessage
    = "Nenhuma regra da classificação dá classe a esta amostra.";
// The aviso of a row whose values were apportioned to whole percentages that sum to 100.
constexpr std::string_view RoundedMessage = "Frações arredondadas para inteiros que somam 100.";
// The aviso of a decimal value that is not a number ("'%s' is not a valid number").
constexpr std::string_view InvalidNumberSuffix = "' is not a valid number";
// The aviso of a number longer than the values are read: "Valor com mais de 32 algarismos:
// '%s'." (the digits counted as readDecimalText counts them).
std::string tooLongMessage(std::string_view value);
// The aviso of a value below 0 or above the whole: "Valor fora de 0 a 100 %: '-10'.", with
// "0 a 1000 g/kg" and "0 a 1" for the other units.
std::string rangeMessage(std::string_view value, FractionUnit unit);
// The aviso of a row whose values were converted to the system's particle-size limits:
// "Frações convertidas de 2, 20, 2000 µm para 2, 50, 2000 µm."
std::string convertedMessage(
    const texture::ParticleLimits& from, const texture::ParticleLimits& to);

// The names of the columns added with the percentages classified.
constexpr std::array<std::string_view, 3> UsedColumnNames { "areia_usada", "silte_usado",
    "argila_usada" };

// What fills "classe" is a ClassSystem (classification/class_codes.h), the list korven-map
// takes too; with Triangle, the triangle is RowLayout::triangle.

// Where the three columns are and how rows are written, fixed by the header.
struct RowLayout {
    std::array<std::size_t, 3> index; // sand (or coarse sand), silt (npos: none), clay
    std::size_t headerFields;
    bool quoteAll; // every header field was quoted: so is every field written
    char delimiter;
    LineEnd headerLineEnd; // also given to a last row that has none
    // Laboratory sheets: values read exactly in their unit and apportioned, with the
    // percentages classified written in three more columns.
    bool exact = false;
    ValueReading reading {};
    std::size_t fineSand = std::string::npos;
    bool usedColumns = false; // areia_usada, silte_usado, argila_usada
    ClassSystem system = ClassSystem::Korven; // not Korven: exact is set
    const texture::TriangleSystem* triangle = nullptr; // with ClassSystem::Triangle
    // The particle-size limits the values were measured at, when they are not the system's:
    // the values are converted to its limits before they are classified.
    std::optional<texture::ParticleLimits> convertFrom {};
    std::optional<texture::LimitConversion> conversion {}; // from convertFrom, set with it
    bool grupamento = false; // the SiBCS textural group in one more column
    std::size_t colourBy = std::string::npos; // the field handed to the callback
    std::size_t label = std::string::npos; // the field handed to the callback as a label
    // The callback wants each laboratory row's exact values: rows take the general path,
    // where they are read.
    bool exactToCallback = false;
};

// What the callback learns of a row besides its whole percentages.
struct ConvertedRow {
    std::string_view colourKey; // the row's value in the column the markers are coloured by
    std::string_view label; // its value in the column the markers are labelled with
    // The exact values read, for laboratory rows under exactToCallback; else null.
    const ExactShares* exact = nullptr;
    // With them, the values classified when they were converted to the system's
    // particle-size limits first; else null.
    const ExactShares* atSystemLimits = nullptr;
};

// Sees each row whose values convert, as plotted: the sample and what else was asked of it.
using ConvertedCallback = std::function<void(const TSoilSample&, const ConvertedRow&)>;

// Shared by the threads of a parallel run: run() and runLines() change nothing in it.
class RowClassifier {
public:
    explicit RowClassifier(const RowLayout& layout);

    // Every record the reader gives, through the general path.
    ClassifySummary run(
        TableReader& reader, BufferedWriter& out, const ConvertedCallback& converted = {}) const;

    // Whole lines without any quote. `lines` ends with a line end or at the end of the
    // input; in the latter case the byte after it must be a readable line feed, followed by
    // TableRecord::readableAhead readable bytes.
    ClassifySummary runLines(
        std::string_view lines, BufferedWriter& out, const ConvertedCallback& converted = {}) const;

private:
    // Outcomes: 0 no rule matches, 1 + i the label TextureLabels[i], then the sum message.
    static constexpr std::size_t Outcomes = TextureLabels.size() + 2;
    static constexpr std::size_t SumOutcome = Outcomes - 1;
    struct Scratch;
    void prepareWholeRows(bool columns);
    template <bool Numbers, std::size_t Copy>
    const char* plainRows(
        const char* p, const char* end, BufferedWriter& out, ClassifySummary& summary) const;
    // A row of short whole numbers: its outcome among m_wholeEnds, or npos when it must take
    // the general path (a sum that a tolerance may accept, a value out of a sheet's range).
    std::size_t wholeOutcome(std::int32_t sand, std::int32_t silt, std::int32_t clay) const
    {
        if (sand + silt + clay == 100) // each of 0..999, so each of 0..100
            return m_wholeOutcome[std::size_t(sand * 101 + clay)];
        return std::max(std::max(sand, silt), clay) <= m_wholeSumMax ? m_wholeSum : std::size_t(-1);
    }
    struct NumberField {
        char text[7]; // the delimiter and 0..100, quoted as the header wants
        std::uint8_t size;
    };
    // What a whole-number row's end is made from, taken out of the object so that the row's
    // byte stores, which may alias anything, do not make the compiler load them again.
    struct WholeTables {
        const RowEnd* ends;
        const NumberField* numbers;
        std::size_t sum; // the outcome of a sum not 100, which has no numbers
    };
    WholeTables wholeTables() const
    {
        return { m_wholeEnds.data(), m_numberFields.data(), m_wholeSum };
    }
    // What follows a whole-number row's own bytes: written at `to` in fixed-size blocks that
    // need WholeTailRoom bytes, the row end's block as its first `Copy` bytes (all of it, or
    // ShortRowEnd when every end fits); returns the end of what counts.
    static constexpr std::size_t WholeTailRoom = sizeof(RowEnd::text) + 3 * sizeof(NumberField) + 2;
    static constexpr std::size_t ShortRowEnd = 64;
    template <bool Numbers, std::size_t Copy = sizeof(RowEnd::text)>
    static char* wholeTail(char* to, const WholeTables& tables, std::size_t outcome,
        std::int32_t sand, std::int32_t silt, std::int32_t clay, LineEnd lineEnd);
    void classifyRecord(const TableRecord& record, LineEnd lineEnd, BufferedWriter& out,
        ClassifySummary& summary, Scratch& scratch, const ConvertedCallback& converted) const;
    ConvertedRow colourKey(const TableRecord& record, Scratch& scratch) const;
    void classifyExact(const TableRecord& record, LineEnd lineEnd, BufferedWriter& out,
        ClassifySummary& summary, Scratch& scratch, const ConvertedCallback& converted) const;
    // The usual laboratory rows, read straight from their bytes from p on, as long as they
    // come: short decimals (or whole numbers) in exactly the header's fields, summing to the
    // whole. Written as classifyExact writes them, from pieces rendered once; returns where
    // the first other line starts, for classifyExact.
    const char* exactRows(const char* p, const char* end, BufferedWriter& out,
        ClassifySummary& summary, const ConvertedCallback& converted) const;
    void prepareExactRows();
    // The commonest laboratory rows, every value with one decimal ("402,5") and the
    // program's own classes: each row's fields found and its values read with a few masks
    // and multiplications, no loop over its bytes, and the output room checked once per
    // buffer. As long as they come; returns where the first other row starts, for exactRows.
    template <int UnitPlaces>
    const char* oneDecimalRows(
        const char* p, const char* end, BufferedWriter& out, ClassifySummary& summary) const;
    // The end of the row for its outcome, counted in `summary`.
    const RowEnd& outcome(
        const TSoilSample& sample, LineEnd lineEnd, ClassifySummary& summary) const
    {
        if (sample.sum() == 100) {
            const int label = textureLabelIndex(sample);
            ++(label == 0 ? summary.unmatched : summary.classified);
            return m_ends.get(lineEnd, std::size_t(label));
        }
        ++summary.warnings;
        ++summary.sums;
        return m_ends.get(lineEnd, SumOutcome);
    }

    RowLayout m_layout;
    // Per header field: 0, 1, 2 for sand, silt, clay, -1 for a column passed through.
    std::vector<std::int8_t> m_columnOf;
    RowEnds m_ends;
    // Rows whose three values are short whole numbers, under any option that leaves such a
    // row its own exact value: the outcome of every sample looked up, the end of each outcome
    // (class, aviso, group, or the sum message and empty columns) rendered once.
    bool m_wholeRows = false;
    // The largest value of a row whose sum is not 100 that just gets the sum message: any
    // under the program's rules; for laboratory sheets none past the whole, nor any at all
    // with a tolerance.
    std::int32_t m_wholeSumMax = 999;
    bool m_usedNumbers = false; // areia_usada, silte_usado, argila_usada after the end
    std::vector<std::uint8_t> m_wholeOutcome; // entry Sand * 101 + Clay, for sum 100
    std::size_t m_firstClassified = 0; // outcomes before it: samples no rule classifies
    std::size_t m_wholeSum = 0; // the last outcome
    RowEnds m_wholeEnds;
    std::array<NumberField, 101> m_numberFields {};
    // The class names and avisos of laboratory rows, quoted as the table wants, once.
    std::array<std::string, TextureLabels.size() + 1> m_classFields;
    std::string m_roundedField;
    std::string m_unmatchedField;
    std::array<std::string, 5> m_groupFields;
    // exactRow's pieces, each with the delimiter before it: ";classe;aviso" by class (the
    // program's labels with their aviso, Whole then Apportioned, or a standard class), ";group",
    // ";0" to ";100".
    bool m_exactRows = false;
    std::vector<RowEnd> m_exactClasses;
    // Converted to the system's particle-size limits, each sample of whole percentages
    // (sand * 101 + clay), when the rows are converted.
    std::vector<texture::Fractions> m_convertedWhole;
    std::array<RowEnd, 5> m_exactGroups {};
    std::array<NumberField, 101> m_exactNumbers {};
    // oneDecimalRows applies: rows of at most MaxQuickFields fields, the values' fields known.
    static constexpr std::size_t MaxQuickFields = 16;
    bool m_oneDecimalRows = false;
    std::array<std::uint8_t, 3> m_valueFields {}; // sand, silt, clay (silt may be past the row)
};
