#include "batch/header_columns.h"

#include <vector>

namespace {

// "Sand" (column 3)
std::string describeColumn(std::string_view name, std::size_t index)
{
    std::string text;
    text.append(1, '"').append(name).append("\" (column ").append(std::to_string(index + 1));
    return text.append(1, ')');
}

// The names each column goes by when the user does not name it.
struct Role {
    const char* english; // in messages
    std::vector<std::string_view> names;
};
const Role roles[] = {
    { "sand", { "sand", "areia", "areia total", "total sand" } },
    { "silt", { "silt", "silte" } },
    { "clay", { "clay", "argila", "argila total", "total clay" } },
    { "coarse sand", { "coarse sand", "areia grossa" } },
    { "fine sand", { "fine sand", "areia fina" } },
};
enum RoleIndex { Sand, Silt, Clay, Coarse, Fine, Roles };

// A 1-based column number as the user wrote it, or 0.
std::size_t columnNumber(std::string_view text)
{
    if (text.empty() || text.size() > 9)
        return 0;
    std::size_t n = 0;
    for (const char ch : text) {
        if (ch < '0' || ch > '9')
            return 0;
        n = n * 10 + std::size_t(ch - '0');
    }
    return n;
}

} // namespace

NameAndUnit splitHeaderUnit(const std::string& folded)
{
    if (!folded.empty() && (folded.back() == ')' || folded.back() == ']')) {
        const char open = folded.back() == ')' ? '(' : '[';
        const std::size_t at = folded.rfind(open);
        if (at != std::string::npos) {
            const std::string_view inside
                = std::string_view(folded).substr(at + 1, folded.size() - at - 2);
            const std::string base(trimmedBlanks(std::string_view(folded).substr(0, at)));
            if (const std::optional<FractionUnit> unit = parseUnitName(inside))
                return { base, unit };
            // A particle size range, "Areia (2-0,05 mm)"; words, as in "areia (grossa)",
            // stay part of the name.
            if (inside.find_first_of("0123456789") != std::string_view::npos)
                return { base, std::nullopt };
        }
    }
    return { folded, std::nullopt };
}

namespace {

// " (line 3: "Amostra", "Areia (%)", "Argila")": the row the columns were looked for in, as
// the user can find it, its names and their number cut short.
std::string rowShown(const TableRecord& row, std::uint64_t line)
{
    constexpr std::size_t shownNames = 8, shownBytes = 40;
    std::string text = " (line " + std::to_string(line) + ":";
    std::string scratch;
    for (std::size_t i = 0; i < row.fields.size() && i < shownNames; ++i) {
        std::string_view name = row.value(i, scratch);
        bool cut = false;
        if (name.size() > shownBytes) {
            std::size_t n = shownBytes;
            while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
                --n; // not inside a UTF-8 sequence
            name = name.substr(0, n);
            cut = true;
        }
        text += i ? ", \"" : " \"";
        for (const char ch : name)
            text += static_cast<unsigned char>(ch) < 0x20 ? ' ' : ch; // one line on a terminal
        text += cut ? "...\"" : "\"";
    }
    if (row.fields.size() > shownNames)
        text += ", ...";
    return text + ")";
}

// Taking either of two columns for one name would be a guess, and the other's values lost
// unseen.
[[noreturn]] void twoColumns(
    const TableRecord& header, const std::string& what, std::size_t first, std::size_t second)
{
    std::string scratch;
    std::string message = "two columns for " + what;
    message.append(": ").append(describeColumn(header.value(first, scratch), first));
    message.append(" and ").append(describeColumn(header.value(second, scratch), second));
    throw BatchError(message);
}

std::vector<NameAndUnit> headerNames(const TableRecord& header)
{
    std::string scratch;
    std::vector<NameAndUnit> names;
    for (std::size_t i = 0; i < header.fields.size(); ++i)
        names.push_back(splitHeaderUnit(foldHeaderName(header.value(i, scratch))));
    return names;
}

// The column the user named for `what`: a 1-based number, or a header name compared folded,
// with or without its unit. Throws BatchError when there is none, or two.
std::size_t chosenColumn(const TableRecord& header, const std::vector<NameAndUnit>& names,
    const std::string& wanted, const std::string& what, std::uint64_t line)
{
    if (const std::size_t n = columnNumber(wanted)) {
        if (n > header.fields.size())
            throw BatchError("no column " + wanted + " for " + what + ": the header row has "
                + std::to_string(header.fields.size()) + " columns");
        return n - 1;
    }
    const std::string folded = foldHeaderName(wanted);
    std::string scratch;
    std::size_t found = std::string::npos;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].name != folded && foldHeaderName(header.value(i, scratch)) != folded)
            continue;
        if (found != std::string::npos)
            twoColumns(header, what, found, i);
        found = i;
    }
    if (found == std::string::npos)
        throw BatchError("no column \"" + wanted + "\" for " + what + " in the header row"
            + rowShown(header, line));
    return found;
}

