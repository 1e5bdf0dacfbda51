#include "batch/table_classifier.h"

#include "classification/whole_sample_classes.h"
#include "fixture_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <functional>
#include <random>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// A table as a regular file (in memory), its descriptor standing at `at`: the command
// reads such a table with pread in chunks, each thread its own, from where the descriptor
// stands.
class MemoryFile {
public:
    explicit MemoryFile(std::string_view text, std::size_t at = 0)
        : m_fd(::memfd_create("table", MFD_CLOEXEC))
    {
        EXPECT_GE(m_fd, 0);
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(m_fd, text.data() + done, text.size() - done);
            if (n <= 0) {
                ADD_FAILURE() << "cannot write the table";
                break;
            }
            done += std::size_t(n);
        }
        EXPECT_EQ(::lseek(m_fd, off_t(at), SEEK_SET), off_t(at));
    }
    ~MemoryFile() { ::close(m_fd); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

std::string classifyFile(
    std::string_view text, const ClassifyOptions& options, ClassifySummary* summary = nullptr)
{
    MemoryFile file(text);
    FdSource in(file.fd(), "table.csv");
    StringSink out;
    const ClassifySummary s = classifyTable(in, out, options);
    if (summary)
        *summary = s;
    return std::move(out.text);
}

void expectSameCounts(const ClassifySummary& got, const ClassifySummary& want)
{
    EXPECT_EQ(got.rows, want.rows);
    EXPECT_EQ(got.classified, want.classified);
    EXPECT_EQ(got.unmatched, want.unmatched);
    EXPECT_EQ(got.warnings, want.warnings);
    EXPECT_EQ(got.empty, want.empty);
    EXPECT_EQ(got.range, want.range);
    EXPECT_EQ(got.decimalValues, want.decimalValues);
    EXPECT_EQ(got.windows1252, want.windows1252);
}

// The table options of a fixture's command line.
ClassifyOptions optionsOf(const std::vector<std::string>& args)
{
    ClassifyOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const auto next = [&] { return args.at(++i); };
        if (arg == "--round")
            options.round = true;
        else if (arg == "--tolerance")
            options.tolerance = parseExactDecimal(next()).value();
        else if (arg == "--units")
            options.units = parseUnitName(next()).value();
        else if (arg == "--silt-by-difference")
            options.siltByDifference = true;
        else if (arg == "--sand")
            options.columns.sand = next();
        else if (arg == "--silt")
            options.columns.silt = next();
        else if (arg == "--clay")
            options.columns.clay = next();
        else if (arg == "--system")
            options.system = next() == "usda" ? ClassSystem::Usda : ClassSystem::Sibcs;
        else if (arg == "--grupamento")
            options.grupamento = true;
        else if (arg == "--encoding")
            options.encoding = next() == "utf-8" ? TableEncoding::Utf8 : TableEncoding::Windows1252;
        else if (arg == "--delimiter")
            options.delimiter = next().at(0);
        else if (arg == "--header-line")
            options.headerLine = std::stoull(next());
        else
            ADD_FAILURE() << "option not known here: " << arg;
    }
    return options;
}

