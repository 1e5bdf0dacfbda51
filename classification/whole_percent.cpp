#include "classification/whole_percent.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

namespace {

using u128 = unsigned __int128;

constexpr std::int64_t pow10(int n)
{
    std::int64_t p = 1;
    while (n-- > 0)
        p *= 10;
    return p;
}

// 10^n for n from 0 to 38.
constexpr u128 pow10Wide(int n)
{
    u128 p = 1;
    while (n-- > 0)
        p *= 10;
    return p;
}

// An unsigned integer wide enough for any two finite doubles brought to a common binary
// scale (2^-1074 to 2^1024) and multiplied by the tolerance's terms. Only the few operations
// the apportioning needs, for the rare cells whose values lie too far apart for 128 bits.
class BigUint {
public:
    static constexpr int limbs = 36;

    BigUint(std::uint64_t v = 0) { m_limb[0] = v; }
    static BigUint wide(u128 v)
    {
        BigUint r { std::uint64_t(v) };
        r.m_limb[1] = std::uint64_t(v >> 64);
        return r;
    }

    static BigUint shifted(std::uint64_t v, int shift)
    {
        BigUint r;
        const int word = shift / 64, bit = shift % 64;
        r.m_limb[std::size_t(word)] = v << bit;
        if (bit != 0 && word + 1 < limbs)
            r.m_limb[std::size_t(word + 1)] = v >> (64 - bit);
        return r;
    }

    friend BigUint operator+(BigUint a, const BigUint& b)
    {
        unsigned carry = 0;
        for (std::size_t i = 0; i < limbs; ++i) {
            const u128 s = u128(a.m_limb[i]) + b.m_limb[i] + carry;
            a.m_limb[i] = std::uint64_t(s);
            carry = unsigned(s >> 64);
        }
        return a;
    }
    // a >= b
    friend BigUint operator-(BigUint a, const BigUint& b)
    {
        unsigned borrow = 0;
        for (std::size_t i = 0; i < limbs; ++i) {
            const u128 d = u128(a.m_limb[i]) - b.m_limb[i] - borrow;
            a.m_limb[i] = std::uint64_t(d);
            borrow = unsigned(d >> 64) & 1;
        }
        return a;
    }
    // The callers size their operands so that the product fits.
    friend BigUint operator*(const BigUint& a, const BigUint& b)
    {
        BigUint r;
        const int na = a.used(), nb = b.used();
        for (int i = 0; i < na; ++i) {
            std::uint64_t carry = 0;
            for (int j = 0; j < nb && i + j < limbs; ++j) {
                const u128 p = u128(a.m_limb[std::size_t(i)]) * b.m_limb[std::size_t(j)]
                    + r.m_limb[std::size_t(i + j)] + carry;
                r.m_limb[std::size_t(i + j)] = std::uint64_t(p);
                carry = std::uint64_t(p >> 64);
            }
            if (i + nb < limbs)
                r.m_limb[std::size_t(i + nb)] = carry;
        }
        return r;
    }
    friend bool operator<(const BigUint& a, const BigUint& b)
    {
        for (std::size_t i = limbs; i-- > 0;) {
            if (a.m_limb[i] != b.m_limb[i])
                return a.m_limb[i] < b.m_limb[i];
        }
        return false;
    }
    friend bool operator==(const BigUint& a, const BigUint& b) = default;

private:
    int used() const
    {
        int n = limbs;
        while (n > 0 && m_limb[std::size_t(n - 1)] == 0)
            --n;
        return n;
    }
    std::array<std::uint64_t, limbs> m_limb {};
};

// floor(num / den) for 0 <= num <= 100 * den.
unsigned quotientTo100(u128 num, u128 den)
{
    if ((num >> 64) == 0)
        return unsigned(std::uint64_t(num) / std::uint64_t(den));
    return unsigned(num / den);
}

unsigned quotientTo100(const BigUint& num, const BigUint& den)
{
    unsigned lo = 0, hi = 100; // den * lo <= num < den * (hi + 1)
    while (lo < hi) {
        const unsigned mid = (lo + hi + 1) / 2;
        if (num < den * BigUint(mid))
            hi = mid - 1;
        else
            lo = mid;
    }
    return lo;
}

// The method itself, over non-negative integers v whose whole is `whole`; the tolerance
// is tolNum / tolDen of the whole (tolDen = 100 * 10^decimals of T).
template <class U>
WholePercents apportion(const std::array<U, 3>& v, const U& whole, const U& tolNum, const U& tolDen)
{
    WholePercents result;
    const U sum = v[0] + v[1] + v[2];
    if (sum == U(0))
        return result;
    const U diff = sum < whole ? whole - sum : sum - whole;
    // |sum - whole| / whole <= T / 100
    if (tolNum * whole < diff * tolDen)
        return result;

    std::array<U, 3> remainder;
    int missing = 100;
    for (std::size_t i = 0; i < 3; ++i) {
        const U share = v[i] * U(100);
        const unsigned q = quotientTo100(share, sum);
        result.percent[i] = std::int32_t(q);
        remainder[i] = share - sum * U(q);
        missing -= int(q);
    }
    // The remainders add up to missing * sum with each below sum: missing is 0, 1 or 2.
    const bool exact
        = missing == 0 && remainder[0] == U(0) && remainder[1] == U(0) && remainder[2] == U(0);
    // The largest remainders get the missing points, equal ones in the order sand, silt,
    // clay. (Picked by hand: a sort of three costs more than the rest of the row.)
    bool given[3] = { false, false, false };
    for (int k = 0; k < missing; ++k) {
        std::size_t best = 3;
        for (std::size_t i = 0; i < 3; ++i)
            if (!given[i] && (best == 3 || remainder[best] < remainder[i]))
                best = i;
        given[best] = true;
        ++result.percent[best];
    }
    result.how = !(sum == whole) ? Apportioning::Scaled
        : exact                  ? Apportioning::Whole
                                 : Apportioning::Apportioned;
    return result;
}

void requireTolerance(ExactDecimal tolerance)
{
    if (!validTolerance(tolerance))
        throw std::invalid_argument("the tolerance must be from 0 to below 100 with at most 9 "
                                    "decimals");
}

} // namespace

