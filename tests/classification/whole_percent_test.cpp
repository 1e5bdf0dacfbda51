#include "classification/whole_percent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

namespace {

using Percents = std::array<std::int32_t, 3>;

std::string show(const Percents& p)
{
    return std::to_string(p[0]) + "/" + std::to_string(p[1]) + "/" + std::to_string(p[2]);
}

ExactDecimal dec(const char* text)
{
    const auto d = parseExactDecimal(text);
    EXPECT_TRUE(d.has_value()) << text;
    return d.value_or(ExactDecimal {});
}

ScaledFractions fractionsOf(const char* sand, const char* silt, const char* clay, FractionUnit unit)
{
    const auto f = commonScale({ dec(sand), dec(silt), dec(clay) }, unit);
    EXPECT_TRUE(f.has_value());
    return f.value_or(ScaledFractions {});
}

struct DecimalCase {
    const char* what;
    const char* sand;
    const char* silt;
    const char* clay;
    FractionUnit unit;
    const char* tolerance;
    Apportioning how;
    Percents expected; // ignored for Sum
};

constexpr FractionUnit pct = FractionUnit::Percent;
constexpr FractionUnit gkg = FractionUnit::GramsPerKilogram;
constexpr FractionUnit frac = FractionUnit::Fraction;

const DecimalCase decimalCases[] = {
    { "one-decimal sample that rounding each value would make 101", "86.7", "11.7", "1.6", pct, "0",
        Apportioning::Apportioned, { 87, 12, 1 } },
    { "the same sample in g/kg", "867", "117", "16", gkg, "0", Apportioning::Apportioned,
        { 87, 12, 1 } },
    { "the same sample as fractions", "0.867", "0.117", "0.016", frac, "0",
        Apportioning::Apportioned, { 87, 12, 1 } },
    { "decimal comma", "86,7", "11,7", "1,6", pct, "0", Apportioning::Apportioned, { 87, 12, 1 } },
    { "whole percentages are kept", "40", "40", "20", pct, "0", Apportioning::Whole,
        { 40, 40, 20 } },
    { "whole percentages written with decimals", "40.00", "40.0", "20", pct, "0",
        Apportioning::Whole, { 40, 40, 20 } },
    { "g/kg that are whole percentages", "400", "400", "200", gkg, "0", Apportioning::Whole,
        { 40, 40, 20 } },
    { "one point missing goes to the largest remainder", "33.3", "33.4", "33.3", pct, "0",
        Apportioning::Apportioned, { 33, 34, 33 } },
    { "equal remainders favour sand", "0.5", "0.5", "99", pct, "0", Apportioning::Apportioned,
        { 1, 0, 99 } },
    { "equal remainders favour silt over clay", "0", "0.5", "99.5", pct, "0",
        Apportioning::Apportioned, { 0, 1, 99 } },
    { "equal remainders favour sand over clay", "20.5", "60", "19.5", pct, "0",
        Apportioning::Apportioned, { 21, 60, 19 } },
    { "two points missing: largest, then sand of an equal pair", "0.6", "0.6", "98.8", pct, "0",
        Apportioning::Apportioned, { 1, 0, 99 } },
    { "a third each, in g/kg: clay has the largest remainder", "333", "333", "334", gkg, "0",
        Apportioning::Apportioned, { 33, 33, 34 } },
    { "without a tolerance a sum of 100.1 fails", "50", "30.1", "20", pct, "0", Apportioning::Sum,
        {} },
    { "a sum of 101 within a tolerance of 1 is scaled", "50", "30", "21", pct, "1",
        Apportioning::Scaled, { 49, 30, 21 } },
    { "a sum of 99 within a tolerance of 1 is scaled", "50", "30", "19", pct, "1",
        Apportioning::Scaled, { 51, 30, 19 } },
    { "scaled shares that come out whole", "50.25", "50.25", "0", pct, "0.5", Apportioning::Scaled,
        { 50, 50, 0 } },
    { "a sum of 101 outside a tolerance of 0.5", "50", "30", "21", pct, "0.5", Apportioning::Sum,
        {} },
    { "a tolerance of 0.25 takes 100.25", "60.25", "20", "20", pct, "0.25", Apportioning::Scaled,
        { 60, 20, 20 } },
    { "a tolerance of 0.25 refuses 100.26", "60.26", "20", "20", pct, "0.25", Apportioning::Sum,
        {} },
    { "tolerance in percentage points, also for g/kg: 1005 within 0.5", "505", "300", "200", gkg,
        "0.5", Apportioning::Scaled, { 50, 30, 20 } },
    { "g/kg 1006 outside 0.5", "506", "300", "200", gkg, "0.5", Apportioning::Sum, {} },
    { "fractions summing to 0.99 within 1", "0.49", "0.3", "0.2", frac, "1", Apportioning::Scaled,
        { 50, 30, 20 } },
    { "a negative value is a sum problem", "101", "-1", "0", pct, "0", Apportioning::Sum, {} },
    { "a zero sum is a sum problem at any tolerance", "0", "0", "0", pct, "99.9", Apportioning::Sum,
        {} },
    { "eighteen decimals", "0.500000000000000001", "0.299999999999999999", "0.2", frac, "0",
        Apportioning::Apportioned, { 50, 30, 20 } },
    { "scaled values near the 64-bit limit", "90.00000000000000001", "4.99999999999999999", "5",
        pct, "0", Apportioning::Apportioned, { 90, 5, 5 } },
    { "thirty decimals: a third each, the last digit decides", "33.333333333333333333333333333333",
        "33.333333333333333333333333333333", "33.333333333333333333333333333334", pct, "0",
        Apportioning::Apportioned, { 33, 33, 34 } },
    { "a sum 10^-30 short of 100 is no sum of 100", "49.999999999999999999999999999999", "30", "20",
        pct, "0", Apportioning::Sum, {} },
    { "the same within the smallest tolerance", "49.999999999999999999999999999999", "30", "20",
        pct, "0.000000001", Apportioning::Scaled, { 50, 30, 20 } },
    { "thirty-two digits of g/kg", "499.99999999999999999999999999999", "300.5",
        "199.50000000000000000000000000001", gkg, "0", Apportioning::Apportioned, { 50, 30, 20 } },
};

TEST(WholePercent, DecimalCases)
{
    for (const DecimalCase& c : decimalCases) {
        SCOPED_TRACE(c.what);
        const WholePercents r
            = apportionWholePercents(fractionsOf(c.sand, c.silt, c.clay, c.unit), dec(c.tolerance));
        EXPECT_EQ(r.how, c.how);
        if (c.how != Apportioning::Sum) {
            EXPECT_EQ(show(r.percent), show(c.expected));
            EXPECT_EQ(r.percent[0] + r.percent[1] + r.percent[2], 100);
        }
    }
}

TEST(WholePercent, ParsesExactDecimals)
{
    struct Case {
        const char* text;
        DecimalText how;
        const char* scaled; // its digits, for numbers
        int decimals;
    };
    const Case cases[] = {
        { "12", DecimalText::Number, "12", 0 },
        { "+12", DecimalText::Number, "12", 0 },
        { "-0.5", DecimalText::Number, "-5", 1 },
        { "12.50", DecimalText::Number, "1250", 2 },
        { "12,5", DecimalText::Number, "125", 1 },
        { ".5", DecimalText::Number, "5", 1 },
        { "5.", DecimalText::Number, "5", 0 },
        { "0.123456789012345678", DecimalText::Number, "123456789012345678", 18 },
        { "9223372036854775808", DecimalText::Number, "9223372036854775808", 0 },
        { "-9223372036854775809", DecimalText::Number, "-9223372036854775809", 0 },
        // A float as a database writes it, and the exact value of that float.
        { "34.0999984741211", DecimalText::Number, "340999984741211", 13 },
        { "34.09999847412109375", DecimalText::Number, "3409999847412109375", 17 },
        { "0.1234567890123456789", DecimalText::Number, "1234567890123456789", 19 },
        // 32 digits, the most: the leading zeros of the whole part do not count.
        { "12.345678901234567890123456789012", DecimalText::Number,
            "12345678901234567890123456789012", 30 },
        { "0012.345678901234567890123456789012", DecimalText::Number,
            "12345678901234567890123456789012", 30 },
        { "0.12345678901234567890123456789012", DecimalText::Number,
            "12345678901234567890123456789012", 32 },
        { "99999999999999999999999999999999", DecimalText::Number,
            "99999999999999999999999999999999", 0 },
        // Zeros after the last nonzero decimal are dropped only as far as the length needs.
        { "40.000000000000000000000000000000000000000", DecimalText::Number,
            "40000000000000000000000000000000", 30 },
        { "12.3456789012345678901234567890123", DecimalText::TooLong, "", 0 },
        { "0.000000000000000000000000000000001", DecimalText::TooLong, "", 0 },
        { "123456789012345678901234567890123", DecimalText::TooLong, "", 0 },
        { "-123456789012345678901234567890123.5", DecimalText::TooLong, "", 0 },
        { "", DecimalText::NotANumber, "", 0 },
        { ".", DecimalText::NotANumber, "", 0 },
        { "-", DecimalText::NotANumber, "", 0 },
        { "1.2.3", DecimalText::NotANumber, "", 0 },
        { "1,2.3", DecimalText::NotANumber, "", 0 },
        { " 1", DecimalText::NotANumber, "", 0 },
        { "1e3", DecimalText::NotANumber, "", 0 },
        { "--1", DecimalText::NotANumber, "", 0 },
        { "12345678901234567890123456789012345678901234567890x", DecimalText::NotANumber, "", 0 },
    };
    const auto digits = [](__int128 v) {
        std::string text;
        const bool negative = v < 0;
        unsigned __int128 m = negative ? -(unsigned __int128)v : (unsigned __int128)v;
        do {
            text.insert(text.begin(), char('0' + int(m % 10)));
            m /= 10;
        } while (m != 0);
        return negative ? "-" + text : text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ExactDecimal d { 7, 3 };
        EXPECT_EQ(int(readDecimalText(c.text, d)), int(c.how));
        EXPECT_EQ(parseExactDecimal(c.text).has_value(), c.how == DecimalText::Number);
        if (c.how == DecimalText::Number) {
            EXPECT_EQ(digits(d.scaled), c.scaled);
            EXPECT_EQ(d.decimals, c.decimals);
        }
    }
}

TEST(WholePercent, CommonScaleAndTolerances)
{
    const auto f = commonScale({ dec("1.5"), dec("2"), dec("0.125") }, pct);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->decimals, 3);
    EXPECT_EQ(f->value, (std::array<__int128, 3> { 1500, 2000, 125 }));
    // 32 digits and 32 decimals: 10^63 does not fit 127 bits.
    EXPECT_FALSE(commonScale({ dec("99999999999999999999999999999999"),
                                 dec("0.00000000000000000000000000000001"), dec("0") },
        pct));

