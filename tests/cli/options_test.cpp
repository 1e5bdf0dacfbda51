// The option table both commands read their command lines with, and the options they share.

#include "cli/options.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

// argv as main() gets it.
struct Argv {
    explicit Argv(std::vector<std::string> args)
        : strings(std::move(args))
    {
        strings.insert(strings.begin(), "command");
        for (std::string& s : strings)
            pointers.push_back(s.data());
        pointers.push_back(nullptr);
    }
    int argc() const { return int(strings.size()); }
    char** argv() { return pointers.data(); }
    std::vector<std::string> strings;
    std::vector<char*> pointers;
};

struct Parsed {
    bool quiet = false;
    std::string output;
    std::string column; // "--sand=x" -> "--sand x"
    std::vector<std::string> window;
    std::vector<std::string> operands;
};

OptionTable tableFor(Parsed& p)
{
    OptionTable table(23);
    table.flag({ "-q", "--quiet" }, "no summary", [&] { p.quiet = true; })
        .value({ "-o", "--output" }, "OUT", "write to OUT\ninstead of standard output",
            [&](const std::string& v) { p.output = v; })
        .values({ "--sand", "--clay" }, "NAME", "the column",
            [&](const std::string& name, const std::string& v) { p.column = name + " " + v; })
        .reading({ "--window" }, "X Y", "two values",
            [&](CommandLine& line) {
                p.window.push_back(line.take());
                p.window.push_back(line.take());
            })
        .operand([&](const std::string& o) { p.operands.push_back(o); });
    return table;
}

TEST(OptionTable, ReadsEveryKindOfRowAndRefusesWhatItDoesNotDeclare)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* error; // nullptr: accepted
        std::string output, column;
        bool quiet;
        std::vector<std::string> operands;
    };
    const std::array cases {
        Case { "a value after its option", { "-o", "x.csv" }, nullptr, "x.csv", "", false, {} },
        Case { "a value after '='", { "--output=x=y" }, nullptr, "x=y", "", false, {} },
        Case { "a row of several names says which", { "--clay", "3" }, nullptr, "", "--clay 3",
            false, {} },
        Case { "a flag and operands, '--' before one that looks like an option",
            { "-q", "in.csv", "--", "-q" }, nullptr, "", "", true, { "in.csv", "-q" } },
        Case { "a flag given a value", { "--quiet=1" }, "option --quiet takes no value", "", "",
            false, {} },
        Case {
            "a value missing", { "--output" }, "option --output needs a value", "", "", false, {} },
        Case {
            "an option of no row", { "--round" }, "unknown option '--round'", "", "", false, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Parsed p;
        OptionTable table = tableFor(p);
        Argv argv(c.args);
        if (c.error) {
            try {
                table.parse(argv.argc(), argv.argv());
                ADD_FAILURE() << "accepted";
            } catch (const UsageError& e) {
                EXPECT_EQ(e.message, c.error);
            }
            continue;
        }
        EXPECT_TRUE(table.parse(argv.argc(), argv.argv()));
        EXPECT_EQ(p.output, c.output);
        EXPECT_EQ(p.column, c.column);
        EXPECT_EQ(p.quiet, c.quiet);
        EXPECT_EQ(p.operands, c.operands);
    }
}

TEST(OptionTable, AnOptionThatReadsItsOwnValuesTakesThemFromTheLine)
{
    Parsed p;
    OptionTable table = tableFor(p);
    Argv argv({ "--window", "1", "2", "rest.csv" });
    EXPECT_TRUE(table.parse(argv.argc(), argv.argv()));
    EXPECT_EQ(p.window, (std::vector<std::string> { "1", "2" }));
    EXPECT_EQ(p.operands, (std::vector<std::string> { "rest.csv" }));
}

TEST(OptionTable, WithoutAnOperandRowAnOperandIsAnUnknownOption)
{
    OptionTable table(10);
    table.flag({ "--cog" }, "", [] {});
    Argv argv({ "file.tif" });
    try {
        table.parse(argv.argc(), argv.argv());
        ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
        EXPECT_EQ(e.message, "unknown option 'file.tif'");
    }
}

TEST(OptionTable, HelpIsPrintedFromTheRowsInTheirOrder)
{
    Parsed p;
    OptionTable table = tableFor(p);
    table.value({ "--color-by" }, "COLUMN", "a heading that reaches the column", [](auto&) {});
    // Short names first, help at the column or under a heading that reaches it, its lines
    // each at the column.
    EXPECT_EQ(table.optionsHelp(),
        "  -q, --quiet          no summary\n"
        "  -o, --output OUT     write to OUT\n"
        "                       instead of standard output\n"
        "      --sand NAME, --clay NAME\n"
        "                       the column\n"
        "      --window X Y     two values\n"
        "      --color-by COLUMN\n"
        "                       a heading that reaches the column\n");
}

TEST(OptionTable, HelpAndVersionEndTheReadingWhereTheyStand)
{
    for (const char* option : { "--help", "-h", "--version" }) {
        SCOPED_TRACE(option);
        Parsed p;
        OptionTable table = tableFor(p);
        table.helpAndVersion("Usage: command\nOptions:\n", "\nThe end.\n", "COMMAND 1.0");
        // What follows is not read: neither the unknown option nor the output.
        Argv argv({ "-q", option, "--bogus", "-o", "x" });
        std::FILE* saved = stdout;
        std::FILE* capture = std::tmpfile();
        ASSERT_NE(capture, nullptr);
        stdout = capture;
        const bool goOn = table.parse(argv.argc(), argv.argv());
        stdout = saved;
        std::rewind(capture);
        std::string printed;
        for (int c; (c = std::fgetc(capture)) != EOF;)
            printed += char(c);
        std::fclose(capture);
        EXPECT_FALSE(goOn);
        EXPECT_TRUE(p.quiet);
        EXPECT_EQ(p.output, "");
        if (std::string(option) == "--version") {
            EXPECT_EQ(printed, "COMMAND 1.0\n");
        } else {
            EXPECT_EQ(printed.substr(0, 25), "Usage: command\nOptions:\n ");
            EXPECT_NE(printed.find("  -h, --help           show this help and exit\n"
                                   "      --version        show the version and exit\n"
                                   "\nThe end.\n"),
                std::string::npos)
                << printed;
        }
    }
}

