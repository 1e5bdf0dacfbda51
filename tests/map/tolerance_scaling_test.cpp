// Sums within the tolerance: korven-map and korven-classify, run as a user runs them on the
// same samples, give every cell the same class, and the tolerance the map's summary names
// accepts what it says when it is passed.

#include "classification/class_codes.h"
#include "classification/national_triangles.h"

#include <gdal_priv.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Triple = std::array<double, 3>; // sand, silt, clay

class ScaledSums : public testing::Test {
protected:
    void SetUp() override
    {
        GDALAllRegister();
        char pattern[] = "/tmp/korven-scaled-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

public:
    fs::path at(const std::string& name) const { return m_dir / name; }

    // Three single-band rasters of the cells, 256 to a row, the last row padded with the
    // first cell.
    void writeRasters(const std::vector<Triple>& cells, GDALDataType type) const
    {
        const int width = 256, height = int((cells.size() + 255) / 256);
        const char* names[3] = { "sand.tif", "silt.tif", "clay.tif" };
        GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
        for (std::size_t i = 0; i < 3; ++i) {
            std::vector<double> band(std::size_t(width) * std::size_t(height), cells[0][i]);
            for (std::size_t k = 0; k < cells.size(); ++k)
                band[k] = cells[k][i];
            GDALDataset* d = gtiff->Create(at(names[i]).c_str(), width, height, 1, type, nullptr);
            ASSERT_NE(d, nullptr) << CPLGetLastErrorMsg();
            double transform[6] = { 500000, 250, 0, 7000000, 0, -250 };
            d->SetGeoTransform(transform);
            ASSERT_EQ(d->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, width, height, band.data(),
                          width, height, GDT_Float64, 0, 0, nullptr),
                CE_None);
            GDALClose(d);
        }
    }

    // The command's status; its standard error in `err`.
    int run(const std::string& exe, const std::vector<std::string>& args, std::string& err) const
    {
        std::string command = exe;
        for (const std::string& a : args)
            command += " '" + a + "'";
        const fs::path errPath = at("stderr.txt");
        command += " 2>'" + errPath.string() + "' </dev/null";
        const int status = std::system(command.c_str());
        std::ifstream in(errPath);
        std::stringstream text;
        text << in.rdbuf();
        err = text.str();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::vector<std::uint8_t> readCodes(const fs::path& path) const
    {
        GDALDataset* d = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
        EXPECT_NE(d, nullptr) << path;
        if (d == nullptr)
            return {};
        const int w = d->GetRasterXSize(), h = d->GetRasterYSize();
        std::vector<std::uint8_t> codes(std::size_t(w) * std::size_t(h));
        EXPECT_EQ(d->GetRasterBand(1)->RasterIO(
                      GF_Read, 0, 0, w, h, codes.data(), w, h, GDT_Byte, 0, 0, nullptr),
            CE_None);
        GDALClose(d);
        return codes;
    }

    // korven-classify's classe (and grupamento) of each cell, from a table of the same
    // values; `text` writes a value as the table holds it.
    std::vector<std::array<std::string, 2>> classifyTable(const std::vector<Triple>& cells,
        const std::vector<std::string>& options, const char* format) const
    {
        {
            std::ofstream out(at("samples.csv"));
            out << "areia;silte;argila\n";
            char line[128];
            for (const Triple& t : cells) {
                std::snprintf(line, sizeof line, format, t[0], t[1], t[2]);
                out << line << '\n';
            }
        }
        std::vector<std::string> args = options;
        args.insert(args.end(), { "-q", "-o", at("classes.csv"), at("samples.csv") });
        std::string err;
        EXPECT_EQ(run(KORVEN_CLASSIFY_EXE, args, err), 0) << err;
        std::ifstream in(at("classes.csv"));
        std::string line;
        std::getline(in, line);
        std::vector<std::string> header;
        {
            std::stringstream fields(line);
            for (std::string f; std::getline(fields, f, ';');)
                header.push_back(f);
        }
        const auto column = [&](const std::string& name) {
            for (std::size_t i = 0; i < header.size(); ++i)
                if (header[i] == name)
                    return int(i);
            return -1;
        };
        const int classe = column("classe"), group = column("grupamento");
        EXPECT_GE(classe, 0) << line;
        std::vector<std::array<std::string, 2>> rows;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            std::vector<std::string> f;
            std::stringstream fields(line);
            for (std::string x; std::getline(fields, x, ';');)
                f.push_back(x);
            f.resize(header.size());
            rows.push_back({ f[std::size_t(classe)], group >= 0 ? f[std::size_t(group)] : "" });
        }
        return rows;
    }

private:
    fs::path m_dir;
};

