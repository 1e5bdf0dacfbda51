#include "classification/texture_rules.h"

#include <algorithm>

using namespace texture;

namespace {

constexpr Condition lt(Field f, int k) { return { f, Compare::Less, std::int8_t(k), 0 }; }
constexpr Condition gt(Field f, int k) { return { f, Compare::Greater, std::int8_t(k), 0 }; }
constexpr Condition eq(Field f, int k) { return { f, Compare::Equal, std::int8_t(k), 0 }; }
// Step conditions: the constant moves with the counter, k + sign * c.
constexpr Condition ltC(Field f, int k, int sign)
{
    return { f, Compare::Less, std::int8_t(k), std::int8_t(sign) };
}
constexpr Condition gtC(Field f, int k, int sign)
{
    return { f, Compare::Greater, std::int8_t(k), std::int8_t(sign) };
}
constexpr Condition eqC(Field f, int k, int sign)
{
    return { f, Compare::Equal, std::int8_t(k), std::int8_t(sign) };
}

constexpr Field Sand = Field::Sand;
constexpr Field Silt = Field::Silt;
constexpr Field Clay = Field::Clay;

constexpr Rule plain(
    int number, RuleKind kind, std::initializer_list<Condition> conds, std::string_view label)
{
    Rule r { number, kind, {}, 0, {}, 0, 0, label };
    for (const Condition& c : conds)
        r.conditions[std::size_t(r.conditionCount++)] = c;
    return r;
}

constexpr Rule loop(int number, RuleKind kind, std::initializer_list<Condition> guard, int lastC,
    std::initializer_list<Condition> step, std::string_view label)
{
    Rule r = plain(number, kind, guard, label);
    r.lastC = lastC;
    for (const Condition& c : step)
        r.step[std::size_t(r.stepCount++)] = c;
    return r;
}

constexpr RuleKind K = RuleKind::Class;
constexpr RuleKind S = RuleKind::Staircase;
constexpr RuleKind B = RuleKind::Boundary;
constexpr RuleKind L = RuleKind::BoundaryLine;

std::int32_t fieldOf(const TSoilSample& s, Field f)
{
    switch (f) {
    case Field::Sand:
        return s.Sand;
    case Field::Silt:
        return s.Silt;
    case Field::Clay:
        break;
    }
    return s.Clay;
}

// The constants are small and c stays within 0..15, so nothing here can overflow.
bool holds(const Condition& cond, const TSoilSample& s, int c)
{
    const std::int32_t v = fieldOf(s, cond.field);
    const std::int32_t k = std::int32_t(cond.constant) + std::int32_t(cond.cSign) * c;
    switch (cond.op) {
    case Compare::Less:
        return v < k;
    case Compare::Greater:
        return v > k;
    case Compare::Equal:
        break;
    }
    return v == k;
}

bool allHold(const Condition* conds, int count, const TSoilSample& s, int c)
{
    for (int i = 0; i < count; ++i) {
        if (!holds(conds[i], s, c))
            return false;
    }
    return true;
}

// How many times the rule writes its label for `s`.
int timesWritten(const Rule& rule, const TSoilSample& s)
{
    if (!allHold(rule.conditions.data(), rule.conditionCount, s, 0))
        return 0;
    if (rule.kind == RuleKind::Class || rule.kind == RuleKind::Boundary)
        return 1;
    int times = 0;
    for (int c = 0; c <= rule.lastC; ++c) {
        if (allHold(rule.step.data(), rule.stepCount, s, c))
            ++times;
    }
    return times;
}

// The same count without running c: each step condition bounds c to an interval, and
// the rule writes once for every c in all of them and in 0..lastC. Exact in 64 bits for
// any 32-bit field. Checked against the loop over the census and wide random samples.
int timesWrittenSolved(const Rule& rule, const TSoilSample& s)
{
    if (!allHold(rule.conditions.data(), rule.conditionCount, s, 0))
        return 0;
    if (rule.kind == RuleKind::Class || rule.kind == RuleKind::Boundary)
        return 1;
    constexpr std::int64_t far = std::int64_t(1) << 40;
    std::int64_t lo = 0, hi = rule.lastC;
    for (int i = 0; i < rule.stepCount; ++i) {
        const Condition& cond = rule.step[std::size_t(i)];
        if (cond.cSign == 0) {
            if (!holds(cond, s, 0))
                return 0;
            continue;
        }
        // With t = cSign * c the condition reads v op constant + t, that is t op' v - constant.
        const std::int64_t d = std::int64_t(fieldOf(s, cond.field)) - cond.constant;
        std::int64_t tLo = -far, tHi = far;
        switch (cond.op) {
        case Compare::Less: // v < constant + t
            tLo = d + 1;
            break;
        case Compare::Greater: // v > constant + t
            tHi = d - 1;
            break;
        case Compare::Equal:
            tLo = tHi = d;
            break;
        }
        if (cond.cSign > 0) {
            lo = std::max(lo, tLo);
            hi = std::min(hi, tHi);
        } else {
            lo = std::max(lo, -tHi);
            hi = std::min(hi, -tLo);
        }
    }
    return hi < lo ? 0 : int(hi - lo + 1);
}

} // namespace

