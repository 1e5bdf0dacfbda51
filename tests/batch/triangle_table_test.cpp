// Tables classified by the triangles given as polygons: every path a row can take through
// korven-classify (whole numbers read straight from the bytes, decimal rows, the general
// reader), particle-size limits converted, and the command's messages.

#include "batch/table_classifier.h"
#include "classification/particle_limits.h"
#include "classification/triangle_file.h"

#include "fixture_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace {

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The fields of a ';' line.
std::vector<std::string> fields(const std::string& line)
{
    std::vector<std::string> out(1);
    for (const char c : line)
        if (c == ';')
            out.emplace_back();
        else
            out.back().push_back(c);
    return out;
}

std::string name(const texture::TriangleSystem& t, const texture::Fractions& f)
{
    return t.classes()[t.classOf(f)].name;
}

TEST(TriangleTables, EveryWholeAndDecimalRowAsTheTriangleClassifiesIt)
{
    static const texture::TriangleSystem file
        = texture::readTriangleFile(std::string(KORVEN_SOURCE_DIR) + "/docs/usda-triangle.json");
    const struct {
        const char* what;
        const texture::TriangleSystem* triangle;
    } systems[] = {
        { "hypres", &texture::nationalTriangle(texture::NationalTriangle::Hypres) },
        { "ka5, 31 classes", &texture::nationalTriangle(texture::NationalTriangle::Ka5) },
        { "canada", &texture::nationalTriangle(texture::NationalTriangle::Canada) },
        { "a file's", &file },
    };
    // Every whole sample, then decimals every 0.5 % (the exact rows' way).
    std::string whole = "sand;silt;clay\n", halves = "sand;silt;clay\n";
    for (int c = 0; c <= 100; ++c)
        for (int z = 0; z + c <= 100; ++z)
            whole += std::to_string(100 - z - c) + ";" + std::to_string(z) + ";" + std::to_string(c)
                + "\n";
    for (int c = 0; c <= 200; c += 3)
        for (int z = 0; z + c <= 200; ++z) {
            auto half = [](int v) {
                std::string t = std::to_string(v / 2);
                if (v % 2 != 0)
                    t.append(",5");
                return t;
            };
            halves += half(200 - z - c) + ";" + half(z) + ";" + half(c) + "\n";
        }
    for (const auto& s : systems) {
        for (const bool fast : { true, false }) {
            SCOPED_TRACE(std::string(s.what) + (fast ? ", fast paths" : ", general reader"));
            ClassifyOptions options;
            options.system = ClassSystem::Triangle;
            options.triangle = s.triangle;
            options.inputLimits = s.triangle->limits(); // measured at the triangle's own limits
            options.lineFastPath = fast;
            options.threads = fast ? 0 : 1;
            for (const std::string* table : { &whole, &halves }) {
                const std::vector<std::string> out = lines(classifyText(*table, options));
                const std::vector<std::string> in = lines(*table);
                ASSERT_EQ(out.size(), in.size());
                EXPECT_EQ(out[0], "sand;silt;clay;classe;aviso");
                int wrong = 0;
                for (std::size_t i = 1; i < in.size(); ++i) {
                    const std::vector<std::string> v = fields(in[i]), f = fields(out[i]);
                    auto tenths = [](const std::string& t) {
                        const std::size_t comma = t.find(',');
                        return std::int64_t(std::stoi(t.substr(0, comma))) * 10
                            + (comma == std::string::npos ? 0 : 5);
                    };
                    const texture::Fractions exact { tenths(v[0]), tenths(v[1]), tenths(v[2]), 10 };
                    if ((f.size() != 5 || f[3] != name(*s.triangle, exact) || !f[4].empty())
                        && ++wrong <= 3)
                        ADD_FAILURE() << in[i] << " -> " << out[i];
                }
                EXPECT_EQ(wrong, 0);
            }
        }
    }
}

