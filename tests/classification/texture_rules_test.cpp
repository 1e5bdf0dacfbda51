/*
 * Pins down how a soil sample gets its texture label in two forms that must agree. In the first, a
 * chain of numbered rules, matching rules write labels in order and the last write stands;
 * ClassifyTexture is the faster form, backed by a table. The callback of runTextureRules exposes
 * the chain's writes, from which the tests rebuild their order or the number of the last writer.
 * Hand-worked rows fix single samples, a census fixes the totals over the whole-number triangle,
 * and a sweep plus random samples compare both forms beyond it.
 */
#include "classification/texture_rules.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Triple = std::tuple<int, int, int>;

TSoilSample sampleOf(std::int32_t sand, std::int32_t silt, std::int32_t clay)
{
    return { sand, silt, clay };
}

std::string describe(const TSoilSample& s)
{
    std::string text("(");
    text.append(std::to_string(s.Sand)).append(", ").append(std::to_string(s.Silt)).append(", ");
    return text.append(std::to_string(s.Clay)).append(")");
}

// The labels the chain writes, consecutive writes of one label merged: "A, B x10, C x4".
std::string labelsWritten(const TSoilSample& s)
{
    // A vector rather than a map, because the order of writes is under test and a label that came
    // back after another one has to show up as a new entry.
    std::vector<std::pair<std::string_view, int>> writes;
    runTextureRules(s, [&](const texture::Rule& rule, int times) {
        // The merge compares labels, not rules, so two rules that write one label in succession
        // share an entry: { 47, 23, 30 } gets its "x2" from rules 23 and 25.
        if (!writes.empty() && writes.back().first == rule.label)
            writes.back().second += times;
        else
            writes.emplace_back(rule.label, times);
    });
    std::string text;
    for (const auto& [label, times] : writes) {
        if (!text.empty())
            text += ", ";
        text += label;
        // A single write carries no count. With no writes at all the loop never runs and the text
        // stays empty, which is what the unmatched rows expect.
        if (times > 1)
            text.append(" x").append(std::to_string(times));
    }
    return text;
}

// Every sample with whole-number components 0..100 summing to 100.
std::vector<TSoilSample> census()
{
    std::vector<TSoilSample> samples;
    // Clay is the remainder, and the bound on sand + silt keeps it from going negative. That makes
    // 101 + 100 + ... + 1 = 5151 samples.
    for (int sand = 0; sand <= 100; ++sand)
        for (int silt = 0; sand + silt <= 100; ++silt)
            samples.push_back(sampleOf(sand, silt, 100 - sand - silt));
    return samples;
}

// The two texts of a row are tied together: final is the last label in written, without its count.
// A change to one usually needs the other changed too.
struct Worked {
    TSoilSample sample;
    const char* written; // "" when no rule matches
    const char* final; // "" when no rule matches
};

