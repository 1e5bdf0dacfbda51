#include "batch/sample_values.h"

#include <algorithm>
#include <utility>

namespace {

using u128 = unsigned __int128;

// 10^n for n from 0 to 38.
constexpr std::array<u128, 39> powersOf10 = [] {
    std::array<u128, 39> p {};
    p[0] = 1;
    for (std::size_t i = 1; i < p.size(); ++i)
        p[i] = p[i - 1] * 10;
    return p;
}();

__int128 power10(int n) { return __int128(powersOf10[std::size_t(n)]); }

// The decimals of `values` as a percentage has them: g/kg are tenths of a percent,
// fractions hundreds of percents.
int percentDecimals(const ScaledFractions& values)
{
    const int d = values.decimals
        + (values.unit == FractionUnit::GramsPerKilogram ? 1
                : values.unit == FractionUnit::Fraction  ? -2
                                                         : 0);
    return std::max(d, 0);
}

// A non-negative amount of 10^-decimals percent as a person writes it: "99,5".
std::string decimalText(u128 magnitude, int decimals, bool negative)
{
    std::string digits;
    do {
        digits.insert(digits.begin(), char('0' + int(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    if (int(digits.size()) <= decimals)
        digits.insert(0, std::size_t(decimals + 1) - digits.size(), '0');
    std::string text = digits.substr(0, digits.size() - std::size_t(decimals));
    std::string fraction = digits.substr(digits.size() - std::size_t(decimals));
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    if (!fraction.empty())
        text += "," + fraction;
    return negative ? "-" + text : text;
}

// An amount of `values`' unit at their scale, in percent.
std::string percentText(__int128 amount, const ScaledFractions& values)
{
    int decimals = values.decimals;
    if (values.unit == FractionUnit::GramsPerKilogram)
        ++decimals; // g/kg / 10
    else if (values.unit == FractionUnit::Fraction)
        amount *= 100;
    const bool negative = amount < 0;
    return decimalText(negative ? u128(-amount) : u128(amount), decimals, negative);
}

} // namespace

DecimalText readExactValue(std::string_view text, bool decimals, ExactDecimal& value)
{
    std::int32_t whole = 0;
    if (tablesyntax::isShortNumber(text, whole) || tryStrToInt(text, whole)) {
        value = { whole, 0 };
        return DecimalText::Number;
    }
    if (!decimals)
        return DecimalText::NotANumber;
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    // The usual decimal, "402,5": at most 18 digits, so 64 bits hold it without a check.
    if (text.size() <= 19 && !text.empty()) {
        std::uint64_t digits = 0;
        int places = -1; // -1 before the point
        std::size_t count = 0;
        bool plain = true;
        for (const char ch : text) {
            if (ch >= '0' && ch <= '9') {
                digits = digits * 10 + std::uint64_t(ch - '0');
                ++count;
                places += places >= 0;
            } else if ((ch == '.' || ch == ',') && places < 0)
                places = 0;
            else {
                plain = false;
                break;
            }
        }
        if (plain && count > 0 && count <= 18) {
            value = { __int128(digits), places < 0 ? 0 : places };
            return DecimalText::Number;
        }
    }
    return readDecimalText(text, value);
}

unsigned decimalsOnly(const std::array<std::string_view, 4>& texts, const ValueReading& how)
{
    unsigned count = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        if ((i == 1 && how.siltByDifference) || (i == 3 && !how.sandInFractions))
            continue;
        ExactDecimal value;
        if (readExactValue(texts[i], false, value) == DecimalText::Number)
            continue;
        if (readExactValue(texts[i], true, value) != DecimalText::Number)
            return 0;
        // A whole number past StrToInt's range is read by --round too, but has no decimals.
        count += texts[i].find_first_of(".,") != std::string_view::npos;
    }
    return count;
}

unsigned decimalsOnly(std::string_view sand, std::string_view silt, std::string_view clay)
{
    return decimalsOnly({ sand, silt, clay, {} }, ValueReading {});
}

ExactSample readExactSample(const std::array<std::string_view, 4>& texts, const ValueReading& how)
{
    ExactSample sample;
    std::array<ExactDecimal, 4> read {};
    std::array<bool, 4> given {};
    for (std::size_t i = 0; i < 4; ++i)
        given[i] = !((i == 1 && how.siltByDifference) || (i == 3 && !how.sandInFractions));
    for (std::size_t i = 0; i < 4; ++i) {
        if (!given[i])
            continue;
        const DecimalText t = readExactValue(texts[i], how.decimals, read[i]);
        if (t != DecimalText::Number) {
            sample.problem = t == DecimalText::TooLong ? ExactSample::Problem::TooLong
                                                       : ExactSample::Problem::Invalid;
            sample.failing = texts[i];
            return sample;
        }
    }
    const __int128 whole = unitWhole(how.unit);
    // A row that cannot be classified names its first value below 0 or above the whole.
    const auto outOfRange = [&] {
        for (std::size_t i = 0; i < 4; ++i) {
            if (given[i]
                && (read[i].scaled < 0 || read[i].scaled > whole * power10(read[i].decimals))) {
                sample.problem = ExactSample::Problem::Range;
                sample.failing = texts[i];
                return true;
            }
        }
        return false;
    };
    // Beyond twice the whole no tolerance (below 100 points) takes a value; so bounded,
    // the values at a common scale stay far within 128 bits.
    for (std::size_t i = 0; i < 4; ++i) {
        if (given[i]
            && (read[i].scaled < 0 || read[i].scaled > 2 * whole * power10(read[i].decimals))) {
            outOfRange();
            return sample;
        }
    }
    int decimals = 0;
    for (const ExactDecimal& v : read)
        decimals = std::max(decimals, v.decimals);
    std::array<__int128, 4> v {};
    for (std::size_t i = 0; i < 4; ++i)
        v[i] = read[i].scaled * power10(decimals - read[i].decimals);
    if (how.sandInFractions)
        v[0] += v[3];
    if (how.siltByDifference)
        v[1] = whole * power10(decimals) - v[0] - v[2];
    sample.values.value = { v[0], v[1], v[2] };
    sample.values.decimals = decimals;
    sample.values.unit = how.unit;
    sample.whole = apportionWholePercents(sample.values, how.tolerance);
    if (sample.whole.how != Apportioning::Sum)
        return sample;
    if (!outOfRange())
        sample.problem = ExactSample::Problem::Sum;
    return sample;
}

std::string percentSumText(const ScaledFractions& values)
{
    return percentText(values.value[0] + values.value[1] + values.value[2], values);
}

std::string percentValueText(const ScaledFractions& values, std::size_t which)
{
    return percentText(values.value[which], values);
}

std::string scaledPercentText(const ScaledFractions& values, std::size_t which)
{
    const u128 sum = u128(values.value[0] + values.value[1] + values.value[2]);
    const int decimals = percentDecimals(values) + 2;
    // Long division, a digit at a time: value * 100 / sum, then `decimals` more digits and
    // one to round by. Each step stays below 10 * sum, far within 128 bits.
    u128 remainder = u128(values.value[which]) * 100;
    u128 digits = remainder / sum; // 0..100
    remainder %= sum;
    for (int i = 0; i <= decimals; ++i) {
        remainder *= 10;
        std::uint64_t digit;
        if ((sum >> 64) == 0 && (remainder >> 64) == 0) {
            digit = std::uint64_t(remainder) / std::uint64_t(sum);
            remainder = std::uint64_t(remainder) % std::uint64_t(sum);
        } else {
            digit = std::uint64_t(remainder / sum);
            remainder %= sum;
        }
        if (i < decimals)
            digits = digits * 10 + digit;
        else if (digit >= 5)
            ++digits;
    }
    return decimalText(digits, decimals, false);
}