TEST(TriangleTables, ConvertedRowsAreTheSameOnEveryPath)
{
    // Every whole sample and a spread of one-decimal ones, measured at 50 µm and classified
    // in the German triangle (63 µm): the rows read straight from their bytes and the general
    // reader write the same, and each class is that of the converted values.
    std::string table = "sand;silt;clay\n";
    for (int c = 0; c <= 1000; c += 7)
        for (int z = 0; z + c <= 1000; z += 3) {
            auto tenth = [](int v) {
                std::string t = std::to_string(v / 10);
                if (v % 10 != 0) // appended: GCC 12 sees a false -Wrestrict in "," + text
                    t.append(",").append(std::to_string(v % 10));
                return t;
            };
            table += tenth(1000 - z - c) + ";" + tenth(z) + ";" + tenth(c) + "\n";
        }
    const texture::TriangleSystem& ka5 = texture::nationalTriangle(texture::NationalTriangle::Ka5);
    ClassifyOptions options;
    options.system = ClassSystem::Triangle;
    options.triangle = &ka5;
    ClassifySummary fastSummary, generalSummary;
    const std::string fast = classifyText(table, options, &fastSummary);
    options.lineFastPath = false;
    options.threads = 1;
    EXPECT_EQ(classifyText(table, options, &generalSummary), fast);
    EXPECT_EQ(fastSummary.limitsConverted, generalSummary.limitsConverted);
    const std::vector<std::string> in = lines(table), out = lines(fast);
    ASSERT_EQ(in.size(), out.size());
    EXPECT_EQ(fastSummary.limitsConverted, in.size() - 1);
    for (std::size_t i = 1; i < in.size(); ++i) {
        const std::vector<std::string> v = fields(in[i]), f = fields(out[i]);
        auto tenths = [](const std::string& t) {
            const std::size_t comma = t.find(',');
            return std::int64_t(std::stoi(t.substr(0, comma))) * 10
                + (comma == std::string::npos ? 0 : std::stoi(t.substr(comma + 1)));
        };
        const texture::Fractions measured { tenths(v[0]), tenths(v[1]), tenths(v[2]), 10 };
        ASSERT_EQ(f[3], name(ka5, texture::convertLimits(measured, {}, ka5.limits()))) << in[i];
    }
}

TEST(TriangleTables, ValuesAtOtherLimitsAreConvertedAndShown)
{
    ClassifyOptions options;
    options.system = ClassSystem::Triangle;
    options.triangle = &texture::nationalTriangle(texture::NationalTriangle::Isss);
    // The default limits, 2, 50 and 2000 µm: the international triangle's silt ends at 20.
    ClassifySummary summary;
    EXPECT_EQ(classifyText("id;sand;silt;clay\nA;50;30;20\nB;50;40;20\n", options, &summary),
        "id;sand;silt;clay;classe;aviso;areia_usada;silte_usado;argila_usada\n"
        "A;50;30;20;clay loam;Frações convertidas de 2, 50, 2000 µm para 2, 20, 2000 µm.;"
        "58,539852;21,460148;20\n"
        "B;50;40;20;;A soma das frações deve ser igual a 100.;;;\n");
    EXPECT_EQ(summary.limitsConverted, 1u);
    EXPECT_NE(describeSummary(summary).find("1 converted to other particle-size limits"),
        std::string::npos);
    // The USDA classes from fractions measured at 20 µm: 2, 20, 2000 to 2, 50, 2000.
    options.system = ClassSystem::Usda;
    options.triangle = nullptr;
    options.inputLimits = { 2, 20, 2000 };
    EXPECT_EQ(classifyText("sand;silt;clay\n95;3;2\n", options),
        "sand;silt;clay;classe;aviso;areia_usada;silte_usado;argila_usada\n"
        "95;3;2;loamy sand;Frações convertidas de 2, 20, 2000 µm para 2, 50, 2000 µm.;"
        "76,09785;21,90215;2\n");
}

class KorvenClassifyTriangles : public ScratchDirTest {
protected:
    KorvenClassifyTriangles()
        : ScratchDirTest("korven-triangles-")
    {
    }
    // Exit status and standard error of the command on a small table.
    std::pair<int, std::string> run(const std::string& args)
    {
        const std::string table = (m_dir / "t.csv").string(), err = (m_dir / "err").string();
        std::ofstream(table) << "sand;silt;clay\n50;30;20\n";
        const int raw = std::system((std::string(KORVEN_CLASSIFY_EXE) + " -q -o "
            + (m_dir / "out.csv").string() + " " + args + " " + table + " 2>" + err)
                                        .c_str());
        return { WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(err) };
    }
    std::string write(const std::string& file, const std::string& text)
    {
        const std::string path = (m_dir / file).string();
        std::ofstream(path) << text;
        return path;
    }
};

