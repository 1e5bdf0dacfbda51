#include "classification/triangle_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

using namespace texture;
using ::testing::HasSubstr;

namespace {

std::string exampleText()
{
    std::ifstream in(std::string(KORVEN_SOURCE_DIR) + "/docs/usda-triangle.json");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

std::string errorOf(const std::string& text)
{
    try {
        parseTriangleJson(text);
    } catch (const TriangleError& e) {
        return e.what();
    }
    return "(no error)";
}

// The point a message names ("clay 12.5 %, silt 30 %, ..."), as tenths of a percent.
Fractions namedPoint(const std::string& message)
{
    double clay = -1, silt = -1;
    const std::size_t at = message.find("clay ");
    EXPECT_NE(at, std::string::npos) << message;
    std::sscanf(message.c_str() + at, "clay %lf %%, silt %lf", &clay, &silt);
    const auto c = std::int64_t(clay * 1000 + 0.5), z = std::int64_t(silt * 1000 + 0.5);
    return { 100'000 - c - z, z, c, 1000 };
}

TEST(TriangleFile, TheUsdaExampleGivesTheUsdaClassesEverywhere)
{
    const TriangleSystem t = parseTriangleJson(exampleText());
    EXPECT_EQ(t.name(), "USDA texture triangle");
    EXPECT_EQ(t.limits(), (ParticleLimits { 2, 50, 2000 }));
    ASSERT_EQ(t.classes().size(), std::size_t(kUsdaClassCount));
    EXPECT_EQ(t.classes()[1].code, "SiC");
    EXPECT_EQ(t.classes()[1].colour, 0x00C8E6C9u); // #c9e6c8 kept as 0x00BBGGRR
    int wrong = 0;
    for (std::int64_t C = 0; C <= 1000; ++C)
        for (std::int64_t Z = 0; Z + C <= 1000; ++Z) {
            const Fractions f { 1000 - Z - C, Z, C, 10 };
            const std::string_view expected = usdaName(classifyUsda(f));
            if (t.classes()[t.classOf(f)].name != expected && ++wrong <= 5)
                ADD_FAILURE() << f.sand << "/" << f.silt << "/" << f.clay
                              << " tenths: " << t.classes()[t.classOf(f)].name << ", usda "
                              << expected;
        }
    EXPECT_EQ(wrong, 0);
    // And a thousandth off every whole-number border, where the rule decides.
    for (std::int64_t C = 0; C <= 100; ++C)
        for (std::int64_t Z = 0; Z + C <= 100; ++Z)
            for (const auto& [dz, dc] : { std::pair { 1, -1 }, { -1, 1 }, { 1, 0 }, { 0, 1 } }) {
                const Fractions f { 100'000 - Z * 1000 - C * 1000 - dz - dc, Z * 1000 + dz,
                    C * 1000 + dc, 1000 };
                if (f.sand < 0 || f.silt < 0 || f.clay < 0)
                    continue;
                ASSERT_EQ(t.classes()[t.classOf(f)].name, usdaName(classifyUsda(f)))
                    << f.sand << "/" << f.silt << "/" << f.clay;
            }
}

TEST(TriangleFile, TheKa5ExampleGivesTheKa5Classes)
{
    // 31 classes, in the file as --system ka5 has them: the same names everywhere.
    std::ifstream in(std::string(KORVEN_SOURCE_DIR) + "/docs/ka5-triangle.json");
    std::ostringstream text;
    text << in.rdbuf();
    const TriangleSystem file = parseTriangleJson(text.str());
    const TriangleSystem& ka5 = nationalTriangle(NationalTriangle::Ka5);
    EXPECT_EQ(file.limits(), ka5.limits());
    for (std::int64_t C = 0; C <= 1000; ++C)
        for (std::int64_t Z = 0; Z + C <= 1000; ++Z) {
            const Fractions f { 1000 - Z - C, Z, C, 10 };
            ASSERT_EQ(file.classes()[file.classOf(f)].name, ka5.classes()[ka5.classOf(f)].name)
                << f.sand << "/" << f.silt << "/" << f.clay;
        }
}

TEST(TriangleFile, AGapIsNamedByAPointOfIt)
{
    const std::string text = replaced(exampleText(),
        ",\n    { \"code\": \"S\", \"name\": \"sand\", \"colour\": \"#e0c8f0\",\n      "
        "\"polygon\": "
        "[[0, 0, 100], [10, 0, 90], [0, 15, 85]] }",
        "");
    const std::string message = errorOf(text);
    EXPECT_THAT(message, HasSubstr("gap: no class covers clay"));
    EXPECT_EQ(classifyUsda(namedPoint(message)), UsdaClass::Sand) << message;
}

TEST(TriangleFile, AnOverlapNamesBothClassesAndAPointOfBoth)
{
    // Loamy sand's corner on the sand-clay side moved into sandy loam.
    const std::string text = replaced(exampleText(), "[[10, 0, 90], [15, 0, 85], [0, 30, 70]",
        "[[10, 0, 90], [18, 0, 82], [0, 30, 70]");
    const std::string message = errorOf(text);
    EXPECT_THAT(message, HasSubstr("classes 'SL' and 'LS' overlap: both cover clay"));
    const Fractions p = namedPoint(message);
    EXPECT_EQ(classifyUsda(p), UsdaClass::SandyLoam) << message; // the part loamy sand took
}

TEST(TriangleFile, EachFaultIsNamedWhereItIs)
{
    const struct {
        const char* what;
        std::string text;
        const char* message;
    } cases[] = {
        { "a corner off 100 %",
            replaced(exampleText(), "[[0, 0, 100], [10, 0, 90]", "[[0, 0, 100], [10, 0, 89]"),
            "line 28: class 'S', corner 2 [10, 0, 89]: clay + silt + sand is 99, not 100" },
        { "a corner in decimals",
            replaced(exampleText(), "[[0, 0, 100], [10, 0, 90]", "[[0, 0, 100], [10.5, 0, 89.5]"),
            "line 28: class 'S', corner 2: clay is 10.5; a corner's percentages are whole numbers "
            "from 0 to 100" },
        { "a negative corner",
            replaced(exampleText(), "[[0, 0, 100], [10, 0, 90]", "[[0, 0, 100], [-10, 20, 90]"),
            "class 'S', corner 2: clay is -10; a corner's percentages are whole numbers" },
        { "a corner of two numbers",
            replaced(exampleText(), "[[0, 0, 100], [10, 0, 90]", "[[0, 0, 100], [10, 90]"),
            "class 'S', corner 2 must be [clay, silt, sand], three numbers, not 2" },
        { "an unknown field in a class",
            replaced(exampleText(), "{ \"code\": \"S\", \"name\": \"sand\", \"colour\"",
                "{ \"code\": \"S\", \"name\": \"sand\", \"color\""),
            "line 27: unknown field \"color\" in class 12 (the fields are \"code\", \"name\", "
            "\"colour\", \"polygon\")" },
        { "an unknown field at the top", replaced(exampleText(), "\"limits\":", "\"limit\":"),
            "line 3: unknown field \"limit\" in the triangle" },
        { "a missing field", replaced(exampleText(), "\"name\": \"USDA texture triangle\",", ""),
            "the triangle has no field \"name\"" },
        { "a field of the wrong type", replaced(exampleText(), "\"code\": \"SiC\"", "\"code\": 7"),
            "line 7: the code of class 2 must be a string, not a number" },
        { "limits out of order", replaced(exampleText(), "[2, 50, 2000]", "[2, 2000, 50]"),
            "\"limits\" must be three sizes in micrometres, each above the one before, not 50" },
        { "a colour not #RRGGBB", replaced(exampleText(), "\"#e0c8f0\"", "\"lilac\""),
            "the colour of class 'S' must be written #RRGGBB, not \"lilac\"" },
        { "a polygon that crosses itself",
            replaced(exampleText(), "[[40, 40, 20], [60, 40, 0], [40, 60, 0]]",
                "[[40, 40, 20], [60, 40, 0], [40, 60, 0], [50, 30, 20]]"),
            "class 'SiC' crosses itself" },
        { "a corner given twice",
            replaced(exampleText(), "[[0, 0, 100], [10, 0, 90], [0, 15, 85]]",
                "[[0, 0, 100], [10, 0, 90], [0, 15, 85], [10, 0, 90]]"),
            "class 'S' has the corner clay 10 %, silt 0 %, sand 90 % twice" },
        { "two classes with one code",
            replaced(exampleText(), "\"code\": \"SiC\"", "\"code\": \"C\""),
            "two classes have the code 'C'" },
        { "not JSON", replaced(exampleText(), "\"classes\": [", "\"classes\" ["),
            "line 4: ':' expected after \"classes\"" },
        { "more after the end", exampleText() + "}", "more text after the end of the JSON" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THAT(errorOf(c.text), HasSubstr(c.message));
    }
}

TEST(TriangleFile, AFileThatCannotBeReadIsNamed)
{
    try {
        readTriangleFile("/nonexistent/korven/triangle.json");
        ADD_FAILURE() << "no error";
    } catch (const TriangleError& e) {
        EXPECT_STREQ(e.what(), "/nonexistent/korven/triangle.json: cannot be read");
    }
}

} // namespace
