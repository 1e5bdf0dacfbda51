#include "batch/table_classifier.h"

#include "fixture_files.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// The reader library straight, with tiny reads and a tiny buffer so that records,
// quoted fields, doubled quotes and CRLF pairs straddle every refill.
TEST(TableClassifier, FixturesGiveTheSameTableWhateverTheReadSizes)
{
    for (const TableFixture& f : tableFixtures()) {
        SCOPED_TRACE(f.name);
        ClassifyOptions options;
        for (const std::string& arg : f.args)
            options.round = options.round || arg == "--round";
        const std::string input = readFile(fixturePath(f.input));
        const std::string expected = readFile(fixturePath(f.expected));
        ASSERT_FALSE(input.empty());
        for (const std::size_t block : { std::size_t(1) << 20, std::size_t(16) }) {
            for (const std::size_t chunk :
                { std::string_view::npos, std::size_t(1), std::size_t(2), std::size_t(7) }) {
                SCOPED_TRACE("block " + std::to_string(block) + ", chunk " + std::to_string(chunk));
                options.blockSize = block;
                EXPECT_EQ(classifyText(input, options, nullptr, chunk), expected);
            }
        }
    }
}

TEST(TableClassifier, SummaryCountsRowsClassesAndWarnings)
{
    ClassifySummary s;
    classifyText(readFile(fixturePath("semicolon.csv")), {}, &s);
    EXPECT_EQ(s.rows, 7u);
    EXPECT_EQ(s.classified, 4u);
    EXPECT_EQ(s.unmatched, 1u);
    EXPECT_EQ(s.warnings, 2u);
}

TEST(TableClassifier, MissingColumnsAreNamed)
{
    struct Case {
        const char* input;
        const char* mentions;
    };
    const Case cases[] = {
        { "sand;silt;argilla\n1;2;3\n", "\"clay\" (or \"argila\")" },
        { "", "\"sand\" (or \"areia\"), \"silt\" (or \"silte\"), \"clay\" (or \"argila\")" },
        { "areia,silte\n", "\"clay\"" },
        // The three names must stand alone in their cells.
        { "sand x;silt;clay\n", "\"sand\"" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        try {
            classifyText(c.input, {});
            ADD_FAILURE() << "no error";
        } catch (const BatchError& e) {
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
        }
    }
}

TEST(TableClassifier, HeaderNamesFoldCaseSpacesAndAccents)
{
    EXPECT_EQ(foldHeaderName("  ÁREIA\t"), "areia");
    EXPECT_EQ(foldHeaderName("Sílte"), "silte");
    EXPECT_EQ(foldHeaderName("ARGÍLA"), "argila");
    EXPECT_EQ(foldHeaderName("Çà×"), "ca×"); // the multiplication sign is no letter
    EXPECT_EQ(foldHeaderName("s and"), "s and");
}

TEST(TableClassifier, ValuesFollowStrToIntAndRoundHalvesAwayFromZero)
{
    struct Case {
        const char* text;
        bool round;
        bool converts;
        std::int32_t value;
    };
    const Case cases[] = {
        { "$FFFFFFFF", false, true, -1 },
        { " -40", false, true, -40 },
        { "42.5", false, false, 0 },
        { "42.5", true, true, 43 },
        { "42,49", true, true, 42 },
        { "-42.5", true, true, -43 },
        { "-0.4", true, true, 0 },
        { " +7,5", true, true, 8 },
        { "2147483647.4", true, true, INT32_MAX },
        { "2147483647.5", true, false, 0 },
        { "-2147483648.4", true, true, INT32_MIN },
        { "-2147483648.5", true, false, 0 },
        { "99999999999999999999.1", true, false, 0 },
        { ".5", true, false, 0 },
        { "5.", true, false, 0 },
        { "5.5.5", true, false, 0 },
        { "5.5 ", true, false, 0 },
        { "$1.5", true, false, 0 },
        { "1e2", true, false, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.round ? " with --round" : ""));
        std::int32_t value = 12345;
        EXPECT_EQ(convertValue(c.text, c.round, value), c.converts);
        EXPECT_EQ(value, c.converts ? c.value : 12345);
    }
}

