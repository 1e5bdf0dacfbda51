#include "batch/sample_values.h"

#include "platform/str_to_int.h"

namespace {

// Decimal with a fraction: spaces, sign, digits, '.' or ',', digits, nothing after.
bool roundDecimal(std::string_view text, std::int32_t& value)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
    std::uint64_t magnitude = 0;
    const std::size_t intStart = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + std::uint64_t(text[i] - '0');
        if (magnitude > limit)
            return false;
    }
    if (i == intStart || i == text.size() || (text[i] != '.' && text[i] != ','))
        return false;
    const std::size_t fracStart = ++i;
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    if (i == fracStart)
        return false;
    // Halves away from zero: only the first fractional digit decides.
    if (text[fracStart] >= '5')
        ++magnitude;
    if (magnitude > limit)
        return false;
    value = std::int32_t(negative ? 0u - std::uint32_t(magnitude) : std::uint32_t(magnitude));
    return true;
}

} // namespace

bool convertValue(std::string_view text, bool round, std::int32_t& value)
{
    if (tryStrToInt(text, value))
        return true;
    return round && roundDecimal(text, value);
}