// Whether `names` hold the column the user named `chosen`, or else one of the role's names.
bool namesColumn(const TableRecord& row, const std::vector<NameAndUnit>& names,
    const std::string& chosen, int role)
{
    const std::string folded = chosen.empty() ? std::string() : foldHeaderName(chosen);
    std::string scratch;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (chosen.empty()) {
            for (const std::string_view name : roles[role].names)
                if (names[i].name == name)
                    return true;
        } else if (names[i].name == folded || foldHeaderName(row.value(i, scratch)) == folded)
            return true;
    }
    return false;
}

} // namespace

std::size_t findColumn(
    const TableRecord& header, const std::string& wanted, const char* option, std::uint64_t line)
{
    return chosenColumn(header, headerNames(header), wanted, option, line);
}

int sampleNamesIn(const TableRecord& record, const ColumnChoice& choice)
{
    const std::vector<NameAndUnit> names = headerNames(record);
    const bool sand = namesColumn(record, names, choice.sand, Sand)
        || (choice.sand.empty() && namesColumn(record, names, {}, Coarse)
            && namesColumn(record, names, {}, Fine));
    return int(sand) + int(namesColumn(record, names, choice.clay, Clay))
        + int(!choice.silt.empty() && namesColumn(record, names, choice.silt, Silt));
}

int sampleNamesWanted(const ColumnChoice& choice) { return choice.silt.empty() ? 2 : 3; }

bool columnChosenByNumber(const ColumnChoice& choice)
{
    return columnNumber(choice.sand) || columnNumber(choice.silt) || columnNumber(choice.clay);
}

SampleColumns findSampleColumns(
    const TableRecord& header, const ColumnChoice& choice, bool siltNeeded, std::uint64_t line)
{
    constexpr std::size_t none = SampleColumns::none;
    std::array<std::size_t, Roles> index;
    index.fill(none);
    const std::string* const chosen[3] = { &choice.sand, &choice.silt, &choice.clay };
    std::string scratch;
    const std::vector<NameAndUnit> names = headerNames(header);

    const auto take = [&](int role, std::size_t i) {
        if (index[role] != none && index[role] != i)
            twoColumns(header, roles[role].english, index[role], i);
        index[role] = i;
    };
    for (int role = 0; role < Roles; ++role) {
        if (role < 3 && !chosen[role]->empty()) {
            take(role, chosenColumn(header, names, *chosen[role], roles[role].english, line));
            continue;
        }
        for (std::size_t i = 0; i < names.size(); ++i)
            for (const std::string_view name : roles[role].names)
                if (names[i].name == name)
                    take(role, i);
    }

    SampleColumns found;
    found.sand = index[Sand];
    found.silt = index[Silt];
    found.clay = index[Clay];
    if (found.sand == none && index[Coarse] != none && index[Fine] != none) {
        found.coarseSand = index[Coarse];
        found.fineSand = index[Fine];
    }
    std::string missing;
    int missingCount = 0;
    const auto need = [&](bool ok, const char* english, const char* portuguese) {
        if (ok)
            return;
        ++missingCount;
        missing += missing.empty() ? "" : ", ";
        missing += std::string("\"") + english + "\" (or \"" + portuguese + "\")";
    };
    need(found.sand != none || found.coarseSand != none, "sand", "areia");
    need(found.silt != none || !siltNeeded, "silt", "silte");
    need(found.clay != none, "clay", "argila");
    if (!missing.empty()) {
        const bool onlySilt = found.silt == none && missingCount == 1;
        throw BatchError("no column " + missing + " in the header row" + rowShown(header, line)
            + (onlySilt ? "; without one, --silt-by-difference takes silt as the whole less "
                          "sand and clay"
                        : ""));
    }

    // Every column read must agree on the unit its header gives.
    std::size_t unitColumn = none;
    for (const std::size_t i : { found.sand, found.coarseSand, found.fineSand,
             siltNeeded ? found.silt : none, found.clay }) {
        if (i == none || !names[i].unit)
            continue;
        if (unitColumn != none && names[unitColumn].unit != names[i].unit)
            throw BatchError("the columns disagree on their unit: "
                + describeColumn(header.value(unitColumn, scratch), unitColumn) + " and "
                + describeColumn(header.value(i, scratch), i));
        unitColumn = i;
        found.unit = names[i].unit;
    }
    return found;
}
