#pragma once

// Plain C++. How many rows of a table fell in each class, border label and textural group,
// and how many got no class: the table korven-classify --counts writes, and the one a printed
// page shows under the chart.

#include "batch/byte_stream.h"
#include "batch/row_classifier.h"
#include "classification/texture_systems.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One of the exact values (0 sand, 1 silt, 2 clay) in percent of their sum, for drawing: near
// enough for any picture, never used to decide a class.
double exactPercent(const ExactShares& shares, int which);

// The standard system that fills "classe", or none for the program's own rules.
std::optional<texture::TextureSystem> standardSystemOf(ClassSystem system);

class ClassCounts {
public:
    enum class Kind : std::uint8_t { Class, Border, Group, NotClassified };
    struct Line {
        Kind kind;
        std::string_view name; // empty for NotClassified
        std::uint64_t count;
    };

    // `systemName` as --system names it, written on every line.
    ClassCounts(ClassSystem system, std::string systemName);

    // A row the classifier handed on (ConvertedCallback), with its exact values when it was
    // read exactly. Rows it never hands on have no class.
    void add(const TSoilSample& whole, const ConvertedRow& row);

    // Every class and border label of the system and every group, in their own order, zeros
    // included, then the rows of `summary` without a class (empty rows left out).
    std::vector<Line> lines(const ClassifySummary& summary) const;

    // The table as CSV: a header, then the lines; in the summary's delimiter and encoding,
    // fields quoted as the classified table quotes them.
    void write(ByteSink& sink, const ClassifySummary& summary) const;

    const std::string& systemName() const { return m_systemName; }

    // The words of the "tipo" column, as written.
    static std::string_view kindName(Kind kind);

private:
    std::optional<texture::TextureSystem> m_system;
    std::string m_systemName;
    std::vector<std::string_view> m_names; // classes (and border labels), in order
    std::vector<std::uint64_t> m_classCounts;
    std::vector<std::uint64_t> m_groupCounts;
    std::uint64_t m_classified = 0;
};
