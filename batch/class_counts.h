#pragma once

// Plain C++. How many rows of a table fell in each class, border label and textural group,
// and how many got no class: the table korven-classify --counts writes, and the one a printed
// page shows under the chart.

#include "batch/byte_stream.h"
#include "batch/row_classifier.h"
#include "classification/texture_systems.h"

#include <cstdint>
#include <functional>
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

    // The place among the system's names of a row's class (as add() gets the row), or
    // npos for a row without a class.
    using ClassOf = std::function<std::size_t(const TSoilSample& whole, const ConvertedRow& row)>;

    // `systemName` as --system names it, written on every line. The program's own rules, or
    // a standard system.
    ClassCounts(ClassSystem system, std::string systemName);
    // Any other system: its class names (a name with "/" is a border label) in their order,
    // and how a row's class is found among them.
    ClassCounts(std::string systemName, std::vector<std::string> names, ClassOf classOf);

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
    std::string m_systemName;
    std::vector<std::string> m_names; // classes (and border labels), in order
    ClassOf m_classOf;
    std::vector<std::uint64_t> m_classCounts;
    std::vector<std::uint64_t> m_groupCounts;
    std::uint64_t m_classified = 0;
};