    EXPECT_TRUE(validTolerance(dec("0")));
    EXPECT_TRUE(validTolerance(dec("99.999999999")));
    EXPECT_FALSE(validTolerance(dec("100")));
    EXPECT_FALSE(validTolerance(dec("-0.1")));
    EXPECT_FALSE(validTolerance(dec("0.0000000001"))); // ten decimals
    EXPECT_THROW(apportionWholePercents(ScaledFractions {}, dec("100")), std::invalid_argument);
    EXPECT_THROW(apportionWholePercents({ 1.0, 2.0, 3.0 }, pct, dec("-1")), std::invalid_argument);
}

struct DoubleCase {
    const char* what;
    std::array<double, 3> values;
    FractionUnit unit;
    const char* tolerance;
    bool siltByDifference;
    Apportioning how;
    Percents expected;
};

const DoubleCase doubleCases[] = {
    { "whole g/kg", { 400, 400, 200 }, gkg, "0", false, Apportioning::Whole, { 40, 40, 20 } },
    { "g/kg with decimals", { 867, 117, 16 }, gkg, "0", false, Apportioning::Apportioned,
        { 87, 12, 1 } },
    { "float 23.4 is 23.3999996185302734375: the sum is not 100", { 23.4f, 40.1f, 36.5f }, pct, "0",
        false, Apportioning::Sum, {} },
    { "the same within a tolerance", { 23.4f, 40.1f, 36.5f }, pct, "0.001", false,
        Apportioning::Scaled, { 23, 40, 37 } },
    { "binary fractions that sum to the whole exactly", { 0.5, 0.25, 0.25 }, frac, "0", false,
        Apportioning::Whole, { 50, 25, 25 } },
    // 0.1 + 0.2 + 0.7 as doubles is not exactly 1.
    { "0.1, 0.2 and 0.7 as doubles", { 0.1, 0.2, 0.7 }, frac, "0", false, Apportioning::Sum, {} },
    { "silt by difference, whole g/kg", { 600, -1, 250 }, gkg, "0", true, Apportioning::Whole,
        { 60, 15, 25 } },
    // 1 - 0.3 - 0.2 is 0.5 exactly; 0.3 is a little below 0.3, so sand has the largest
    // remainder.
    { "silt by difference of binary fractions", { 0.3, 0, 0.2 }, frac, "0", true,
        Apportioning::Apportioned, { 30, 50, 20 } },
    { "silt by difference below zero", { 700, 0, 400 }, gkg, "0", true, Apportioning::Sum, {} },
    { "negative value", { -1, 51, 50 }, pct, "5", false, Apportioning::Sum, {} },
    { "NaN", { std::nan(""), 50, 50 }, pct, "5", false, Apportioning::Sum, {} },
    { "infinity", { std::numeric_limits<double>::infinity(), 50, 50 }, pct, "5", false,
        Apportioning::Sum, {} },
    // Values a thousand binary places apart: the remainders differ only far below 2^-128.
    { "a tiny silt decides between equal-looking remainders", { 50.5, 1e-200, 49.5 }, pct, "0.1",
        false, Apportioning::Scaled, { 50, 0, 50 } },
    { "the smallest denormal makes the sum miss 100", { 60, 40, 5e-324 }, pct, "0", false,
        Apportioning::Sum, {} },
    { "the smallest denormal within a tolerance", { 60, 40, 5e-324 }, pct, "0.001", false,
        Apportioning::Scaled, { 60, 40, 0 } },
    { "the largest doubles overflow nothing", { 1e308, 1e308, 5e-324 }, pct, "99", false,
        Apportioning::Sum, {} },
};

