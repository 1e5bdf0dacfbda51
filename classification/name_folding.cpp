#include "classification/name_folding.h"

#include <string>

namespace {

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

} // namespace

std::string_view trimmedBlanks(std::string_view s)
{
    while (startsWithBlank(s))
        s.remove_prefix(s.front() == '\xC2' ? 2 : 1);
    while (endsWithBlank(s))
        s.remove_suffix(s.back() == '\xA0' ? 2 : 1);
    return s;
}

std::string foldHeaderName(std::string_view name)
{
    name = trimmedBlanks(name);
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

std::optional<FractionUnit> parseUnitName(std::string_view text)
{
    std::string compact;
    for (const char ch : foldHeaderName(text))
        if (ch != ' ' && ch != '.' && ch != '^' && ch != '\xC2' && ch != '\xA0')
            compact += ch;
    // g kg-1 and its spellings; a superscript minus one is U+207B U+00B9.
    for (const std::string_view perKg :
        { "/kg", "kg-1", "kg\xE2\x81\xBB\xC2\xB9", "kg\xE2\x81\xBB\xB9" }) {
        if (compact.ends_with(perKg)) {
            const std::string_view of
                = std::string_view(compact).substr(0, compact.size() - perKg.size());
            if (of == "g")
                return FractionUnit::GramsPerKilogram;
            if (of == "dag")
                return FractionUnit::Percent;
            if (of == "kg")
                return FractionUnit::Fraction;
            return std::nullopt;
        }
    }
    if (compact == "%" || compact == "percent" || compact == "porcentagem")
        return FractionUnit::Percent;
    if (compact == "g/kg")
        return FractionUnit::GramsPerKilogram;
    if (compact == "fraction" || compact == "fracao")
        return FractionUnit::Fraction;
    return std::nullopt;
}
