#pragma once

// Plain C++. Samples for the standard class system tests: decimal texts as the batch command reads
// them, and every point of a grid over the triangle.

#include "classification/texture_systems.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace texture_samples {

// "12.345" with `decimals` = 3 gives 12345; fewer digits are padded, more are an error.
inline std::int64_t scaled(std::string_view text, int decimals)
{
    std::int64_t value = 0;
    int seen = -1;
    for (char ch : text) {
        if (ch == '.') {
            seen = 0;
            continue;
        }
        value = value * 10 + (ch - '0');
        if (seen >= 0)
            ++seen;
    }
    for (int i = seen < 0 ? 0 : seen; i < decimals; ++i)
        value *= 10;
    return value;
}

inline int decimalsOf(std::string_view text)
{
    const auto point = text.find('.');
    return point == std::string_view::npos ? 0 : int(text.size() - point - 1);
}

// Three decimal percentages at the smallest scale that holds them all exactly.
inline texture::Fractions sample(
    std::string_view sand, std::string_view silt, std::string_view clay)
{
    const int decimals = std::max({ decimalsOf(sand), decimalsOf(silt), decimalsOf(clay) });
    std::int64_t perPercent = 1;
    for (int i = 0; i < decimals; ++i)
        perPercent *= 10;
    return { scaled(sand, decimals), scaled(silt, decimals), scaled(clay, decimals), perPercent };
}

inline std::string describe(const texture::Fractions& f)
{
    std::string text("(");
    text.append(std::to_string(f.sand)).append(", ").append(std::to_string(f.silt)).append(", ");
    text.append(std::to_string(f.clay)).append(") / ").append(std::to_string(f.perPercent));
    return text.append(" %");
}

// Calls visit(f) for every sample with sand, silt and clay multiples of 1/perPercent %
// summing to 100 %.
template <class Visit> void forEachGridPoint(std::int64_t perPercent, Visit visit)
{
    const std::int64_t hundred = 100 * perPercent;
    for (std::int64_t sand = 0; sand <= hundred; ++sand)
        for (std::int64_t silt = 0; sand + silt <= hundred; ++silt)
            visit(texture::Fractions { sand, silt, hundred - sand - silt, perPercent });
}

// `f` moved by 1/m of its distance from the sand corner, away from it (m > 0) or towards it
// (m < 0), at m times the scale: exact, and still summing to 100 %.
inline texture::Fractions awayFromSandCorner(const texture::Fractions& f, std::int64_t m)
{
    const std::int64_t hundred = 100 * f.perPercent;
    const std::int64_t sign = m > 0 ? 1 : -1;
    const std::int64_t k = m > 0 ? m : -m;
    return { k * f.sand + sign * (f.sand - hundred), k * f.silt + sign * f.silt,
        k * f.clay + sign * f.clay, k * f.perPercent };
}

} // namespace texture_samples