// The reader library straight, with tiny reads and a tiny buffer so that records,
// quoted fields, doubled quotes and CRLF pairs straddle every refill.
TEST(TableClassifier, FixturesGiveTheSameTableWhateverTheReadSizes)
{
    for (const TableFixture& f : tableFixtures()) {
        SCOPED_TRACE(f.name);
        const ClassifyOptions options0 = optionsOf(f.args);
        ClassifyOptions options = options0;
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
            SCOPED_TRACE("from a file, block " + std::to_string(block));
            options.threads = 3;
            EXPECT_EQ(classifyFile(input, options), expected);
            options.threads = 0;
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

// A table that cannot be read as one stops with a message that says why, the same for
// every way the input arrives.
TEST(TableClassifier, UnreadableTablesAreNamed)
{
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string input;
        const char* message; // the whole message, or a part of it after '~'
    };
    const Case cases[] = {
        { "one column missing", "sand;silt;argilla\n1;2;3\n", "~\"clay\" (or \"argila\")" },
        { "two missing", "areia,silte\n",
            "no column \"clay\" (or \"argila\") in the header row (line 1: \"areia\", \"silte\")" },
        // The three names must stand alone in their cells.
        { "name with more in its cell", "sand x;silt;clay\n", "~\"sand\" (or \"areia\")" },
        { "two sand columns by case", "sand;Sand;silt;clay\n1;2;3;4\n",
            "two columns for sand: \"sand\" (column 1) and \"Sand\" (column 2)" },
        { "two clay columns by language", "argila,sand,silt,\" CLAY\"\n",
            "two columns for clay: \"argila\" (column 1) and \" CLAY\" (column 4)" },
        { "empty", "", "the input is empty: no header row" },
        { "only a byte order mark", "\xEF\xBB\xBF",
            "the input is empty: only a byte order mark, no header row" },
        { "UTF-16 LE with BOM", "\xFF\xFEs\0a\0n\0d\0"s,
            "~in UTF-16 (little-endian), not UTF-8: save the table as UTF-8" },
        { "UTF-16 BE with BOM", "\xFE\xFF\0s\0a"s, "~in UTF-16 (big-endian)" },
        { "UTF-32 LE with BOM", "\xFF\xFE\0\0s\0\0\0"s, "~in UTF-32 (little-endian)" },
        { "UTF-32 BE with BOM", "\0\0\xFE\xFF\0\0\0s"s, "~in UTF-32 (big-endian)" },
        { "UTF-16 LE without BOM", "s\0a\0n\0d\0;\0"s, "~in UTF-16 (little-endian)" },
        { "UTF-16 BE without BOM", "\0s\0a\0n\0d"s, "~in UTF-16 (big-endian)" },
        { "quote open at the end", "sand;silt;clay\n40;40;20\n\"a\nb;1;2\n3;4;5\n",
            "unterminated quoted field starting on line 3" },
        { "quote open after quoted line breaks", "sand;silt;clay\r\n\"x\r\ny\";1;2;3\r\n1;\"2",
            "unterminated quoted field starting on line 4" },
        { "quote open in the header", "sand;\"silt;clay\n40;40;20\n",
            "unterminated quoted field starting on line 1" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto expectMessage = [&](const std::function<void()>& classify) {
            try {
                classify();
                ADD_FAILURE() << "no error";
            } catch (const BatchError& e) {
                const std::string what = e.what();
                if (c.message[0] == '~')
                    EXPECT_NE(what.find(c.message + 1), std::string::npos) << what;
                else
                    EXPECT_EQ(what, c.message);
            }
        };
        for (const bool fast : { true, false }) {
            ClassifyOptions options;
            options.blockSize = 16;
            options.lineFastPath = fast;
            for (const std::size_t chunk :
                { std::string_view::npos, std::size_t(1), std::size_t(3) })
                expectMessage([&] { classifyText(c.input, options, nullptr, chunk); });
            options.threads = 3;
            expectMessage([&] { classifyFile(c.input, options); });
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
    // Spreadsheets pad cells with no-break spaces; one inside a name stays.
    EXPECT_EQ(foldHeaderName("\xC2\xA0 Areia\xC2\xA0"), "areia");
    EXPECT_EQ(foldHeaderName("areia\xC2\xA0total"), "areia\xC2\xA0total");
    EXPECT_EQ(classifyText("\xC2\xA0sand\xC2\xA0;silt;clay\n40;40;20\n", {}),
        "\xC2\xA0sand\xC2\xA0;silt;clay;classe;aviso\n40;40;20;Franca;\n");
}

// Columns found by the names laboratories give them, with their units, or as the user
// names or numbers them; each case gives the first data row out, or the error.
TEST(TableClassifier, ColumnsByNameUnitOrNumber)
{
    struct Case {
        const char* name;
        std::string table;
        std::vector<std::string> args;
        std::string firstRowOrError;
    };
    const Case cases[] = {
        { "totals and units in brackets",
            "Argila total [g kg-1];Areia Total (g kg-1);Silte (g/kg)\n200;400;400\n", {},
            "200;400;400;Franca;;40;40;20" },
        { "percent in the header, decimal commas", "areia (%);silte (%);argila (%)\n40,0;40;20\n",
            { "--round" }, "40,0;40;20;Franca;;40;40;20" },
        { "fractions of one", "sand;silt;clay\n0.4;0.40;0.2\n",
            { "--units", "fraction", "--round" }, "0.4;0.40;0.2;Franca;;40;40;20" },
        { "--units over the header", "areia (%);silte;argila\n400;400;200\n", { "--units", "g/kg" },
            "400;400;200;Franca;;40;40;20" },
        { "a size range in brackets is no unit", "Areia (0,05-2 mm);Silte;Argila\n40;40;20\n", {},
            "40;40;20;Franca;" },
        { "columns by number", "a;b;c;d\nx;20;40;40\n",
            { "--sand", "3", "--silt", "4", "--clay", "2" }, "x;20;40;40;Franca;" },
        { "column by name", "Amostra;AT;Silte;Argila\nx;40;40;20\n", { "--sand", " at " },
            "x;40;40;20;Franca;" },
        { "coarse and fine sand", "areia grossa;areia fina;silte;argila\n25;15;40;20\n", {},
            "25;15;40;20;Franca;;40;40;20" },
        { "units disagree", "areia (g/kg);silte (%);argila\n1;2;3\n", {},
            "the columns disagree on their unit: \"areia (g/kg)\" (column 1) and \"silte (%)\" "
            "(column 2)" },
        { "no such column name", "sand;silt;clay\n", { "--sand", "areia" },
            "no column \"areia\" for sand in the header row (line 1: \"sand\", \"silt\", "
            "\"clay\")" },
        { "no such column number", "sand;silt;clay\n", { "--clay", "4" },
            "no column 4 for clay: the header row has 3 columns" },
        { "silt not needed by difference", "areia;argila\n40;20\n", { "--silt-by-difference" },
            "40;20;Franca;;40;40;20" },
        { "an undefined Windows-1252 byte", "sand;silt;clay\n1;2;3\n4;\x81;5\n", {},
            "the byte 0x81 on line 3 is not a character in WINDOWS-1252" },
        { "UTF-8 forced keeps the bytes", "sand;silt;clay;obs\n40;40;20;S\xE3o\n",
            { "--encoding", "utf-8" }, "40;40;20;S\xE3o;Franca;" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got;
        try {
            const std::string out = classifyText(c.table, optionsOf(c.args));
            const std::size_t first = out.find('\n') + 1;
            got = out.substr(first, out.find('\n', first) - first);
        } catch (const BatchError& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.firstRowOrError);
    }
}

// The one UTF-8 decoder of the command: the encoding guess and the legend count rest on it.
TEST(TextEncoding, Utf8AsTheStandardDefinesIt)
{
    using namespace std::string_literals;
    const struct {
        const char* name;
        std::string text;
        bool valid; // as a whole
        bool validPrefix; // as the first bytes of more
    } cases[] = {
        { "ASCII", "sand;silt", true, true },
        { "two, three and four bytes", "\xC3\xA7\xE2\x82\xAC\xF0\x9F\x8C\x8D", true, true },
        { "cut after the lead", "a\xE2", false, true },
        { "cut inside", "a\xF0\x9F\x8C", false, true },
        { "overlong two bytes", "\xC1\xBF", false, false },
        { "overlong three bytes", "\xE0\x9F\xBF", false, false },
        { "overlong four bytes", "\xF0\x8F\xBF\xBF", false, false },
        { "a surrogate", "\xED\xA0\x80", false, false },
        { "past U+10FFFF", "\xF4\x90\x80\x80", false, false },
        { "the last code point", "\xF4\x8F\xBF\xBF", true, true },
        { "a lone continuation byte", "\x80", false, false },
        { "Windows-1252 accent", "S\xE3o", false, false },
        { "NUL", "a\0b"s, true, true },
        // Past the 16 bytes that are checked at once while they are ASCII.
        { "cut after 17 ASCII bytes", std::string(17, 'a') + "\xE2\x82", false, true },
        { "an accent after 16 ASCII bytes", std::string(16, 'a') + "S\xE3o", false, false },
        { "a sequence across a 16-byte step", std::string(15, 'a') + "\xE2\x82\xAC" + "b", true,
            true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isValidUtf8(c.text, true), c.valid);
        EXPECT_EQ(isValidUtf8(c.text, false), c.validPrefix);
    }
    EXPECT_EQ(decodeUtf8("\xE2\x82\xAC", 0).codePoint, U'\u20AC');
    EXPECT_EQ(decodeUtf8("\xE2\x82\xAC", 0).size, 3u);
}

// Whole numbers as the dialog reads them (StrToInt); with decimals allowed, also exact
// decimals with a point or a comma, kept exact as scaled integers, up to 32 digits.
TEST(TableClassifier, ValuesAreReadExactly)
{
    constexpr DecimalText number = DecimalText::Number, no = DecimalText::NotANumber,
                          tooLong = DecimalText::TooLong;
    struct Case {
        const char* text;
        bool decimals;
        DecimalText how;
        std::int64_t scaled;
        int places;
    };
    const Case cases[] = {
        { "$FFFFFFFF", false, number, -1, 0 },
        { " -40", false, number, -40, 0 },
        { "42.5", false, no, 0, 0 },
        { "42.5", true, number, 425, 1 },
        { "42,49", true, number, 4249, 2 },
        { " +7,5", true, number, 75, 1 },
        { "-0,4", true, number, -4, 1 },
        { "86.70", true, number, 8670, 2 },
        { "2147483648", true, number, 2147483648, 0 }, // beyond StrToInt, still exact
        { "34.0999984741211", true, number, 340999984741211, 13 },
        { "  34.0999984741211", true, number, 340999984741211, 13 },
        { "0.0000000000000000001", true, number, 1, 19 },
        { "12.345678901234567890123456789012", false, no, 0, 0 },
        { "12.3456789012345678901234567890123", true, tooLong, 0, 0 },
        { "5.5.5", true, no, 0, 0 },
        { "5.5 ", true, no, 0, 0 },
        { "$1.5", true, no, 0, 0 },
        { "1e2", true, no, 0, 0 },
        { "", true, no, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.decimals ? " with decimals" : ""));
        ExactDecimal value { 12345, 7 };
        EXPECT_EQ(int(readExactValue(c.text, c.decimals, value)), int(c.how));
        if (c.how == number) {
            EXPECT_EQ(std::int64_t(value.scaled), c.scaled);
            EXPECT_EQ(value.decimals, c.places);
        }
    }
}

// The fields of each output row after the header, cut at the delimiter (the tables of
// these tests have no quotes).
std::vector<std::vector<std::string>> outputRows(const std::string& text, char delimiter = ';')
{
    std::vector<std::vector<std::string>> rows;
    std::size_t start = text.find('\n') + 1;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        std::vector<std::string> fields(1);
        for (const char ch : line) {
            if (ch == delimiter)
                fields.emplace_back();
            else
                fields.back() += ch;
        }
        rows.push_back(std::move(fields));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return rows;
}

// `digits` at `decimals` places, with a decimal comma or point: 12345, 2 -> "123,45".
std::string decimalText(std::int64_t digits, int decimals, char point)
{
    std::string text = std::to_string(digits);
    if (decimals == 0)
        return text;
    if (int(text.size()) <= decimals)
        text.insert(0, std::size_t(decimals + 1) - text.size(), '0');
    text.insert(text.size() - std::size_t(decimals), 1, point);
    return text;
}

// The standard systems classify decimals as they stand, without --round, in every unit: on
// random samples, and on samples drawn from the borders, each row's class is the one the
// classifiers give the exact integers the table was written from. The program's own rules
// still refuse decimals, and the summary counts the values that --round would read.
TEST(TableClassifier, StandardSystemsClassifyDecimalsExactlyWithoutRound)
{
    std::mt19937 random(8128);
    const auto pick = [&](std::int64_t n) { return std::int64_t(random() % std::uint64_t(n)); };
    // Limits of the classes and groups, in percent.
    const std::int64_t borders[]
        = { 7, 12, 15, 20, 27, 28, 30, 35, 40, 43, 45, 50, 52, 60, 70, 80, 85, 91 };
    const struct {
        const char* unit;
        std::int64_t whole; // of the unit, in its own units
        int decimals; // of the values written
        int percentShift; // percent = value * 10^percentShift
    } units[] = {
        { "percent", 100, 1, 0 },
        { "percent", 100, 3, 0 },
        { "g/kg", 1000, 1, -1 },
        { "g/kg", 1000, 2, -1 },
        { "fraction", 1, 3, 2 },
        { "fraction", 1, 5, 2 },
    };
    for (const auto& u : units) {
        for (const char* system : { "usda", "sibcs" }) {
            SCOPED_TRACE(
                std::string(u.unit) + ", " + std::to_string(u.decimals) + " decimals, " + system);
            std::int64_t scale = 1;
            for (int i = 0; i < u.decimals; ++i)
                scale *= 10;
            const std::int64_t whole = u.whole * scale; // the sample's total, as digits
            // One percent in those digits: whole / 100.
            const std::int64_t percent = whole / 100;
            std::string table = "sand;silt;clay\n";
            std::vector<texture::Fractions> samples;
            std::uint64_t decimalTexts = 0;
            for (int row = 0; row < 3000; ++row) {
                std::int64_t sand = pick(whole + 1);
                std::int64_t clay = pick(whole - sand + 1);
                if (row % 3 == 0) // on a border, or a last digit off it
                    clay = std::min(
                        whole - sand, borders[pick(std::size(borders))] * percent + pick(3) - 1);
                if (row % 3 == 1)
                    sand = std::min(whole - clay,
                        std::max<std::int64_t>(
                            0, borders[pick(std::size(borders))] * percent + pick(3) - 1));
                clay = std::max<std::int64_t>(clay, 0);
                const std::int64_t silt = whole - sand - clay;
                const char point = row % 2 ? ',' : '.';
                std::string fields[3];
                const std::int64_t values[3] = { sand, silt, clay };
                for (std::size_t c = 0; c < 3; ++c) {
                    // A whole value is sometimes written whole, as spreadsheets do.
                    const bool whole = values[c] % scale == 0 && pick(2) == 0;
                    fields[c] = whole ? std::to_string(values[c] / scale)
                                      : decimalText(values[c], u.decimals, point);
                    decimalTexts += !whole;
                }
                table += fields[0] + ";" + fields[1] + ";" + fields[2] + "\n";
                samples.push_back({ sand, silt, clay, percent });
            }
            ClassifySummary s;
            const std::string out
                = classifyText(table, optionsOf({ "--system", system, "--units", u.unit }), &s);
            EXPECT_EQ(s.classified, samples.size());
            EXPECT_EQ(s.warnings, 0u);
            const auto rows = outputRows(out);
            ASSERT_EQ(rows.size(), samples.size());
            int failures = 0;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const texture::Fractions& f = samples[i];
                const std::string_view want = std::string_view(system) == "usda"
                    ? texture::usdaName(texture::classifyUsda(f))
                    : texture::sibcsName(texture::classifySibcs(f));
                if (rows[i].at(3) != want && ++failures <= 5)
                    ADD_FAILURE() << "row " << i + 2 << ": " << rows[i][0] << ";" << rows[i][1]
                                  << ";" << rows[i][2] << " gives " << rows[i][3] << ", not "
                                  << want;
            }
            EXPECT_EQ(failures, 0);

            ClassifySummary korven;
            classifyText(table, optionsOf({ "--units", u.unit }), &korven);
            EXPECT_EQ(korven.decimalValues, decimalTexts);
            EXPECT_GT(korven.invalid, 0u);
            EXPECT_EQ(korven.invalid + korven.classified + korven.unmatched, samples.size());
        }
    }
}

// Numbers as databases write them, floats with all their digits: read to their last digit
// (up to 32), in 64 bits or, past them, in 128, on both sides of each border; a longer one
// is named for its length.
TEST(TableClassifier, LongNumbersAreReadToTheirLastDigit)
{
    const std::string tooLong = "12.3456789012345678901234567890123";
    const struct {
        const char* what;
        std::string row;
        const char* usda;
        const char* group;
        std::string aviso;
    } cases[] = {
        { "a float as a database writes it", "34.0999984741211;45.9000015258789;20", "loam",
            "média", "" },
        { "the float's exact value, past 64 bits", "34.09999847412109375;45.90000152587890625;20",
            "loam", "média", "" },
        { "sand 10^-30 above 52 %",
            "52.000000000000000000000000000001;40.999999999999999999999999999999;7", "sandy loam",
            "média", "" },
        { "sand at 52 % in forty digits", "52.00000000000000000000000000000000000000;41;7", "loam",
            "média", "" },
        { "clay 10^-30 below 35 %",
            "30;35.000000000000000000000000000001;34.999999999999999999999999999999", "clay loam",
            "média", "" },
        { "clay at 35 % with thirty decimals",
            "30;35.000000000000000000000000000000;35.000000000000000000000000000000", "clay loam",
            "argilosa", "" },
        { "clay 10^-30 above 60 %",
            "20;19.999999999999999999999999999999;60.000000000000000000000000000001", "clay",
            "muito argilosa", "" },
        { "33 digits", tooLong + ";40;47.6543210987654321098765432109877", "", "",
            "Valor com mais de 32 algarismos: '" + tooLong + "'." },
    };
    std::string table = "areia;silte;argila\n";
    for (const auto& c : cases)
        table += c.row + "\n";
    ClassifySummary s;
    const auto rows
        = outputRows(classifyText(table, optionsOf({ "--system", "usda", "--grupamento" }), &s));
    ASSERT_EQ(rows.size(), std::size(cases));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(rows[i].at(3), cases[i].usda);
        EXPECT_EQ(rows[i].at(4), cases[i].aviso);
        EXPECT_EQ(rows[i].at(5), cases[i].group);
    }
    EXPECT_EQ(s.invalid, 1u);
    EXPECT_EQ(s.classified, std::size(cases) - 1);

    // Apportioned to whole percentages too: 33.33...3 / 33.33...3 / 33.33...4 is 33 / 33 / 34.
    const std::string third = "33.3333333333333333333333333333";
    const auto korven = outputRows(classifyText(
        "sand;silt;clay\n" + third + ";" + third + ";" + third.substr(0, third.size() - 1) + "4\n",
        optionsOf({ "--round" })));
    ASSERT_EQ(korven.size(), 1u);
    EXPECT_EQ(korven[0].at(3), TextureLabels[std::size_t(textureLabelIndex({ 33, 33, 34 }) - 1)]);
    EXPECT_EQ((std::vector<std::string>(korven[0].begin() + 5, korven[0].end())),
        (std::vector<std::string> { "33", "33", "34" }));
}

// With a tolerance the standard systems classify the values scaled to a sum of 100, and the
// used columns show those: two decimals more than the values have in percent, to the
// nearest, halves up. On random rows each shown value is within half its last place of the
// exact one, and the class is that of the exact scaled sample.
TEST(TableClassifier, UsedColumnsShowTheScaledValuesThatWereClassified)
{
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* row;
        const char* classe;
        const char* used;
    } cases[] = {
        { "sum 99.9: loam as read, sandy loam as scaled", { "--tolerance", "1" }, "52,0;40,9;7,0",
            "sandy loam", "52,052;40,941;7,007" },
        { "the same in g/kg", { "--tolerance", "1", "--units", "g/kg" }, "520;409;70", "sandy loam",
            "52,052;40,941;7,007" },
        { "the same as fractions", { "--tolerance", "1", "--units", "fraction" }, "0,52;0,409;0,07",
            "sandy loam", "52,052;40,941;7,007" },
        { "0.625 is a half at two decimals: up", { "--tolerance", "60" }, "1;79;80", "silty clay",
            "0,63;49,38;50" },
        { "a sum of 100 is shown as read", { "--tolerance", "1" }, "40,25;39,75;20", "loam",
            "40,25;39,75;20" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), { "--system", "usda" });
        const auto rows = outputRows(
            classifyText(std::string("sand;silt;clay\n") + c.row + "\n", optionsOf(args)));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].at(3), c.classe);
        EXPECT_EQ(rows[0].at(5) + ";" + rows[0].at(6) + ";" + rows[0].at(7), c.used);
    }

    std::mt19937 random(31);
    std::string table = "sand;silt;clay\n";
    std::vector<std::array<std::int64_t, 3>> tenths;
    for (int row = 0; row < 5000; ++row) {
        const std::int64_t sum = 980 + std::int64_t(random() % 41); // 98.0 to 102.0
        const std::int64_t sand = std::int64_t(random() % std::uint64_t(sum + 1));
        const std::int64_t silt = std::int64_t(random() % std::uint64_t(sum - sand + 1));
        tenths.push_back({ sand, silt, sum - sand - silt });
        table += decimalText(sand, 1, ',') + ";" + decimalText(silt, 1, ',') + ";"
            + decimalText(sum - sand - silt, 1, ',') + "\n";
    }
    const auto rows
        = outputRows(classifyText(table, optionsOf({ "--system", "usda", "--tolerance", "2" })));
    ASSERT_EQ(rows.size(), tenths.size());
    int failures = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& v = tenths[i];
        const std::int64_t sum = v[0] + v[1] + v[2];
        const texture::Fractions exact { v[0] * 100, v[1] * 100, v[2] * 100, sum };
        bool ok = rows[i].at(3) == texture::usdaName(texture::classifyUsda(exact));
        for (std::size_t c = 0; c < 3; ++c) {
            // Shown u at 3 decimals: |u / 1000 - v * 100 / sum| <= 1 / 2000, in integers.
            ExactDecimal u;
            ok = ok && readDecimalText(rows[i].at(5 + c), u) == DecimalText::Number
                && u.decimals <= 3;
            if (!ok)
                break;
            std::int64_t shown = std::int64_t(u.scaled);
            for (int d = u.decimals; d < 3; ++d)
                shown *= 10;
            const std::int64_t diff = 2 * (shown * sum - v[c] * 100 * 1000);
            ok = diff <= sum && diff >= -sum && (diff != -sum); // halves go up
        }
        if (!ok && ++failures <= 5)
            ADD_FAILURE() << "row " << i + 2 << ": " << rows[i][0] << ";" << rows[i][1] << ";"
                          << rows[i][2] << " shows " << rows[i][3] << " " << rows[i][5] << ";"
                          << rows[i][6] << ";" << rows[i][7];
    }
    EXPECT_EQ(failures, 0);
}

