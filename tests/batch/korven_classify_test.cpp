// The korven-classify executable, run as a user would.

#include "classification/texture_rules.h"

#include "fixture_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// What one run of the command gives back. A status of -1 means that no run has filled it in; run()
// stores either the exit status, or 128 plus the signal number when the process was killed.
struct CommandResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Makes one shell word of any text. Nothing is special to the shell between single quotes except
// the closing quote itself, so an embedded quote becomes '\'' : close, escaped quote, reopen. For
// example it's turns into 'it'\''s'. Paths and arguments with spaces, semicolons or tabs thus
// reach the command unchanged.
std::string shellQuote(const std::string& s)
{
    std::string q = "'";
    for (const char ch : s)
        q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
}

// Each test works in the scratch directory m_dir, which the base class supplies. Inputs, outputs
// and the captured streams all go there, so what filesInDir() finds can be compared with what the
// command was meant to leave.
class KorvenClassify : public ScratchDirTest {
protected:
    KorvenClassify()
        : ScratchDirTest("korven-classify-")
    {
    }

    // Runs the command with `args`, standard input from `stdinFile` (or nothing).
    CommandResult run(
        const std::vector<std::string>& args, const std::string& stdinFile = "/dev/null")
    {
        // The command line is built as one string for the shell, so each part that is not fixed
        // text must pass through shellQuote().
        std::string cmd = shellQuote(KORVEN_CLASSIFY_EXE);
        for (const std::string& a : args)
            cmd.append(" ").append(shellQuote(a));
        // The two streams are captured in separate files, so a test can require one to be empty
        // while checking the other.
        const fs::path out = m_dir / "stdout", err = m_dir / "stderr";
        cmd.append(" <").append(shellQuote(stdinFile)).append(" >").append(shellQuote(out));
        cmd.append(" 2>").append(shellQuote(err));
        // This blocks until the command has ended, so both capture files are complete when they
        // are read below.
        const int raw = std::system(cmd.c_str());
        CommandResult r;
        // std::system returns a wait status, not an exit status, and must be decoded. A shell that
        // outlives a killed child exits with 128 plus the signal, so adding 128 here gives the
        // same number when the shell was replaced by the command: signal 11 gives 139 both ways.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        r.out = readFile(out);
        r.err = readFile(err);
        // The captures are removed before returning; otherwise the tests that list the directory
        // after a run would count them as files left by the command.
        fs::remove(out);
        fs::remove(err);
        return r;
    }

    // Directory iteration has no defined order, so the names are sorted to let callers compare the
    // list with a fixed one.
    std::vector<std::string> filesInDir() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(KorvenClassify, FixturesFromAFileFromStandardInputAndIntoAnOutputFile)
{
    // Each fixture goes through the command three times, and the three routes must give the same
    // expected bytes.
    for (const TableFixture& f : tableFixtures()) {
        SCOPED_TRACE(f.name);
        const std::string input = fixturePath(f.input);
        const std::string expected = readFile(fixturePath(f.expected));

        std::vector<std::string> args = f.args;
        args.push_back(input);
        CommandResult r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected);
        EXPECT_NE(r.err.find(" rows read, "), std::string::npos) << r.err;

        // A lone "-" names standard input, which run() redirects from the fixture file.
        args = f.args;
        args.insert(args.end(), { "-q", "-" });
        r = run(args, input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.err, "") << "-q keeps standard error quiet";

        const fs::path out = m_dir / "out.csv";
        args = f.args;
        // With -o the table goes to the file, so standard output must stay empty.
        args.insert(args.end(), { "-q", "-o", out.string(), input });
        r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(readFile(out), expected);
        EXPECT_EQ(filesInDir(), std::vector<std::string> { "out.csv" }) << "no temporary file left";
        // The next fixture's directory check expects out.csv alone, and its result must not be
        // mistaken for this one's.
        fs::remove(out);
    }
}