// What korven-classify writes in classe for a code: the class's name, nothing for a sum
// outside the tolerance (or no class under the program's rules).
std::string nameOf(const std::vector<MapCategory>& categories, std::uint8_t code)
{
    if (code == SumOutsideCode)
        return "";
    for (const MapCategory& c : categories)
        if (c.code == code)
            return code == 0 ? "" : c.name;
    return "code " + std::to_string(code);
}

struct Run {
    const char* label;
    std::vector<std::string> system; // the same options for both commands
    const char* tolerance;
    bool groups;
};

// Both commands over the same cells: every cell's class (and group) the same.
void expectSameClasses(ScaledSums& t, const std::vector<Triple>& cells, GDALDataType type,
    const char* units, const char* format, const std::vector<Run>& runs)
{
    t.writeRasters(cells, type);
    for (const Run& r : runs) {
        SCOPED_TRACE(std::string(r.label) + ", --tolerance " + r.tolerance);
        std::vector<std::string> options = r.system;
        options.insert(options.end(), { "--units", units, "--tolerance", r.tolerance });
        std::vector<std::string> mapArgs = options;
        mapArgs.insert(mapArgs.end(),
            { "--sand", t.at("sand.tif"), "--silt", t.at("silt.tif"), "--clay", t.at("clay.tif"),
                "-o", t.at("map.tif"), "-q", "--threads", "2", "--names", t.at("names.csv") });
        if (r.groups)
            mapArgs.insert(mapArgs.end(), { "-g", t.at("groups.tif") });
        std::string err;
        ASSERT_EQ(t.run(KORVEN_MAP_EXE, mapArgs, err), 0) << err;
        const std::vector<std::uint8_t> codes = t.readCodes(t.at("map.tif"));
        const std::vector<std::uint8_t> groupCodes
            = r.groups ? t.readCodes(t.at("groups.tif")) : std::vector<std::uint8_t>();
        // The map's code table, as --names writes it: code,name,colour, the name quoted
        // when it holds a comma.
        std::vector<MapCategory> categories;
        {
            std::ifstream in(t.at("names.csv"));
            std::string line;
            std::getline(in, line);
            while (std::getline(in, line)) {
                const std::size_t comma = line.find(',');
                std::string name;
                std::size_t i = comma + 1;
                if (line[i] == '"') {
                    for (++i; i < line.size(); ++i) {
                        if (line[i] == '"' && (i + 1 >= line.size() || line[++i] != '"'))
                            break;
                        name += line[i];
                    }
                } else
                    name = line.substr(i, line.find(',', i) - i);
                categories.push_back({ std::uint8_t(std::stoi(line.substr(0, comma))), name, {} });
            }
        }
        const CellReading groupReading { FractionUnit::Percent, {}, false };
        const std::vector<MapCategory> groupNames = makeGroupClassifier(groupReading)->categories();
        if (r.groups)
            options.push_back("--grupamento");
        const auto table = t.classifyTable(cells, options, format);
        ASSERT_EQ(table.size(), cells.size());
        int shown = 0, scaled = 0;
        for (std::size_t k = 0; k < cells.size(); ++k) {
            const Triple& c = cells[k];
            const std::string mapped = nameOf(categories, codes[k]);
            const std::string mappedGroup = r.groups ? nameOf(groupNames, groupCodes[k]) : "";
            scaled += codes[k] != SumOutsideCode
                && c[0] + c[1] + c[2] != (units[0] == 'g' ? 1000 : 100);
            if ((mapped != table[k][0] || mappedGroup != table[k][1]) && shown++ < 8)
                ADD_FAILURE() << c[0] << " / " << c[1] << " / " << c[2] << ": korven-map '"
                              << mapped << "' '" << mappedGroup << "', korven-classify '"
                              << table[k][0] << "' '" << table[k][1] << "'";
        }
        EXPECT_EQ(shown, 0) << "cells that differ";
        EXPECT_GT(scaled, 0) << "no cell was scaled: the grid misses the case";
    }
}

const std::vector<Run>& standardRuns()
{
    static const std::vector<Run> runs {
        { "usda", { "--system", "usda" }, "0.1", true },
        { "usda", { "--system", "usda" }, "0.3", false },
        { "sibcs", { "--system", "sibcs" }, "0.3", true },
        { "hypres", { "--system", "hypres" }, "0.3", false },
        { "ka5 from other limits", { "--system", "ka5", "--input-limits", "2,50,2000" }, "0.3",
            false },
        { "usda from other limits", { "--system", "usda", "--input-limits", "2,63,2000" }, "0.1",
            false },
        { "korven", { "--system", "korven" }, "0.3", false },
    };
    return runs;
}