DecimalText readDecimalText(std::string_view text, ExactDecimal& value)
{
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // One look at the syntax, then the digits that count: the whole part from its first
    // nonzero digit, the decimals up to their last nonzero one.
    std::size_t point = std::string_view::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '.' || ch == ',') {
            if (point != std::string_view::npos)
                return DecimalText::NotANumber;
            point = i;
        } else if (ch < '0' || ch > '9')
            return DecimalText::NotANumber;
    }
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction
        = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    if (whole.empty() && fraction.empty())
        return DecimalText::NotANumber;
    const std::size_t firstDigit = whole.find_first_not_of('0');
    const std::size_t wholeDigits
        = firstDigit == std::string_view::npos ? 0 : whole.size() - firstDigit;
    const std::size_t lastDecimal = fraction.find_last_not_of('0');
    const std::size_t neededDecimals = lastDecimal == std::string_view::npos ? 0 : lastDecimal + 1;
    if (wholeDigits + neededDecimals > std::size_t(MaxDecimalDigits))
        return DecimalText::TooLong;
    // The decimals as written, as far as they fit: only zeros at the end are dropped.
    const std::size_t decimals
        = std::min(fraction.size(), std::size_t(MaxDecimalDigits) - wholeDigits);
    u128 magnitude = 0;
    for (const char ch : whole.substr(whole.size() - wholeDigits))
        magnitude = magnitude * 10 + unsigned(ch - '0');
    for (const char ch : fraction.substr(0, decimals))
        magnitude = magnitude * 10 + unsigned(ch - '0');
    value.scaled = negative ? -__int128(magnitude) : __int128(magnitude);
    value.decimals = int(decimals);
    return DecimalText::Number;
}

std::optional<ExactDecimal> parseExactDecimal(std::string_view text)
{
    ExactDecimal value;
    if (readDecimalText(text, value) != DecimalText::Number)
        return std::nullopt;
    return value;
}

std::optional<ScaledFractions> commonScale(
    const std::array<ExactDecimal, 3>& values, FractionUnit unit)
{
    ScaledFractions out;
    out.unit = unit;
    for (const ExactDecimal& v : values) {
        if (v.decimals < 0 || v.decimals > MaxDecimalDigits)
            return std::nullopt;
        out.decimals = std::max(out.decimals, v.decimals);
    }
    constexpr __int128 largest = __int128(~u128(0) >> 1);
    for (std::size_t i = 0; i < 3; ++i) {
        const __int128 factor = __int128(pow10Wide(out.decimals - values[i].decimals));
        const __int128 v = values[i].scaled;
        if (v > largest / factor || v < -(largest / factor))
            return std::nullopt;
        out.value[i] = v * factor;
    }
    return out;
}

bool validTolerance(ExactDecimal tolerance)
{
    return tolerance.decimals >= 0 && tolerance.decimals <= 9 && tolerance.scaled >= 0
        && tolerance.scaled < 100 * pow10(tolerance.decimals);
}