// A value below 0 or above the whole keeps a row from a class with an aviso of its own that
// names it, in the unit the values are in, on the fast path and the general one alike. The
// program's own rules without laboratory options classify such values, as its dialog does.
TEST(TableClassifier, OutOfRangeValuesAreNamed)
{
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* header;
        const char* row;
        const char* aviso; // empty: classified
        bool range; // counted as out of range, else as a sum
    } cases[] = {
        { "sums to 100 with a negative value", { "--round" }, "sand;silt;clay", "-10;60;50",
            "Valor fora de 0 a 100 %: '-10'.", true },
        { "the same under a standard system", { "--system", "sibcs" }, "sand;silt;clay",
            "-10;60;50", "Valor fora de 0 a 100 %: '-10'.", true },
        { "the first value out of range is named", { "--round" }, "sand;silt;clay", "120;-10;-10",
            "Valor fora de 0 a 100 %: '120'.", true },
        { "a whole value above 100", { "--round" }, "sand;silt;clay", "150;0;0",
            "Valor fora de 0 a 100 %: '150'.", true },
        { "above 100 by more than the tolerance", { "--tolerance", "1" }, "sand;silt;clay",
            "101,5;0;0", "Valor fora de 0 a 100 %: '101,5'.", true },
        { "above 100 within the tolerance", { "--tolerance", "1" }, "sand;silt;clay", "100,5;0;0",
            "Soma 100,5 ajustada para 100.", false },
        { "g/kg", { "--units", "g/kg" }, "sand;silt;clay", "1200;0;-200",
            "Valor fora de 0 a 1000 g/kg: '1200'.", true },
        { "fractions", { "--units", "fraction", "--round" }, "sand;silt;clay", "-0,1;0,6;0,5",
            "Valor fora de 0 a 1: '-0,1'.", true },
        { "fine sand", { "--round" }, "areia grossa;areia fina;silte;argila", "45;-5;30;30",
            "Valor fora de 0 a 100 %: '-5'.", true },
        { "silt by difference below 0 is a sum", { "--silt-by-difference", "--units", "g/kg" },
            "sand;clay", "650;400", "A soma das frações deve ser igual a 100.", false },
        { "values within 0 to 100 that miss the sum", { "--round" }, "sand;silt;clay", "100;1;0",
            "A soma das frações deve ser igual a 100.", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool fast : { true, false }) {
            ClassifyOptions options = optionsOf(c.args);
            options.lineFastPath = fast;
            ClassifySummary s;
            const auto rows = outputRows(
                classifyText(std::string(c.header) + "\n" + c.row + "\n", options, &s));
            ASSERT_EQ(rows.size(), 1u);
            const std::size_t fields
                = std::size_t(std::count(c.header, c.header + std::strlen(c.header), ';')) + 1;
            EXPECT_EQ(rows[0].at(fields + 1), c.aviso);
            const bool classified = std::string_view(c.aviso).rfind("Soma ", 0) == 0;
            EXPECT_EQ(s.classified, classified ? 1u : 0u);
            EXPECT_EQ(s.range, c.range ? 1u : 0u);
            EXPECT_EQ(s.sums, !classified && !c.range ? 1u : 0u);
            EXPECT_EQ(s.warnings, classified ? 0u : 1u);
        }
    }
    // As the dialog reads them, the same values are classified.
    ClassifySummary s;
    const auto rows = outputRows(classifyText("sand;silt;clay\n-10;60;50\n", {}, &s));
    const int label = textureLabelIndex({ -10, 60, 50 });
    ASSERT_GT(label, 0);
    EXPECT_EQ(rows.at(0).at(3), TextureLabels[std::size_t(label - 1)]);
    EXPECT_EQ(s.range, 0u);
}

