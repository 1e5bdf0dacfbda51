#include "classification/class_codes.h"

#include "classification/textural_group.h"
#include "classification/texture_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

CellReading reading(FractionUnit unit, const char* tolerance = "0", bool byDifference = false)
{
    CellReading r;
    r.unit = unit;
    r.tolerance = parseExactDecimal(tolerance).value();
    r.siltByDifference = byDifference;
    return r;
}

// The code the program's rules give three values: apportioned, then the chain.
int expectedKorven(const ScaledFractions& f, const char* tolerance = "0")
{
    const WholePercents p = apportionWholePercents(f, parseExactDecimal(tolerance).value());
    if (p.how == Apportioning::Sum)
        return SumOutsideCode;
    return textureLabelIndex({ p.percent[0], p.percent[1], p.percent[2] });
}

TEST(ClassCodes, KorvenCategoriesAreTheLabelsWithSharedCodes)
{
    const auto c = makeClassClassifier(ClassSystem::Korven, reading(FractionUnit::Percent));
    const auto& cats = c->categories();
    ASSERT_EQ(cats.size(), 1 + TextureLabels.size() + 2);
    EXPECT_EQ(cats.front().code, 0);
    EXPECT_EQ(cats.front().name, "sem classe");
    for (std::size_t i = 0; i < TextureLabels.size(); ++i) {
        EXPECT_EQ(cats[i + 1].code, i + 1);
        EXPECT_EQ(cats[i + 1].name, TextureLabels[i]);
    }
    EXPECT_EQ(cats[cats.size() - 2].code, SumOutsideCode);
    EXPECT_EQ(cats[cats.size() - 2].name, "soma diferente de 100");
    EXPECT_EQ(cats.back().code, NoDataCode);
    EXPECT_EQ(cats.back().name, "sem dados");
    const auto tolerant
        = makeClassClassifier(ClassSystem::Korven, reading(FractionUnit::Percent, "0.25"));
    EXPECT_EQ(tolerant->categories()[cats.size() - 2].name, "soma fora de 100 ± 0,25");
}

TEST(ClassCodes, StandardAndGroupCategoriesFollowTheirLists)
{
    const auto sibcs = makeClassClassifier(ClassSystem::Sibcs, reading(FractionUnit::Percent));
    const auto usda = makeClassClassifier(ClassSystem::Usda, reading(FractionUnit::Percent));
    const auto groups = makeGroupClassifier(reading(FractionUnit::Percent));
    ASSERT_EQ(sibcs->categories().size(), std::size_t(texture::kSibcsClassCount + 2));
    ASSERT_EQ(usda->categories().size(), std::size_t(texture::kUsdaClassCount + 2));
    ASSERT_EQ(groups->categories().size(), std::size_t(texture::kTexturalGroupCount + 2));
    EXPECT_EQ(sibcs->categories()[0].name, "muito argilosa");
    EXPECT_EQ(sibcs->categories()[12].name, "areia");
    EXPECT_EQ(usda->categories()[0].name, "clay");
    EXPECT_EQ(usda->categories()[11].name, "sand");
    EXPECT_EQ(groups->categories()[1].name, "média");
    // A USDA class has the colour of the same region in the Brazilian system.
    EXPECT_EQ(usda->categories()[0].rgb, sibcs->categories()[1].rgb); // clay, argila
    for (const auto* c : { sibcs.get(), usda.get(), groups.get() }) {
        std::set<std::array<std::uint8_t, 3>> colours;
        for (const MapCategory& m : c->categories())
            colours.insert(m.rgb);
        EXPECT_EQ(colours.size(), c->categories().size()) << "colours repeat";
    }
}

TEST(ClassCodes, BorderLabelsMixTheirTwoClassesColours)
{
    const auto colours = korvenLabelColours();
    // 17 "Argila/Franco Argilosa": between 2 "Argila" and 6 "Franco Argilosa".
    ASSERT_EQ(TextureLabels[16], "Argila/Franco Argilosa");
    for (std::size_t c = 0; c < 3; ++c)
        EXPECT_EQ(colours[16][c], (colours[1][c] + colours[5][c] + 1) / 2);
    // "Argila/Muito Argilosa" names the class "Muito Argiloso" in its other form.
    ASSERT_EQ(TextureLabels[13], "Argila/Muito Argilosa");
    for (std::size_t c = 0; c < 3; ++c)
        EXPECT_EQ(colours[13][c], (colours[1][c] + colours[0][c] + 1) / 2);
}

// Every whole g/kg sample summing to 1000, through the remembered path and through the
// doubles path (each value nudged off the integers by the exact binary 1/1024 moved from
// clay to sand, so the sum stays exact).
TEST(ClassCodes, KorvenAgreesWithApportioningAndTheChainEverywhere)
{
    const auto c
        = makeClassClassifier(ClassSystem::Korven, reading(FractionUnit::GramsPerKilogram));
    std::set<int> seen;
    for (int sand = 0; sand <= 1000; ++sand) {
        for (int clay = 0; sand + clay <= 1000; ++clay) {
            const int silt = 1000 - sand - clay;
            const int expected
                = expectedKorven({ { sand, silt, clay }, 0, FractionUnit::GramsPerKilogram });
            ASSERT_EQ(c->classify(sand, silt, clay), expected)
                << sand << " " << silt << " " << clay;
            ASSERT_EQ(c->classify(sand, silt, clay), expected); // remembered
            seen.insert(expected);
            if (clay > 0) {
                const double d = 1.0 / 1024;
                ScaledFractions f { { std::int64_t(sand) * 10000000000 + 9765625,
                                        std::int64_t(silt) * 10000000000,
                                        std::int64_t(clay) * 10000000000 - 9765625 },
                    10, FractionUnit::GramsPerKilogram };
                ASSERT_EQ(c->classify(sand + d, silt, clay - d), expectedKorven(f))
                    << sand << " " << silt << " " << clay;
            }
        }
    }
    // All 33 labels and "no class" occur in g/kg maps.
    EXPECT_EQ(seen.size(), 34u);
}