WholePercents apportionWholePercents(const ScaledFractions& values, ExactDecimal tolerance)
{
    requireTolerance(tolerance);
    if (values.decimals < 0 || values.decimals > MaxDecimalDigits)
        throw std::invalid_argument("at most 32 decimals");
    if (values.value[0] < 0 || values.value[1] < 0 || values.value[2] < 0)
        return {};
    const std::array<u128, 3> v { u128(values.value[0]), u128(values.value[1]),
        u128(values.value[2]) };
    const u128 whole = u128(unitWhole(values.unit)) * pow10Wide(values.decimals);
    const u128 tolDen = u128(100) * u128(pow10(tolerance.decimals));
    // Values below 2^63, the whole below 10^21, T below 10^11: every product below 2^110.
    constexpr u128 small = u128(1) << 63;
    if (values.decimals <= 18 && v[0] < small && v[1] < small && v[2] < small)
        return apportion<u128>(v, whole, u128(tolerance.scaled), tolDen);
    // Longer values, as databases write floats: the same on integers wide enough for them.
    return apportion<BigUint>({ BigUint::wide(v[0]), BigUint::wide(v[1]), BigUint::wide(v[2]) },
        BigUint::wide(whole), BigUint::wide(u128(tolerance.scaled)), BigUint::wide(tolDen));
}

WholePercents apportionWholePercents(const std::array<double, 3>& values, FractionUnit unit,
    ExactDecimal tolerance, bool siltByDifference)
{
    requireTolerance(tolerance);
    // Each value as mantissa * 2^exponent with an odd (or zero) mantissa.
    std::array<std::uint64_t, 3> mantissa {};
    std::array<int, 3> exponent {};
    int lowest = 0; // the finest binary place any value uses, at most 0
    int highest = 0; // bits above the point of the largest value
    for (std::size_t i = 0; i < 3; ++i) {
        if (siltByDifference && i == 1)
            continue;
        const double v = values[i];
        if (!std::isfinite(v) || v < 0)
            return {};
        if (v == 0)
            continue;
        int e = 0;
        const double f = std::frexp(v, &e); // v = f * 2^e, 0.5 <= f < 1
        std::uint64_t m = std::uint64_t(std::ldexp(f, 53)); // exact
        e -= 53;
        const int zeros = std::countr_zero(m);
        m >>= zeros;
        e += zeros;
        mantissa[i] = m;
        exponent[i] = e;
        lowest = std::min(lowest, e);
        highest = std::max(highest, e + int(std::bit_width(m)));
    }
    const std::int64_t unitValue = unitWhole(unit);
    // On the common scale 2^lowest every value, the whole and their sum are integers.
    const int k = -lowest;
    const int bits = std::max(highest, int(std::bit_width(std::uint64_t(unitValue)))) + k + 2;
    const std::uint64_t tolScaled = std::uint64_t(tolerance.scaled); // below 10^11
    const std::uint64_t tolDen = 100 * std::uint64_t(pow10(tolerance.decimals));

    // Products stay below 2^(bits + 37): 128 bits hold nearly every real cell.
    if (bits + 40 < 128) {
        std::array<u128, 3> v {};
        for (std::size_t i = 0; i < 3; ++i)
            v[i] = u128(mantissa[i]) << (exponent[i] + k);
        const u128 whole = u128(std::uint64_t(unitValue)) << k;
        if (siltByDifference) {
            const u128 taken = v[0] + v[2];
            if (whole < taken)
                return {};
            v[1] = whole - taken;
        }
        return apportion<u128>(v, whole, u128(tolScaled), u128(tolDen));
    }
    std::array<BigUint, 3> v;
    for (std::size_t i = 0; i < 3; ++i)
        v[i] = BigUint::shifted(mantissa[i], mantissa[i] == 0 ? 0 : exponent[i] + k);
    const BigUint whole = BigUint::shifted(std::uint64_t(unitValue), k);
    if (siltByDifference) {
        const BigUint taken = v[0] + v[2];
        if (whole < taken)
            return {};
        v[1] = whole - taken;
    }
    return apportion<BigUint>(v, whole, BigUint(tolScaled), BigUint(tolDen));
}

ExactShares exactShares(const ScaledFractions& values)
{
    // v / sum * 100 %, exactly: the values times 100 over a unit of the sum.
    const __int128 sum = values.value[0] + values.value[1] + values.value[2];
    ExactShares shares;
    if (sum <= texture::kMaxPerPercent) {
        // A sum of 100 % at 10^d per percent leaves the values as they are, after reducing.
        texture::Fractions& f = shares.narrow;
        f = { std::int64_t(values.value[0]) * 100, std::int64_t(values.value[1]) * 100,
            std::int64_t(values.value[2]) * 100, std::int64_t(sum) };
        for (const std::int64_t d : { 10, 5, 2 }) {
            while (f.perPercent % d == 0 && f.sand % d == 0 && f.silt % d == 0 && f.clay % d == 0) {
                f.perPercent /= d;
                f.sand /= d;
                f.silt /= d;
                f.clay /= d;
            }
        }
        return shares;
    }
    // Values of up to MaxDecimalDigits digits within twice the whole keep the sum below
    // kMaxWidePerPercent.
    shares.isWide = true;
    shares.wide.sand = values.value[0] * 100;
    shares.wide.silt = values.value[1] * 100;
    shares.wide.clay = values.value[2] * 100;
    shares.wide.perPercent = sum;
    return shares;
}