// A row with every field empty (a spreadsheet's blank row, as delimiters alone, an empty
// line, empty quotes, or short) is no sample: it passes through with every added column
// empty, is counted as empty and not as a warning, by every reading path.
TEST(TableClassifier, EmptyRowsPassThroughAndAreCountedApart)
{
    const std::string table = "id;areia;silte;argila\n1;40;40;20\n;;;\n\n;;\n\"\";;\"\";\n"
                              " ;;;\n2;40;40;20\n;;;;\n;;;";
    const struct {
        std::vector<std::string> args;
        std::size_t added; // columns after the row's own
    } sets[] = {
        { {}, 2 },
        { { "--grupamento" }, 3 },
        { { "--round", "--grupamento" }, 6 },
        { { "--system", "usda", "--tolerance", "1" }, 5 },
    };
    for (const auto& set : sets) {
        SCOPED_TRACE(set.args.empty() ? "the program's rules" : set.args[0]);
        ClassifyOptions options = optionsOf(set.args);
        ClassifySummary s;
        const std::string out = classifyText(table, options, &s);
        EXPECT_EQ(s.rows, 9u);
        EXPECT_EQ(s.empty, 6u);
        EXPECT_EQ(s.classified, 2u);
        EXPECT_EQ(s.warnings, 1u) << "only ' ;;;', whose space is a value";
        EXPECT_EQ(s.invalid, 1u);
        const auto rows = outputRows(out);
        ASSERT_EQ(rows.size(), 9u);
        for (const std::size_t i : { 1u, 2u, 3u, 4u, 7u, 8u }) {
            SCOPED_TRACE("row " + std::to_string(i + 2));
            const std::size_t own = i == 7 ? 5 : 4; // ";;;;" has a fifth field
            EXPECT_EQ(rows[i].size(), own + set.added);
            for (const std::string& field : rows[i])
                EXPECT_TRUE(field.empty() || field == "\"\"") << field;
        }
        for (const unsigned threads : { 1u, 3u }) {
            options.threads = threads;
            for (const bool fast : { true, false }) {
                options.lineFastPath = fast;
                ClassifySummary again;
                EXPECT_EQ(classifyText(table, options, &again, 5), out);
                expectSameCounts(again, s);
            }
            ClassifySummary file;
            EXPECT_EQ(classifyFile(table, options, &file), out);
            expectSameCounts(file, s);
        }
    }
}

// Laboratory rows of short decimals that sum to the whole are read straight from their
// bytes; all others go through the general reader. On random tables of decimals in every
// unit, with near misses, odd syntax and whole numbers among them, both ways give the same
// bytes, counts and plotted samples, under every laboratory option and header layout.
TEST(TableClassifier, FastDecimalRowsAndGeneralRowsAgree)
{
    std::mt19937 random(5);
    const auto pick = [&](std::int64_t n) { return std::int64_t(random() % std::uint64_t(n)); };
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::int64_t whole; // of the unit
        bool siltColumn;
    } sets[] = {
        { "--round --units g/kg", { "--round", "--units", "g/kg" }, 1000, true },
        { "--round", { "--round" }, 100, true },
        { "--units fraction --round --grupamento",
            { "--units", "fraction", "--round", "--grupamento" }, 1, true },
        { "--units g/kg, no --round", { "--units", "g/kg" }, 1000, true },
        { "--system usda --grupamento", { "--system", "usda", "--grupamento" }, 100, true },
        { "--system sibcs --units g/kg --tolerance 0.5",
            { "--system", "sibcs", "--units", "g/kg", "--tolerance", "0.5" }, 1000, true },
        { "--silt-by-difference --units g/kg --system usda",
            { "--silt-by-difference", "--units", "g/kg", "--system", "usda" }, 1000, false },
        { "--silt-by-difference --round", { "--silt-by-difference", "--round" }, 100, false },
    };
    const struct {
        const char* name;
        char delimiter;
        bool quoted;
    } layouts[] = { { "semicolons", ';', false }, { "commas", ',', false },
        { "tabs, header quoted", '\t', true } };
    for (const auto& set : sets) {
        for (const auto& layout : layouts) {
            SCOPED_TRACE(std::string(set.name) + ", " + layout.name);
            const char d = layout.delimiter;
            const auto name = [&](const char* n) {
                return layout.quoted ? "\"" + std::string(n) + "\"" : std::string(n);
            };
            std::string table = name("amostra") + d + name("areia") + d
                + (set.siltColumn ? name("silte") + d : "") + name("argila") + d + name("obs")
                + "\n";
            for (int row = 0; row < 3000; ++row) {
                // Without --round or a system, mostly whole numbers, as such tables have.
                const bool wholeOnly = set.args[0] == "--units" && set.args.size() == 2;
                const int decimals = wholeOnly && pick(10) ? 0 : int(pick(4));
                std::int64_t scale = 1;
                for (int i = 0; i < decimals; ++i)
                    scale *= 10;
                const std::int64_t whole = set.whole * scale;
                std::int64_t values[3];
                values[0] = pick(whole + 1);
                values[2] = pick(whole - values[0] + 1);
                values[1] = whole - values[0] - values[2];
                if (pick(8) == 0) // a last digit off the whole
                    values[pick(3)] += pick(3) - 1;
                std::string fields[3];
                const char point = d == ',' || pick(2) ? '.' : ',';
                for (std::size_t c = 0; c < 3; ++c) {
                    fields[c] = decimalText(values[c], decimals, point);
                    const int odd = int(pick(40));
                    if (odd == 0)
                        fields[c] = "-" + fields[c];
                    else if (odd == 1)
                        fields[c] = " " + fields[c];
                    else if (odd == 2)
                        fields[c] += "0000000000000000000000";
                    else if (odd == 3)
                        fields[c] = "00" + fields[c];
                    else if (odd == 4)
                        fields[c] = "";
                    else if (odd == 5)
                        fields[c] += "x";
                    else if (odd == 6 && values[c] % scale == 0)
                        fields[c] = std::to_string(values[c] / scale) + point;
                }
                table += 'A';
                table += std::to_string(row) + d + fields[0] + d
                    + (set.siltColumn ? fields[1] + d : "") + fields[2] + d + (pick(3) ? "ok" : "")
                    + (pick(50) == 0 ? std::string(1, d) + "more" : "") + (pick(5) ? "\n" : "\r\n");
            }
            table += "B" + std::string(1, d) + "40"; // short, and no final line end
            ClassifyOptions general = optionsOf(set.args);
            general.lineFastPath = false;
            general.threads = 1;
            ClassifySummary want;
            const std::string expected = classifyText(table, general, &want);
            EXPECT_GT(want.classified, 1500u);
            std::vector<std::array<std::int32_t, 3>> wantPlotted, gotPlotted;
            const auto plot = [](std::vector<std::array<std::int32_t, 3>>& into) {
                return [&into](const TSoilSample& s, const ConvertedRow&) {
                    into.push_back({ s.Sand, s.Silt, s.Clay });
                };
            };
            {
                StringSource in(table);
                StringSink out;
                classifyTable(in, out, general, plot(wantPlotted));
            }
            ClassifyOptions fast = general;
            fast.lineFastPath = true;
            for (const unsigned threads : { 1u, 3u }) {
                fast.threads = threads;
                ClassifySummary got;
                EXPECT_EQ(classifyText(table, fast, &got), expected);
                expectSameCounts(got, want);
                EXPECT_EQ(got.rounded, want.rounded);
                EXPECT_EQ(got.scaled, want.scaled);
                EXPECT_EQ(classifyFile(table, fast, &got), expected);
            }
            {
                StringSource in(table);
                StringSink out;
                classifyTable(in, out, fast, plot(gotPlotted));
            }
            EXPECT_EQ(gotPlotted, wantPlotted);
        }
    }
}