// Neighbouring rows show where a label turns: from { 20, 20, 60 } to { 21, 20, 59 } one point of
// clay becomes sand and the boundary label gives way to the plain class. In { 0, 40, 60 } two
// boundary rules match and the later one wins.
const Worked workedExamples[] = {
    { { 10, 20, 70 }, "Muito Argiloso", "Muito Argiloso" },
    { { 20, 20, 60 }, "Argila/Muito Argilosa", "Argila/Muito Argilosa" },
    { { 21, 20, 59 }, "Argila", "Argila" },
    { { 0, 40, 60 }, "Argila/Muito Argilosa, Argila/Argila Siltosa", "Argila/Argila Siltosa" },
    { { 33, 33, 34 }, "Franco Argilosa", "Franco Argilosa" },
    { { 40, 40, 20 }, "Franca", "Franca" },
    { { 50, 27, 23 }, "Franco Argilo-Arenoso, Franca/Fr. Argilo-Arenosa",
        "Franca/Fr. Argilo-Arenosa" },
    { { 60, 30, 10 }, "Franco Arenosa x10", "Franco Arenosa" },
    { { 75, 20, 5 }, "Franco Arenosa, Areia Franca/Franco Arenosa", "Areia Franca/Franco Arenosa" },
    { { 90, 5, 5 }, "Franco Arenosa, Areia Franca x10, Areia x4", "Areia" },
    { { 86, 8, 6 }, "Franco Arenosa, Areia Franca x9, Areia/Areia Franca", "Areia/Areia Franca" },
    { { 85, 10, 5 }, "Franco Arenosa, Areia Franca x9", "Areia Franca" },
    { { 100, 0, 0 }, "Franco Arenosa, Areia Franca x15, Areia x6", "Areia" },
    { { 0, 100, 0 }, "Silte", "Silte" },
    { { 10, 80, 10 }, "Silte/Franco Siltosa", "Silte/Franco Siltosa" },
    { { 50, 50, 0 }, "Franco Arenosa/Franco Siltosa", "Franco Arenosa/Franco Siltosa" },
    { { 80, 9, 11 }, "", "" },
    { { 50, 28, 22 }, "", "" },
    { { 20, 40, 40 }, "", "" },
    // Guards that leave out the end points of the boundary lines.
    { { 70, 30, 0 }, "Franco Arenosa", "Franco Arenosa" },
    { { 90, 0, 10 }, "Areia Franca x5", "Areia Franca" },
    // Rule 25 repeats rule 23.
    { { 47, 23, 30 }, "Franco Argilosa/Fr. Argilo-Arenosa x2",
        "Franco Argilosa/Fr. Argilo-Arenosa" },
    // Components outside 0..100, compared as they stand.
    { { -10, 50, 60 }, "Argila Siltosa, Argila/Muito Argilosa", "Argila/Muito Argilosa" },
    { { 150, -30, -20 }, "Franco Arenosa, Areia Franca x16, Areia x6", "Areia" },
    // The extremes of the 32-bit range (sums other than 100 reach the chain too).
    { { INT32_MIN, INT32_MIN, INT32_MIN }, "", "" },
    { { INT32_MAX, INT32_MIN, INT32_MIN }, "Franco Arenosa, Areia Franca x16, Areia x6", "Areia" },
    { { INT32_MIN, INT32_MAX, INT32_MIN }, "Silte", "Silte" },
    { { INT32_MIN, INT32_MIN, INT32_MAX }, "Muito Argiloso", "Muito Argiloso" },
    { { INT32_MAX, INT32_MAX, INT32_MAX },
        "Muito Argiloso, Argila Siltosa, Argila Arenosa, Franco Siltosa", "Franco Siltosa" },
    { { INT32_MIN, 80, 11 }, "Silte/Franco Siltosa", "Silte/Franco Siltosa" },
};

TEST(TextureRules, WorkedExamplesWriteTheirLabelsInOrder)
{
    for (const Worked& w : workedExamples) {
        SCOPED_TRACE(describe(w.sample));
        // A wrong early write would be hidden by a correct last one, so the whole sequence is
        // compared before the final label of either form.
        EXPECT_EQ(labelsWritten(w.sample), w.written);
        EXPECT_EQ(classifyByChain(w.sample), w.final);
        EXPECT_EQ(ClassifyTexture(w.sample), w.final);
    }
}

// The kinds add up to 12 + 3 + 21 + 2 = 38, the highest rule number in the census below. Adding,
// removing or moving a rule therefore means updating these counts and the census's rule sets
// together.
TEST(TextureRules, ChainHasItsShape)
{
    std::map<texture::RuleKind, int> kinds;
    int expectedNumber = 1;
    for (const texture::Rule& rule : TextureRules) {
        // Numbers must run 1, 2, 3 in table order without gaps. The macro evaluates its arguments
        // once, so the increment happens once per rule.
        EXPECT_EQ(rule.number, expectedNumber++);
        ++kinds[rule.kind];
    }
    EXPECT_EQ(kinds[texture::RuleKind::Class], 12);
    EXPECT_EQ(kinds[texture::RuleKind::Staircase], 3);
    EXPECT_EQ(kinds[texture::RuleKind::Boundary], 21);
    EXPECT_EQ(kinds[texture::RuleKind::BoundaryLine], 2);
    std::set<std::string_view> distinct(TextureLabels.begin(), TextureLabels.end());
    EXPECT_EQ(distinct.size(), 33u);
    // The empty text is reserved for samples that no rule matches; a rule with an empty label
    // could not be told apart from that.
    EXPECT_EQ(distinct.count(""), 0u);
}

