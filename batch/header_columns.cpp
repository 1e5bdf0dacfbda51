#include "batch/header_columns.h"

namespace {

struct ColumnNames {
    const char* english;
    const char* portuguese;
};
constexpr std::array<ColumnNames, 3> sampleColumns { { { "sand", "areia" },
    { "silt", "silte" }, { "clay", "argila" } } };

// Latin-1 supplement letters (U+00C0..U+00FF) to their base letter, lower case.
char foldLatin1(unsigned char second)
{
    static constexpr const char* map = "aaaaaaaceeeeiiiidnooooo-ouuuuyts" // C3 80..9F
                                       "aaaaaaaceeeeiiiidnooooo-ouuuuyty"; // C3 A0..BF
    if (second < 0x80 || second > 0xBF || second == 0x97 || second == 0xB7) // not × and ÷
        return 0;
    return map[second - 0x80];
}

// Spreadsheets pad cells with U+00A0 as readily as with spaces.
constexpr std::string_view noBreakSpace = "\xC2\xA0";

bool startsWithBlank(std::string_view s)
{
    return !s.empty() && (s.front() == ' ' || s.front() == '\t' || s.starts_with(noBreakSpace));
}

bool endsWithBlank(std::string_view s)
{
    return !s.empty() && (s.back() == ' ' || s.back() == '\t' || s.ends_with(noBreakSpace));
}

// "name" (column 3)
std::string describeColumn(std::string_view name, std::size_t index)
{
    std::string text;
    text.append(1, '"').append(name).append("\" (column ").append(std::to_string(index + 1));
    return text.append(1, ')');
}

} // namespace

std::string foldHeaderName(std::string_view name)
{
    while (startsWithBlank(name))
        name.remove_prefix(name.front() == '\xC2' ? 2 : 1);
    while (endsWithBlank(name))
        name.remove_suffix(name.back() == '\xA0' ? 2 : 1);
    std::string folded;
    folded.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto ch = static_cast<unsigned char>(name[i]);
        if (ch == 0xC3 && i + 1 < name.size()) {
            if (const char base = foldLatin1(static_cast<unsigned char>(name[i + 1]))) {
                folded += base;
                ++i;
                continue;
            }
        }
        folded += (ch >= 'A' && ch <= 'Z') ? char(ch - 'A' + 'a') : char(ch);
    }
    return folded;
}

std::array<std::size_t, 3> findSampleColumns(const TableRecord& header)
{
    constexpr std::size_t none = std::string::npos;
    std::array<std::size_t, 3> index { none, none, none };
    std::string scratch;
    for (std::size_t i = 0; i < header.fields.size(); ++i) {
        const std::string name = foldHeaderName(header.value(i, scratch));
        for (std::size_t c = 0; c < sampleColumns.size(); ++c) {
            if (name != sampleColumns[c].english && name != sampleColumns[c].portuguese)
                continue;
            // Taking either would be a guess, and the other column's values lost unseen.
            if (index[c] != none) {
                std::string message = std::string("two columns for ") + sampleColumns[c].english;
                message.append(": ").append(describeColumn(header.value(index[c], scratch), index[c]));
                message.append(" and ").append(describeColumn(header.value(i, scratch), i));
                throw BatchError(message);
            }
            index[c] = i;
        }
    }
    std::string missing;
    for (std::size_t c = 0; c < sampleColumns.size(); ++c) {
        if (index[c] == none) {
            missing += missing.empty() ? "" : ", ";
            missing += std::string("\"") + sampleColumns[c].english + "\" (or \""
                + sampleColumns[c].portuguese + "\")";
        }
    }
    if (!missing.empty())
        throw BatchError("no column " + missing + " in the header row");
    return index;
}