TEST(WholePercent, DoubleCases)
{
    for (const DoubleCase& c : doubleCases) {
        SCOPED_TRACE(c.what);
        const WholePercents r
            = apportionWholePercents(c.values, c.unit, dec(c.tolerance), c.siltByDifference);
        EXPECT_EQ(r.how, c.how);
        if (c.how != Apportioning::Sum) {
            EXPECT_EQ(show(r.percent), show(c.expected));
        }
    }
}

// Binary fractions m / 1024 are exact both as doubles and as ten-decimal numbers
// (m * 9765625 / 10^10): the two ways in must agree on every sample, scaled or not.
TEST(WholePercent, DoublesAgreeWithDecimalsOnSharedValues)
{
    std::mt19937_64 random(20240611);
    const char* tolerances[] = { "0", "0.5", "1", "2.25" };
    int scaled = 0, apportioned = 0;
    for (int n = 0; n < 200000; ++n) {
        const ExactDecimal tolerance = dec(tolerances[n % 4]);
        // Half the samples sum to 100 exactly, the others to within 2 of it.
        const std::int64_t total = 102400 + (n % 2 == 0 ? 0 : std::int64_t(random() % 4097) - 2048);
        const std::int64_t sand = std::int64_t(random() % std::uint64_t(total + 1));
        const std::int64_t silt = std::int64_t(random() % std::uint64_t(total - sand + 1));
        const std::int64_t clay = total - sand - silt;
        ScaledFractions f;
        f.unit = pct;
        f.decimals = 10;
        f.value = { sand * 9765625, silt * 9765625, clay * 9765625 };
        const WholePercents a = apportionWholePercents(f, tolerance);
        const WholePercents b = apportionWholePercents(
            { double(sand) / 1024, double(silt) / 1024, double(clay) / 1024 }, pct, tolerance);
        ASSERT_EQ(a.how, b.how) << sand << " " << silt << " " << clay;
        ASSERT_EQ(show(a.percent), show(b.percent)) << sand << " " << silt << " " << clay;
        scaled += a.how == Apportioning::Scaled;
        apportioned += a.how == Apportioning::Apportioned;
    }
    // Both kinds of sample were met, not just sum failures.
    EXPECT_GT(scaled, 1000);
    EXPECT_GT(apportioned, 1000);
}

