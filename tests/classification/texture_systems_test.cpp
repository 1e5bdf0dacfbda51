/*
 * Tests three classifiers of exact soil fractions, USDA classes, SiBCS classes and textural
 * groups, each against a second statement of the same limits. The classify functions return one
 * class, while the Matches functions return a bit mask of the classes whose inequalities hold; the
 * two agree when the mask is that class's single bit. Samples come from decimal texts or from a
 * grid over the triangle, held as integers with a scale, so points exactly on a border can be
 * tested without rounding. Further tests move samples slightly off the borders, change their
 * scale, repeat the checks in 128 bits and try extreme values.
 */
#include "classification/textural_group.h"
#include "classification/texture_systems.h"
#include "texture_samples.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

using namespace texture;
using texture_samples::awayFromSandCorner;
using texture_samples::describe;
using texture_samples::forEachGridPoint;
using texture_samples::sample;

namespace {

// Class number i owns bit i of a mask, so one comparison covers both faults: a gap gives 0 and an
// overlap gives two bits, and neither equals a single bit. The overloads keep the three
// enumerations from being mixed up.
std::uint32_t bitOf(UsdaClass c) { return 1u << unsigned(c); }
std::uint32_t bitOf(SibcsClass c) { return 1u << unsigned(c); }
std::uint32_t bitOf(TexturalGroup g) { return 1u << unsigned(g); }

// Amounts are counted in units of 1/perPercent %, so 60 % is 60 * perPercent: 600 on the 0.1 %
// grid. The integer comparison is exact.
bool clayIsSixty(const Fractions& f) { return f.clay == 60 * f.perPercent; }

// The three results of one sample, with the reference inequalities checked on the way:
// exactly one class of each kind, and the fast chain names that one.
struct Classes {
    // These views outlive the call that fills them in checkedClasses, so the name functions must
    // hand out text that lives longer than that call.
    std::string_view usda;
    std::string_view sibcs;
    std::string_view group;
};

// The checks are EXPECT rather than ASSERT because the fatal form returns without a value and
// cannot be used in a function that returns one. The names come back even after a failed check, so
// the caller can still compare them.
Classes checkedClasses(const Fractions& f)
{
    const UsdaClass usda = classifyUsda(f);
    const SibcsClass sibcs = classifySibcs(f);
    const TexturalGroup group = classifyTexturalGroup(f);
    EXPECT_EQ(usdaMatches(f), bitOf(usda)) << describe(f) << " gives " << usdaName(usda);
    EXPECT_EQ(sibcsMatches(f), bitOf(sibcs)) << describe(f) << " gives " << sibcsName(sibcs);
    EXPECT_EQ(texturalGroupMatches(f), bitOf(group))
        << describe(f) << " gives " << texturalGroupName(group);
    return { usdaName(usda), sibcsName(sibcs), texturalGroupName(group) };
}

TEST(TextureSystems, ClassAndGroupNamesAreThePublishedOnes)
{
    // The position in the array is the enumerator's value, so this also pins the order of the
    // enumeration. A class added without a name here would leave an empty view at the end and fail
    // the comparison.
    const std::array<std::string_view, kUsdaClassCount> usda { "clay", "silty clay", "sandy clay",
        "clay loam", "silty clay loam", "sandy clay loam", "loam", "silt loam", "sandy loam",
        "silt", "loamy sand", "sand" };
    const std::array<std::string_view, kSibcsClassCount> sibcs { "muito argilosa", "argila",
        "argila arenosa", "argila siltosa", "franco-argilosa", "franco-argilossiltosa",
        "franco-argiloarenosa", "franca", "franco-siltosa", "silte", "franco-arenosa",
        "areia franca", "areia" };
    const std::array<std::string_view, kTexturalGroupCount> groups { "arenosa", "média", "argilosa",
        "muito argilosa", "siltosa" };
    for (int i = 0; i < kUsdaClassCount; ++i)
        EXPECT_EQ(usdaName(UsdaClass(i)), usda[std::size_t(i)]);
    for (int i = 0; i < kSibcsClassCount; ++i)
        EXPECT_EQ(sibcsName(SibcsClass(i)), sibcs[std::size_t(i)]);
    for (int i = 0; i < kTexturalGroupCount; ++i)
        EXPECT_EQ(texturalGroupName(TexturalGroup(i)), groups[std::size_t(i)]);
}

// Every sample in steps of 0.1 %: the published inequalities leave no gap and no overlap,
// the fast chains agree with them, and every class and group is reached.
TEST(TextureSystems, EverySampleOfATenthPercentGridHasExactlyOneClass)
{
    std::array<int, kUsdaClassCount> usdaSeen {};
    std::array<int, kSibcsClassCount> sibcsSeen {};
    std::array<int, kTexturalGroupCount> groupSeen {};
    int failures = 0;
    // A scale of 10 makes 1001 * 1002 / 2 = 501,501 samples, which is why results are collected in
    // plain variables and not checked by a macro per sample.
    forEachGridPoint(10, [&](const Fractions& f) {
        const UsdaClass usda = classifyUsda(f);
        const SibcsClass sibcs = classifySibcs(f);
        const TexturalGroup group = classifyTexturalGroup(f);
        const bool ok = usdaMatches(f) == bitOf(usda) && sibcsMatches(f) == bitOf(sibcs)
            && texturalGroupMatches(f) == bitOf(group);
        // The counter goes up for every failing sample, but only the first ten are printed; the
        // total is checked after the loop. Moving the increment behind the limit would lose the
        // true count.
        if (!ok && ++failures <= 10) {
            // The masks print as plain numbers: 6 in the USDA mask is bits 1 and 2, so silty clay
            // and sandy clay both claim the sample.
            ADD_FAILURE() << describe(f) << ": USDA matches " << usdaMatches(f) << ", chain "
                          << usdaName(usda) << "; SiBCS matches " << sibcsMatches(f) << ", chain "
                          << sibcsName(sibcs) << "; groups match " << texturalGroupMatches(f)
                          << ", chain " << texturalGroupName(group);
        }
        ++usdaSeen[std::size_t(usda)];
        ++sibcsSeen[std::size_t(sibcs)];
        ++groupSeen[std::size_t(group)];
    });
    EXPECT_EQ(failures, 0);
    // Asking for more than 100 samples, not just one, makes sure a class covers an area of the
    // grid and is not reached by a few stray points.
    for (int i = 0; i < kUsdaClassCount; ++i)
        EXPECT_GT(usdaSeen[std::size_t(i)], 100) << usdaName(UsdaClass(i));
    for (int i = 0; i < kSibcsClassCount; ++i)
        EXPECT_GT(sibcsSeen[std::size_t(i)], 100) << sibcsName(SibcsClass(i));
    for (int i = 0; i < kTexturalGroupCount; ++i)
        EXPECT_GT(groupSeen[std::size_t(i)], 100) << texturalGroupName(TexturalGroup(i));
}

// The border rule, over the whole grid: a sample has the class of the samples just beyond
// it as seen from the sand corner (100 % sand). Off a border that is its own region's class;
// on one it is the class away from the sand corner. The one exception is the published
// "more than 60 %" of the Brazilian "muito argilosa" (and its group): 60 % itself stays
// below it.
TEST(TextureSystems, ABorderPointTakesTheClassAwayFromTheSandCorner)
{
    // A step of 1/10 000 of the distance crosses no limit a 0.1 % grid point is not on.
    constexpr std::int64_t step = 10'000;
    int failures = 0;
    int bordersMet = 0;
    forEachGridPoint(10, [&](const Fractions& f) {
        // At 45/15/40 % the grid holds (450, 150, 400) with 10 units per percent. The step gives
        // (4499450, 1500150, 4000400) with 100,000 units per percent, or 44.9945/15.0015/40.004 %,
        // just across both the sand 45 % and the clay 40 % borders. With no sand the step goes
        // slightly negative, to -0.01 %, and the rule is still expected to hold.
        const Fractions beyond = awayFromSandCorner(f, step);
        const Fractions before = awayFromSandCorner(f, -step);
        // The two neighbours differ when a USDA border runs through the sample and separates them.
        // At the sand corner itself the distance is 0, so both neighbours equal the sample and
        // nothing is counted.
        bordersMet += classifyUsda(before) != classifyUsda(beyond);
        bool ok = classifyUsda(f) == classifyUsda(beyond);
        // The step away raises clay above 60 %, where the Brazilian class changes but the sample's
        // own does not, so comparing with the neighbour would fail. The sample is held to the
        // counterpart of its USDA class instead: 20/20/60 is clay and argila, 0/40/60 is silty
        // clay and argila siltosa.
        if (clayIsSixty(f)) {
            ok = ok && classifySibcs(f) == sibcsOfUsda(classifyUsda(f))
                && classifyTexturalGroup(f) == TexturalGroup::Argilosa;
        } else {
            ok = ok && classifySibcs(f) == classifySibcs(beyond)
                && classifyTexturalGroup(f) == classifyTexturalGroup(beyond);
        }
        if (!ok && ++failures <= 10) {
            ADD_FAILURE() << describe(f) << " is " << usdaName(classifyUsda(f)) << ", "
                          << sibcsName(classifySibcs(f)) << ", "
                          << texturalGroupName(classifyTexturalGroup(f)) << "; just beyond it "
                          << usdaName(classifyUsda(beyond)) << ", "
                          << sibcsName(classifySibcs(beyond)) << ", "
                          << texturalGroupName(classifyTexturalGroup(beyond));
        }
    });
    EXPECT_EQ(failures, 0);
    // The grid lies on the borders often enough for the rule to have been tried.
    EXPECT_GT(bordersMet, 1000);
}

// The percentages are texts so that sample() can turn them into integers without a detour through
// floating point: "85.0001" becomes 850001 at 10,000 units per percent.
struct NamedPoint {
    const char* what;
    const char* sand;
    const char* silt;
    const char* clay;
    Classes expected;
};

// Points on a border are paired with points just off it. At 87/9/4, silt + 1.5 clay is 9 + 6 = 15
// and the sample is loamy sand; at 90.01/0/9.99 it is 14.985 and the sample is sand. Likewise
// 85/0/15 reaches silt + 2 clay = 30 and is sandy loam, while 85.0001/0/14.9999 gives 29.9998 and
// stays loamy sand.
const NamedPoint namedPoints[] = {
    { "clay 40 % under clay", "30", "30", "40", { "clay", "argila", "argilosa" } },
    { "clay 40 % under silty clay", "10", "50", "40",
        { "silty clay", "argila siltosa", "argilosa" } },
    { "corner of clay loam, clay, sandy clay", "45", "15", "40", { "clay", "argila", "argilosa" } },
    { "corner of four classes at 20/40/40", "20", "40", "40",
        { "silty clay", "argila siltosa", "argilosa" } },
    { "corner of sandy clay loam, clay loam, sandy clay", "45", "20", "35",
        { "clay loam", "franco-argilosa", "argilosa" } },
    { "clay 35 % under sandy clay", "55", "10", "35",
        { "sandy clay", "argila arenosa", "argilosa" } },
    { "sand 45 % on the sand-clay side", "45", "0", "55", { "clay", "argila", "argilosa" } },
    { "sand 45 % between clay loam and sandy clay loam", "45", "25", "30",
        { "clay loam", "franco-argilosa", "média" } },
    { "corner of loam, sandy clay loam, clay loam", "45", "28", "27",
        { "clay loam", "franco-argilosa", "média" } },
    { "clay 27 % over loam", "30", "43", "27", { "clay loam", "franco-argilosa", "média" } },
    { "clay 27 % over silt loam", "10", "63", "27",
        { "silty clay loam", "franco-argilossiltosa", "siltosa" } },
    { "sand 20 % between clay loam and silty clay loam", "20", "45", "35",
        { "silty clay loam", "franco-argilossiltosa", "argilosa" } },
    { "corner of silty clay loam, clay loam, silt loam", "20", "53", "27",
        { "silty clay loam", "franco-argilossiltosa", "média" } },
    { "corner of clay loam, loam, silt loam", "23", "50", "27",
        { "clay loam", "franco-argilosa", "média" } },
    { "silt 28 % between sandy clay loam and loam", "50", "28", "22",
        { "loam", "franca", "média" } },
    { "corner of sandy loam, loam, sandy clay loam", "52", "28", "20",
        { "loam", "franca", "média" } },
    { "clay 20 % under sandy clay loam", "60", "20", "20",
        { "sandy clay loam", "franco-argiloarenosa", "média" } },
    { "clay 20 % on the sand-clay side", "80", "0", "20",
        { "sandy clay loam", "franco-argiloarenosa", "média" } },
    { "sand 52 % between sandy loam and loam", "52", "35", "13", { "loam", "franca", "média" } },
    { "corner of sandy loam and loam at clay 7 %", "52", "41", "7", { "loam", "franca", "média" } },
    { "clay 7 % under loam", "45", "48", "7", { "loam", "franca", "média" } },
    { "clay 7 % inside sandy loam is no border", "60", "33", "7",
        { "sandy loam", "franco-arenosa", "média" } },
    { "silt 50 % between loam and silt loam", "40", "50", "10",
        { "silt loam", "franco-siltosa", "média" } },
    { "corner of sandy loam, loam, silt loam", "43", "50", "7",
        { "silt loam", "franco-siltosa", "média" } },
    { "silt 50 % on the sand-silt side", "50", "50", "0",
        { "silt loam", "franco-siltosa", "média" } },
    { "silt 80 % between silt loam and silt", "15", "80", "5", { "silt", "silte", "siltosa" } },
    { "silt 80 % on the sand-silt side", "20", "80", "0", { "silt", "silte", "média" } },
    { "clay 12 % over silt", "5", "83", "12", { "silt loam", "franco-siltosa", "siltosa" } },
    { "corner of silt and silt loam", "8", "80", "12",
        { "silt loam", "franco-siltosa", "siltosa" } },
    { "clay 12 % on the silt-clay side", "0", "88", "12",
        { "silt loam", "franco-siltosa", "siltosa" } },
    { "silt 40 % between clay and silty clay", "10", "40", "50",
        { "silty clay", "argila siltosa", "argilosa" } },
    { "silt + 1.5 clay = 15 on the sand-silt side", "85", "15", "0",
        { "loamy sand", "areia franca", "arenosa" } },
    { "silt + 1.5 clay = 15 on the sand-clay side", "90", "0", "10",
        { "loamy sand", "areia franca", "arenosa" } },
    { "silt + 1.5 clay = 15 inside", "87", "9", "4", { "loamy sand", "areia franca", "arenosa" } },
    { "silt + 1.5 clay just under 15", "90.01", "0", "9.99", { "sand", "areia", "arenosa" } },
    { "silt + 2 clay = 30 inside", "80", "10", "10", { "sandy loam", "franco-arenosa", "média" } },
    { "silt + 2 clay = 30 on the sand-clay side", "85", "0", "15",
        { "sandy loam", "franco-arenosa", "média" } },
    { "silt + 2 clay = 30 on the sand-silt side", "70", "30", "0",
        { "sandy loam", "franco-arenosa", "média" } },
    { "silt + 2 clay just under 30", "85.0001", "0", "14.9999",
        { "loamy sand", "areia franca", "arenosa" } },
    { "clay 60 % on the sand-clay side", "40", "0", "60", { "clay", "argila", "argilosa" } },
    { "clay 60 % inside clay", "20", "20", "60", { "clay", "argila", "argilosa" } },
    { "clay 60 % at the silty clay corner", "0", "40", "60",
        { "silty clay", "argila siltosa", "argilosa" } },
    { "clay just over 60 %", "39.999", "0", "60.001",
        { "clay", "muito argilosa", "muito argilosa" } },
    { "just past sand 45 % towards the sand corner", "45.001", "14.999", "40",
        { "sandy clay", "argila arenosa", "argilosa" } },
    { "just short of sand 45 %", "44.999", "15.001", "40", { "clay", "argila", "argilosa" } },
    { "just under clay 40 % at sand 45 %", "45", "15.001", "39.999",
        { "clay loam", "franco-argilosa", "argilosa" } },
    { "just under silt 28 % at clay 20 %", "52.001", "27.999", "20",
        { "sandy clay loam", "franco-argiloarenosa", "média" } },
    { "sand corner", "100", "0", "0", { "sand", "areia", "arenosa" } },
    { "silt corner", "0", "100", "0", { "silt", "silte", "siltosa" } },
    { "clay corner", "0", "0", "100", { "clay", "muito argilosa", "muito argilosa" } },
};

TEST(TextureSystems, NamedBorderPointsGetTheClassTheBorderRuleGives)
{
    for (const NamedPoint& p : namedPoints) {
        SCOPED_TRACE(p.what);
        const Fractions f = sample(p.sand, p.silt, p.clay);
        // Guards against a mistyped row: the border rule is stated for samples that sum to 100 %,
        // so the comparisons below would mean little without it.
        ASSERT_TRUE(sumsToHundred(f));
        const Classes got = checkedClasses(f);
        EXPECT_EQ(got.usda, p.expected.usda);
        EXPECT_EQ(got.sibcs, p.expected.sibcs);
        EXPECT_EQ(got.group, p.expected.group);
        // The lookup by system has to give the same name as the direct calls, which also shows
        // that the two systems are not swapped.
        EXPECT_EQ(standardClassName(TextureSystem::Usda, f), p.expected.usda);
        EXPECT_EQ(standardClassName(TextureSystem::Sibcs, f), p.expected.sibcs);
    }
}

struct GroupCase {
    const char* what;
    const char* sand;
    const char* silt;
    const char* clay;
    TexturalGroup expected;
};

// Most rows sit on a limit or 0.001 % beside it. They also show which limit decides when two meet:
// with 15 % sand, clay 35 % is argilosa although the sand would allow siltosa, and clay 34.999 %
// is siltosa. For the sandy end, 80/10/10 has silt + 2 clay = 30 and is media, while
// 80.001/9.999/10 has 29.999 and is arenosa.
const GroupCase groupCases[] = {
    { "clay 35 % is argilosa", "40", "25", "35", TexturalGroup::Argilosa },
    { "just under clay 35 % is media", "40", "25.001", "34.999", TexturalGroup::Media },
    { "clay 60 % is still argilosa", "20", "20", "60", TexturalGroup::Argilosa },
    { "just over clay 60 % is muito argilosa", "20", "19.999", "60.001",
        TexturalGroup::MuitoArgilosa },
    { "sand 15 % is siltosa", "15", "60", "25", TexturalGroup::Siltosa },
    { "just over sand 15 % is media", "15.001", "59.999", "25", TexturalGroup::Media },
    { "just under sand 15 % is siltosa", "14.999", "60.001", "25", TexturalGroup::Siltosa },
    { "sand 15 % with clay 35 % is argilosa", "15", "50", "35", TexturalGroup::Argilosa },
    { "sand 15 % just under clay 35 % is siltosa", "15", "50.001", "34.999",
        TexturalGroup::Siltosa },
    { "sand 15 % on the sand-silt side is siltosa", "15", "85", "0", TexturalGroup::Siltosa },
    { "sandy loam at silt + 2 clay = 30 is media", "80", "10", "10", TexturalGroup::Media },
    { "loamy sand just under it is arenosa", "80.001", "9.999", "10", TexturalGroup::Arenosa },
    { "sandy loam corner at 70 % sand is media", "70", "30", "0", TexturalGroup::Media },
    { "just past it towards sand is arenosa", "70.001", "29.999", "0", TexturalGroup::Arenosa },
    { "sand is arenosa", "100", "0", "0", TexturalGroup::Arenosa },
    { "silt with 20 % sand is media", "20", "80", "0", TexturalGroup::Media },
    { "pure silt is siltosa", "0", "100", "0", TexturalGroup::Siltosa },
    { "pure clay is muito argilosa", "0", "0", "100", TexturalGroup::MuitoArgilosa },
    { "clay 35 % without sand is argilosa", "0", "65", "35", TexturalGroup::Argilosa },
    { "sandy clay loam is media", "60", "15", "25", TexturalGroup::Media },
};

TEST(TexturalGroups, PublishedLimitsAndTheirBorders)
{
    for (const GroupCase& c : groupCases) {
        SCOPED_TRACE(c.what);
        const Fractions f = sample(c.sand, c.silt, c.clay);
        ASSERT_TRUE(sumsToHundred(f));
        // The name is added to the message because an enumerator without a printer of its own
        // shows up as a bare value.
        EXPECT_EQ(classifyTexturalGroup(f), c.expected)
            << texturalGroupName(classifyTexturalGroup(f));
        EXPECT_EQ(texturalGroupMatches(f), bitOf(c.expected));
    }
}

// The units only say how fine the values are: the same sample at another scale, powers of
// ten or not, up to the largest allowed, keeps its class and group.
TEST(TextureSystems, TheScaleDoesNotChangeTheClass)
{
    // 7 and 1'000'000'007 are there because they share no factor with 10, so a comparison that
    // relied on decimal scales would show up.
    const std::int64_t scales[] = { 10, 7, 1000, 1'000'000'007, kMaxPerPercent };
    int failures = 0;
    forEachGridPoint(1, [&](const Fractions& whole) {
        for (std::int64_t scale : scales) {
            const Fractions f { whole.sand * scale, whole.silt * scale, whole.clay * scale, scale };
            // The masks are compared as well as the classes, so the reference inequalities have to
            // be independent of the scale too. For instance 45/15/40 at scale 7 is (315, 105, 280)
            // and must behave like the whole numbers.
            const bool same = classifyUsda(f) == classifyUsda(whole)
                && classifySibcs(f) == classifySibcs(whole)
                && classifyTexturalGroup(f) == classifyTexturalGroup(whole)
                && usdaMatches(f) == usdaMatches(whole) && sibcsMatches(f) == sibcsMatches(whole)
                && texturalGroupMatches(f) == texturalGroupMatches(whole);
            if (!same && ++failures <= 10)
                ADD_FAILURE() << describe(whole) << " at scale " << scale;
        }
    });
    EXPECT_EQ(failures, 0);
}

// A sample in 128 bits: `f` times `scale`, moved by 1/m of its distance from the sand
// corner, away from it (m > 0), towards it (m < 0) or not at all (m = 0), at m times the scale.
WideFractions wideSample(const Fractions& f, __int128 scale, __int128 m = 0)
{
    WideFractions w;
    // With m = 0 the multiplier is 1 and the sign 0, which leaves plain scaling by `scale`.
    // Otherwise k is the size of m and the sign gives the direction.
    const __int128 k = m > 0 ? m : m < 0 ? -m : 1, sign = m > 0 ? 1 : m < 0 ? -1 : 0;
    // The cast comes first so that the product, and the subtraction of it below, are done in 128
    // bits.
    const __int128 hundred = __int128(100) * f.perPercent;
    // For 45/15/40 with scale 1 and m = 10 this gives 450 - 55 = 395, then silt 165 and clay 440
    // at 10 units per percent. What sand loses the other two gain, so the sum stays at 100 %: 1000
    // units.
    w.sand = scale * (k * f.sand + sign * (f.sand - hundred));
    w.silt = scale * (k * f.silt + sign * f.silt);
    w.clay = scale * (k * f.clay + sign * f.clay);
    w.perPercent = scale * k * f.perPercent;
    return w;
}

// Values too long for 64 bits (a database's float with all its digits) are classified by the
// same inequalities in 128 bits: every sample of the 1 % grid keeps its class at every scale
// up to the largest, and a step of 10^-33 of the way off it lands in the class that a step
// of 10^-15 in 64 bits gives, on each side of every border through it.
TEST(TextureSystems, WideValuesKeepTheClassesAndTheirBorders)
{
    // There are no 128-bit integer literals, so the value is built as 10^15 * 10^18; the cast on
    // the first factor keeps the product from overflowing 64 bits.
    const __int128 e33 = __int128(1'000'000'000'000'000) * 1'000'000'000'000'000'000; // 10^33
    int failures = 0;
    forEachGridPoint(1, [&](const Fractions& whole) {
        // Ties a 128-bit sample to its 64-bit partner in three ways: equal classes, masks that
        // hold just that class's bit, and an exact sum. Failures describe the 64-bit partner,
        // since describe() takes that type.
        const auto same = [&](const WideFractions& w, const Fractions& f, const char* what) {
            const bool ok = classifyUsda(w) == classifyUsda(f)
                && classifySibcs(w) == classifySibcs(f)
                && classifyTexturalGroup(w) == classifyTexturalGroup(f)
                && usdaMatches(w) == bitOf(classifyUsda(w))
                && sibcsMatches(w) == bitOf(classifySibcs(w))
                && texturalGroupMatches(w) == bitOf(classifyTexturalGroup(w)) && sumsToHundred(w);
            if (!ok && ++failures <= 10)
                ADD_FAILURE() << describe(f) << ": " << what;
        };
        // Scale 1 shows that the two widths agree on the same numbers. The second scale is about
        // 10^23, too large for 64 bits and not a power of ten, and the last is the upper limit.
        for (const __int128 scale :
            { __int128(1), __int128(1'000'000'000'000'000'007) * 100'003, kMaxWidePerPercent })
            same(wideSample(whole, scale), whole, "scaled");
        // In 64 bits the step can be no finer than about this: multiplying by 10^15 takes 100 % to
        // 10^17 units, which fits, while 10^33 would not.
        const std::int64_t e15 = 1'000'000'000'000'000;
        if (whole.sand > 0) // else the step leaves the triangle
            same(wideSample(whole, 1, e33), awayFromSandCorner(whole, e15), "a step away");
        // Needs no guard on sand, because a step towards the sand corner shrinks silt and clay and
        // stays inside the triangle.
        same(wideSample(whole, 1, -e33), awayFromSandCorner(whole, -e15), "a step towards");
    });
    EXPECT_EQ(failures, 0);
}

TEST(TextureSystems, SumTestIsExact)
{
    // As integers this is 33333 + 33333 + 33334 = 100000, exactly 100 * 1000. The next two lines
    // miss by one unit on either side, so there is no tolerance in the test.
    EXPECT_TRUE(sumsToHundred(sample("33.333", "33.333", "33.334")));
    EXPECT_FALSE(sumsToHundred(sample("33.333", "33.333", "33.333")));
    EXPECT_FALSE(sumsToHundred(sample("33.333", "33.333", "33.335")));
    EXPECT_TRUE(sumsToHundred({ 100 * kMaxPerPercent, 0, 0, kMaxPerPercent }));
    // A sum that only wraps to 100 % in 64 bits is not 100 %.
    EXPECT_FALSE(sumsToHundred({ INT64_MAX, INT64_MAX, 102, 1 }));
}

// Sums other than 100 % (the batch command's tolerance lets some through) still get one
// class each, with no overflow at the ends of the 64-bit range.
TEST(TextureSystems, AnyTripleGetsAClassWithoutOverflow)
{
    // Five values in three places at two scales make 250 samples. The values next to zero catch
    // mistakes of sign, the outer ones catch sums and products that leave the range.
    const std::int64_t ends[] = { INT64_MIN, -1, 0, 1, INT64_MAX };
    for (std::int64_t sand : ends)
        for (std::int64_t silt : ends)
            for (std::int64_t clay : ends)
                for (std::int64_t scale : { std::int64_t(1), kMaxPerPercent }) {
                    const Fractions f { sand, silt, clay, scale };
                    SCOPED_TRACE(describe(f));
                    // For such sums the expected class is not fixed here, just that the result is
                    // a valid class number, since the name tables and counters are indexed by it.
                    EXPECT_LT(int(classifyUsda(f)), kUsdaClassCount);
                    EXPECT_LT(int(classifySibcs(f)), kSibcsClassCount);
                    EXPECT_LT(int(classifyTexturalGroup(f)), kTexturalGroupCount);
                    // Unlike in the tests above, the mask need not be a single bit; it just may
                    // not contain a bit beyond the last class.
                    EXPECT_LT(usdaMatches(f), 1u << kUsdaClassCount);
                    EXPECT_LT(texturalGroupMatches(f), 1u << kTexturalGroupCount);
                }
}

} // namespace
