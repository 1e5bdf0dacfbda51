#include "classification/particle_limits.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

using namespace texture;

namespace {

// The cumulative curve through (ln size, percentage finer) at the three measured sizes.
long double finer(
    long double size, const ParticleLimits& at, long double clay, long double siltAndClay)
{
    const long double a = std::log((long double)at.claySilt),
                      b = std::log((long double)at.siltSand),
                      c = std::log((long double)at.sandGravel), x = std::log(size);
    if (size == at.claySilt)
        return clay;
    if (size == at.siltSand)
        return siltAndClay;
    if (size == at.sandGravel)
        return 100;
    if (x < b)
        return clay + (siltAndClay - clay) * (x - a) / (b - a);
    return siltAndClay + (100 - siltAndClay) * (x - b) / (c - b);
}

Fractions convert(long double sand, long double silt, long double clay, const ParticleLimits& from,
    const ParticleLimits& to)
{
    if (!convertible(from, to))
        throw std::invalid_argument("particle-size limits cannot be converted");
    const long double total = sand + silt + clay;
    if (!(total > 0))
        return { 0, 0, 0, kConvertedPerPercent };
    const long double c = clay * 100 / total, cs = (clay + silt) * 100 / total;
    const long double top = finer(to.sandGravel, from, c, cs);
    const long double fClay = finer(to.claySilt, from, c, cs) * 100 / top;
    const long double fSiltAndClay = finer(to.siltSand, from, c, cs) * 100 / top;
    // The cumulative values are rounded, so that the three parts add up to 100 % exactly.
    const std::int64_t whole = 100 * kConvertedPerPercent;
    auto units = [&](long double percent) {
        const long double u = std::nearbyint(percent * kConvertedPerPercent);
        return std::int64_t(std::clamp(u, 0.0L, (long double)whole));
    };
    const std::int64_t uc = units(fClay), ucs = std::max(uc, units(fSiltAndClay));
    return { whole - ucs, ucs - uc, uc, kConvertedPerPercent };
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

Fractions texture::convertLimits(
    const Fractions& f, const ParticleLimits& from, const ParticleLimits& to)
{
    return convert((long double)f.sand, (long double)f.silt, (long double)f.clay, from, to);
}

Fractions texture::convertLimits(
    const WideFractions& f, const ParticleLimits& from, const ParticleLimits& to)
{
    return convert((long double)f.sand, (long double)f.silt, (long double)f.clay, from, to);
}