// The result is the largest-remainder allocation: every share is within one point of its
// exact value, each point added went to a remainder at least as large as any left out.
TEST(WholePercent, EveryResultIsALargestRemainderAllocation)
{
    std::mt19937_64 random(7);
    for (int n = 0; n < 100000; ++n) {
        const std::int64_t sand = std::int64_t(random() % 1001);
        const std::int64_t silt = std::int64_t(random() % std::uint64_t(1001 - sand));
        const std::int64_t clay = 1000 - sand - silt;
        ScaledFractions f;
        f.unit = gkg;
        f.value = { sand, silt, clay };
        const WholePercents r = apportionWholePercents(f);
        ASSERT_NE(r.how, Apportioning::Sum);
        ASSERT_EQ(r.percent[0] + r.percent[1] + r.percent[2], 100);
        std::array<int, 3> remainder {};
        for (std::size_t i = 0; i < 3; ++i) {
            const std::int64_t tenths = f.value[i]; // percent * 10
            ASSERT_TRUE(r.percent[i] == tenths / 10 || r.percent[i] == tenths / 10 + 1);
            remainder[i] = int(tenths % 10);
        }
        for (std::size_t up = 0; up < 3; ++up) {
            if (r.percent[up] != f.value[up] / 10 + 1)
                continue;
            for (std::size_t kept = 0; kept < 3; ++kept) {
                if (r.percent[kept] != f.value[kept] / 10)
                    continue;
                ASSERT_TRUE(remainder[up] > remainder[kept]
                    || (remainder[up] == remainder[kept] && up < kept))
                    << sand << " " << silt << " " << clay;
            }
        }
    }
}

} // namespace