// clang-format off
constexpr std::array<Rule, 38> TextureRules { {
    plain(1, K, { gt(Clay, 60) }, "Muito Argiloso"),
    plain(2, K, { lt(Sand, 47), lt(Silt, 40), gt(Clay, 40), lt(Clay, 60) }, "Argila"),
    plain(3, K, { gt(Silt, 40), gt(Clay, 40) }, "Argila Siltosa"),
    plain(4, K, { gt(Sand, 47), gt(Clay, 33) }, "Argila Arenosa"),
    plain(5, K, { lt(Sand, 20), lt(Clay, 40), gt(Clay, 27) }, "Franco Argilo-Siltoso"),
    plain(6, K, { gt(Sand, 20), lt(Sand, 47), lt(Clay, 40), gt(Clay, 27) }, "Franco Argilosa"),
    plain(7, K, { gt(Clay, 20), gt(Sand, 47), lt(Clay, 33), lt(Silt, 28) }, "Franco Argilo-Arenoso"),
    plain(8, K, { lt(Clay, 12), gt(Silt, 80) }, "Silte"),
    plain(9, K, { lt(Clay, 27), lt(Silt, 80), gt(Silt, 50) }, "Franco Siltosa"),
    plain(10, K, { gt(Clay, 12), gt(Silt, 80) }, "Franco Siltosa"),
    plain(11, K, { gt(Clay, 8), lt(Sand, 53), lt(Clay, 27), lt(Silt, 50), gt(Silt, 28) }, "Franca"),
    plain(12, K, { gt(Sand, 53), lt(Clay, 8), lt(Silt, 50) }, "Franco Arenosa"),
    loop(13, S, { lt(Clay, 20), gt(Sand, 53) }, 15, { ltC(Sand, 85, -1), gtC(Clay, 15, -1) }, "Franco Arenosa"),
    loop(14, S, {}, 15, { gtC(Sand, 70, +1), ltC(Clay, 0, +1) }, "Areia Franca"),
    loop(15, S, {}, 5, { gtC(Sand, 90, -1), ltC(Clay, 10, -1) }, "Areia"),
    plain(16, B, { eq(Clay, 60) }, "Argila/Muito Argilosa"),
    plain(17, B, { eq(Silt, 40), gt(Clay, 40) }, "Argila/Argila Siltosa"),
    plain(18, B, { eq(Sand, 47), gt(Clay, 40) }, "Argila/Argila Arenosa"),
    plain(19, B, { eq(Clay, 40), lt(Sand, 47), gt(Sand, 20) }, "Argila/Franco Argilosa"),
    plain(20, B, { eq(Clay, 40), lt(Sand, 20) }, "Argila Siltosa/Fr. Argilo-Siltosa"),
    plain(21, B, { eq(Clay, 33), gt(Sand, 47) }, "Argila Arenosa/Fr. Argilo-Arenosa"),
    plain(22, B, { eq(Sand, 47), lt(Clay, 40), gt(Clay, 33) }, "Argila Arenosa/Franco Argilosa"),
    plain(23, B, { eq(Sand, 47), lt(Clay, 33), gt(Clay, 27) }, "Franco Argilosa/Fr. Argilo-Arenosa"),
    plain(24, B, { eq(Sand, 20), lt(Clay, 40), gt(Clay, 27) }, "Franco Argilosa/Fr. Argilo-Siltosa"),
    // Repeats rule 23 word for word, as the legacy chain does.
    plain(25, B, { eq(Sand, 47), lt(Clay, 33), gt(Clay, 27) }, "Franco Argilosa/Fr. Argilo-Arenosa"),
    plain(26, B, { eq(Clay, 27), gt(Sand, 23), lt(Sand, 47) }, "Franca/Franco Argilosa"),
    plain(27, B, { eq(Clay, 27), lt(Sand, 23), gt(Sand, 20) }, "Franco Siltosa/Franco Argilosa"),
    plain(28, B, { eq(Clay, 27), lt(Sand, 20) }, "Franco Siltosa/Fr. Argilo-Siltosa"),
    plain(29, B, { eq(Silt, 27), gt(Sand, 47), lt(Sand, 53) }, "Franca/Fr. Argilo-Arenosa"),
    plain(30, B, { eq(Clay, 20), lt(Silt, 27) }, "Franco Arenosa/Fr. Argilo-Arenosa"),
    plain(31, B, { eq(Sand, 53), lt(Clay, 20), gt(Clay, 8) }, "Franca/Franco Arenosa"),
    plain(32, B, { eq(Clay, 8), lt(Silt, 50), lt(Sand, 54) }, "Franca/Franco Arenosa"),
    plain(33, B, { lt(Clay, 27), eq(Silt, 50), gt(Clay, 8) }, "Franca/Franco Siltosa"),
    plain(34, B, { lt(Clay, 8), eq(Silt, 50) }, "Franco Arenosa/Franco Siltosa"),
    plain(35, B, { eq(Clay, 12), gt(Silt, 80) }, "Silte/Franco Siltosa"),
    plain(36, B, { lt(Clay, 12), eq(Silt, 80) }, "Silte/Franco Siltosa"),
    loop(37, L, { gt(Sand, 70), lt(Clay, 20) }, 15, { eqC(Sand, 85, -1), eqC(Clay, 15, -1) }, "Areia Franca/Franco Arenosa"),
    loop(38, L, { gt(Sand, 85), lt(Clay, 10) }, 5, { eqC(Sand, 90, -1), eqC(Clay, 10, -1) }, "Areia/Areia Franca"),
} };
// clang-format on