TEST_F(ScaledSums, WholeGramsPerKilogramCellsNearTheWholeClassifyAsTheTableDoes)
{
    // Sand and clay over the triangle, in steps that land on and beside the borders of
    // whole percents, each at every sum from 997 to 1003 g/kg.
    std::vector<Triple> cells { { 520, 409, 70 } };
    for (int sand = 0; sand <= 1003; sand += 9)
        for (int clay = 0; sand + clay <= 1003 && clay <= 1000; clay += 11)
            for (int sum = 997; sum <= 1003; ++sum)
                if (sand + clay <= sum && sum - sand - clay <= 1000)
                    cells.push_back({ double(sand), double(sum - sand - clay), double(clay) });
    expectSameClasses(*this, cells, GDT_Int16, "g/kg", "%.0f;%.0f;%.0f", standardRuns());
}

TEST_F(ScaledSums, FloatPercentCellsNearBordersClassifyAsTheTableDoes)
{
    // Values in sixteenths of a percent, which binary doubles and the table's decimals hold
    // alike, near the borders of the standard classes, with sums from 99.6875 to 100.3125.
    std::vector<Triple> cells { { 52, 40.875, 7 } };
    const double borders[]
        = { 0, 7, 8, 10, 15, 20, 27, 28, 35, 40, 43, 45, 50, 52, 55, 60, 65, 70, 80, 85, 90 };
    for (const double sandBorder : borders)
        for (const double clayBorder : borders)
            for (const double ds : { -0.25, 0.0, 0.125 })
                for (const double dc : { -0.125, 0.0, 0.25 })
                    for (int step = -5; step <= 5; ++step) {
                        const double sand = sandBorder + ds, clay = clayBorder + dc;
                        const double sum = 100 + step * 0.0625;
                        if (sand >= 0 && clay >= 0 && sand + clay <= sum
                            && sum - sand - clay <= 100)
                            cells.push_back({ sand, sum - sand - clay, clay });
                    }
    expectSameClasses(*this, cells, GDT_Float64, "percent", "%.4f;%.4f;%.4f", standardRuns());
}

TEST_F(ScaledSums, TheToleranceTheSummaryNamesAcceptsWhatItSays)
{
    // Decimal values whose binary sums lie just off a tenth of a point, where the doubles'
    // rounded sums fall on the other side of it: 40.9 is stored as a little less, so
    // 52 + 40.9 + 7 is just below 99.9 though the doubles add up to 99.9; 60.2 + 19.9 + 19.8
    // is just within it though they add up to less. Nearly all of the first kind.
    const std::vector<Triple> kinds { { 52, 40.9, 7 }, { 20.1, 30.1, 49.9 }, { 60.2, 19.9, 19.8 } };
    for (const GDALDataType type : { GDT_Float64, GDT_Float32 }) {
        SCOPED_TRACE(GDALGetDataTypeName(type));
        std::vector<Triple> cells;
        for (int k = 0; k < 512; ++k) // two whole rows
            cells.push_back(kinds[k % 128 == 0 ? 2 : std::size_t(k) % 2]);
        writeRasters(cells, type);
        const std::vector<std::string> base { "--sand", at("sand.tif"), "--silt", at("silt.tif"),
            "--clay", at("clay.tif"), "--units", "percent", "--system", "usda", "-o", at("map.tif"),
            "--threads", "2" };
        std::string err;
        ASSERT_EQ(run(KORVEN_MAP_EXE, base, err), 0) << err;
        std::smatch named;
        ASSERT_TRUE(std::regex_search(
            err, named, std::regex("--tolerance ([0-9.]+) accepts 99 % of the cells")))
            << err;
        const std::string suggested = named[1].str();
        std::vector<std::string> again = base;
        again.insert(again.end(), { "--tolerance", suggested });
        ASSERT_EQ(run(KORVEN_MAP_EXE, again, err), 0) << err;
        const std::vector<std::uint8_t> codes = readCodes(at("map.tif"));
        const long accepted = std::count_if(codes.begin(), codes.begin() + long(cells.size()),
            [](std::uint8_t c) { return c != SumOutsideCode; });
        EXPECT_GE(accepted * 100, long(cells.size()) * 99)
            << "--tolerance " << suggested << ": " << err;
        // The smallest such step: a thousandth less leaves cells out.
        const double less = std::stod(suggested) - 0.001;
        if (less >= 0) {
            char text[32];
            std::snprintf(text, sizeof text, "%.3f", less);
            again.back() = text;
            ASSERT_EQ(run(KORVEN_MAP_EXE, again, err), 0) << err;
            const std::vector<std::uint8_t> fewer = readCodes(at("map.tif"));
            EXPECT_LT(std::count_if(fewer.begin(), fewer.begin() + long(cells.size()),
                          [](std::uint8_t c) { return c != SumOutsideCode; })
                    * 100,
                long(cells.size()) * 99)
                << "--tolerance " << text << " accepts 99 % too";
        }
    }
}

} // namespace
