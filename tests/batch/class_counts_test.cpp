// korven-classify --counts: how many rows fell in each class, border label and group, and how
// many got none, as a table written like the classified one.

#include "fixture_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class ClassCounts : public ScratchDirTest {
protected:
    ClassCounts()
        : ScratchDirTest("korven-counts-")
    {
    }

    // Runs the command on `table` with `args`; returns the exit status.
    int run(const std::string& table, const std::vector<std::string>& args)
    {
        std::ofstream(m_dir / "table.csv", std::ios::binary) << table;
        std::string cmd = std::string("'") + KORVEN_CLASSIFY_EXE + "' -q";
        for (const std::string& a : args)
            cmd.append(" '").append(a).append("'");
        cmd.append(" '").append((m_dir / "table.csv").string()).append("' >'");
        cmd.append((m_dir / "stdout").string()).append("' 2>'");
        cmd.append((m_dir / "err").string()).append("'");
        const int raw = std::system(cmd.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    std::string file(const char* name) const { return readFile((m_dir / name).string()); }
    std::string path(const char* name) const { return (m_dir / name).string(); }
};

std::vector<std::vector<std::string>> rowsOf(const std::string& csv, char delimiter)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(csv);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields(1);
        for (const char c : line)
            if (c == delimiter)
                fields.emplace_back();
            else
                fields.back() += c;
        rows.push_back(fields);
    }
    return rows;
}

// The counts, as (tipo, nome) -> amostras.
std::map<std::pair<std::string, std::string>, long> countsOf(const std::string& csv, char d)
{
    std::map<std::pair<std::string, std::string>, long> counts;
    const auto rows = rowsOf(csv, d);
    for (std::size_t i = 1; i < rows.size(); ++i)
        counts[{ rows[i][1], rows[i][2] }] = std::stol(rows[i][3]);
    return counts;
}

TEST_F(ClassCounts, EveryClassBorderLabelGroupAndTheRowsWithoutAClass)
{
    // A class, a border label on clay 60, a sum that is not 100, a value that is no number,
    // an empty row (not counted), a very clayey sample and one on the clay-40 border.
    const std::string table = "id;sand;silt;clay\na;40;40;20\nb;20;20;60\nc;40;30;30\n"
                              "d;30;30;50\ne;x;30;30\n;;;\nf;10;20;70\ng;45;15;40\n";
    ASSERT_EQ(run(table, { "-o", path("out.csv"), "--counts", path("counts.csv") }), 0)
        << file("err");
    const std::string counts = file("counts.csv");
    const auto rows = rowsOf(counts, ';');
    ASSERT_EQ(rows.size(), 1u + 13u + 20u + 5u + 1u) << counts;
    EXPECT_EQ(rows[0], (std::vector<std::string> { "sistema", "tipo", "nome", "amostras" }));
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_EQ(rows[i][0], "korven");
    const auto c = countsOf(counts, ';');
    const std::map<std::pair<std::string, std::string>, long> nonzero {
        { { "classe", "Franca" }, 1 },
        { { "classe", "Franco Argilosa" }, 1 },
        { { "classe", "Muito Argiloso" }, 1 },
        { { "limite", "Argila/Muito Argilosa" }, 1 },
        { { "limite", "Argila/Franco Argilosa" }, 1 },
        { { "grupamento", "média" }, 2 },
        { { "grupamento", "argilosa" }, 2 },
        { { "grupamento", "muito argilosa" }, 1 },
        { { "sem classe", "" }, 2 },
    };
    for (const auto& [key, count] : c) {
        const auto it = nonzero.find(key);
        EXPECT_EQ(count, it == nonzero.end() ? 0 : it->second) << key.first << " " << key.second;
    }
    for (const auto& [key, count] : nonzero)
        EXPECT_TRUE(c.count(key)) << key.first << " " << key.second;
}