// Memory stays flat: a table much larger than the buffer is read through a buffer that
// never grows, and one record longer than the buffer only grows it for that record.
TEST(TableClassifier, LongTablesAndLongRecords)
{
    std::string input = "sand;silt;clay\n";
    for (int i = 0; i < 20000; ++i)
        input += "40;40;20\n";
    input += "40;40;20;\"" + std::string(100000, 'x') + "\"\n";
    ClassifyOptions options;
    options.blockSize = 4096;
    ClassifySummary s;
    const std::string out = classifyText(input, options, &s, 1000);
    EXPECT_EQ(s.rows, 20001u);
    EXPECT_EQ(s.classified, 20001u);
    EXPECT_EQ(out.size(),
        input.size() + std::string(";classe;aviso").size()
            + 20001 * std::string(";Franca;").size());
}

// Tables without quotes are cut into parts that several threads classify; the output must
// be the one-thread output byte for byte, also when a quote appears half-way (the rest then
// goes serially) and when a line is longer than a block.
TEST(TableClassifier, ThreadsGiveTheSameTableAsOne)
{
    std::string body;
    for (int i = 0; i < 6000; ++i) {
        const int sand = (i * 37) % 101, silt = (i * 11) % (101 - sand);
        switch (i % 7) {
        case 0:
            body += std::to_string(sand) + ";" + std::to_string(silt) + ";"
                + std::to_string(100 - sand - silt) + ";x\n";
            break;
        case 1:
            body += std::to_string(sand) + ";" + std::to_string(silt) + ";1\r\n";
            break;
        case 2:
            body += std::to_string(sand) + ";" + std::to_string(silt) + "\n";
            break;
        case 3:
            body += "\n";
            break;
        case 4:
            body += " $" + std::to_string(sand) + ";-" + std::to_string(silt) + ";"
                + std::to_string(100 + silt) + ";y;z\n";
            break;
        case 5:
            body += std::to_string(sand) + ",5;0;0\n";
            break;
        default:
            body += std::to_string(sand) + ";" + std::to_string(silt) + ";"
                + std::to_string(100 - sand - silt) + "\n";
        }
    }
    const std::string header = "sand;silt;clay;obs\n";
    const std::string longLine = std::string(5000, '7') + ";1;2\n";
    const struct {
        const char* name;
        std::string table;
    } tables[] = {
        { "no quotes", header + body },
        { "no final line end", header + body + "40;40;20" },
        { "a quote half-way", header + body + "40;40;20;\"a\nb\"\n" + body },
        { "a line longer than a block", header + body + longLine + body },
    };
    for (const auto& t : tables) {
        SCOPED_TRACE(t.name);
        ClassifyOptions options;
        options.blockSize = 64;
        options.threads = 1;
        ClassifySummary one;
        const std::string expected = classifyText(t.table, options, &one, 1000);
        EXPECT_GE(one.rows, 6000u);
        for (const unsigned threads : { 2u, 3u, 4u }) {
            for (const std::size_t block : { std::size_t(64), std::size_t(1) << 18 }) {
                SCOPED_TRACE(std::to_string(threads) + " threads, block " + std::to_string(block));
                options.threads = threads;
                options.blockSize = block;
                ClassifySummary many;
                EXPECT_EQ(classifyText(t.table, options, &many, 777), expected);
                EXPECT_EQ(many.rows, one.rows);
                EXPECT_EQ(many.classified, one.classified);
                EXPECT_EQ(many.unmatched, one.unmatched);
                EXPECT_EQ(many.warnings, one.warnings);
            }
        }
    }
}

} // namespace