TEST_F(KorvenClassify, SummaryLine)
{
    // The counts divide the rows: 3 classified + 0 unmatched + 2 empty + 7 with warnings = 12
    // read. The value with decimals is a hint after the semicolon and not a further row.
    const CommandResult r = run({ fixturePath("short_rows_bad_values.csv") });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
        "korven-classify: 12 rows read, 3 classified, 0 unmatched, 2 empty, 7 with warnings (7 "
        "invalid value); 1 value with decimals: --round classifies it\n");
    // Here 3 + 0 + 1 = 4 rows. No row is empty, and the line then leaves that count out instead of
    // printing a zero, while "0 unmatched" stays.
    const CommandResult lab = run({ "--tolerance", "1", fixturePath("percent_one_decimal.csv") });
    EXPECT_EQ(lab.status, 0);
    EXPECT_EQ(lab.err,
        "korven-classify: 4 rows read, 3 classified, 0 unmatched, 1 with warnings (1 sum not "
        "100); 1 rounded to whole percentages, 2 scaled to 100\n");
}

// The summary counts empty rows apart, names values out of range as a kind of warning, and
// tells, under the program's own rules, how many values --round would read.
TEST_F(KorvenClassify, SummaryCountsEmptyRowsRangesAndDecimals)
{
    // The same decimals.csv is read under three settings. By default 1 row is classified and 6
    // warn; with --round it is 3 and 4, the kinds of warning adding up as 1 + 3. Under sibcs the
    // counts are those of --round, but neither the rounding note nor the hint to use it appears.
    // In the last case 3 + 0 + 4 + 1 = 8 rows.
    const struct {
        std::vector<std::string> args;
        const char* fixture;
        const char* line;
    } cases[] = {
        { {}, "decimals.csv",
            "7 rows read, 1 classified, 0 unmatched, 6 with warnings (6 invalid value); 11 values "
            "with decimals: --round classifies them" },
        { { "--round" }, "decimals.csv",
            "7 rows read, 3 classified, 0 unmatched, 4 with warnings (1 sum not 100, 3 out of "
            "range); 1 rounded to whole percentages" },
        { { "--system", "sibcs" }, "decimals.csv",
            "7 rows read, 3 classified, 0 unmatched, 4 with warnings (1 sum not 100, 3 out of "
            "range)" },
        { { "--round" }, "round_messages.csv",
            "6 rows read, 1 classified, 0 unmatched, 5 with warnings (1 invalid value, 4 out of "
            "range)" },
        { { "--round", "--grupamento" }, "empty_rows.csv",
            "8 rows read, 3 classified, 0 unmatched, 4 empty, 1 with warnings (1 invalid value); "
            "1 rounded to whole percentages" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        std::vector<std::string> args = c.args;
        args.push_back(fixturePath(c.fixture));
        const CommandResult r = run(args);
        EXPECT_EQ(r.status, 0);
        // The whole of standard error is compared, so any additional message would fail the case.
        EXPECT_EQ(r.err, std::string("korven-classify: ") + c.line + "\n");
    }
}

// Every failure exits with 2, says what is wrong, and leaves an existing output file as
// it was and no new or temporary file behind.
TEST_F(KorvenClassify, FailuresExitWithTwoAndLeaveNoOutput)
{
    const fs::path missingColumn = m_dir / "no_clay.csv";
    {
        // "argilla" with a double l is deliberately neither "clay" nor "argila", so the clay
        // column is missing. The stream is a temporary, closed at the end of the statement, so the
        // file is complete before the command opens it.
        std::ofstream(missingColumn) << "sand;silt;argilla\n40;40;20\n";
    }
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* mentions;
    };
    // Writes a small input and returns its path. Binary mode keeps the bytes as given, which the
    // UTF-16 case depends on. The names must end in .csv, because the check for leftovers below
    // accepts only that ending.
    const auto table = [&](const char* name, const std::string& text) {
        std::ofstream(m_dir / name, std::ios::binary) << text;
        return (m_dir / name).string();
    };
    const std::string openQuote = table("open_quote.csv", "sand;silt;clay\n40;40;20\n\"A;1;2\n");
    const std::string twoSand = table("two_sand.csv", "sand;areia;silt;clay\n40;40;40;20\n");
    const std::string empty = table("empty.csv", "");
    // The length is passed because the text holds zero bytes: without it the string would stop
    // after 3 of its 6 bytes. FF FE is the little-endian byte order mark, and "s" and ";" follow
    // as two bytes each.
    const std::string utf16 = table("utf16.csv", std::string("\xFF\xFEs\0;\0", 6));
    const std::string missingFile = (m_dir / "nonexistent.csv").string();
    // The option cases from "--frobnicate" on use the table without a clay column, which could not
    // be classified anyway; the message must still name the option. The legend of 26 characters is
    // one over the limit of 25.
    const Case cases[] = {
        { "missing column", { missingColumn.string() }, "\"clay\" (or \"argila\")" },
        { "unreadable file", { missingFile }, "cannot open" },
        { "quote never closed", { openQuote }, "unterminated quoted field starting on line 3" },
        { "two columns for one name", { twoSand },
            "two columns for sand: \"sand\" (column 1) and \"areia\" (column 2)" },
        { "empty input", { empty }, "the input is empty" },
        { "UTF-16 input", { utf16 }, "UTF-16 (little-endian), not UTF-8" },
        { "directory as input", { m_dir.string() }, "directory" },
        { "unknown option", { "--frobnicate", missingColumn.string() },
            "unknown option '--frobnicate'" },
        { "option without its value", { missingColumn.string(), "-o" }, "-o needs a value" },
        { "two input files", { missingColumn.string(), missingColumn.string() },
            "only one input file" },
        { "scale out of range", { "--scale", "9", missingColumn.string() }, "--scale" },
        { "marker size not offered", { "--marker-size", "3", missingColumn.string() },
            "--marker-size" },
        { "legend too long", { "--legend", std::string(26, 'L'), missingColumn.string() },
            "at most 25" },
    };
    for (const Case& c : cases) {
        // Each failure runs twice, because leaving an old output file alone and creating no new
        // one are different promises.
        for (const bool existing : { false, true }) {
            SCOPED_TRACE(std::string(c.name) + (existing ? ", output file exists" : ""));
            const fs::path out = m_dir / "out.csv";
            if (existing)
                std::ofstream(out) << "old contents\n";
            std::vector<std::string> args = c.args;
            // The output option goes in front. Appended, it would supply a value to the bare "-o"
            // that ends the "option without its value" case, and that case would no longer test a
            // missing value.
            args.insert(args.begin(), { "-o", out.string() });
            const CommandResult r = run(args);
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
            // rfind with position 0 can match only at the start, so this tests the prefix. A shell
            // can itself exit with 2, and the prefix shows that the message came from the command.
            EXPECT_EQ(r.err.rfind("korven-classify: ", 0), 0u) << r.err;
            EXPECT_EQ(r.out, "");
            if (existing)
                EXPECT_EQ(readFile(out), "old contents\n");
            else
                EXPECT_FALSE(fs::exists(out));
            // The inputs of the other cases are still in the directory, all of them ending in
            // .csv; a file with another ending is a leftover.
            for (const std::string& name : filesInDir())
                EXPECT_TRUE(name == "out.csv" || name.ends_with(".csv")) << name;
            fs::remove(out);
        }
    }
}

