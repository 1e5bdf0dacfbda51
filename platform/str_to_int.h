#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Plain C++. The run-time library's text-to-integer conversion. Accepts leading spaces (code 32
// only), one optional sign, then decimal digits or '$' and hexadecimal digits, and nothing after.
// Hexadecimal takes up to 8 significant digits as a 32-bit two's-complement pattern.
// Raises EConvertError "'<text>' is not a valid integer value" otherwise.
std::int32_t StrToInt(const std::string& text);

// The same conversion without the exception, for callers that convert many values
// (the batch command). Returns false, leaving `value` untouched, when StrToInt would raise.
bool tryStrToInt(std::string_view text, std::int32_t& value);

// The end of EConvertError's message, after the quoted text.
inline constexpr const char InvalidIntegerSuffix[] = "' is not a valid integer value";

// The message StrToInt raises for `text`.
std::string invalidIntegerMessage(std::string_view text);