TEST(SharedOptions, UnitsInEverySpellingOfATableHeader)
{
    struct Case {
        const char* given;
        std::optional<FractionUnit> unit;
    };
    const std::array cases {
        Case { "percent", FractionUnit::Percent },
        Case { "Percent", FractionUnit::Percent },
        Case { "%", FractionUnit::Percent },
        Case { "dag/kg", FractionUnit::Percent },
        Case { "g/kg", FractionUnit::GramsPerKilogram },
        Case { "g kg-1", FractionUnit::GramsPerKilogram },
        Case { "g kg\xE2\x81\xBB\xC2\xB9", FractionUnit::GramsPerKilogram },
        Case { "fraction", FractionUnit::Fraction },
        Case { "kg/kg", FractionUnit::Fraction },
        Case { "mg/kg", std::nullopt },
        Case { "", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        std::optional<FractionUnit> unit;
        OptionTable table(20);
        addUnitsOption(table, "", [&](FractionUnit u) { unit = u; });
        Argv argv({ "--units", c.given });
        if (c.unit) {
            EXPECT_TRUE(table.parse(argv.argc(), argv.argv()));
            EXPECT_EQ(unit, c.unit);
            continue;
        }
        try {
            table.parse(argv.argc(), argv.argv());
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            EXPECT_EQ(e.message,
                std::string("--units takes percent, g/kg or fraction, not '") + c.given + "'");
        }
    }
}

TEST(SharedOptions, ToleranceAndSystemRefuseWithOneMessage)
{
    ExactDecimal tolerance;
    std::string system;
    OptionTable table(20);
    addToleranceOption(table, "", [&](const ExactDecimal& t) { tolerance = t; });
    addSystemOption(table, "", "korven or usda", [&](const std::string& v) {
        system = v;
        return v == "korven" || v == "usda";
    });
    Argv good({ "--tolerance", "0.5", "--system=usda" });
    EXPECT_TRUE(table.parse(good.argc(), good.argv()));
    const std::optional<ExactDecimal> half = parseExactDecimal("0.5");
    ASSERT_TRUE(half);
    EXPECT_TRUE(tolerance.scaled == half->scaled && tolerance.decimals == half->decimals);
    EXPECT_EQ(system, "usda");
    const std::array<std::pair<std::vector<std::string>, const char*>, 3> bad { {
        { { "--tolerance", "100" },
            "--tolerance takes percentage points from 0 to below 100 (at most 9 decimals), not "
            "'100'" },
        { { "--tolerance", "0.0000000001" },
            "--tolerance takes percentage points from 0 to below 100 (at most 9 decimals), not "
            "'0.0000000001'" },
        { { "--system", "sibcs" }, "--system takes korven or usda, not 'sibcs'" },
    } };
    for (const auto& [args, message] : bad) {
        SCOPED_TRACE(args[1]);
        Argv argv(args);
        try {
            table.parse(argv.argc(), argv.argv());
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            EXPECT_EQ(e.message, message);
        }
    }
}

#if defined(KORVEN_CLASSIFY_EXE) && defined(KORVEN_MAP_EXE)
// Standard error and exit status of a command line run through the shell.
std::pair<std::string, int> runCommand(const std::string& command)
{
    std::FILE* pipe = ::popen((command + " 2>&1 >/dev/null </dev/null").c_str(), "r");
    std::string out;
    for (int c; (c = std::fgetc(pipe)) != EOF;)
        out += char(c);
    const int status = ::pclose(pipe);
    return { out, WIFEXITED(status) ? WEXITSTATUS(status) : -1 };
}

TEST(SharedOptions, BothCommandsReadTheSharedOptionsAlike)
{
    const std::string classify = KORVEN_CLASSIFY_EXE;
    const std::string map = KORVEN_MAP_EXE;
    // The same refusal, word for word, after the command's name.
    for (const char* args : { "--tolerance 100", "--units mg/kg", "--tolerance=-1" }) {
        SCOPED_TRACE(args);
        const auto [c, cStatus] = runCommand(classify + " " + args);
        const auto [m, mStatus] = runCommand(map + " " + args);
        EXPECT_EQ(cStatus, 2);
        EXPECT_EQ(mStatus, 2);
        ASSERT_EQ(c.rfind("korven-classify: ", 0), 0u) << c;
        ASSERT_EQ(m.rfind("korven-map: ", 0), 0u) << m;
        const auto firstLine = [](const std::string& s) {
            return s.substr(s.find(' '), s.find('\n') - s.find(' '));
        };
        EXPECT_EQ(firstLine(c), firstLine(m));
    }
    // A spelling korven-classify takes, korven-map takes too: it goes on to ask for rasters.
    for (const char* units : { "'g kg-1'", "dag/kg", "Percent" }) {
        SCOPED_TRACE(units);
        const auto [m, status] = runCommand(map + " --units " + units);
        EXPECT_EQ(status, 2);
        EXPECT_EQ(m.find("--units"), std::string::npos) << m;
        EXPECT_NE(m.find("rasters are needed"), std::string::npos) << m;
    }
}
#endif

} // namespace