constexpr std::array<std::string_view, 33> TextureLabels = [] {
    std::array<std::string_view, 33> labels {};
    std::size_t n = 0;
    for (const Rule& rule : TextureRules) {
        if (std::find(labels.begin(), labels.begin() + n, rule.label) == labels.begin() + n)
            labels[n++] = rule.label;
    }
    return labels;
}();

void runTextureRules(
    const TSoilSample& sample, const std::function<void(const Rule& rule, int times)>& written)
{
    for (const Rule& rule : TextureRules) {
        if (const int times = timesWritten(rule, sample); times > 0)
            written(rule, times);
    }
}

std::string_view classifyByChain(const TSoilSample& sample)
{
    std::string_view last;
    for (const Rule& rule : TextureRules) {
        if (timesWritten(rule, sample) > 0)
            last = rule.label;
    }
    return last;
}

namespace {

// Rule number -> 1 + place of its label in TextureLabels.
constexpr std::array<std::uint8_t, 38> ruleLabelIndex = [] {
    std::array<std::uint8_t, 38> index {};
    for (std::size_t r = 0; r < TextureRules.size(); ++r)
        index[r] = std::uint8_t(
            std::find(TextureLabels.begin(), TextureLabels.end(), TextureRules[r].label)
            - TextureLabels.begin() + 1);
    return index;
}();

} // namespace

int solvedChainLabelIndex(const TSoilSample& sample)
{
    int last = 0;
    for (std::size_t r = 0; r < TextureRules.size(); ++r) {
        if (timesWrittenSolved(TextureRules[r], sample) > 0)
            last = ruleLabelIndex[r];
    }
    return last;
}