TEST(ClassCodes, SumsToleranceAndSiltByDifference)
{
    struct Case {
        const char* what;
        ClassSystem system;
        FractionUnit unit;
        const char* tolerance;
        bool byDifference;
        double sand, silt, clay;
        int expected; // -1: the classifier's own class for (sand, silt, clay) summing to 100
    };
    constexpr auto gkg = FractionUnit::GramsPerKilogram;
    constexpr auto pct = FractionUnit::Percent;
    const Case cases[] = {
        { "sum 1006 g/kg outside 0.5", ClassSystem::Korven, gkg, "0.5", false, 506, 300, 200,
            SumOutsideCode },
        { "sum 1005 g/kg within 0.5, scaled to 50/30/20 (Franca)", ClassSystem::Korven, gkg, "0.5",
            false, 505, 300, 200, 10 },
        { "sum 999 without tolerance", ClassSystem::Korven, gkg, "0", false, 400, 399, 200,
            SumOutsideCode },
        { "silt by difference: 400 / (400) / 200 is Franca", ClassSystem::Korven, gkg, "0", true,
            400, 12345, 200, 10 },
        { "silt by difference below zero", ClassSystem::Korven, gkg, "0", true, 700, 0, 400,
            SumOutsideCode },
        { "standard system: sum outside the tolerance", ClassSystem::Sibcs, pct, "1", false, 50, 30,
            22, SumOutsideCode },
        { "standard system: sum within the tolerance is classified as it is", ClassSystem::Sibcs,
            pct, "1", false, 50, 30, 21, 1 + int(texture::SibcsClass::Franca) },
        { "standard system, silt by difference below zero", ClassSystem::Usda, gkg, "0", true, 600,
            0, 500, SumOutsideCode },
        { "standard system, float values exactly on 60 % clay", ClassSystem::Sibcs, pct, "0", false,
            20.5, 19.5, 60, 1 + int(texture::SibcsClass::Argila) },
        { "standard system, float values just above 60 % clay", ClassSystem::Sibcs, pct, "0", false,
            20.5, 19.5 - 1.0 / 65536, 60 + 1.0 / 65536,
            1 + int(texture::SibcsClass::MuitoArgilosa) },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const auto c = makeClassClassifier(k.system, reading(k.unit, k.tolerance, k.byDifference));
        EXPECT_EQ(int(c->classify(k.sand, k.silt, k.clay)), k.expected);
    }
}

TEST(ClassCodes, StandardCodesAndGroupsOverAGramPerKilogramGrid)
{
    const auto r = reading(FractionUnit::GramsPerKilogram);
    const auto sibcs = makeClassClassifier(ClassSystem::Sibcs, r);
    const auto usda = makeClassClassifier(ClassSystem::Usda, r);
    const auto groups = makeGroupClassifier(r);
    std::set<int> sibcsSeen, usdaSeen, groupsSeen;
    for (int sand = 0; sand <= 1000; sand += 5) {
        for (int clay = 0; sand + clay <= 1000; clay += 5) {
            const int silt = 1000 - sand - clay;
            const texture::Fractions f { sand, silt, clay, 10 };
            ASSERT_EQ(sibcs->classify(sand, silt, clay), 1 + int(texture::classifySibcs(f)));
            ASSERT_EQ(usda->classify(sand, silt, clay), 1 + int(texture::classifyUsda(f)));
            ASSERT_EQ(
                groups->classify(sand, silt, clay), 1 + int(texture::classifyTexturalGroup(f)));
            sibcsSeen.insert(sibcs->classify(sand, silt, clay));
            usdaSeen.insert(usda->classify(sand, silt, clay));
            groupsSeen.insert(groups->classify(sand, silt, clay));
        }
    }
    EXPECT_EQ(sibcsSeen.size(), std::size_t(texture::kSibcsClassCount));
    EXPECT_EQ(usdaSeen.size(), std::size_t(texture::kUsdaClassCount));
    EXPECT_EQ(groupsSeen.size(), std::size_t(texture::kTexturalGroupCount));
}

TEST(ClassCodes, ExactFractionsKeepTheBinaryValue)
{
    // 23.4f is 23.3999996185302734375 %: 2^-19 is its last binary place.
    const auto f = exactFractions(23.4f, 40.1f, 36.5f, reading(FractionUnit::Percent));
    ASSERT_TRUE(f);
    EXPECT_EQ(double(f->sand) / double(f->perPercent), double(23.4f));
    EXPECT_EQ(double(f->silt) / double(f->perPercent), double(40.1f));
    EXPECT_EQ(f->clay, 36 * f->perPercent + f->perPercent / 2);
    // Fractions of the whole: 0.25 is 25 %.
    const auto g = exactFractions(0.25, 0.5, 0.25, reading(FractionUnit::Fraction));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->sand, 25 * g->perPercent);
    // g/kg with silt by difference: 1000 - 412.5 - 200.25 = 387.25 g/kg exactly.
    const auto h
        = exactFractions(412.5, 0, 200.25, reading(FractionUnit::GramsPerKilogram, "0", true));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->silt * 10, 38725 * h->perPercent / 100);
    EXPECT_FALSE(exactFractions(600, 0, 500, reading(FractionUnit::GramsPerKilogram, "0", true)));
}

} // namespace