// Rows whose every value has one decimal, as most laboratory sheets write them, are read
// by a loop of their own. On tables of such rows drawn also from the borders (0,0 and the
// whole, sums a tenth off, the longest values and rows that loop takes and the shortest it
// leaves), with other rows now and then and runs of two-decimal rows between them, it gives
// the general path's bytes and counts, with any read size, buffer size and threads.
TEST(TableClassifier, OneDecimalRowsAndGeneralRowsAgree)
{
    std::mt19937 random(19);
    const auto pick = [&](std::int64_t n) { return std::int64_t(random() % std::uint64_t(n)); };
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::int64_t whole; // of the unit
        bool siltColumn;
    } sets[] = {
        { "--round --units g/kg", { "--round", "--units", "g/kg" }, 1000, true },
        { "--round", { "--round" }, 100, true },
        { "--round --units fraction --grupamento",
            { "--round", "--units", "fraction", "--grupamento" }, 1, true },
        { "--round --units g/kg --grupamento", { "--round", "--units", "g/kg", "--grupamento" },
            1000, true },
        { "--silt-by-difference --round --units g/kg",
            { "--silt-by-difference", "--round", "--units", "g/kg" }, 1000, false },
        { "--round --tolerance 0.5: sums a tenth off are scaled",
            { "--round", "--tolerance", "0.5" }, 100, true },
    };
    const struct {
        const char* name;
        char delimiter;
        bool idFirst;
        bool quoted;
    } layouts[] = { { "id first, semicolons", ';', true, false },
        { "id last, commas", ',', false, false }, { "tabs, header quoted", '\t', true, true } };
    for (const auto& set : sets) {
        for (const auto& layout : layouts) {
            SCOPED_TRACE(std::string(set.name) + ", " + layout.name);
            const char d = layout.delimiter;
            const auto name = [&](const char* n) {
                return layout.quoted ? "\"" + std::string(n) + "\"" : std::string(n);
            };
            const std::string values
                = name("areia") + d + (set.siltColumn ? name("silte") + d : "") + name("argila");
            std::string table = layout.idFirst ? name("amostra") + d + values + "\n"
                                               : values + d + name("amostra") + "\n";
            const auto row = [&](int number, int decimals, bool oneDecimal) {
                std::int64_t whole = set.whole; // in the last decimal's units
                for (int i = 0; i < decimals; ++i)
                    whole *= 10;
                std::int64_t v[3];
                const int border = int(pick(6));
                if (border == 0) { // the whole in one value, 0,0 in the others
                    v[0] = v[1] = v[2] = 0;
                    v[pick(3)] = whole;
                } else {
                    v[0] = border == 1 ? 0 : pick(whole + 1);
                    v[2] = pick(whole - v[0] + 1);
                    v[1] = whole - v[0] - v[2];
                }
                if (pick(6) == 0) { // the last digit one off the whole
                    std::int64_t& off = v[pick(3)];
                    off += off == 0 || pick(2) ? 1 : -1;
                }
                if (!set.siltColumn && pick(8) == 0) // sand and clay past the whole
                    v[2] += v[1] + 1;
                const char point = d == ',' || pick(2) ? '.' : ',';
                std::string fields[3];
                for (std::size_t c = 0; c < 3; ++c) {
                    fields[c] = decimalText(v[c], decimals, point);
                    const int odd = oneDecimal ? int(pick(60)) : 99;
                    if (odd == 0) // 6 digits before the point: the longest the loop reads
                        fields[c].insert(0, std::size_t(8) - fields[c].size(), '0');
                    else if (odd == 1) // 7: the loop leaves it
                        fields[c].insert(0, std::size_t(9) - fields[c].size(), '0');
                    else if (odd == 2)
                        fields[c] += '0';
                    else if (odd == 3 && v[c] % 10 == 0)
                        fields[c] = std::to_string(v[c] / 10);
                    else if (odd == 4)
                        fields[c] = std::string(1, point) + fields[c].back();
                    else if (odd == 5)
                        fields[c] = fields[c].substr(0, fields[c].size() - 2) + point;
                    else if (odd == 6)
                        fields[c] = "";
                }
                // Now and then an identifier long enough to take the row past 32 bytes.
                std::string id = "A" + std::to_string(number);
                if (pick(12) == 0)
                    id = "amostra " + std::string(std::size_t(pick(24)), 'x') + id;
                const std::string valueFields
                    = fields[0] + d + (set.siltColumn ? fields[1] + d : "") + fields[2];
                const int end = int(pick(20));
                return (layout.idFirst ? id + d + valueFields : valueFields + d + id)
                    + (end == 0        ? "\r\n"
                            : end == 1 ? "\r"
                                       : "\n");
            };
            for (int r = 0; r < 3000; ++r) {
                if (r % 700 == 350) // a run of rows of two decimals
                    for (int two = 0; two < 80; ++two)
                        table += row(r, 2, false);
                table += row(r, pick(40) ? 1 : int(pick(3)), true);
            }
            table += row(3000, 1, false);
            table.erase(table.find_last_not_of("\r\n") + 1); // no line end after the last
            ClassifyOptions general = optionsOf(set.args);
            general.lineFastPath = false;
            general.threads = 1;
            ClassifySummary want;
            const std::string expected = classifyText(table, general, &want);
            EXPECT_GT(want.classified, 2000u);
            if (set.whole > 1) { // a tenth of a fraction is a whole 10 %
                EXPECT_GT(want.rounded, 1500u);
            }
            if (set.siltColumn) {
                EXPECT_GT(want.sums + want.scaled, 100u);
            }
            ClassifyOptions fast = general;
            fast.lineFastPath = true;
            for (const std::size_t blockSize : { std::size_t(1) << 18, std::size_t(4096) }) {
                fast.blockSize = blockSize;
                for (const unsigned threads : { 1u, 3u }) {
                    SCOPED_TRACE(std::to_string(threads) + " threads, blocks of "
                        + std::to_string(blockSize));
                    fast.threads = threads;
                    ClassifySummary got;
                    EXPECT_EQ(classifyText(table, fast, &got, 997), expected);
                    expectSameCounts(got, want);
                    EXPECT_EQ(got.rounded, want.rounded);
                    EXPECT_EQ(got.scaled, want.scaled);
                    EXPECT_EQ(got.sums, want.sums);
                    EXPECT_EQ(classifyFile(table, fast, &got), expected);
                    expectSameCounts(got, want);
                }
            }
        }
    }
}

// Memory stays flat: a table much larger than the buffer is read through a buffer that
// never grows, and one record longer than the buffer only grows it for that record.
TEST(TableClassifier, LongTablesAndLongRecords)
{
    std::string input = "sand;silt;clay;obs\n";
    for (int i = 0; i < 20000; ++i)
        input += "40;40;20;\n";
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
    // Longer than a thread reading a file looks ahead for the end of a chunk's last line.
    const std::string veryLongLine = std::string(std::size_t(3) << 19, '7') + ";1;2\n";
    const struct {
        const char* name;
        std::string table;
    } tables[] = {
        { "no quotes", header + body },
        { "no final line end", header + body + "40;40;20" },
        { "a quote half-way", header + body + "40;40;20;\"a\nb\"\n" + body },
        { "a line longer than a block", header + body + longLine + body },
        { "a line of 1.5 MiB", header + body + veryLongLine + body },
        { "lone CRs, then line feeds", header + "1;2;97\r3;4;93\r" + body },
    };
    for (const auto& t : tables) {
        SCOPED_TRACE(t.name);
        ClassifyOptions options;
        options.blockSize = 64;
        options.threads = 1;
        options.lineFastPath = false;
        ClassifySummary one;
        const std::string expected = classifyText(t.table, options, &one, 1000);
        EXPECT_GE(one.rows, 6000u);
        for (const unsigned threads : { 2u, 3u, 4u }) {
            for (const std::size_t block : { std::size_t(64), std::size_t(1) << 18 }) {
                SCOPED_TRACE(std::to_string(threads) + " threads, block " + std::to_string(block));
                options.threads = threads;
                options.blockSize = block;
                options.lineFastPath = true;
                ClassifySummary many;
                EXPECT_EQ(classifyText(t.table, options, &many, 777), expected);
                expectSameCounts(many, one);
                SCOPED_TRACE("from a file");
                EXPECT_EQ(classifyFile(t.table, options, &many), expected);
                expectSameCounts(many, one);
            }
        }
    }
}

// Rows of short plain numbers are read straight from the bytes; every other row goes
// through the general reader. On random tables mixing both kinds of row, line by line, the
// two must give the same bytes, counts and plotted samples, for every header layout and
// delimiter, and under the options whose whole-number rows also take the fast way.
TEST(TableClassifier, FastRowsAndGeneralRowsAgree)
{
    std::mt19937 random(20261222);
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    // Values the fast path takes and values it must leave to the general rules.
    const auto oddValue = [&]() -> std::string {
        static const char* const odd[] = { "", " 5", "5 ", "+5", "-5", "$1F", "0x10", "1000",
            "0100", "4.5", "4,5", "99.5", "x", "9999999999", "-0", "5\\r", "2147483648", "12a" };
        std::string v = odd[pick(std::size(odd))];
        if (v == "5\\r")
            v = "5\r";
        return v;
    };
    const struct {
        const char* name;
        std::vector<std::string> header; // "S", "I", "C" for the three columns
        char delimiter;
        bool quoted = false; // every header field quoted, and so every field written
    } layouts[] = {
        { "sand;silt;clay", { "S", "I", "C" }, ';' },
        { "clay,sand,silt", { "C", "S", "I" }, ',' },
        { "tab, extra columns", { "id", "S", "obs", "I", "C", "note" }, '\t' },
        { "extra column last", { "S", "I", "C", "obs" }, ';' },
        { "quoted header", { "S", "I", "C" }, ',', true },
    };
    // Each against the general reader with the same options.
    const struct {
        const char* name;
        std::vector<std::string> args;
    } optionSets[] = {
        { "the program's rules", {} },
        { "--grupamento", { "--grupamento" } },
        { "--round --units percent", { "--round", "--units", "percent" } },
        { "--system sibcs", { "--system", "sibcs" } },
        { "--system usda --round", { "--system", "usda", "--round" } },
        { "--round --grupamento --system sibcs",
            { "--round", "--grupamento", "--system", "sibcs" } },
        { "--tolerance 3: sums near 100 are scaled", { "--tolerance", "3" } },
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        const std::size_t n = layout.header.size();
        std::string table;
        for (std::size_t f = 0; f < n; ++f) {
            const std::string& h = layout.header[f];
            const std::string name = h == "S" ? "sand"
                : h == "I"                    ? "Silte"
                : h == "C"                    ? "ARGILA"
                                              : h;
            table += (f ? std::string(1, layout.delimiter) : "")
                + (layout.quoted ? "\"" + name + "\"" : name);
        }
        table += "\n";
        for (int row = 0; row < 4000; ++row) {
            const int sand = pick(101), silt = pick(101 - sand);
            std::vector<std::string> fields;
            for (std::size_t f = 0; f < n; ++f) {
                const std::string& h = layout.header[f];
                const int value = h == "S" ? sand : h == "I" ? silt : 100 - sand - silt;
                if (h != "S" && h != "I" && h != "C")
                    fields.push_back(
                        pick(4) ? std::to_string(row).insert(0, 1, 'r') : std::string());
                else if (pick(12) == 0)
                    fields.push_back(oddValue());
                else if (pick(20) == 0)
                    fields.push_back("00" + std::to_string(value % 10));
                else if (pick(15))
                    fields.push_back(std::to_string(value));
                else // far from the sum, or near it
                    fields.push_back(std::to_string(pick(3) ? pick(1000) : value + pick(3)));
            }
            if (pick(30) == 0)
                fields.resize(std::size_t(pick(int(n)))); // a short row
            else if (pick(30) == 0)
                fields.push_back("more"); // a long row
            for (std::size_t f = 0; f < fields.size(); ++f)
                table += (f ? std::string(1, layout.delimiter) : "") + fields[f];
            table += pick(5) == 0 ? "\r\n" : "\n";
        }
        table += "40" + std::string(1, layout.delimiter) + "40"; // no final line end

        // The samples a chart would get, in order.
        const auto plotted = [&](const ClassifyOptions& options) {
            std::vector<std::array<std::int32_t, 3>> samples;
            StringSource in(table);
            StringSink out;
            classifyTable(in, out, options, [&](const TSoilSample& s, const ConvertedRow&) {
                samples.push_back({ s.Sand, s.Silt, s.Clay });
            });
            return samples;
        };
        for (const auto& set : optionSets) {
            SCOPED_TRACE(set.name);
            ClassifyOptions general = optionsOf(set.args);
            general.threads = 1;
            general.lineFastPath = false;
            ClassifySummary expected;
            const std::string want = classifyText(table, general, &expected);
            EXPECT_GT(expected.classified, 2000u);
            EXPECT_GT(expected.warnings, 300u);
            const auto wantPlotted = plotted(general);
            EXPECT_GT(wantPlotted.size(), 2000u);
            {
                ClassifyOptions fast = general;
                fast.lineFastPath = true;
                EXPECT_EQ(plotted(fast), wantPlotted);
            }
            for (const unsigned threads : { 1u, 3u }) {
                for (const std::size_t block : { std::size_t(16), std::size_t(1) << 12 }) {
                    SCOPED_TRACE(
                        std::to_string(threads) + " threads, block " + std::to_string(block));
                    ClassifyOptions fast = general;
                    fast.lineFastPath = true;
                    fast.threads = threads;
                    fast.blockSize = block;
                    ClassifySummary got;
                    EXPECT_EQ(classifyText(table, fast, &got, 333), want);
                    expectSameCounts(got, expected);
                    SCOPED_TRACE("from a file");
                    EXPECT_EQ(classifyFile(table, fast, &got), want);
                    expectSameCounts(got, expected);
                }
            }
        }
    }
}

