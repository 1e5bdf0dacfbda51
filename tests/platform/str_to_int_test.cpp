#include "platform/exceptions.h"
#include "platform/str_to_int.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <string>

namespace {

struct Accepted {
    const char* name;
    std::string text;
    std::int32_t value;
};

const Accepted acceptedCases[] = {
    { "plain", "40", 40 },
    { "leading spaces skipped", "   40", 40 },
    { "plus sign", "+40", 40 },
    { "minus sign", "-30", -30 },
    { "leading zeros", "007", 7 },
    { "zero", "0", 0 },
    { "minus zero", "-0", 0 },
    { "space before sign", " -5", -5 },
    { "largest", "2147483647", INT32_MAX },
    { "smallest", "-2147483648", INT32_MIN },
    { "smallest with leading zeros", "-000002147483648", INT32_MIN },
    { "hex", "$28", 40 },
    { "hex lower case", "$ff", 255 },
    { "hex mixed case", "$aBc", 0xABC },
    { "hex negated", "-$10", -16 },
    { "hex plus", "+$10", 16 },
    { "hex all ones is -1", "$FFFFFFFF", -1 },
    { "hex top bit", "$80000000", INT32_MIN },
    { "hex top bit negated wraps", "-$80000000", INT32_MIN },
    { "hex -1 negated", "-$FFFFFFFF", 1 },
    { "hex largest positive", "$7FFFFFFF", INT32_MAX },
    { "hex leading zeros are not significant", "$0000000000FFFFFFFF", -1 },
    { "hex zero", "$0", 0 },
    { "hex many zeros", "$000000000000", 0 },
};

class StrToIntAccepts : public testing::TestWithParam<Accepted> { };

TEST_P(StrToIntAccepts, GivesTheValue)
{
    const Accepted& c = GetParam();
    EXPECT_EQ(StrToInt(c.text), c.value);
    std::int32_t value = 12345;
    EXPECT_TRUE(tryStrToInt(c.text, value));
    EXPECT_EQ(value, c.value);
}

INSTANTIATE_TEST_SUITE_P(Table, StrToIntAccepts, testing::ValuesIn(acceptedCases),
    [](const testing::TestParamInfo<Accepted>& info) {
        std::string name;
        for (const char* p = info.param.name; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

struct Rejected {
    const char* name;
    std::string text;
};

const Rejected rejectedCases[] = {
    { "empty", "" },
    { "spaces only", "   " },
    { "trailing space", "40 " },
    { "tab before", "\t40" },
    { "decimal point", "4.5" },
    { "decimal comma", "4,5" },
    { "exponent", "1e2" },
    { "sign only", "-" },
    { "two signs", "+-4" },
    { "sign then space", "- 4" },
    { "dollar only", "$" },
    { "sign and dollar only", "-$" },
    { "dollar then space", "$ 10" },
    { "dollar then sign", "$-10" },
    { "hex digit in decimal", "12a" },
    { "letters", "abc" },
    { "one past largest", "2147483648" },
    { "one past smallest", "-2147483649" },
    { "huge decimal", "99999999999999999999999999999999999999" },
    { "huge negative decimal", "-99999999999999999999999999999999999999" },
    { "nine significant hex digits", "$100000000" },
    { "nine hex digits after zeros", "$0123456789" },
    { "not a hex digit", "$FG" },
    { "second line", "40\n20" },
    { "line end after", "40\r\n" },
    { "non-ASCII digit", "\xd9\xa1" },
    { "space inside", "4 0" },
};

class StrToIntRejects : public testing::TestWithParam<Rejected> { };

TEST_P(StrToIntRejects, RaisesEConvertErrorQuotingTheText)
{
    const Rejected& c = GetParam();
    try {
        StrToInt(c.text);
        ADD_FAILURE() << "no error for '" << c.text << "'";
    } catch (const EConvertError& e) {
        EXPECT_EQ(
            e.message(), std::string("'").append(c.text).append("' is not a valid integer value"));
        EXPECT_STREQ(e.className(), "EConvertError");
    }
    std::int32_t value = 12345;
    EXPECT_FALSE(tryStrToInt(c.text, value));
    EXPECT_EQ(value, 12345) << "a failed conversion must leave the value alone";
}

INSTANTIATE_TEST_SUITE_P(Table, StrToIntRejects, testing::ValuesIn(rejectedCases),
    [](const testing::TestParamInfo<Rejected>& info) {
        std::string name;
        for (const char* p = info.param.name; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

// A NUL inside the text stops nothing: the digits after it still count as trailing junk.
TEST(StrToInt, RejectsEmbeddedNul)
{
    const std::string text("4\0"
                           "0",
        3);
    std::int32_t value = 7;
    EXPECT_FALSE(tryStrToInt(text, value));
    const char expected[] = "'4\0"
                            "0' is not a valid integer value";
    EXPECT_EQ(invalidIntegerMessage(text), std::string(expected, sizeof expected - 1));
    EXPECT_THROW(StrToInt(text), EConvertError);
}

// Every value of a wide sweep survives a round trip through its decimal text and
// its hexadecimal pattern.
TEST(StrToInt, RoundTripsDecimalAndHexAcrossTheRange)
{
    for (std::int64_t v = INT32_MIN; v <= INT32_MAX; v += 65537 * 7 + 3) {
        const auto value = std::int32_t(v);
        SCOPED_TRACE(value);
        EXPECT_EQ(StrToInt(std::to_string(value)), value);
        char hex[16];
        std::snprintf(hex, sizeof hex, "$%X", std::uint32_t(value));
        EXPECT_EQ(StrToInt(hex), value);
    }
}

} // namespace
