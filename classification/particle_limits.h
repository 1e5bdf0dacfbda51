#pragma once

// Plain C++. Fractions measured with one set of particle-size limits, given as they would be
// with another: the cumulative particle-size curve (the percentage finer than each size) is
// taken as a straight line in the logarithm of the size between the sizes that were measured,
// and read at the other limits. docs/texture-systems.md gives the method and its source.

#include "classification/national_triangles.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace texture {

// The converted values come out in millionths of a percent.
inline constexpr std::int64_t kConvertedPerPercent = 1'000'000;

// Reads "2,50,2000": three sizes in micrometres, each above the one before. Returns no value
// and sets `error` for anything else.
std::optional<ParticleLimits> parseParticleLimits(std::string_view text, std::string& error);

// "2,50,2000" again (shortest decimals).
std::string particleLimitsText(const ParticleLimits& limits);

// True when `to` can be read off a curve measured at `from`: the curve is known from the
// smallest measured size to the largest, so `to`'s clay/silt limit must not be below `from`'s,
// nor its sand/gravel limit above `from`'s.
bool convertible(const ParticleLimits& from, const ParticleLimits& to);

// The conversion from one set of limits to another, worked out once: each new limit is a
// measured point or a fixed weight between two.
class LimitConversion {
public:
    // Requires convertible(from, to) (throws std::invalid_argument otherwise).
    LimitConversion(const ParticleLimits& from, const ParticleLimits& to);
    Fractions operator()(const Fractions& f) const
    {
        return convert(double(f.sand), double(f.silt), double(f.clay));
    }
    Fractions operator()(const WideFractions& f) const
    {
        return convert(double(f.sand), double(f.silt), double(f.clay));
    }

    struct Point {
        int lo, hi; // 0 clay/silt, 1 silt/sand, 2 sand/gravel
        double weight; // ln(size / lo) / ln(hi / lo)
    };

private:
    Fractions convert(double sand, double silt, double clay) const;
    std::array<Point, 3> m_points {};
};

// `f` (any scale, any positive sum: taken as proportions of the fine earth) measured at `from`,
// as fractions at `to`, summing to exactly 100 %. Requires convertible(from, to).
Fractions convertLimits(const Fractions& f, const ParticleLimits& from, const ParticleLimits& to);
Fractions convertLimits(
    const WideFractions& f, const ParticleLimits& from, const ParticleLimits& to);

} // namespace texture