// The standard classes of the whole-number samples are looked up in tables made when the
// program is built; they must be what the classifiers give, and what each class's published
// inequalities (the reference the classifiers are checked against) allow.
TEST(WholeSampleClasses, TablesMadeAtBuildTimeAreTheClassifiersOwn)
{
    using namespace texture;
    std::size_t samples = 0;
    for (std::int32_t sand = 0; sand <= 100; ++sand) {
        for (std::int32_t clay = 0; clay <= 100; ++clay) {
            const std::size_t i = std::size_t(sand * 101 + clay);
            const std::int32_t silt = 100 - sand - clay;
            if (silt < 0) {
                EXPECT_EQ(WholeSampleUsda[i], NotAWholeSample);
                EXPECT_EQ(WholeSampleSibcs[i], NotAWholeSample);
                continue;
            }
            ++samples;
            SCOPED_TRACE(
                std::to_string(sand) + ", " + std::to_string(silt) + ", " + std::to_string(clay));
            const Fractions f { sand, silt, clay, 1 };
            EXPECT_EQ(WholeSampleUsda[i], std::uint8_t(classifyUsda(f)));
            EXPECT_EQ(WholeSampleSibcs[i], std::uint8_t(classifySibcs(f)));
            EXPECT_EQ(usdaMatches(f), 1u << WholeSampleUsda[i]);
            EXPECT_EQ(sibcsMatches(f), 1u << WholeSampleSibcs[i]);
        }
    }
    EXPECT_EQ(samples, 5151u);
}

// The 92 whole-number samples that no rule of the program's chain classifies say so in
// their aviso, however they arrive: as fast rows or general ones, on one thread or several,
// with the group column, and as values that --round apportions or --tolerance scales to
// whole percentages. Every row's classe and aviso are checked against ClassifyTexture of
// the percentages classified.
TEST(TableClassifier, SamplesNoRuleClassifiesSaySo)
{
    std::string census = "areia;silte;argila\n", apportioned = census, scaled = census;
    for (int sand = 0; sand <= 100; ++sand) {
        for (int clay = 0; sand + clay <= 100; ++clay) {
            const int silt = 100 - sand - clay;
            census += std::to_string(sand) + ";" + std::to_string(silt) + ";" + std::to_string(clay)
                + "\n";
            // 0.4 moved between two values: the largest remainder gives it back.
            if (sand > 0)
                apportioned += std::to_string(sand - 1) + ",6;" + std::to_string(silt) + ",4;"
                    + std::to_string(clay) + "\n";
            else if (silt > 0)
                apportioned
                    += "0;" + std::to_string(silt - 1) + ",6;" + std::to_string(clay) + ",4\n";
            else
                apportioned += "0;0,4;99,6\n";
            scaled += std::to_string(sand) + ";" + std::to_string(silt) + ";" + std::to_string(clay)
                + ",5\n";
        }
    }
    const struct {
        const char* name;
        const std::string& table;
        std::vector<std::string> args;
        std::string_view changed; // the aviso of a classified row
        std::uint64_t unmatched; // rows that say so
    } cases[] = {
        { "whole numbers", census, {}, "", 92 },
        { "whole numbers with the group", census, { "--grupamento" }, "", 92 },
        { "whole numbers with --round", census, { "--round" }, "", 92 },
        { "apportioned by --round", apportioned, { "--round" }, RoundedMessage, 92 },
        { "scaled by --tolerance", scaled, { "--tolerance", "1" }, "~ajustada para 100.", 0 },
    };
    const auto splitFields = [](std::string_view line) {
        std::vector<std::string_view> fields;
        for (std::size_t at; (at = line.find(';')) != std::string_view::npos;
             line.remove_prefix(at + 1))
            fields.push_back(line.substr(0, at));
        fields.push_back(line);
        return fields;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ClassifyOptions options = optionsOf(c.args);
        for (const bool fastPath : { false, true }) {
            for (const unsigned threads : { 1u, 3u }) {
                SCOPED_TRACE(std::string(fastPath ? "fast" : "general") + ", "
                    + std::to_string(threads) + " threads");
                ClassifyOptions o = options;
                o.lineFastPath = fastPath;
                o.threads = threads;
                o.blockSize = 4096;
                ClassifySummary summary;
                const std::string out = classifyFile(c.table, o, &summary);
                std::uint64_t unmatched = 0, changed = 0, rows = 0;
                std::string_view rest = out;
                rest.remove_prefix(rest.find('\n') + 1);
                for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos;
                     rest.remove_prefix(end + 1)) {
                    const auto f = splitFields(rest.substr(0, end));
                    ASSERT_GE(f.size(), 5u);
                    ++rows;
                    // The percentages classified: the used columns, else the values.
                    const std::size_t used = f.size() >= 8 ? f.size() - 3 : 0;
                    std::int32_t whole[3];
                    for (std::size_t v = 0; v < 3; ++v)
                        ASSERT_TRUE(tryStrToInt(f[used + v], whole[v])) << f[used + v];
                    const std::string_view label
                        = ClassifyTexture({ whole[0], whole[1], whole[2] });
                    ASSERT_EQ(whole[0] + whole[1] + whole[2], 100);
                    EXPECT_EQ(f[3], label);
                    if (label.empty()) {
                        EXPECT_EQ(f[4], UnmatchedMessage);
                        ++unmatched;
                    } else if (c.changed.substr(0, 1) == "~") {
                        EXPECT_NE(f[4].find(c.changed.substr(1)), std::string_view::npos) << f[4];
                        ++changed;
                    } else {
                        EXPECT_EQ(f[4], c.changed);
                        changed += !c.changed.empty();
                    }
                }
                EXPECT_EQ(rows, 5151u);
                if (c.unmatched) {
                    EXPECT_EQ(unmatched, c.unmatched);
                }
                EXPECT_EQ(summary.unmatched, unmatched);
                EXPECT_EQ(summary.classified, 5151u - unmatched);
                EXPECT_EQ(summary.warnings, 0u);
                // Counted as changed only when given a class: the aviso says which.
                EXPECT_EQ(summary.rounded + summary.scaled, changed);
            }
        }
    }
    // Written back in Windows-1252 like every other aviso.
    ClassifyOptions windows1252;
    windows1252.encoding = TableEncoding::Windows1252;
    EXPECT_EQ(classifyText("areia;silte;argila\n20;40;40\n", windows1252),
        "areia;silte;argila;classe;aviso\n20;40;40;;"
        "Nenhuma regra da classifica\xE7\xE3o d\xE1 classe a esta amostra.\n");
}

// Most spreadsheets save the last row without a line end. Every way of reading must give
// what the same table gives with one (the header's line end, which such a row is given):
// the general and the fast rows, one thread and several, a stream in small and large reads
// and a file in chunks, a last line that is plain, wider, short or quoted.
TEST(TableClassifier, ALastRowWithoutALineEndIsReadAsIfItHadOne)
{
    std::string many;
    for (int i = 0; i < 6000; ++i)
        many += std::to_string(i % 101) + ";0;" + std::to_string(100 - i % 101) + "\n";
    const struct {
        const char* name;
        std::string table; // no line end after its last row
        std::string_view lineEnd; // the header's
    } cases[] = {
        { "one plain row", "areia;silte;argila\n40;40;20", "\n" },
        { "one plain row, CRLF", "areia;silte;argila\r\n40;40;20", "\r\n" },
        { "one plain row, CR", "areia;silte;argila\r40;40;20", "\r" },
        { "a row of one digit each", "sand,silt,clay\n1,0,99", "\n" },
        { "a sum not 100", "sand;silt;clay\n40;40;21", "\n" },
        { "a wider row", "id;sand;silt;clay;obs\nP1;40;40;20;x", "\n" },
        { "a short row", "sand;silt;clay\n40;40", "\n" },
        { "a quoted last field", "sand;silt;clay;obs\n40;40;20;\"a;b\"", "\n" },
        { "a quoted value", "sand;silt;clay\r\n40;40;\"20\"", "\r\n" },
        { "many plain rows", "sand;silt;clay\n" + many + "40;40;20", "\n" },
        { "many rows, then a quoted one", "sand;silt;clay\n" + many + "\"40\";40;20", "\n" },
        { "many rows, a CRLF header", "sand;silt;clay\r\n" + many + "40;40;20", "\r\n" },
    };
    // The ends of two outputs, where they differ, instead of whole tables in the log.
    const auto expectSame = [](const std::string& got, const std::string& want) {
        const auto tail = [](const std::string& s) {
            return s.substr(s.size() - std::min<std::size_t>(s.size(), 60));
        };
        EXPECT_TRUE(got == want) << "got " << got.size() << " bytes ending \"" << tail(got)
                                 << "\", want " << want.size() << " ending \"" << tail(want)
                                 << "\"";
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClassifyOptions options;
        options.threads = 1;
        options.lineFastPath = false;
        ClassifySummary expected;
        const std::string want = classifyText(c.table + std::string(c.lineEnd), options, &expected);
        ASSERT_EQ(want.substr(want.size() - c.lineEnd.size()), c.lineEnd);
        for (const bool fastPath : { false, true }) {
            for (const unsigned threads : { 1u, 4u }) {
                for (const std::size_t block : { std::size_t(64), std::size_t(1) << 18 }) {
                    SCOPED_TRACE(std::string(fastPath ? "fast" : "general") + ", "
                        + std::to_string(threads) + " threads, block " + std::to_string(block));
                    options.lineFastPath = fastPath;
                    options.threads = threads;
                    options.blockSize = block;
                    for (const std::size_t chunk : { std::size_t(5), std::string_view::npos }) {
                        ClassifySummary got;
                        expectSame(classifyText(c.table, options, &got, chunk), want);
                        expectSameCounts(got, expected);
                    }
                    ClassifySummary got;
                    expectSame(classifyFile(c.table, options, &got), want);
                    expectSameCounts(got, expected);
                }
            }
        }
    }
}

