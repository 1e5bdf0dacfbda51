#include "classification/particle_limits.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

using namespace texture;

namespace {

// The value of the curve at `size`: the measured point itself, or between two measured points
// lo and hi (0 clay/silt, 1 silt/sand, 2 sand/gravel) at the weight ln(size / lo) / ln(hi / lo).
LimitConversion::Point pointAt(double size, const ParticleLimits& at)
{
    const double sizes[3] = { at.claySilt, at.siltSand, at.sandGravel };
    for (int k = 0; k < 3; ++k)
        if (size == sizes[k])
            return { k, k, 0 };
    const int lo = size < at.siltSand ? 0 : 1;
    return { lo, lo + 1, std::log(size / sizes[lo]) / std::log(sizes[lo + 1] / sizes[lo]) };
}

} // namespace

std::optional<ParticleLimits> texture::parseParticleLimits(
    std::string_view text, std::string& error)
{
    if (std::count(text.begin(), text.end(), ',') != 2) {
        error = "three sizes in micrometres, separated by commas, as 2,50,2000";
        return std::nullopt;
    }
    double v[3];
    std::size_t at = 0;
    for (int k = 0; k < 3; ++k) {
        const std::size_t end = k < 2 ? text.find(',', at) : text.size();
        const std::string_view part = text.substr(at, end - at);
        const auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v[k]);
        if (ec != std::errc() || p != part.data() + part.size() || !(v[k] > 0)
            || !std::isfinite(v[k])) {
            // Built from a fresh string: GCC 12 sees a false -Wrestrict in "'" + part.
            std::string quoted(part.size() + 2, '\'');
            part.copy(quoted.data() + 1, part.size());
            error = quoted + " is not a size in micrometres";
            return std::nullopt;
        }
        if (k > 0 && !(v[k] > v[k - 1])) {
            error = "each size must be above the one before";
            return std::nullopt;
        }
        at = end + 1;
    }
    return ParticleLimits { v[0], v[1], v[2] };
}

std::string texture::particleLimitsText(const ParticleLimits& l)
{
    auto one = [](double d) {
        char buf[32];
        const auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d);
        (void)ec;
        return std::string(buf, p);
    };
    return one(l.claySilt) + "," + one(l.siltSand) + "," + one(l.sandGravel);
}

bool texture::convertible(const ParticleLimits& from, const ParticleLimits& to)
{
    return to.claySilt >= from.claySilt && to.sandGravel <= from.sandGravel;
}

LimitConversion::LimitConversion(const ParticleLimits& from, const ParticleLimits& to)
{
    if (!convertible(from, to))
        throw std::invalid_argument("particle-size limits cannot be converted");
    m_points
        = { pointAt(to.claySilt, from), pointAt(to.siltSand, from), pointAt(to.sandGravel, from) };
}

Fractions LimitConversion::convert(double sand, double silt, double clay) const
{
    const double total = sand + silt + clay;
    if (!(total > 0))
        return { 0, 0, 0, kConvertedPerPercent };
    // The curve is known only to the precision of its logarithms: doubles do, a few
    // multiplications a row.
    const double toPercent = 100 / total;
    const double measured[3] = { clay * toPercent, (clay + silt) * toPercent, 100 };
    auto finer = [&](const Point& p) {
        return measured[p.lo] + (measured[p.hi] - measured[p.lo]) * p.weight;
    };
    // In millionths of the fine earth below the new sand/gravel limit. The cumulative values
    // are rounded, so that the three parts add up to 100 % exactly.
    const std::int64_t whole = 100 * kConvertedPerPercent;
    const double scale = double(whole) / finer(m_points[2]);
    auto units = [&](double cumulative) {
        const double u = cumulative * scale + 0.5;
        return u <= 0 ? std::int64_t(0) : u >= double(whole) ? whole : std::int64_t(u);
    };
    const std::int64_t uc = units(finer(m_points[0])),
                       ucs = std::max(uc, units(finer(m_points[1])));
    return { whole - ucs, ucs - uc, uc, kConvertedPerPercent };
}

Fractions texture::convertLimits(
    const Fractions& f, const ParticleLimits& from, const ParticleLimits& to)
{
    return LimitConversion(from, to)(f);
}

Fractions texture::convertLimits(
    const WideFractions& f, const ParticleLimits& from, const ParticleLimits& to)
{
    return LimitConversion(from, to)(f);
}
