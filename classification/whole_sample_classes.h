#pragma once

// Plain C++. The standard class of every sample of whole percentages, looked up rather than
// worked out: what a table of whole numbers mostly holds.

#include <array>
#include <cstdint>

namespace texture {

// The class (as its enumerator's number, UsdaClass or SibcsClass) of every sample of whole
// percentages, entry Sand * 101 + Clay with Silt = 100 - Sand - Clay; NotAWholeSample where
// Silt would be negative. Worked out by classifyUsda and classifySibcs when the program is
// built (standard_class_tables.inc), so that they can never drift from the classifiers.
inline constexpr std::uint8_t NotAWholeSample = 0xFF;
extern const std::array<std::uint8_t, 101 * 101> WholeSampleUsda;
extern const std::array<std::uint8_t, 101 * 101> WholeSampleSibcs;

} // namespace texture