// A regular file's first 256 KiB decide its encoding as a buffered peek of them would,
// though they are read in small pieces: sequences across a piece, across the end of the
// 256 KiB and at the end of the file.
TEST(TableClassifier, AFileGetsTheEncodingItsFirstBytesGive)
{
    using namespace std::string_literals;
    const std::string header = "sand;silt;clay;nota\n";
    const auto rowsUpTo = [&](std::size_t size) {
        std::string table = header;
        while (table.size() + 9 <= size)
            table += "40;40;20\n";
        return table + std::string(size - table.size(), 'x');
    };
    constexpr std::size_t piece = std::size_t(1) << 14, guessed = std::size_t(1) << 18;
    const struct {
        const char* name;
        std::string table;
        bool windows1252;
    } cases[] = {
        { "a two-byte sequence across a piece", rowsUpTo(piece - 1) + "\xC3\xA7\n", false },
        { "a Windows-1252 accent in the second piece", rowsUpTo(piece + 100) + "\xE7\n", true },
        { "a sequence cut by the end of the 256 KiB, more after",
            rowsUpTo(guessed - 1) + "\xE2\x82\xAC\n" + "40;40;20\n", false },
        { "Windows-1252 just past the 256 KiB", rowsUpTo(guessed) + "\xE7\n", false },
        { "a sequence cut by the end of the file", rowsUpTo(guessed - 100) + "\xC3", true },
        // 256 KiB read and no end seen: the cut sequence may go on.
        { "a file of 256 KiB ending in a cut sequence", rowsUpTo(guessed - 1) + "\xC3", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClassifyOptions options;
        options.threads = 3;
        ClassifySummary text, file;
        const std::string expected = classifyText(c.table, options, &text);
        EXPECT_EQ(text.windows1252, c.windows1252);
        EXPECT_EQ(classifyFile(c.table, options, &file), expected);
        expectSameCounts(file, text);
    }
    // With the encoding given, a UTF-16 file is still refused as one.
    ClassifyOptions utf8;
    utf8.encoding = TableEncoding::Utf8;
    EXPECT_THROW(classifyFile("\xFF\xFEs\0a\0"s, utf8), BatchError);
}

// Standard input may be a file that something before the command has read a part of: the
// table starts where the descriptor stands, not at the start of the file, and the
// descriptor ends past the table, as it would if the table had been read in order.
TEST(TableClassifier, AFileIsReadFromWhereItsDescriptorStands)
{
    std::string rows;
    for (int i = 0; i < 5000; ++i)
        rows += std::to_string(i % 101) + ";0;" + std::to_string(100 - i % 101) + "\n";
    const std::string before = "read before: a line of something else\n";
    for (const std::string& table :
        { "sand;silt;clay\n" + rows, "sand;silt;clay\n" + rows + "\"4\n0\";40;20\n" + rows }) {
        SCOPED_TRACE(table.size());
        ClassifyOptions options;
        options.threads = 4;
        options.blockSize = 256;
        ClassifySummary text;
        const std::string expected = classifyText(table, options, &text);
        MemoryFile file(before + table, before.size());
        FdSource in(file.fd(), "table.csv");
        StringSink out;
        expectSameCounts(classifyTable(in, out, options), text);
        EXPECT_EQ(out.text, expected);
        EXPECT_GE(text.rows, 5000u);
        EXPECT_EQ(::lseek(file.fd(), 0, SEEK_CUR), off_t(before.size() + table.size()));
    }
}

// A quote hands the rest of a file to the general reader, wherever in a chunk it stands:
// as the chunk's very first byte too. Rows of 16 bytes and chunks of 64 put a row at the
// start of every fourth; the quoted field holds line breaks and closes in a later chunk,
// so only its opening quote tells the chunk that its lines are not rows.
TEST(TableClassifier, AQuoteAnywhereInAChunkEndsTheChunks)
{
    const std::string plain = "10;10;80;abcdef\n";
    std::string quoted = "\"1\n";
    for (int line = 0; line < 4; ++line)
        quoted += "abcdefghijklmno\n";
    quoted += "0\";10;80;abc\n";
    ASSERT_EQ(plain.size(), 16u);
    ASSERT_EQ(quoted.size() % 16, 0u);
    for (const std::size_t at : { 40u, 41u, 43u, 399u }) {
        SCOPED_TRACE("the quoted row is row " + std::to_string(at));
        std::string table = "sand;silt;clay;obs\n";
        for (std::size_t row = 0; row < 400; ++row)
            table += row == at ? quoted : plain;
        ClassifyOptions options;
        options.blockSize = 512; // chunks of 64 bytes
        options.threads = 3;
        ClassifySummary text, file;
        const std::string expected = classifyText(table, options, &text);
        EXPECT_EQ(text.rows, 400u);
        EXPECT_EQ(classifyFile(table, options, &file), expected);
        expectSameCounts(file, text);
    }
}

// A write that fails in whichever thread writes stops the whole table with its message,
// with no thread left waiting.
TEST(TableClassifier, AFailedWriteFromAnyThreadStopsTheTable)
{
    struct FullSink : ByteSink {
        std::size_t room;
        explicit FullSink(std::size_t room)
            : room(room)
        {
        }
        void write(const char*, std::size_t size) override
        {
            if (size > room)
                throw BatchError("cannot write out.csv: No space left on device");
            room -= size;
        }
    };
    std::string table = "sand;silt;clay\n";
    for (int i = 0; i < 40000; ++i)
        table += "40;40;20\n";
    for (const std::size_t room : { std::size_t(0), std::size_t(5000), std::size_t(400000) }) {
        SCOPED_TRACE("room " + std::to_string(room));
        MemoryFile file(table);
        FdSource in(file.fd(), "table.csv");
        FullSink out(room);
        ClassifyOptions options;
        options.threads = 4;
        options.blockSize = 4096;
        try {
            classifyTable(in, out, options);
            ADD_FAILURE() << "no error";
        } catch (const BatchError& e) {
            EXPECT_STREQ(e.what(), "cannot write out.csv: No space left on device");
        }
    }
}

// A sheet as a spreadsheet or a database exports it: the header under its title lines, and
// the delimiter that gives the header and the rows under it one field count, decided from
// the bytes alone; looking ahead at the rows leaves every one of them to be read.
TEST(TableReader, FindsTheHeaderAndTheDelimiterItsRowsAgreeOn)
{
    const std::string sizeRanges
        = "Amostra;Areia (2-0,05 mm);Silte (0,05-0,002 mm);Argila (<0,002 mm)\n";
    struct Case {
        const char* name;
        std::string title; // the lines above the header
        std::string header;
        std::string rows; // each with its line feed
        std::vector<std::string> args;
        char delimiter;
        std::size_t fields; // of the header, as cut
    };
    std::string fortyNineLines;
    for (int i = 1; i <= 49; ++i)
        fortyNineLines += "Nota " + std::to_string(i) + "\n";
    const Case cases[] = {
        { "size ranges: more commas than semicolons", "", sizeRanges,
            "A1;45,5;20,3;34,2\nA2;10;10;80\n", {}, ';', 4 },
        { "size ranges, the columns by number", "", sizeRanges, "A1;45,5;20,3;34,2\n",
            { "--sand", "2", "--silt", "3", "--clay", "4" }, ';', 4 },
        { "decimal commas in a tab table", "", "sand\tsilt\tclay\n", "40,5\t39,5\t20\n", {}, '\t',
            3 },
        { "a quoted comma in a name", "", "\"Amostra, n\xC2\xBA\",areia,silte,argila\n",
            "1,40,40,20\n", {}, ',', 4 },
        { "a database's pipes", "", "id|areia|silte|argila\n", "1|40|40|20\n2|10|10|80\n", {}, '|',
            4 },
        // By number the header is line 1 and only the rows tell: ',' is the commonest in it.
        { "the rows against the header's commonest, a blank line aside", "", "x;a,b,c\n",
            "1;2,5\n\n3;4\n", { "--sand", "1" }, ';', 2 },
        { "no count agrees: the header's commonest, as ever", "", "x;a,b,c\n", "1;2,5\n1,2,3,4,5\n",
            { "--sand", "1" }, ',', 3 },
        { "--delimiter against the rows", "", sizeRanges, "A1;45,5;20,3;34,2\n",
            { "--delimiter", ",", "--sand", "2" }, ',', 5 },
        { "title lines of one field",
            "Laborat\xC3\xB3rio de F\xC3\xADsica do Solo\nData: 12/03/2025\n",
            "Amostra,Areia,Silte,Argila\n", "1,40,40,20\n", {}, ',', 4 },
        { "title lines with the empty cells a spreadsheet writes",
            "Laborat\xC3\xB3rio;;;\r\n;;;\r\n", "Amostra;Areia (%);Silte (%);Argila (%)\r\n",
            "1;40;40;20\r\n", {}, ';', 4 },
        { "a title naming sand alone", "Areia, silte e argila pela pipeta\n",
            "areia,silte,argila\n", "40,40,20\n", {}, ',', 3 },
        { "a quoted title over two lines", "\"Laborat\xC3\xB3rio\nde Solos\";;\n",
            "areia;silte;argila\n", "40;40;20\n", {}, ';', 3 },
        { "a title ending in a lone CR", "Lab\r", "sand;silt;clay\r\n", "40;40;20\r\n", {}, ';',
            3 },
        { "the header on line 50, the last looked at", fortyNineLines, "areia;silte;argila\n",
            "40;40;20\n", {}, ';', 3 },
        { "--header-line over the names above it", "areia;silte;argila\n", "sand;silt;clay\n",
            "40;40;20\n", { "--header-line", "2" }, ';', 3 },
        { "the user's names, silt among them", "Amostra;AT;Argila\n",
            "Amostra;AT;Silte total;Argila\n", "x;40;40;20\n",
            { "--sand", "at", "--silt", "silte total" }, ';', 4 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string table = c.title + c.header + c.rows;
        const std::uint64_t titleLines = std::uint64_t(
            std::count(c.title.begin(), c.title.end(), '\n') + (c.title == "Lab\r" ? 1 : 0));
        const std::size_t rows = std::size_t(std::count(c.rows.begin(), c.rows.end(), '\n'));
        for (const std::size_t chunk : { std::string_view::npos, std::size_t(1), std::size_t(5) }) {
            SCOPED_TRACE("reads of " + std::to_string(chunk));
            StringSource in(table, chunk);
            TableReader reader(in, 16);
            TableRecord header;
            reader.readHeader(header, headerSearch(optionsOf(c.args)));
            EXPECT_EQ(reader.delimiter(), c.delimiter);
            EXPECT_EQ(header.fields.size(), c.fields);
            EXPECT_EQ(reader.titleLines(), c.title);
            EXPECT_EQ(reader.headerLine(), titleLines + 1);
            EXPECT_TRUE(reader.headerFound());
            std::size_t left = 0;
            for (TableRecord row; reader.readRecord(row);)
                ++left;
            EXPECT_EQ(left, rows);
        }
    }
}

// The lines above the header come out byte for byte, and every way of reading the rows
// gives what the same rows give without them: the rows looked at ahead are read once.
// Messages count lines from the top of the file.
TEST(TableClassifier, TitleLinesComeOutAsTheyStand)
{
    std::string rows;
    for (int i = 0; i < 6000; ++i) {
        rows += 'A';
        rows += std::to_string(i) + ";" + std::to_string(i % 101) + ";0;"
            + std::to_string(100 - i % 101) + (i % 3 ? "\n" : "\r\n");
    }
    const std::string header = "Amostra;Areia;Silte;Argila\n";
    const struct {
        const char* name;
        std::string title;
    } titles[] = {
        { "none", "" },
        { "a title, a date and an empty line",
            "Laborat\xC3\xB3rio de F\xC3\xADsica do Solo\r\nData: 12/03/2025\n\n" },
        { "spreadsheet cells, quoted", "\"Laborat\xC3\xB3rio; UFV\";;;\n\"M\xC3\xA9todo\n\";;;\n" },
    };
    ClassifyOptions general;
    general.threads = 1;
    general.lineFastPath = false;
    const std::string plain = classifyText(header + rows, general);
    for (const auto& t : titles) {
        SCOPED_TRACE(t.name);
        const std::string table = t.title + header + rows;
        const std::string expected = t.title + plain;
        for (const bool fast : { false, true }) {
            for (const unsigned threads : { 1u, 3u }) {
                for (const std::size_t block : { std::size_t(64), std::size_t(1) << 18 }) {
                    SCOPED_TRACE(std::string(fast ? "fast, " : "general, ")
                        + std::to_string(threads) + " threads, block " + std::to_string(block));
                    ClassifyOptions options;
                    options.lineFastPath = fast;
                    options.threads = threads;
                    options.blockSize = block;
                    ClassifySummary text, file;
                    EXPECT_TRUE(classifyText(table, options, &text, 333) == expected);
                    EXPECT_TRUE(classifyFile(table, options, &file) == expected);
                    EXPECT_EQ(text.rows, 6000u);
                    expectSameCounts(file, text);
                }
            }
        }
        const std::uint64_t above = std::uint64_t(std::count(t.title.begin(), t.title.end(), '\n'));
        try {
            classifyText(table + "B;\"40\n", {});
            ADD_FAILURE() << "no error";
        } catch (const BatchError& e) {
            EXPECT_EQ(std::string(e.what()),
                "unterminated quoted field starting on line " + std::to_string(above + 6002));
        }
    }
}

// A row with more fields than the header has its values where the header does not say (an
// unquoted decimal comma in a comma table): it gets no class but an aviso that says why, in
// the header's place for it, on every reading path. Empty fields after the header's are no
// more than a trailing delimiter.
TEST(TableClassifier, ARowWithMoreFieldsThanTheHeaderIsNotClassified)
{
    const std::string more = "A linha tem mais campos (5) que o cabe\xC3\xA7"
                             "alho (3).";
    const struct {
        const char* name;
        std::string header;
        std::string row;
        std::vector<std::string> args;
        std::string out; // the row as written
        bool counted; // among the rows with more fields
    } cases[] = {
        { "a decimal comma in a comma table", "sand,silt,clay\n", "45,5,34,5,20\n", {},
            "45,5,34,5,20,," + more + "\n", true },
        { "a column passed through last", "sand;silt;clay;obs\n", "40;40;20;a;b\n", {},
            "40;40;20;a;b;;A linha tem mais campos (5) que o cabe\xC3\xA7"
            "alho (4).\n",
            true },
        { "laboratory columns", "areia;silte;argila\n", "40;40;20;x;y\r\n", { "--round" },
            "40;40;20;x;y;;" + more + ";;;\r\n", true },
        { "with groups", "areia;silte;argila\n", "40;40;20;x;y\n", { "--grupamento" },
            "40;40;20;x;y;;" + more + ";\n", true },
        { "every field quoted", "\"sand\",\"silt\",\"clay\"\n", "1,2,97,x,y\n", {},
            "1,2,97,x,y,\"\",\"" + more + "\"\n", true },
        { "a trailing delimiter", "sand;silt;clay\n", "40;40;20;\n", {}, "40;40;20;;Franca;\n",
            false },
        { "an empty quoted field", "sand;silt;clay;obs\n", "40;40;20;x;\"\"\n", {},
            "40;40;20;x;\"\";Franca;\n", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string rows;
        for (int i = 0; i < 3000; ++i)
            rows += c.header.find("obs") == std::string::npos ? "10;10;80\n" : "10;10;80;z\n";
        if (c.header.find(',') != std::string::npos)
            std::replace(rows.begin(), rows.end(), ';', ',');
        const std::string table = c.header + c.row + rows + c.row;
        ClassifyOptions general = optionsOf(c.args);
        general.threads = 1;
        general.lineFastPath = false;
        ClassifySummary expected;
        const std::string want = classifyText(table, general, &expected);
        const std::size_t at = want.find('\n') + 1;
        EXPECT_EQ(want.substr(at, c.out.size()), c.out);
        EXPECT_EQ(want.substr(want.size() - c.out.size()), c.out);
        EXPECT_EQ(expected.longRows, c.counted ? 2u : 0u);
        EXPECT_EQ(expected.rows, 3002u);
        for (const unsigned threads : { 1u, 3u }) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            ClassifyOptions fast = general;
            fast.lineFastPath = true;
            fast.threads = threads;
            fast.blockSize = 1024;
            ClassifySummary got;
            EXPECT_TRUE(classifyText(table, fast, &got, 100) == want);
            EXPECT_EQ(got.longRows, expected.longRows);
            EXPECT_TRUE(classifyFile(table, fast, &got) == want);
            EXPECT_EQ(got.longRows, expected.longRows);
        }
    }
    ClassifySummary s;
    s.rows = 3;
    s.classified = 1;
    s.warnings = 2;
    s.sums = 1;
    s.longRows = 1;
    EXPECT_EQ(describeSummary(s),
        "3 rows read, 1 classified, 0 unmatched, 2 with warnings (1 sum not 100, 1 with more "
        "fields than the header)");
}

// When no line is the header, the message names the line read as one and what it holds,
// so that a person sees why; the same for every way the input arrives.
TEST(TableClassifier, AMissingHeaderIsShownAsRead)
{
    std::string fiftyLines;
    for (int i = 1; i <= 50; ++i)
        fiftyLines += "Nota " + std::to_string(i) + "\n";
    const struct {
        const char* name;
        std::string table;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        { "a title and nothing else", "Laborat\xC3\xB3rio de F\xC3\xADsica do Solo\n", {},
            "no column \"sand\" (or \"areia\"), \"silt\" (or \"silte\"), \"clay\" (or \"argila\") "
            "in the header row (line 1: \"Laborat\xC3\xB3rio de F\xC3\xADsica do Solo\")" },
        { "the line with the most names",
            "Laborat\xC3\xB3rio\nAmostra;Areia;Silte;Argilla\n1;2;3;4\n", {},
            "no column \"clay\" (or \"argila\") in the header row (line 2: \"Amostra\", \"Areia\", "
            "\"Silte\", \"Argilla\")" },
        { "no silt column", "Lab;;\nAmostra;Areia;Argila\nx;40;20\n", {},
            "no column \"silt\" (or \"silte\") in the header row (line 2: \"Amostra\", \"Areia\", "
            "\"Argila\"); without one, --silt-by-difference takes silt as the whole less sand "
            "and clay" },
        { "a header past the lines looked at", fiftyLines + "areia;silte;argila\n40;40;20\n", {},
            "no column \"sand\" (or \"areia\"), \"silt\" (or \"silte\"), \"clay\" (or \"argila\") "
            "in the header row (line 1: \"Nota 1\")" },
        { "a column the user names", "Amostra;Areia;Silte;Argila\n", { "--sand", "Areia total" },
            "no column \"Areia total\" for sand in the header row (line 1: \"Amostra\", \"Areia\", "
            "\"Silte\", \"Argila\")" },
        { "long names and many of them cut short",
            "sand;" + std::string(30, 'x') + "\xC3\xA1" + std::string(20, 'y') + ";3;4;5;6;7;8;9\n",
            {},
            "no column \"silt\" (or \"silte\"), \"clay\" (or \"argila\") in the header row (line "
            "1: "
            "\"sand\", \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\xC3\xA1yyyyyyyy...\", \"3\", \"4\", \"5\", "
            "\"6\", \"7\", \"8\", ...)" },
        { "--header-line past the end", "sand;silt;clay\n40;40;20\n", { "--header-line", "4" },
            "--header-line 4: the table has fewer than 4 lines" },
        { "--header-line inside a quoted field", "\"Lab\nUFV\";x\nsand;silt;clay\n",
            { "--header-line", "2" },
            "--header-line 2: that line is inside a quoted field of line 1" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClassifyOptions options = optionsOf(c.args);
        options.blockSize = 16;
        for (const std::size_t chunk : { std::string_view::npos, std::size_t(1), std::size_t(3) }) {
            try {
                classifyText(c.table, options, nullptr, chunk);
                ADD_FAILURE() << "no error";
            } catch (const BatchError& e) {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
        }
    }
}

} // namespace
