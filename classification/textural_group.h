#pragma once

// Plain C++. The SiBCS textural groups ("grupamentos de classes de textura"): "arenosa", "média",
// "argilosa", "muito argilosa" and "siltosa", by their published limits in g/kg of clay and
// sand. docs/texture-systems.md gives the limits, their source and the border rule.

#include "classification/texture_systems.h"

#include <cstdint>
#include <string_view>

namespace texture {

enum class TexturalGroup : std::uint8_t { Arenosa, Media, Argilosa, MuitoArgilosa, Siltosa };
inline constexpr int kTexturalGroupCount = 5;

// "arenosa", "média", "argilosa", "muito argilosa", "siltosa" (UTF-8).
std::string_view texturalGroupName(TexturalGroup g);

// The group of a sample that sums to 100 %; for other sums still one group, by the same
// comparisons. It does not depend on the class system chosen for the class column.
TexturalGroup classifyTexturalGroup(const Fractions& f);
TexturalGroup classifyTexturalGroup(const WideFractions& f);

// Each group's published limits one by one (bit 1 << group for every group whose limits
// hold); exactly one bit for a sum of 100 %. The reference for classifyTexturalGroup.
std::uint32_t texturalGroupMatches(const Fractions& f);
std::uint32_t texturalGroupMatches(const WideFractions& f);

} // namespace texture