// A record longer than any buffer costs about the same through a pipe, which gives 64 KiB
// per read, as from a file; reading it again after every read would cost minutes.
TEST_F(KorvenClassify, LongRecordThroughAPipe)
{
    const fs::path table = m_dir / "long.csv";
    // One field of 64 MiB, or 67,108,864 bytes. The short row written after it shows that reading
    // goes on properly past the long record.
    const std::size_t length = std::size_t(64) << 20;
    {
        std::ofstream out(table, std::ios::binary);
        out << "sand;silt;clay;obs\n40;40;20;" << std::string(length, 'x') << "\n20;20;60;y\n";
    }
    // Returns the wall time in seconds, on a clock that adjustments of the system time do not
    // move. For a pipeline the shell reports the status of its last command, which is the
    // classifier and not cat.
    const auto timed = [&](const std::string& command) {
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(command.c_str());
        EXPECT_EQ(status, 0) << command;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const std::string exe = shellQuote(KORVEN_CLASSIFY_EXE);
    const std::string out = shellQuote((m_dir / "out.csv").string());
    const double fromFile = timed(exe + " -q " + shellQuote(table.string()) + " >" + out);
    const double fromPipe
        = timed("cat " + shellQuote(table.string()) + " | " + exe + " -q >" + out);
    // The limit is relative, so a slow machine does not fail, and the 2 seconds absorb start-up
    // noise when both times are small: 0.5 s from the file allows 3.5 s through the pipe.
    EXPECT_LT(fromPipe, 3 * fromFile + 2) << "file " << fromFile << " s, pipe " << fromPipe << " s";
    // Nothing but the two new columns may be added: 13 bytes to the header, 8 to the first row and
    // 23 to the second, 44 in all. The pipe run overwrote out.csv, so it is the pipe's output that
    // is measured.
    EXPECT_EQ(fs::file_size(m_dir / "out.csv"),
        fs::file_size(table) + std::string(";classe;aviso").size() + std::string(";Franca;").size()
            + std::string(";Argila/Muito Argilosa;").size());
}

// A large table gives the same bytes whichever way it arrives: a regular file (named, or as
// standard input) is read in chunks by several threads, a pipe in blocks. Rows of every
// kind, CRLF ends, and a quoted line break near the end, after which the rest is read in
// order.
TEST_F(KorvenClassify, ALargeTableFromAFileFromStandardInputAndThroughAPipe)
{
    const fs::path table = m_dir / "large.csv";
    {
        std::ofstream out(table, std::ios::binary);
        out << "amostra;sand;silt;clay\n";
        for (int i = 0; i < 200000; ++i) {
            // Both values vary with i but stay valid: sand is 0 to 100 and silt 0 to 100 - sand,
            // so clay is never negative and the sum is 100. For i = 3, sand is 111 % 101 = 10,
            // silt 39 % 91 = 39 and clay 51. The divisor is at least 1, even at sand 100.
            const int sand = (i * 37) % 101, silt = (i * 13) % (101 - sand);
            out << "A" << i << ";" << sand << ";" << silt << ";" << (100 - sand - silt)
                << (i % 5 == 0 ? "\r\n" : "\n");
            // Adds a row with an invalid value at i = 0, 997, 1994 and so on up to 199400, which
            // makes 201 such rows.
            if (i % 997 == 0)
                out << "B" << i << ";x;1;2\n";
        }
        // This record spans two lines but counts as one row. Row D comes after it to show that the
        // reader finds the next record start again.
        out << "C;40;40;\"2\n0\"\n"
            << "D;10;10;80\n";
    }
    const std::string exe = shellQuote(KORVEN_CLASSIFY_EXE);
    const std::string quoted = shellQuote(table.string());
    const fs::path piped = m_dir / "piped.csv";
    // The pipe's output is the reference for the other routes, so the test stops here if it cannot
    // be made.
    ASSERT_EQ(
        std::system(("cat " + quoted + " | " + exe + " -q >" + shellQuote(piped.string())).c_str()),
        0);
    const std::string expected = readFile(piped);
    // Two columns are added to the rows, so the output must be longer than the input. This keeps
    // an empty or cut-off reference from matching equally bad results below.
    ASSERT_GT(expected.size(), fs::file_size(table));
    EXPECT_NE(expected.find("\nD;10;10;80;Muito Argiloso;\n"), std::string::npos);
    const CommandResult named = run({ "-q", table.string() });
    EXPECT_EQ(named.status, 0) << named.err;
    // The strings are compared inside EXPECT_TRUE because EXPECT_EQ would print both tables,
    // several megabytes each, on a mismatch.
    EXPECT_TRUE(named.out == expected) << "a named file differs from the pipe";
    const CommandResult redirected = run({ "-q" }, table.string());
    EXPECT_EQ(redirected.status, 0) << redirected.err;
    EXPECT_TRUE(redirected.out == expected) << "standard input from the file differs";
    // Without -q, so that the summary can be checked; the option also follows the file name here.
    const CommandResult summary = run({ table.string(), "-o", (m_dir / "out.csv").string() });
    EXPECT_EQ(summary.status, 0) << summary.err;
    EXPECT_TRUE(readFile(m_dir / "out.csv") == expected);
    // 200000 ordinary rows, 201 invalid ones and the rows C and D make 200203. A quoted line break
    // taken for a row end would change the count.
    EXPECT_NE(summary.err.find("200203 rows read"), std::string::npos) << summary.err;
}

// A last row without a line end, as spreadsheets save it, through every way the command
// reads: a named file, standard input from the file and a pipe, on one CPU and on all. It
// is classified and given the header's line end; nothing follows it.
TEST_F(KorvenClassify, ALastRowWithoutALineEndEveryWayItArrives)
{
    // Filler rows that each sum to 100, such as "3;97;0" for i = 205, to make the large cases.
    std::string rows;
    for (int i = 0; i < 8000; ++i)
        rows += std::to_string(i % 101) + ";" + std::to_string(100 - i % 101) + ";0\n";
    // Each lastOut starts with the line end before the last row and finishes with the one the row
    // must be given. Comparing it with the tail of the output therefore checks the row, its line
    // end and that nothing comes after.
    const struct {
        const char* name;
        std::string table;
        std::string lastOut;
    } cases[] = {
        { "plain, LF", "areia;silte;argila\n40;40;20", "\n40;40;20;Franca;\n" },
        { "plain, CRLF", "areia;silte;argila\r\n40;40;20", "\r\n40;40;20;Franca;\r\n" },
        { "plain, CR", "areia;silte;argila\r40;40;20", "\r40;40;20;Franca;\r" },
        { "quoted", "areia;silte;argila;obs\n40;40;20;\"a;b\"", "\n40;40;20;\"a;b\";Franca;\n" },
        { "large, plain", "areia;silte;argila\n" + rows + "40;40;20", "\n40;40;20;Franca;\n" },
        { "large, quoted last", "areia;silte;argila\n" + rows + "\"40\";40;20",
            "\n\"40\";40;20;Franca;\n" },
    };
    const std::string exe = shellQuote(KORVEN_CLASSIFY_EXE);
    const fs::path table = m_dir / "t.csv", piped = m_dir / "piped.csv";
    for (const auto& c : cases) {
        {
            std::ofstream out(table, std::ios::binary);
            out << c.table;
        }
        const std::string quoted = shellQuote(table.string()),
                          into = " >" + shellQuote(piped.string());
        // taskset pins the command to CPU 0. The prefix stands directly before the executable, so
        // in the pipeline it does not apply to cat.
        for (const std::string cpus : { "", "taskset -c 0 " }) {
            SCOPED_TRACE(std::string(c.name) + (cpus.empty() ? ", all CPUs" : ", one CPU"));
            // Starts empty for each CPU setting and takes the output of the first command, the
            // named file, as the reference for the other two.
            std::string first;
            for (const std::string& command :
                { cpus + exe + " -q " + quoted + into, cpus + exe + " -q <" + quoted + into,
                    "cat " + quoted + " | " + cpus + exe + " -q" + into }) {
                SCOPED_TRACE(command);
                EXPECT_EQ(std::system(command.c_str()), 0);
                const std::string out = readFile(piped);
                // The subtraction below is unsigned: a shorter output would wrap around to a huge
                // position and make substr throw, so the test stops first.
                ASSERT_GE(out.size(), c.lastOut.size());
                EXPECT_EQ(out.substr(out.size() - c.lastOut.size()), c.lastOut);
                if (first.empty())
                    first = out;
                EXPECT_TRUE(out == first) << "differs from the named file";
            }
        }
    }
}

// --delimiter and --header-line as a person types them, and what the command says to a
// value it does not take.
TEST_F(KorvenClassify, DelimiterAndHeaderLineOptions)
{
    const std::string semicolons = (m_dir / "semicolons.csv").string();
    const std::string tabs = (m_dir / "tabs.tsv").string();
    std::ofstream(semicolons, std::ios::binary) << "Lab;;\nareia;silte;argila\n40;40;20\n";
    std::ofstream(tabs, std::ios::binary) << "areia\tsilte\targila\n40\t40\t20\n";
    // The title line must come out unchanged, without the two added columns.
    const std::string classified = "Lab;;\nareia;silte;argila;classe;aviso\n40;40;20;Franca;\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out; // standard output, or the first line of standard error
    } cases[] = {
        { { "--delimiter", ";", semicolons }, 0, classified },
        { { "--delimiter=semicolon", semicolons }, 0, classified },
        { { "--delimiter", "SEMICOLON", "--header-line", "2", semicolons }, 0, classified },
        { { "--header-line=2", semicolons }, 0, classified },
        { { "--delimiter", "tab", tabs }, 0,
            "areia\tsilte\targila\tclasse\taviso\n40\t40\t20\tFranca\t\n" },
        { { "--delimiter", "\t", tabs }, 0,
            "areia\tsilte\targila\tclasse\taviso\n40\t40\t20\tFranca\t\n" },
        { { "--delimiter", "comma", semicolons }, 2,
            "korven-classify: no column \"sand\" (or \"areia\"), \"silt\" (or \"silte\"), \"clay\" "
            "(or "
            "\"argila\") in the header row (line 1: \"Lab;;\")" },
        { { "--header-line", "1", semicolons }, 2,
            "korven-classify: no column \"sand\" (or \"areia\"), \"silt\" (or \"silte\"), \"clay\" "
            "(or "
            "\"argila\") in the header row (line 1: \"Lab\", \"\", \"\")" },
        { { "--header-line", "9", semicolons }, 2,
            "korven-classify: --header-line 9: the table has fewer than 9 lines" },
        { { "--delimiter", ":", semicolons }, 2,
            "korven-classify: --delimiter takes ';', ',', '|' or tab (or semicolon, comma, pipe), "
            "not ':'" },
        { { "--header-line", "0", semicolons }, 2,
            "korven-classify: --header-line takes a whole number from 1 to 1000000, not '0'" },
        { { "--header-line", "2x", semicolons }, 2,
            "korven-classify: --header-line takes a whole number from 1 to 1000000, not '2x'" },
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const std::string& a : c.args)
            trace += " " + a;
        SCOPED_TRACE(trace);
        const CommandResult r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 0)
            EXPECT_EQ(r.out, c.out);
        else {
            EXPECT_EQ(r.out, "");
            // Only the first line is compared, so further lines of advice may follow. Without a
            // line end, find returns npos and the whole text is taken.
            EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.out);
        }
    }
    const CommandResult help = run({ "--help" });
    // The line break and indentation require the option to have its own entry in the help; a
    // mention within a sentence would not match.
    EXPECT_NE(help.out.find("\n      --delimiter D "), std::string::npos);
    EXPECT_NE(help.out.find("\n      --header-line N "), std::string::npos);
}