// The final caption of every integer sample: the count for each label, and which rules
// can have written it last.
TEST(TextureRules, CensusOfAllIntegerSamples)
{
    // One row of the census: how many samples end with the label, and the rule numbers allowed to
    // be the last writer. The set is empty for the unmatched samples.
    struct Expected {
        int samples;
        std::set<int> rules;
    };
    // The counts add up to 5151, the size of the census, so a sample that changes label has to
    // lower one row and raise another.
    const std::map<std::string_view, Expected> expected {
        { "Muito Argiloso", { 820, { 1 } } },
        { "Argila", { 669, { 2 } } },
        { "Argila Siltosa", { 190, { 3 } } },
        { "Argila Arenosa", { 190, { 4 } } },
        { "Franco Argilo-Siltoso", { 240, { 5 } } },
        { "Franco Argilosa", { 312, { 6 } } },
        { "Franco Argilo-Arenoso", { 303, { 7 } } },
        { "Silte", { 174, { 8 } } },
        { "Franco Siltosa", { 796, { 9, 10 } } },
        { "Franca", { 323, { 11 } } },
        { "Franco Arenosa", { 495, { 12, 13 } } },
        { "Areia Franca", { 131, { 14 } } },
        { "Areia", { 90, { 15 } } },
        { "Argila/Muito Argilosa", { 40, { 16 } } },
        { "Argila/Argila Siltosa", { 20, { 17 } } },
        { "Argila/Argila Arenosa", { 13, { 18 } } },
        { "Argila/Franco Argilosa", { 26, { 19 } } },
        { "Argila Siltosa/Fr. Argilo-Siltosa", { 20, { 20 } } },
        { "Argila Arenosa/Fr. Argilo-Arenosa", { 20, { 21 } } },
        { "Argila Arenosa/Franco Argilosa", { 6, { 22 } } },
        { "Franco Argilosa/Fr. Argilo-Arenosa", { 5, { 23, 25 } } },
        { "Franco Argilosa/Fr. Argilo-Siltosa", { 12, { 24 } } },
        { "Franca/Franco Argilosa", { 23, { 26 } } },
        { "Franco Siltosa/Franco Argilosa", { 2, { 27 } } },
        { "Franco Siltosa/Fr. Argilo-Siltosa", { 20, { 28 } } },
        { "Franca/Fr. Argilo-Arenosa", { 5, { 29 } } },
        { "Franco Arenosa/Fr. Argilo-Arenosa", { 27, { 30 } } },
        { "Franca/Franco Arenosa", { 22, { 31, 32 } } },
        { "Franca/Franco Siltosa", { 18, { 33 } } },
        { "Franco Arenosa/Franco Siltosa", { 8, { 34 } } },
        { "Silte/Franco Siltosa", { 20, { 35, 36 } } },
        { "Areia Franca/Franco Arenosa", { 15, { 37 } } },
        { "Areia/Areia Franca", { 4, { 38 } } },
        { "", { 92, {} } },
    };
    // A map drops a repeated key without complaint, so the size check catches a label entered
    // twice: 33 labels plus the empty text.
    ASSERT_EQ(expected.size(), 34u);

    const std::vector<TSoilSample> samples = census();
    ASSERT_EQ(samples.size(), 5151u);
    std::map<std::string_view, int> counts;
    for (const TSoilSample& s : samples) {
        const std::string_view label = ClassifyTexture(s);
        ++counts[label];
        // Rule numbers start at 1, which leaves 0 free to mean that the callback was never called.
        int lastRule = 0;
        runTextureRules(s, [&](const texture::Rule& rule, int) { lastRule = rule.number; });
        const auto it = expected.find(label);
        // Has to stop the test here, because the checks below dereference the iterator.
        ASSERT_NE(it, expected.end()) << describe(s) << " got " << label;
        if (label.empty())
            EXPECT_EQ(lastRule, 0) << describe(s);
        else
            EXPECT_EQ(it->second.rules.count(lastRule), 1u)
                << describe(s) << " last written by " << lastRule;
    }
    // Walks the expected labels rather than the counted ones: a label that no sample received
    // reads as 0 from counts and fails instead of going unnoticed.
    for (const auto& [label, e] : expected)
        EXPECT_EQ(counts[label], e.samples) << "label '" << label << "'";
}