// Whatever path a row takes (whole numbers read straight from their bytes, decimals, the
// standard systems, several threads), the counts are those of the table written: each
// "classe" and "grupamento" value tallied, and the rows with an empty "classe".
TEST_F(ClassCounts, CountsAreThoseOfTheClassifiedTable)
{
    std::mt19937 random(11);
    // First, samples whose whole percentages lie across a border from their exact values
    // (39.6 % clay apportions to 40 %).
    std::string table = "sand,silt,clay\n30.4,30,39.6\n30.4,30,39.6\n52.6,27.4,20\n";
    for (int i = 0; i < 3000; ++i) {
        const int sand = int(random() % 101);
        const int clay = int(random() % (101 - sand));
        if (i % 3 == 0 && sand + clay < 100) // decimals that sum to 100
            table += std::to_string(sand) + ".5," + std::to_string(99 - sand - clay) + ".5,"
                + std::to_string(clay) + "\n";
        else if (i % 97 == 0)
            table += "1,2,3\n";
        else
            table += std::to_string(sand) + "," + std::to_string(100 - sand - clay) + ","
                + std::to_string(clay) + "\n";
    }
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* system;
    };
    const Case cases[] = {
        { "the program's rules", {}, "korven" },
        { "rounded", { "--round" }, "korven" },
        { "sibcs", { "--system", "sibcs" }, "sibcs" },
        { "usda", { "--system", "usda" }, "usda" },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::string> args { "-o", path("out.csv"), "--grupamento", "--counts",
            path("counts.csv") };
        args.insert(args.end(), k.args.begin(), k.args.end());
        ASSERT_EQ(run(table, args), 0) << file("err");
        const auto out = rowsOf(file("out.csv"), ',');
        std::map<std::pair<std::string, std::string>, long> tally;
        for (std::size_t i = 1; i < out.size(); ++i) {
            const std::string& classe = out[i][3];
            const std::string& group = out[i][5];
            if (classe.empty())
                ++tally[{ "sem classe", "" }];
            else
                ++tally[{ classe.find('/') != std::string::npos ? "limite" : "classe", classe }];
            if (!group.empty())
                ++tally[{ "grupamento", group }];
        }
        const auto counts = countsOf(file("counts.csv"), ',');
        for (const auto& [key, count] : counts) {
            const auto it = tally.find(key);
            EXPECT_EQ(count, it == tally.end() ? 0 : it->second) << key.first << " " << key.second;
        }
        for (const auto& [key, count] : tally)
            EXPECT_TRUE(counts.count(key)) << key.first << " " << key.second;
        EXPECT_EQ(rowsOf(file("counts.csv"), ',')[1][0], k.system);
    }
}

TEST_F(ClassCounts, WrittenInTheTablesEncodingAndToStandardOutput)
{
    // A Windows-1252 table ("Observação" in its header) gets its counts in Windows-1252 too.
    const std::string latin = "Observa\xE7\xE3o;Areia;Silte;Argila\nx;40;40;20\n";
    ASSERT_EQ(run(latin, { "-o", path("out.csv"), "--counts", path("counts.csv") }), 0)
        << file("err");
    EXPECT_NE(file("counts.csv")
                  .find("korven;grupamento;m\xE9"
                        "dia;1"),
        std::string::npos)
        << file("counts.csv");

    ASSERT_EQ(run("sand;silt;clay\n40;40;20\n", { "-o", path("out.csv"), "--counts", "-" }), 0);
    EXPECT_NE(file("stdout").find("korven;classe;Franca;1\n"), std::string::npos) << file("stdout");

    // Never into the table's own file, nor onto standard output beside the table.
    EXPECT_EQ(
        run("sand;silt;clay\n40;40;20\n", { "-o", path("out.csv"), "--counts", path("out.csv") }),
        2);
    EXPECT_NE(file("err").find("give them different files"), std::string::npos) << file("err");
    EXPECT_EQ(run("sand;silt;clay\n40;40;20\n", { "--counts", "-" }), 2);
    EXPECT_EQ(run("sand;silt;clay\n40;40;20\n", { "-o", path("o.csv"), "--counts", "" }), 2);
}

} // namespace