TEST_F(KorvenClassify, HelpAndVersion)
{
    CommandResult r = run({ "--version" });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "KORVEN 2.0\n");
    r = run({ "--help" });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: korven-classify [OPTIONS] [FILE]", 0), 0u);
    EXPECT_NE(r.out.find("--round"), std::string::npos);
}

// The command and ClassifyTexture agree on every integer sample, written in the forms
// the dialog accepts.
TEST_F(KorvenClassify, AgreesWithClassifyTextureOnAllIntegerSamples)
{
    const fs::path table = m_dir / "census.csv";
    std::vector<TSoilSample> samples;
    {
        std::ofstream out(table);
        // The columns are in a different order from the members of TSoilSample, so the command has
        // to find them by name: a reading by position would swap the values and give other
        // classes.
        out << "Argila;Areia;Silte\n";
        for (int sand = 0; sand <= 100; ++sand)
            for (int silt = 0; sand + silt <= 100; ++silt) {
                const int clay = 100 - sand - silt;
                samples.push_back({ sand, silt, clay });
                // Sand alternately as hexadecimal and with a leading space.
                char sandText[16];
                // The sample was added just above, so the count is odd for the first one, which is
                // written "$0"; the last, sand 100, becomes "$64". Silt gets a plus sign below,
                // and clay stays plain.
                std::snprintf(sandText, sizeof sandText, samples.size() % 2 ? "$%X" : " %d", sand);
                out << clay << ";" << sandText << ";+" << silt << "\n";
            }
    }
    // For sand from 0 to 100 there are 101 - sand values of silt, so 101 + 100 + ... + 1 = 5151
    // samples.
    ASSERT_EQ(samples.size(), 5151u);
    const CommandResult r = run({ "-q", table.string() });
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "Argila;Areia;Silte;classe;aviso");
    std::size_t unmatched = 0;
    for (const TSoilSample& s : samples) {
        // Output rows are matched to samples by position alone, so this also requires the command
        // to keep the input order.
        ASSERT_TRUE(std::getline(lines, line));
        // The class lies between the last two semicolons and the warning after the last. In
        // "20;$28;+40;Franca;" end is 17 and begin 11, which gives "Franca" and an empty warning.
        // This holds as long as neither text contains a semicolon.
        const std::size_t end = line.rfind(';');
        const std::size_t begin = line.rfind(';', end - 1) + 1;
        const std::string expected(ClassifyTexture(s));
        ASSERT_EQ(line.substr(begin, end - begin), expected) << line;
        // A sample that no rule classifies says so; a class needs no word.
        EXPECT_EQ(line.substr(end + 1),
            expected.empty() ? "Nenhuma regra da classificação dá classe a esta amostra." : "")
            << line;
        unmatched += expected.empty();
    }
    EXPECT_FALSE(std::getline(lines, line)) << "one row out per row in";
    // The same number of samples that the list in the docs must have, as the next test checks.
    EXPECT_EQ(unmatched, 92u);
}