TEST(TextureRules, UnmatchedIntegerSamplesAreTheFiveGroups)
{
    std::set<Triple> groups;
    for (int clay = 12; clay <= 20; ++clay) // 1: Silt 80, Clay 12..20
        groups.insert({ 100 - 80 - clay, 80, clay });
    // For a given clay, silt runs from 47 - clay to 49, which is clay + 3 samples: 3 at clay 0, 10
    // at clay 7, and 52 in all.
    std::set<Triple> group2;
    for (const TSoilSample& s : census()) // 2: Clay <= 7, Silt <= 49, Sand <= 53
        if (s.Clay <= 7 && s.Silt <= 49 && s.Sand <= 53)
            group2.insert({ s.Sand, s.Silt, s.Clay });
    EXPECT_EQ(group2.size(), 52u);
    EXPECT_TRUE(group2.count({ 44, 49, 7 }) && group2.count({ 53, 47, 0 }));
    groups.insert(group2.begin(), group2.end());
    // These points have silt + 2 clay = 31 and the next loop's have 29, one step to each side of
    // 30. The loops end at clay 15 and 14 because one more would make silt negative.
    for (int clay = 8; clay <= 15; ++clay) // 3: on either side of rule 37's line
        groups.insert({ 69 + clay, 100 - 69 - 2 * clay, clay });
    for (int clay = 8; clay <= 14; ++clay)
        groups.insert({ 71 + clay, 100 - 71 - 2 * clay, clay });
    for (int sand = 46; sand <= 52; ++sand) // 4: Silt 28, Sand 46..52
        groups.insert({ sand, 28, 100 - 28 - sand });
    for (const Triple& t : { Triple { 20, 40, 40 }, Triple { 20, 53, 27 }, Triple { 23, 50, 27 },
             Triple { 42, 50, 8 }, Triple { 47, 13, 40 }, Triple { 47, 20, 33 },
             Triple { 47, 26, 27 }, Triple { 47, 27, 26 }, Triple { 53, 27, 20 } })
        groups.insert(t); // 5: single samples
    // The set merges duplicates, so 9 + 52 + 15 + 7 + 9 = 92 also shows that the groups do not
    // overlap. The census expects the same 92 for the empty text.
    ASSERT_EQ(groups.size(), 92u);

    std::set<Triple> unmatched;
    for (const TSoilSample& s : census())
        if (ClassifyTexture(s).empty())
            unmatched.insert({ s.Sand, s.Silt, s.Clay });
    // Comparing whole sets fails both for a listed sample that now matches a rule and for an
    // unlisted one that matches none.
    EXPECT_EQ(unmatched, groups);
}

// The table behind ClassifyTexture agrees with the chain: around the edges of the table
// (Sand, Clay from -30 to 130 with sum 100), on random samples with sum 100 from a wide
// range, and on random samples from the whole 32-bit range.
TEST(TextureRules, FastFormAgreesWithTheChain)
{
    for (int sand = -30; sand <= 130; ++sand)
        for (int clay = -30; clay <= 130; ++clay) {
            const TSoilSample s = sampleOf(sand, 100 - sand - clay, clay);
            ASSERT_EQ(ClassifyTexture(s), classifyByChain(s)) << describe(s);
        }
    // The fixed seed repeats the same samples on every run with a given standard library, so a
    // failure can be reproduced.
    std::mt19937_64 rng(20261222);
    std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX);
    std::uniform_int_distribution<std::int32_t> wide(-1000, 1000);
    for (int i = 0; i < 200000; ++i) {
        const std::int32_t sand = wide(rng), clay = wide(rng);
        // With sand and clay within 1000 of zero, silt stays between -1900 and 2100 and the
        // subtraction cannot overflow.
        const TSoilSample s = sampleOf(sand, 100 - sand - clay, clay);
        ASSERT_EQ(ClassifyTexture(s), classifyByChain(s)) << describe(s);
        // The order in which the three draws are evaluated is up to the compiler. That may change
        // which component gets which draw, but not the range covered.
        const TSoilSample r = sampleOf(any(rng), any(rng), any(rng));
        ASSERT_EQ(ClassifyTexture(r), classifyByChain(r)) << describe(r);
    }
}

// An unmatched sample gives the empty text, whatever was classified before it, so the
// panel never keeps showing a previous sample's class.
TEST(TextureRules, UnmatchedSampleAfterAMatchedOneGivesTheEmptyText)
{
    EXPECT_EQ(ClassifyTexture(sampleOf(40, 40, 20)), "Franca");
    EXPECT_EQ(ClassifyTexture(sampleOf(20, 40, 40)), "");
    EXPECT_EQ(ClassifyTexture(sampleOf(40, 40, 20)), "Franca");
}

} // namespace
