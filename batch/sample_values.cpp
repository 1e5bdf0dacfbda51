#include "batch/sample_values.h"

#include <algorithm>

namespace {

std::int64_t power10(int n)
{
    std::int64_t p = 1;
    while (n-- > 0)
        p *= 10;
    return p;
}

// `v` at `decimals` places, if it fits.
bool rescale(const ExactDecimal& v, int decimals, __int128& out)
{
    out = __int128(v.scaled) * power10(decimals - v.decimals);
    return out <= INT64_MAX && out >= INT64_MIN;
}

} // namespace

bool readExactValue(std::string_view text, bool decimals, ExactDecimal& value)
{
    std::int32_t whole = 0;
    if (tablesyntax::isShortNumber(text, whole) || tryStrToInt(text, whole)) {
        value = { whole, 0 };
        return true;
    }
    if (!decimals)
        return false;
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
            value = { std::int64_t(digits), places < 0 ? 0 : places };
            return true;
        }
    }
    const std::optional<ExactDecimal> parsed = parseExactDecimal(text);
    if (!parsed)
        return false;
    value = *parsed;
    return true;
}

ExactSample readExactSample(const std::array<std::string_view, 4>& texts, const ValueReading& how)
{
    ExactSample sample;
    std::array<ExactDecimal, 4> read {};
    for (std::size_t i = 0; i < 4; ++i) {
        if ((i == 1 && how.siltByDifference) || (i == 3 && !how.sandInFractions))
            continue;
        if (!readExactValue(texts[i], how.decimals, read[i])) {
            sample.problem = ExactSample::Problem::Invalid;
            sample.failing = texts[i];
            return sample;
        }
    }
    int decimals = 0;
    for (const ExactDecimal& v : read)
        decimals = std::max(decimals, v.decimals);
    std::array<__int128, 4> v {};
    for (std::size_t i = 0; i < 4; ++i) {
        if (!rescale(read[i], decimals, v[i])) {
            sample.problem = ExactSample::Problem::Invalid;
            sample.failing = texts[i];
            return sample;
        }
    }
    if (how.sandInFractions)
        v[0] += v[3];
    if (how.siltByDifference)
        v[1] = __int128(unitWhole(how.unit)) * power10(decimals) - v[0] - v[2];
    sample.problem = ExactSample::Problem::Sum;
    for (std::size_t i = 0; i < 3; ++i) {
        if (v[i] > INT64_MAX || v[i] < INT64_MIN)
            return sample; // a sum far from any whole
        sample.values.value[i] = std::int64_t(v[i]);
    }
    sample.values.decimals = decimals;
    sample.values.unit = how.unit;
    sample.whole = apportionWholePercents(sample.values, how.tolerance);
    if (sample.whole.how != Apportioning::Sum)
        sample.problem = ExactSample::Problem::None;
    return sample;
}

namespace {

// An amount of `values`' unit at their scale, in percent as a person writes it: "99,5".
std::string percentText(__int128 amount, const ScaledFractions& values)
{
    int decimals = values.decimals;
    if (values.unit == FractionUnit::GramsPerKilogram)
        ++decimals; // g/kg / 10
    else if (values.unit == FractionUnit::Fraction)
        amount *= 100;
    const bool negative = amount < 0;
    unsigned __int128 magnitude
        = negative ? (unsigned __int128)(-amount) : (unsigned __int128)amount;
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

} // namespace

std::string percentSumText(const ScaledFractions& values)
{
    return percentText(__int128(values.value[0]) + values.value[1] + values.value[2], values);
}

std::string percentValueText(const ScaledFractions& values, std::size_t which)
{
    return percentText(values.value[which], values);
}