// docs/unmatched-samples.csv lists the samples that no rule classifies, made by the command:
// it must hold exactly the whole-number samples for which ClassifyTexture has no label, each
// once and in a group, and the command must say of each that no rule classifies it.
TEST_F(KorvenClassify, UnmatchedSamplesListedInTheDocs)
{
    const std::string listed = std::string(KORVEN_SOURCE_DIR) + "/docs/unmatched-samples.csv";
    std::istringstream rows(readFile(listed));
    std::string line;
    ASSERT_TRUE(std::getline(rows, line));
    EXPECT_EQ(line, "areia;silte;argila;grupo");
    std::vector<std::array<int, 3>> inDocs;
    while (std::getline(rows, line)) {
        std::array<int, 3> s {};
        char group[64] = {};
        // The width of 63 leaves room for the terminating zero in group. The last conversion needs
        // at least one character, so a row with an empty group yields 3 instead of 4 and fails.
        ASSERT_EQ(std::sscanf(line.c_str(), "%d;%d;%d;%63[^\n]", &s[0], &s[1], &s[2], group), 4)
            << line;
        inDocs.push_back(s);
    }
    // The expected list is computed afresh from ClassifyTexture over the same grid of whole
    // numbers, independently of the command.
    std::vector<std::array<int, 3>> unmatched;
    for (int sand = 0; sand <= 100; ++sand)
        for (int clay = 0; sand + clay <= 100; ++clay)
            if (ClassifyTexture({ sand, 100 - sand - clay, clay }).empty())
                unmatched.push_back({ sand, 100 - sand - clay, clay });
    // Sorting makes the order of the docs irrelevant, for instance when rows are arranged by
    // group. Duplicates are kept, so a sample listed twice still makes the lists differ.
    std::sort(inDocs.begin(), inDocs.end());
    std::sort(unmatched.begin(), unmatched.end());
    EXPECT_EQ(inDocs, unmatched);

    const CommandResult r = run({ listed });
    ASSERT_EQ(r.status, 0) << r.err;
    // An unmatched row is counted only as such: its last column carries a message, yet the number
    // with warnings stays 0.
    EXPECT_EQ(
        r.err, "korven-classify: 92 rows read, 0 classified, 92 unmatched, 0 with warnings\n");
    std::istringstream out(r.out);
    // Skips the header, which has no message in its last column.
    std::getline(out, line);
    std::size_t said = 0;
    while (std::getline(out, line)) {
        EXPECT_EQ(line.substr(line.rfind(';') + 1),
            "Nenhuma regra da classificação dá classe a esta amostra.");
        ++said;
    }
    // Without this count, an output that ended early would pass the loop above with no row
    // checked.
    EXPECT_EQ(said, 92u);
}

} // namespace