TEST_F(KorvenClassifyTriangles, OptionsThatCannotBeUsedAreRefusedBeforeReading)
{
    const std::string overlapping = write("overlap.json",
        R"({"name": "half", "limits": [2, 50, 2000], "classes": [
  {"code": "A", "name": "a", "colour": "#ffffff", "polygon": [[0, 0, 100], [100, 0, 0], [0, 100, 0]]},
  {"code": "B", "name": "b", "colour": "#000000", "polygon": [[0, 0, 100], [0, 50, 50], [50, 50, 0]]}]})");
    const struct {
        std::string args;
        int status;
        std::string error;
    } cases[] = {
        { "--system-file " + overlapping, 2,
            "korven-classify: " + overlapping
                + ": classes 'A' and 'B' overlap: both cover clay 16.67 %, silt 33.33 %, sand 50 "
                  "%\n" },
        { "--system uk --system-file " + overlapping, 2,
            "korven-classify: --system and --system-file both choose the classes; give one\n" },
        { "--system ka5 --input-limits 2,50,1000", 2,
            "korven-classify: --input-limits 2,50,1000 cannot be converted to the system's "
            "2,63,2000: its clay/silt limit must not be above the system's, nor its sand/gravel "
            "limit below it\n" },
        { "--input-limits 2,20,2000", 2,
            "korven-classify: --input-limits is for the standard systems (--system or "
            "--system-file); the program's own classes take 2,50,2000\n" },
        { "--system ka5 --input-limits 2,x,2000", 2,
            "korven-classify: --input-limits '2,x,2000': 'x' is not a size in micrometres\n" },
        { "--system ka5 --input-limits 2,63,2000 --grupamento", 2,
            "korven-classify: --grupamento gives the SiBCS groups, defined at 2,50,2000 µm; it is "
            "not converted from other --input-limits\n" },
        { "--system sibcs2", 2,
            "korven-classify: --system takes korven, sibcs, usda, hypres, uk, ka5, geppa, isss, "
            "canada or australia, not 'sibcs2'\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto [status, err] = run(c.args);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(err.substr(0, c.error.size()), c.error);
        EXPECT_FALSE(std::filesystem::exists(m_dir / "out.csv"));
    }
    EXPECT_EQ(run("--system-file " + std::string(KORVEN_SOURCE_DIR) + "/docs/usda-triangle.json"),
        (std::pair<int, std::string> { 0, "" }));
    EXPECT_EQ(
        readFile((m_dir / "out.csv").string()), "sand;silt;clay;classe;aviso\n50;30;20;loam;\n");
}

TEST_F(KorvenClassifyTriangles, CountsTakeTheClassesTheTableGives)
{
    // The counts give the classes of the table: a triangle's, and the USDA classes of values
    // converted first (95/3/2 measured at 20 µm is 76.1/21.9/2 at 50 µm, loamy sand; as read
    // it would be sand).
    const std::string counts = (m_dir / "counts.csv").string();
    ASSERT_EQ(run("--system ka5 --counts " + counts).first, 0);
    EXPECT_NE(readFile(counts).find("ka5;classe;Ls3;1\n"), std::string::npos) << readFile(counts);
    EXPECT_NE(readFile((m_dir / "out.csv").string()).find(";Ls3;"), std::string::npos);
    write("t.csv", "sand;silt;clay\n95;3;2\n");
    const std::string table = (m_dir / "t.csv").string();
    const int raw
        = std::system((std::string(KORVEN_CLASSIFY_EXE) + " -q -o " + (m_dir / "o2.csv").string()
            + " --system usda --input-limits 2,20,2000 --counts " + counts + " " + table)
                          .c_str());
    ASSERT_EQ(WEXITSTATUS(raw), 0);
    EXPECT_NE(readFile(counts).find("usda;classe;loamy sand;1\n"), std::string::npos)
        << readFile(counts);
}

} // namespace
