#pragma once

// Plain C++. The textural class of a soil sample: a fixed, ordered chain of 38 rules. Every rule
// whose conditions hold writes its label; the last one written is the result.

#include "classification/soil_sample.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

namespace texture {

enum class Field : std::uint8_t { Sand, Silt, Clay };
enum class Compare : std::uint8_t { Less, Greater, Equal };
enum class RuleKind : std::uint8_t { Class, Staircase, Boundary, BoundaryLine };

// Field <op> (constant + cSign * c). cSign is 0 outside loop steps.
struct Condition {
    Field field;
    Compare op;
    std::int8_t constant;
    std::int8_t cSign;
};

struct Rule {
    int number; // place in the chain, 1..38
    RuleKind kind;
    // Class and boundary rules: all their conditions are here. Loop rules: the guard.
    std::array<Condition, 5> conditions;
    int conditionCount;
    // Loop rules: c runs from 0 to lastC inclusive; each c passing the step writes the label.
    std::array<Condition, 2> step;
    int stepCount;
    int lastC;
    std::string_view label;
};

} // namespace texture

// The 38 rules in chain order.
extern const std::array<texture::Rule, 38> TextureRules;

// The 33 distinct labels, in the order they first appear in the chain.
// Shown in the result panel, and by the batch command, when the three fractions do not add
// up to 100.
inline constexpr const char SumMessage[] = "A soma das frações deve ser igual a 100.";

extern const std::array<std::string_view, 33> TextureLabels;

// Runs the whole chain over `sample` and reports each write in order: the rule and how
// many times in a row it wrote its label (loop rules can write several times).
void runTextureRules(const TSoilSample& sample,
    const std::function<void(const texture::Rule& rule, int times)>& written);

// The chain's final label, straight from the rules (no table). Empty when no rule matches.
std::string_view classifyByChain(const TSoilSample& sample);

// The chain's final label as 1 + its place in TextureLabels, or 0 when no rule matches,
// with the loop rules solved rather than run: what the table below is made from.
int solvedChainLabelIndex(const TSoilSample& sample);

// The same for every sample with sum 100 and Sand, Clay in 0..100 (Silt may then be
// negative), entry Sand * 101 + Clay. Worked out from the chain when the program is built
// (texture_label_table.inc), so that no run pays for the chain of such a sample.
extern const std::array<std::uint8_t, 101 * 101> WholeSampleLabels;

// The final label as 1 + its place in TextureLabels, or 0 when no rule matches; the same
// result as ClassifyTexture, for callers that keep something per label.
int textureLabelIndex(const TSoilSample& sample);

// The final label of the chain; an empty view when no rule matches (the result panel is
// then emptied rather than left showing the previous sample's class). Samples with sum
// 100 and Sand, Clay in 0..100 are looked up in WholeSampleLabels; every other sample runs
// the chain itself.
std::string_view ClassifyTexture(const TSoilSample& sample);
