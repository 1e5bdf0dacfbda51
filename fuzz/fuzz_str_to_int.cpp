// StrToInt must never crash, and must agree with a slow reference built from the
// accepted syntax on every input.

#include "platform/exceptions.h"
#include "platform/str_to_int.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Accepted syntax, checked the long way: big-integer-free because the digits are
// compared as text against the range limits.
std::optional<std::int32_t> reference(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i < text.size() && text[i] == '$') {
        std::string digits = text.substr(i + 1);
        if (digits.empty()
            || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return std::nullopt;
        digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
        if (digits.size() > 8)
            return std::nullopt;
        const auto pattern = std::uint32_t(std::strtoul(digits.c_str(), nullptr, 16));
        return std::int32_t(negative ? 0u - pattern : pattern);
    }
    std::string digits = text.substr(i);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
    const std::string limit = negative ? "2147483648" : "2147483647";
    if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit))
        return std::nullopt;
    const long long magnitude = std::atoll(digits.c_str());
    return std::int32_t(negative ? -magnitude : magnitude);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::int32_t> expected = reference(text);
    std::int32_t quiet = 0;
    const bool converted = tryStrToInt(text, quiet);
    try {
        const std::int32_t value = StrToInt(text);
        if (!expected || !converted || value != *expected || quiet != value)
            std::abort();
    } catch (const EConvertError& e) {
        if (expected || converted || e.message() != invalidIntegerMessage(text))
            std::abort();
    }
    return 0;
}
