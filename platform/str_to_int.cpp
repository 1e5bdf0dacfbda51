#include "platform/str_to_int.h"

#include "platform/exceptions.h"

namespace {

int hexDigit(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    return -1;
}

} // namespace

bool tryStrToInt(std::string_view text, std::int32_t& value)
{
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end && *p == ' ')
        ++p;
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (p == end)
        return false;

    if (*p == '$') {
        ++p;
        if (p == end)
            return false;
        std::uint32_t pattern = 0;
        int significant = 0;
        for (; p != end; ++p) {
            const int d = hexDigit(*p);
            if (d < 0)
                return false;
            if (significant > 0 || d != 0) {
                if (++significant > 8)
                    return false;
            }
            pattern = (pattern << 4) | std::uint32_t(d);
        }
        // A sign negates the 32-bit pattern: unsigned wrap-around, then the
        // two's-complement reading (well defined since C++20).
        value = std::int32_t(negative ? 0u - pattern : pattern);
        return true;
    }

    // Decimal: accumulate in 64 bits; nine digits cannot leave the range, and past them
    // the magnitude is checked at every digit, so a string of any length cannot overflow.
    const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
    std::uint64_t magnitude = 0;
    const char* const digitsStart = p;
    const char* const unchecked = end - p > 9 ? p + 9 : end;
    for (; p != unchecked; ++p) {
        const unsigned d = unsigned(static_cast<unsigned char>(*p)) - unsigned('0');
        if (d > 9)
            return false;
        magnitude = magnitude * 10 + d;
    }
    for (; p != end; ++p) {
        const unsigned d = unsigned(static_cast<unsigned char>(*p)) - unsigned('0');
        if (d > 9)
            return false;
        magnitude = magnitude * 10 + d;
        if (magnitude > limit)
            return false;
    }
    if (p == digitsStart)
        return false;
    const auto low = std::uint32_t(magnitude);
    value = std::int32_t(negative ? 0u - low : low);
    return true;
}

std::string invalidIntegerMessage(std::string_view text)
{
    std::string message;
    message.reserve(text.size() + 32);
    message += '\'';
    message += text;
    message += InvalidIntegerSuffix;
    return message;
}

std::int32_t StrToInt(const std::string& text)
{
    std::int32_t value = 0;
    if (!tryStrToInt(text, value))
        throw EConvertError(invalidIntegerMessage(text));
    return value;
}
