// korven-map run as a user runs it, on small rasters that each test makes with GDAL in a
// scratch folder of its own.

#include "classification/class_codes.h"
#include "map/class_map.h"
#include "map/tile_work.h"

#include "classification/national_triangles.h"
#include "classification/textural_group.h"
#include "classification/texture_rules.h"

#include <gdal_priv.h>
#include <gdal_rat.h>
#include <gdal_utils.h>
#include <ogr_spatialref.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Raster {
    int width = 0, height = 0;
    GDALDataType type = GDT_UInt16;
    std::vector<std::vector<double>> bands; // row by row
    std::optional<double> noData;
    std::array<double, 6> transform { 500000, 250, 0, 7000000, 0, -250 };
    int epsg = 31983;
    std::vector<std::string> options { "TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256" };
};

void writeRaster(const fs::path& path, const Raster& r)
{
    GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    CPLStringList options;
    for (const std::string& o : r.options)
        options.AddString(o.c_str());
    GDALDataset* d = gtiff->Create(
        path.c_str(), r.width, r.height, int(r.bands.size()), r.type, options.List());
    ASSERT_NE(d, nullptr) << CPLGetLastErrorMsg();
    d->SetGeoTransform(const_cast<double*>(r.transform.data()));
    if (r.epsg != 0) {
        OGRSpatialReference srs;
        srs.importFromEPSG(r.epsg);
        d->SetSpatialRef(&srs);
    }
    for (std::size_t b = 0; b < r.bands.size(); ++b) {
        GDALRasterBand* band = d->GetRasterBand(int(b) + 1);
        if (r.noData)
            band->SetNoDataValue(*r.noData);
        ASSERT_EQ(band->RasterIO(GF_Write, 0, 0, r.width, r.height,
                      const_cast<double*>(r.bands[b].data()), r.width, r.height, GDT_Float64, 0, 0,
                      nullptr),
            CE_None);
    }
    GDALClose(d);
}

struct RunResult {
    int status;
    std::string err;
};

std::vector<std::uint8_t> readCodes(
    const fs::path& path, int* width = nullptr, int* height = nullptr)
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
    if (width)
        *width = w;
    if (height)
        *height = h;
    GDALClose(d);
    return codes;
}

RunResult runCommand(const fs::path& exe, const std::vector<std::string>& args, const fs::path& dir)
{
    std::string command = "'" + exe.string() + "'";
    for (const std::string& a : args)
        command += " '" + a + "'";
    const fs::path err = dir / "stderr.txt";
    command += " 2>'" + err.string() + "' </dev/null";
    const int status = std::system(command.c_str());
    std::ifstream in(err);
    std::stringstream text;
    text << in.rdbuf();
    fs::remove(err);
    return RunResult { WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str() };
}

class KorvenMap : public testing::Test {
protected:
    void SetUp() override
    {
        GDALAllRegister();
        char pattern[] = "/tmp/korven-map-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path at(const std::string& name) const { return m_dir / name; }

    RunResult run(const std::vector<std::string>& args) const
    {
        return runCommand(KORVEN_MAP_EXE, args, m_dir);
    }

    // Three single-band rasters from one function of (x, y) giving sand, silt, clay.
    void makeInputs(int width, int height,
        const std::function<std::array<double, 3>(int, int)>& values, Raster base = {})
    {
        Raster r[3] = { base, base, base };
        for (Raster& x : r) {
            x.width = width;
            x.height = height;
            x.bands.assign(1, std::vector<double>(std::size_t(width) * std::size_t(height)));
        }
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const auto v = values(x, y);
                for (int i = 0; i < 3; ++i)
                    r[i].bands[0][std::size_t(y) * std::size_t(width) + std::size_t(x)]
                        = v[std::size_t(i)];
            }
        writeRaster(at("sand.tif"), r[0]);
        writeRaster(at("silt.tif"), r[1]);
        writeRaster(at("clay.tif"), r[2]);
    }

    std::vector<std::string> inputs() const
    {
        return { "--sand", at("sand.tif"), "--silt", at("silt.tif"), "--clay", at("clay.tif") };
    }

    std::vector<std::string> with(
        std::vector<std::string> a, const std::vector<std::string>& more) const
    {
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }

    std::vector<std::string> leftovers() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_dir)) {
            const std::string n = e.path().filename().string();
            if (n.find("partial") != std::string::npos)
                names.push_back(n);
        }
        return names;
    }

    fs::path m_dir;
};

// The program's code for whole g/kg values summing to 1000.
int korvenCode(int sand, int silt, int clay)
{
    const WholePercents p = apportionWholePercents(
        ScaledFractions { { sand, silt, clay }, 0, FractionUnit::GramsPerKilogram });
    return p.how == Apportioning::Sum
        ? SumOutsideCode
        : textureLabelIndex({ p.percent[0], p.percent[1], p.percent[2] });
}

// Every whole-percent sample (5151 of them, so every class and every border label) as g/kg
// cells, with nodata and bad sums around them, across several output tiles.
TEST_F(KorvenMap, EveryWholePercentSampleGetsTheProgramsClass)
{
    std::vector<std::array<int, 3>> samples;
    for (int sand = 0; sand <= 100; ++sand)
        for (int clay = 0; sand + clay <= 100; ++clay)
            samples.push_back({ sand * 10, (100 - sand - clay) * 10, clay * 10 });
    const int width = 600, height = 12; // wider than one 512-cell tile
    Raster base;
    base.noData = 65535;
    auto cell = [&](int x, int y) -> std::array<double, 3> {
        const std::size_t i = std::size_t(y) * width + std::size_t(x);
        if (i < samples.size())
            return { double(samples[i][0]), double(samples[i][1]), double(samples[i][2]) };
        if (i % 3 == 0)
            return { 65535, 300, 200 }; // nodata in sand
        if (i % 3 == 1)
            return { 400, 400, 199 }; // sum 999
        return { 867, 117, 16 };
    };
    makeInputs(width, height, cell, base);
    const RunResult r = run(with(inputs(), { "-o", at("classes.tif"), "-q" }));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    int w = 0, h = 0;
    const auto codes = readCodes(at("classes.tif"), &w, &h);
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
    std::set<int> seen;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto v = cell(x, y);
            const std::size_t i = std::size_t(y) * width + std::size_t(x);
            const int expected
                = v[0] == 65535 ? NoDataCode : korvenCode(int(v[0]), int(v[1]), int(v[2]));
            ASSERT_EQ(int(codes[i]), expected) << "at " << x << ", " << y;
            seen.insert(expected);
        }
    EXPECT_EQ(seen.size(), 1 + TextureLabels.size() + 2); // no class, 33 labels, 254, 255
    EXPECT_EQ(codes[samples.size() + 1], SumOutsideCode);
    EXPECT_EQ(codes[samples.size() + 2], 13); // 867/117/16 g/kg is 87/12/1: "Areia"
}

TEST_F(KorvenMap, OutputCarriesGeoreferenceColoursCategoriesAndAttributeTable)
{
    makeInputs(40, 30, [](int x, int y) -> std::array<double, 3> {
        return { double(10 * x), double(1000 - 10 * x - 10 * y), double(10 * y) };
    });
    const RunResult r
        = run(with(inputs(), { "-o", at("classes.tif"), "--names", at("names.csv"), "-q" }));
    ASSERT_EQ(r.status, 0) << r.err;
    GDALDataset* d = GDALDataset::Open(at("classes.tif").c_str(), GDAL_OF_RASTER);
    ASSERT_NE(d, nullptr);
    double t[6];
    ASSERT_EQ(d->GetGeoTransform(t), CE_None);
    EXPECT_EQ(t[0], 500000);
    EXPECT_EQ(t[1], 250);
    EXPECT_EQ(t[3], 7000000);
    EXPECT_EQ(t[5], -250);
    ASSERT_NE(d->GetSpatialRef(), nullptr);
    EXPECT_STREQ(d->GetSpatialRef()->GetAuthorityCode(nullptr), "31983");
    EXPECT_STREQ(d->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE"), "ZSTD");
    GDALRasterBand* band = d->GetRasterBand(1);
    int bx = 0, by = 0;
    band->GetBlockSize(&bx, &by);
    EXPECT_EQ(bx, 512);
    EXPECT_EQ(by, 512);
    EXPECT_EQ(band->GetRasterDataType(), GDT_Byte);
    int has = 0;
    EXPECT_EQ(band->GetNoDataValue(&has), 255);
    EXPECT_TRUE(has);

    const auto categories = makeClassClassifier(ClassSystem::Korven, CellReading {})->categories();
    char** names = band->GetCategoryNames();
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(CSLCount(names), 256);
    const GDALColorTable* colours = band->GetColorTable();
    ASSERT_NE(colours, nullptr);
    for (const MapCategory& c : categories) {
        EXPECT_EQ(names[c.code], c.name);
        const GDALColorEntry* e = colours->GetColorEntry(c.code);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->c1, c.rgb[0]);
        EXPECT_EQ(e->c2, c.rgb[1]);
        EXPECT_EQ(e->c3, c.rgb[2]);
    }
    EXPECT_STREQ(names[17], "Argila/Franco Argilosa");
    EXPECT_STREQ(names[100], "");

    const GDALRasterAttributeTable* rat = band->GetDefaultRAT();
    ASSERT_NE(rat, nullptr);
    ASSERT_EQ(rat->GetRowCount(), int(categories.size()));
    EXPECT_EQ(rat->GetTableType(), GRTT_THEMATIC);
    const int nameColumn = rat->GetColOfUsage(GFU_Name);
    const int valueColumn = rat->GetColOfUsage(GFU_MinMax);
    const int redColumn = rat->GetColOfUsage(GFU_Red);
    ASSERT_GE(nameColumn, 0);
    ASSERT_GE(valueColumn, 0);
    ASSERT_GE(redColumn, 0);
    for (int row = 0; row < rat->GetRowCount(); ++row) {
        EXPECT_EQ(rat->GetValueAsInt(row, valueColumn), categories[std::size_t(row)].code);
        EXPECT_EQ(rat->GetValueAsString(row, nameColumn), categories[std::size_t(row)].name);
        EXPECT_EQ(rat->GetValueAsInt(row, redColumn), categories[std::size_t(row)].rgb[0]);
    }
    GDALClose(d);

    std::ifstream csv(at("names.csv"));
    std::string header, first, last, line;
    std::getline(csv, header);
    std::getline(csv, first);
    while (std::getline(csv, line))
        last = line;
    EXPECT_EQ(header, "code,name,color");
    EXPECT_EQ(first, "0,sem classe,#bdbdbd");
    EXPECT_EQ(last, "255,sem dados,#ffffff");
}

TEST_F(KorvenMap, GridsThatDifferAreRefusedNamingWhat)
{
    makeInputs(20, 10, [](int, int) -> std::array<double, 3> { return { 400, 400, 200 }; });
    struct Case {
        const char* what;
        std::function<void(Raster&)> change;
        const char* message;
        double clayValue = 200;
    };
    const Case cases[] = {
        { "size", [](Raster& r) { r.height = 11; }, "the grids differ in size" },
        { "origin", [](Raster& r) { r.transform[0] += 250; }, "the grids differ in geotransform" },
        { "cell size", [](Raster& r) { r.transform[1] = 200; },
            "the grids differ in geotransform" },
        { "projection", [](Raster& r) { r.epsg = 4326; }, "the grids differ in projection" },
        // The projections are compared while the reading starts: the grids' fault is still
        // the one named, though a worker meets a bad value first.
        { "projection, and values out of range", [](Raster& r) { r.epsg = 4326; },
            "the grids differ in projection", 1200 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Raster clay;
        clay.width = 20;
        clay.height = 10;
        c.change(clay);
        clay.bands.assign(
            1, std::vector<double>(std::size_t(clay.width * clay.height), c.clayValue));
        writeRaster(at("clay.tif"), clay);
        const RunResult r = run(with(inputs(), { "-o", at("classes.tif") }));
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("clay.tif (clay)"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(at("classes.tif")));
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(KorvenMap, BadInputsGetAClearMessageAndExit2)
{
    makeInputs(20, 10, [](int x, int) -> std::array<double, 3> {
        return { x == 7 ? 1200.0 : 400.0, 400, 200 };
    });
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        { "value above 1000 g/kg", with(inputs(), { "-o", at("c.tif") }),
            "the sand value 1200 at pixel 7, line 0 is outside 0 to 1000 g/kg" },
        { "g/kg values read as percent",
            with(inputs(), { "-o", at("c.tif"), "--units", "percent" }), "outside 0 to 100 %" },
        { "unreadable file",
            { "--sand", at("missing.tif"), "--silt", at("silt.tif"), "--clay", at("clay.tif"), "-o",
                at("c.tif") },
            "cannot open" },
        { "no silt", { "--sand", at("sand.tif"), "--clay", at("clay.tif"), "-o", at("c.tif") },
            "--silt-by-difference" },
        { "bad tolerance", with(inputs(), { "-o", at("c.tif"), "--tolerance", "100" }),
            "--tolerance takes" },
        { "bad system", with(inputs(), { "-o", at("c.tif"), "--system", "fao" }),
            "--system takes korven, sibcs" },
        { "grupamento without a file", with(inputs(), { "-o", at("c.tif"), "--grupamento" }),
            "-g GROUPS.tif" },
        { "output in a missing folder", with(inputs(), { "-o", at("no/such/c.tif") }), "c.tif" },
        { "window outside", with(inputs(), { "-o", at("c.tif"), "--window", "20", "0", "5", "5" }),
            "the window starts outside" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(at("c.tif")));
        EXPECT_FALSE(fs::exists(at("c.tif.aux.xml")));
        EXPECT_TRUE(leftovers().empty());
    }
}

// The safe save replaces a map by a new file: its other hard links keep the old map, and
// the command says so, also when quiet, as korven-classify does.
TEST_F(KorvenMap, AMapWithOtherHardLinksIsANewFileAndTheCommandSaysSo)
{
    makeInputs(8, 8, [](int, int) -> std::array<double, 3> { return { 400, 400, 200 }; });
    ASSERT_EQ(run(with(inputs(), { "-o", at("c.tif"), "-q" })).status, 0);
    fs::create_hard_link(at("c.tif"), at("link.tif"));
    const auto result = run(with(inputs(), { "-o", at("c.tif"), "-q" }));
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.err.find("korven-map: " + at("c.tif").string()
                  + " is a new file; its other hard link keeps the old content"),
        std::string::npos)
        << result.err;
    EXPECT_EQ(fs::hard_link_count(at("c.tif")), 1u);
    const auto again = run(with(inputs(), { "-o", at("c.tif"), "-q" }));
    EXPECT_EQ(again.err.find("hard link"), std::string::npos) << again.err;
}

TEST_F(KorvenMap, AFailedRunLeavesTheOldMapAsItWas)
{
    makeInputs(16, 16, [](int, int) -> std::array<double, 3> { return { 400, 400, 200 }; });
    ASSERT_EQ(run(with(inputs(), { "-o", at("c.tif"), "-q" })).status, 0);
    const auto before = readCodes(at("c.tif"));
    const auto sizeBefore = fs::file_size(at("c.tif"));
    makeInputs(16, 16, [](int x, int y) -> std::array<double, 3> {
        return { x == 15 && y == 15 ? 2000.0 : 100.0, 100, 800 };
    });
    EXPECT_EQ(run(with(inputs(), { "-o", at("c.tif"), "-q" })).status, 2);
    EXPECT_EQ(readCodes(at("c.tif")), before);
    EXPECT_EQ(fs::file_size(at("c.tif")), sizeBefore);
    EXPECT_TRUE(leftovers().empty());
    // And a good run replaces it.
    makeInputs(16, 16, [](int, int) -> std::array<double, 3> { return { 100, 100, 800 }; });
    ASSERT_EQ(run(with(inputs(), { "-o", at("c.tif"), "-q" })).status, 0);
    EXPECT_EQ(readCodes(at("c.tif"))[0], 1); // "Muito Argiloso"
}

TEST_F(KorvenMap, SeveralBandsNeedABandChoice)
{
    Raster r;
    r.width = 8;
    r.height = 4;
    r.bands = { std::vector<double>(32, 400), std::vector<double>(32, 400),
        std::vector<double>(32, 200) };
    r.bands[2][5] = 0; // sand 400, silt 400, clay 0: a bad sum
    writeRaster(at("all.tif"), r);
    const std::string all = at("all.tif");
    const RunResult refused
        = run({ "--sand", all, "--silt", all, "--clay", all, "-o", at("c.tif") });
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("has 3 bands"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--band N"), std::string::npos) << refused.err;
    const RunResult tooFar
        = run({ "--sand", all, "--silt", all, "--clay", all, "--band", "4", "-o", at("c.tif") });
    EXPECT_EQ(tooFar.status, 2);
    EXPECT_NE(tooFar.err.find("not a band 4"), std::string::npos) << tooFar.err;

    const RunResult ok = run({ "--sand", all, "--silt", all, "--clay", all, "--sand-band", "1",
        "--silt-band", "2", "--clay-band", "3", "-o", at("c.tif"), "-q" });
    ASSERT_EQ(ok.status, 0) << ok.err;
    const auto codes = readCodes(at("c.tif"));
    EXPECT_EQ(codes[0], 10); // Franca
    EXPECT_EQ(codes[5], SumOutsideCode);
    // --band 1 for all three: 400 + 400 + 400.
    ASSERT_EQ(
        run({ "--sand", all, "--silt", all, "--clay", all, "--band", "1", "-o", at("c.tif"), "-q" })
            .status,
        0);
    EXPECT_EQ(readCodes(at("c.tif"))[0], SumOutsideCode);
}

TEST_F(KorvenMap, FloatRastersNoDataAndNaN)
{
    Raster base;
    base.type = GDT_Float32;
    base.noData = -9999.5;
    makeInputs(
        6, 1,
        [](int x, int) -> std::array<double, 3> {
            switch (x) {
            case 0:
                return { 40.5, 39.5, 20 }; // exact binary values: 40.5 + 39.5 + 20 = 100
            case 1:
                return { 23.4, 40.1, 36.5 }; // as floats, 23.4 + 40.1 + 36.5 is not exactly 100
            case 2:
                return { std::nan(""), 40, 20 };
            case 3:
                return { 40, -9999.5, 20 };
            case 4:
                return { 20.5, 19.5, 60 }; // on the 60 % clay border
            default:
                return { 0.25, 0.25, 99.5 };
            }
        },
        base);
    ASSERT_EQ(run(with(inputs(), { "-o", at("k.tif"), "--units", "percent", "-q" })).status, 0);
    auto codes = readCodes(at("k.tif"));
    const WholePercents p = apportionWholePercents({ 40.5, 39.5, 20 }, FractionUnit::Percent);
    EXPECT_EQ(codes[0], textureLabelIndex({ p.percent[0], p.percent[1], p.percent[2] }));
    EXPECT_EQ(codes[1], SumOutsideCode);
    EXPECT_EQ(codes[2], NoDataCode);
    EXPECT_EQ(codes[3], NoDataCode);
    ASSERT_EQ(run(with(inputs(),
                      { "-o", at("k.tif"), "--units", "percent", "--tolerance", "0.001", "-q" }))
                  .status,
        0);
    codes = readCodes(at("k.tif"));
    EXPECT_NE(codes[1], SumOutsideCode);
    ASSERT_EQ(
        run(with(inputs(), { "-o", at("s.tif"), "--units", "percent", "--system", "sibcs", "-q" }))
            .status,
        0);
    codes = readCodes(at("s.tif"));
    EXPECT_EQ(codes[4], 1 + int(texture::SibcsClass::Argila));
    EXPECT_EQ(codes[5], 1 + int(texture::SibcsClass::MuitoArgilosa));
    EXPECT_EQ(codes[1], SumOutsideCode);
}

// Float32 rasters with a nodata of -9999.1, and VRTs over them that say the same nodata (as
// gdalbuildvrt -srcnodata -9999.1 -vrtnodata -9999.1 writes them): the VRT fills its nodata
// cells with the float nearest -9999.1, and the maps are the same.
TEST_F(KorvenMap, AFloat32VrtWithADecimalNoDataMapsAsItsGeoTiffsDo)
{
    Raster base;
    base.type = GDT_Float32;
    base.noData = -9999.1;
    const int width = 9, height = 4;
    auto cell = [](int x, int y) -> std::array<double, 3> {
        std::array<double, 3> v { 20.0 + x, 60.0 - x - y, 20.0 + y };
        if ((x + y) % 5 == 0)
            v[std::size_t(y % 3)] = -9999.1; // nodata in one of the three
        return v;
    };
    makeInputs(width, height, cell, base);
    int nodata = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            nodata += (x + y) % 5 == 0;
    for (const char* fraction : { "sand", "silt", "clay" }) {
        const std::string tiff = at(std::string(fraction) + ".tif");
        const char* sources[] = { tiff.c_str() };
        char* argv[] = { (char*)"-srcnodata", (char*)"-9999.1", (char*)"-vrtnodata",
            (char*)"-9999.1", nullptr };
        GDALBuildVRTOptions* options = GDALBuildVRTOptionsNew(argv, nullptr);
        int usageError = 0;
        GDALDatasetH vrt = GDALBuildVRT(
            at(std::string(fraction) + ".vrt").c_str(), 1, nullptr, sources, options, &usageError);
        GDALBuildVRTOptionsFree(options);
        ASSERT_NE(vrt, nullptr);
        GDALClose(vrt);
    }
    const RunResult fromTiff = run(with(inputs(), { "-o", at("t.tif"), "--units", "percent" }));
    ASSERT_EQ(fromTiff.status, 0) << fromTiff.err;
    const RunResult fromVrt = run({ "--sand", at("sand.vrt"), "--silt", at("silt.vrt"), "--clay",
        at("clay.vrt"), "-o", at("v.tif"), "--units", "percent" });
    ASSERT_EQ(fromVrt.status, 0) << fromVrt.err;
    const std::string summary = "korven-map: " + std::to_string(width * height) + " cells, "
        + std::to_string(nodata) + " nodata, 0 with the sum outside";
    EXPECT_EQ(fromVrt.err.rfind(summary, 0), 0u) << fromVrt.err;
    EXPECT_EQ(fromTiff.err.rfind(summary, 0), 0u) << fromTiff.err;
    const auto codes = readCodes(at("v.tif"));
    EXPECT_EQ(codes, readCodes(at("t.tif")));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto v = cell(x, y);
            const int expected = (x + y) % 5 == 0 ? NoDataCode : [&] {
                const WholePercents p
                    = apportionWholePercents({ v[0], v[1], v[2] }, FractionUnit::Percent);
                return textureLabelIndex({ p.percent[0], p.percent[1], p.percent[2] });
            }();
            EXPECT_EQ(int(codes[std::size_t(y * width + x)]), expected) << x << ", " << y;
        }
}

// Inputs in other formats than GeoTIFF (an ASCII grid, an Erdas Imagine file), first or last
// among the three, map as the same cells in GeoTIFF do.
TEST_F(KorvenMap, InputsInOtherFormatsMapAsTheirGeoTiffsDo)
{
    Raster base;
    base.epsg = 0; // an ASCII grid would word the projection its own way, in a .prj file
    base.noData = 255;
    makeInputs(
        7, 5,
        [](int x, int y) -> std::array<double, 3> {
            if (x == 3 && y == 2)
                return { 255, 255, 255 };
            return { 10.0 + 9 * x, 70.0 - 9 * x - 4 * y, 20.0 + 4 * y };
        },
        base);
    const auto copyAs = [&](const char* driver, const char* fraction, const char* extension) {
        GDALDataset* tiff = GDALDataset::Open(
            at(std::string(fraction) + ".tif").c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
        ASSERT_NE(tiff, nullptr);
        GDALDataset* copy = GetGDALDriverManager()->GetDriverByName(driver)->CreateCopy(
            at(std::string(fraction) + extension).c_str(), tiff, TRUE, nullptr, nullptr, nullptr);
        ASSERT_NE(copy, nullptr) << CPLGetLastErrorMsg();
        GDALClose(copy);
        GDALClose(tiff);
    };
    copyAs("AAIGrid", "sand", ".asc");
    copyAs("HFA", "clay", ".img");
    const RunResult tiffs = run(with(inputs(), { "-o", at("t.tif"), "--units", "percent", "-q" }));
    ASSERT_EQ(tiffs.status, 0) << tiffs.err;
    const std::vector<std::uint8_t> expected = readCodes(at("t.tif"));
    ASSERT_EQ(expected.size(), 35u);
    EXPECT_EQ(expected[2 * 7 + 3], NoDataCode);
    EXPECT_NE(expected[0], expected[6]); // the cells are not all of one class
    const struct {
        const char *sand, *clay;
    } cases[]
        = { { "sand.asc", "clay.tif" }, { "sand.tif", "clay.img" }, { "sand.asc", "clay.img" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sand) + " " + c.clay);
        const RunResult r = run({ "--sand", at(c.sand), "--silt", at("silt.tif"), "--clay",
            at(c.clay), "-o", at("o.tif"), "--units", "percent", "-q" });
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readCodes(at("o.tif")), expected);
    }
}

// An input that is no raster says what the file is, never "unknown GDAL error".
TEST_F(KorvenMap, AnInputThatIsNoRasterSaysWhatItIs)
{
    makeInputs(4, 4, [](int, int) -> std::array<double, 3> { return { 400, 400, 200 }; });
    {
        GDALDataset* gpkg = GetGDALDriverManager()->GetDriverByName("GPKG")->Create(
            at("soils.gpkg").c_str(), 0, 0, 0, GDT_Unknown, nullptr);
        ASSERT_NE(gpkg, nullptr);
        ASSERT_NE(gpkg->CreateLayer("profiles", nullptr, wkbPoint, nullptr), nullptr);
        GDALClose(gpkg);
    }
    std::ofstream(at("readme.txt")) << "sand, silt and clay of the 2026 campaign\n";
    std::ofstream(at("lab.csv")) << "sample,sand,silt,clay\nA1,400,400,200\n";
    std::ofstream(at("numbers.txt")) << "sand silt clay\n40 40 20\n"; // GDAL tries it as a grid
    std::ofstream(at("empty.tif")).flush();
    std::ofstream(at("noise.bin")) << std::string("\x7f\x01\x02 bytes\0", 10);
    fs::create_directory(at("folder"));
    struct Case {
        const char* what;
        std::string file;
        const char* message;
    };
    const Case cases[] = {
        { "text", at("readme.txt"), ": it is a text file, not a raster\n" },
        { "text of numbers", at("numbers.txt"),
            ": it is a text file, not a raster (GDAL: Couldn't determine X spacing)\n" },
        { "CSV", at("lab.csv"), ": it is a CSV table, not a raster\n" },
        { "empty", at("empty.tif"), ": the file is empty\n" },
        { "vector GeoPackage", at("soils.gpkg"),
            ": it is a vector dataset (GPKG, 1 layer), not a raster\n" },
        { "missing", at("missing.tif"), ": No such file or directory\n" },
        { "folder", at("folder"), ": it is a folder, not a raster\n" },
        { "bytes of no format", at("noise.bin"), ": it is in no raster format that GDAL reads\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = run({ "--sand", at("sand.tif"), "--silt", at("silt.tif"), "--clay",
            c.file, "-o", at("c.tif") });
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "korven-map: cannot open " + c.file + c.message);
        EXPECT_FALSE(fs::exists(at("c.tif")));
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(KorvenMap, SiltByDifferenceGroupsAndStandardSystems)
{
    makeInputs(50, 40, [](int x, int y) -> std::array<double, 3> {
        return { double(20 * x), 0, double(20 * y) };
    });
    const std::vector<std::string> args { "--sand", at("sand.tif"), "--clay", at("clay.tif"),
        "--silt-by-difference", "--system", "usda", "-g", at("g.tif"), "-o", at("u.tif"), "-q" };
    const RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto usda = readCodes(at("u.tif"));
    const auto groups = readCodes(at("g.tif"));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x) {
            const std::size_t i = std::size_t(y) * 50 + std::size_t(x);
            const int sand = 20 * x, clay = 20 * y;
            if (sand + clay > 1000) {
                ASSERT_EQ(usda[i], SumOutsideCode);
                ASSERT_EQ(groups[i], SumOutsideCode);
                continue;
            }
            const texture::Fractions f { sand, 1000 - sand - clay, clay, 10 };
            ASSERT_EQ(usda[i], 1 + int(texture::classifyUsda(f))) << x << " " << y;
            ASSERT_EQ(groups[i], 1 + int(texture::classifyTexturalGroup(f))) << x << " " << y;
        }
    GDALDataset* d = GDALDataset::Open(at("g.tif").c_str(), GDAL_OF_RASTER);
    ASSERT_NE(d, nullptr);
    // GDAL's GeoTIFF driver reads the .aux.xml at the first metadata or georeference query;
    // GetCategoryNames alone is not one (gdalinfo and QGIS make such queries first).
    d->GetMetadata();
    char** names = d->GetRasterBand(1)->GetCategoryNames();
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names[2], "média");
    GDALClose(d);
}

// A mosaic of four windows is the whole map; so is the map of a VRT of four input tiles.
TEST_F(KorvenMap, WindowsAndVrtTilesMakeUpTheWhole)
{
    const int width = 700, height = 560;
    makeInputs(width, height, [](int x, int y) -> std::array<double, 3> {
        const int sand = (x * 7 + y * 3) % 1001;
        const int clay = std::min(1000 - sand, (x * 5 + y * 11) % 700);
        return { double(sand), double(1000 - sand - clay), double(clay) };
    });
    ASSERT_EQ(run(with(inputs(), { "-o", at("whole.tif"), "-q" })).status, 0);
    const auto whole = readCodes(at("whole.tif"));

    const int xs[] = { 0, 300 }, ys[] = { 0, 260 };
    std::vector<std::string> parts;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            const std::string part = at("part" + std::to_string(j) + std::to_string(i) + ".tif");
            // The last windows ask for more than is left: they are cut to the edge.
            const RunResult r = run(with(inputs(),
                { "-o", part, "-q", "--window", std::to_string(xs[i]), std::to_string(ys[j]), "400",
                    "400" }));
            ASSERT_EQ(r.status, 0) << r.err;
            parts.push_back(part);
            GDALDataset* d = GDALDataset::Open(part.c_str(), GDAL_OF_RASTER);
            ASSERT_NE(d, nullptr);
            double t[6];
            d->GetGeoTransform(t);
            EXPECT_EQ(t[0], 500000 + 250.0 * xs[i]);
            EXPECT_EQ(t[3], 7000000 - 250.0 * ys[j]);
            EXPECT_EQ(d->GetRasterXSize(), i == 0 ? 400 : width - 300);
            GDALClose(d);
        }
    auto mosaic = [&](const std::vector<std::string>& files, const fs::path& vrt) {
        std::vector<const char*> names;
        for (const std::string& f : files)
            names.push_back(f.c_str());
        int usageError = 0;
        GDALDatasetH v = GDALBuildVRT(
            vrt.c_str(), int(names.size()), nullptr, names.data(), nullptr, &usageError);
        ASSERT_NE(v, nullptr);
        GDALClose(v);
    };
    mosaic(parts, at("mosaic.vrt"));
    EXPECT_EQ(readCodes(at("mosaic.vrt")), whole);

    // Input tiles cut with gdal_translate's library form, mosaicked as a VRT per fraction.
    for (const char* fraction : { "sand", "silt", "clay" }) {
        std::vector<std::string> tiles;
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
                const std::string tile
                    = at(std::string(fraction) + std::to_string(j) + std::to_string(i) + ".tif");
                const std::string srcwin[]
                    = { std::to_string(i * 350), std::to_string(j * 280), "350", "280" };
                char* argv[]
                    = { (char*)"-srcwin", (char*)srcwin[0].c_str(), (char*)srcwin[1].c_str(),
                          (char*)srcwin[2].c_str(), (char*)srcwin[3].c_str(), nullptr };
                GDALTranslateOptions* o = GDALTranslateOptionsNew(argv, nullptr);
                GDALDatasetH src
                    = GDALOpen(at(std::string(fraction) + ".tif").c_str(), GA_ReadOnly);
                GDALDatasetH out = GDALTranslate(tile.c_str(), src, o, nullptr);
                ASSERT_NE(out, nullptr);
                GDALClose(out);
                GDALClose(src);
                GDALTranslateOptionsFree(o);
                tiles.push_back(tile);
            }
        mosaic(tiles, at(std::string(fraction) + ".vrt"));
    }
    const RunResult r = run({ "--sand", at("sand.vrt"), "--silt", at("silt.vrt"), "--clay",
        at("clay.vrt"), "-o", at("fromvrt.tif"), "-q" });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readCodes(at("fromvrt.tif")), whole);
}

TEST_F(KorvenMap, CloudOptimisedOutput)
{
    makeInputs(1100, 600, [](int x, int y) -> std::array<double, 3> {
        const int sand = x % 1001, clay = std::min(1000 - sand, y);
        return { double(sand), double(1000 - sand - clay), double(clay) };
    });
    ASSERT_EQ(run(with(inputs(), { "-o", at("plain.tif"), "-q" })).status, 0);
    const RunResult r = run(with(inputs(), { "-o", at("cog.tif"), "--cog", "-q" }));
    ASSERT_EQ(r.status, 0) << r.err;
    GDALDataset* d = GDALDataset::Open(at("cog.tif").c_str(), GDAL_OF_RASTER);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->GetMetadataItem("LAYOUT", "IMAGE_STRUCTURE"), "COG");
    d->GetMetadata(); // reads the .aux.xml
    GDALRasterBand* band = d->GetRasterBand(1);
    EXPECT_GE(band->GetOverviewCount(), 1);
    ASSERT_NE(band->GetCategoryNames(), nullptr);
    EXPECT_STREQ(band->GetCategoryNames()[10], "Franca");
    ASSERT_NE(band->GetColorTable(), nullptr);
    GDALClose(d);
    EXPECT_EQ(readCodes(at("cog.tif")), readCodes(at("plain.tif")));
    // No work file is left beside it.
    for (const auto& e : fs::directory_iterator(m_dir))
        EXPECT_EQ(e.path().filename().string().find("work"), std::string::npos) << e.path();
}

} // namespace

namespace {

std::vector<double> readValues(const fs::path& path, GDALDataType* type = nullptr)
{
    GDALDataset* d = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    EXPECT_NE(d, nullptr) << path;
    if (d == nullptr)
        return {};
    const int w = d->GetRasterXSize(), h = d->GetRasterYSize();
    std::vector<double> v(std::size_t(w) * std::size_t(h));
    GDALRasterBand* band = d->GetRasterBand(1);
    EXPECT_EQ(
        band->RasterIO(GF_Read, 0, 0, w, h, v.data(), w, h, GDT_Float64, 0, 0, nullptr), CE_None);
    if (type)
        *type = band->GetRasterDataType();
    GDALClose(d);
    return v;
}

// The line of the summary from "sums at 100" to the tolerance it names.
std::string spreadOf(const std::string& err)
{
    const std::size_t from = err.find("sums at 100");
    const std::size_t to = err.find("of the cells)", from);
    return from == std::string::npos || to == std::string::npos ? "(none in: " + err + ")"
                                                                : err.substr(from, to - from);
}

} // namespace

// Whole-number rasters are classified through a lookup table and rasters of floats cell by
// cell: every whole-percent triple whose sum is near 100, held by the table or just beyond
// it, gets the same class, group and sum either way, and the summary the same spread.
TEST_F(KorvenMap, WholeNumberCellsGetTheCodesOfTheExactPath)
{
    std::vector<std::array<int, 3>> triples;
    for (int sum = 96; sum <= 104; ++sum)
        for (int sand = 0; sand <= 100; ++sand)
            for (int clay = 0; clay <= 100; ++clay)
                if (const int silt = sum - sand - clay; silt >= 0 && silt <= 100)
                    triples.push_back({ sand, silt, clay });
    const int width = 600, height = int(triples.size() / width) + 2;
    auto cell = [&](int x, int y) -> std::array<double, 3> {
        const std::size_t i = std::size_t(y) * width + std::size_t(x);
        if (i % 97 == 5)
            return { 30, -32768, 30 }; // nodata in silt
        if (i < triples.size())
            return { double(triples[i][0]), double(triples[i][1]), double(triples[i][2]) };
        return { -32768, -32768, -32768 };
    };
    std::vector<int> deviations; // |sum - 100| of the cells with values
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (const auto v = cell(x, y); v[0] >= 0 && v[1] >= 0)
                deviations.push_back(std::abs(int(v[0] + v[1] + v[2]) - 100));
    std::sort(deviations.begin(), deviations.end());
    const auto within = [&](int points) {
        return double(std::upper_bound(deviations.begin(), deviations.end(), points)
                   - deviations.begin())
            / double(deviations.size());
    };
    char expected[200];
    std::snprintf(expected, sizeof expected,
        "sums at 100: %.1f %%, within ± 0.1: %.1f %%, ± 0.5: %.1f %%, ± 1: %.1f %% (--tolerance %d "
        "accepts 99 %% ",
        std::floor(within(0) * 1000) / 10, std::floor(within(0) * 1000) / 10,
        std::floor(within(0) * 1000) / 10, std::floor(within(1) * 1000) / 10,
        deviations[std::size_t(std::ceil(0.99 * double(deviations.size()))) - 1]);

    Raster whole;
    whole.type = GDT_Int16;
    whole.noData = -32768;
    makeInputs(width, height, cell, whole);
    for (const char* f : { "sand", "silt", "clay" })
        fs::rename(at(std::string(f) + ".tif"), at(std::string(f) + "_int16.tif"));
    Raster floats = whole;
    floats.type = GDT_Float32;
    makeInputs(width, height, cell, floats);
    const auto inputsOf = [&](const std::string& suffix) {
        return std::vector<std::string> { "--sand", at("sand" + suffix + ".tif"), "--silt",
            at("silt" + suffix + ".tif"), "--clay", at("clay" + suffix + ".tif") };
    };
    for (const char* system : { "korven", "usda", "sibcs" })
        for (const char* tolerance : { "0", "1" }) {
            SCOPED_TRACE(std::string(system) + " within " + tolerance);
            const std::vector<std::string> options { "--units", "percent", "--system", system,
                "--tolerance", tolerance };
            const RunResult looked = run(with(inputsOf("_int16"),
                with(options, { "-o", at("w.tif"), "-g", at("wg.tif"), "--sum", at("ws.tif") })));
            ASSERT_EQ(looked.status, 0) << looked.err;
            const RunResult exact = run(with(inputsOf(""),
                with(options, { "-o", at("e.tif"), "-g", at("eg.tif"), "--sum", at("es.tif") })));
            ASSERT_EQ(exact.status, 0) << exact.err;
            const auto codes = readCodes(at("w.tif"));
            EXPECT_EQ(codes, readCodes(at("e.tif")));
            EXPECT_EQ(readCodes(at("wg.tif")), readCodes(at("eg.tif")));
            EXPECT_EQ(spreadOf(looked.err), expected);
            EXPECT_EQ(spreadOf(exact.err), expected);
            // The sums in the unit: whole numbers as Int16, with the inputs' nodata.
            GDALDataType wholeType, exactType;
            const auto wholeSums = readValues(at("ws.tif"), &wholeType);
            const auto exactSums = readValues(at("es.tif"), &exactType);
            EXPECT_EQ(wholeType, GDT_Int16);
            EXPECT_EQ(exactType, GDT_Float64);
            ASSERT_EQ(wholeSums.size(), codes.size());
            for (std::size_t i = 0; i < codes.size(); ++i) {
                const auto v = cell(int(i % width), int(i / width));
                if (v[0] < 0 || v[1] < 0) {
                    ASSERT_EQ(codes[i], NoDataCode) << i;
                    ASSERT_EQ(wholeSums[i], -32768) << i;
                    ASSERT_TRUE(std::isnan(exactSums[i])) << i;
                    continue;
                }
                ASSERT_EQ(wholeSums[i], v[0] + v[1] + v[2]) << i;
                ASSERT_EQ(exactSums[i], v[0] + v[1] + v[2]) << i;
            }
        }
}

// Inputs tiled as the maps are (512 x 512) are read a block at a time, past GDAL's cache;
// other layouts are read in windows. Both give the same codes, groups, sums and summary, on
// rows whose sums all lie within a unit of the whole and on rows with sums further off, for
// a window on the tiles' corners and one off them, with silt by difference, and the same
// message for a value out of range.
TEST_F(KorvenMap, InputsInTheMapsTilesGiveWhatOtherLayoutsGive)
{
    const int width = 1100, height = 700;
    const auto cell = [](int x, int y) -> std::array<double, 3> {
        if ((x + 2 * y) % 101 == 7)
            return { -32768, 300, 300 };
        if ((x - 850) * (x - 850) + (y - 600) * (y - 600) < 60 * 60)
            return { -32768, -32768, -32768 };
        const int sand = (x * 7 + y * 13) % 1001;
        const int clay = std::min(1000 - sand, (x * 3 + y * 5) % 611);
        // Most rows sum to 999 to 1001; every fifth row reaches 997 to 1003.
        const int off = y % 5 == 0 ? x % 7 - 3 : (x + y) % 3 - 1;
        const int silt = std::max(0, 1000 - sand - clay + off);
        if ((x * y) % 89 == 3)
            return { double(sand), -32768, double(clay) };
        return { double(sand), double(silt), double(clay) };
    };
    const auto make = [&](const std::string& name, std::vector<std::string> options) {
        Raster r;
        r.type = GDT_Int16;
        r.noData = -32768;
        r.options = std::move(options);
        makeInputs(width, height, cell, r);
        for (const char* f : { "sand", "silt", "clay" })
            fs::rename(at(std::string(f) + ".tif"), at(std::string(f) + "_" + name + ".tif"));
    };
    make("512", { "TILED=YES", "BLOCKXSIZE=512", "BLOCKYSIZE=512" });
    make("256", { "TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256" });
    make("strips", {});
    const auto inputsOf = [&](const std::string& layout, bool silt) {
        std::vector<std::string> in { "--sand", at("sand_" + layout + ".tif"), "--clay",
            at("clay_" + layout + ".tif") };
        if (silt)
            in.insert(in.end(), { "--silt", at("silt_" + layout + ".tif") });
        else
            in.push_back("--silt-by-difference");
        return in;
    };
    // The summary line less its time and speed.
    const auto summary = [](const std::string& err) {
        const std::size_t cut = err.rfind("; ");
        return cut == std::string::npos ? err : err.substr(0, cut);
    };
    struct Result {
        std::vector<std::uint8_t> codes, groups;
        std::vector<double> sums;
        std::string summary;
    };
    const auto map
        = [&](const std::string& layout, const std::vector<std::string>& options, bool silt) {
              const RunResult r = run(with(inputsOf(layout, silt),
                  with(options, { "-o", at("c.tif"), "-g", at("g.tif"), "--sum", at("s.tif") })));
              EXPECT_EQ(r.status, 0) << r.err;
              return Result { readCodes(at("c.tif")), readCodes(at("g.tif")),
                  readValues(at("s.tif")), summary(r.err) };
          };
    const std::vector<std::vector<std::string>> runs { { "--tolerance", "0.1" },
        { "--tolerance", "0", "--system", "usda" }, { "--tolerance", "0.2", "--system", "sibcs" },
        { "--window", "512", "0", "588", "700" }, { "--window", "100", "50", "900", "600" } };
    for (const auto& options : runs)
        for (const bool silt : { true, false }) {
            SCOPED_TRACE(options[1] + (silt ? "" : " by difference"));
            const Result blocks = map("512", options, silt);
            ASSERT_FALSE(blocks.codes.empty());
            EXPECT_NE(blocks.summary.find("sums at 100"), std::string::npos) << blocks.summary;
            for (const char* other : { "256", "strips" }) {
                const Result r = map(other, options, silt);
                EXPECT_EQ(blocks.codes, r.codes) << other;
                EXPECT_EQ(blocks.groups, r.groups) << other;
                EXPECT_EQ(blocks.sums, r.sums) << other;
                EXPECT_EQ(blocks.summary, r.summary) << other;
            }
        }
    // The windows hold the whole map's cells.
    const Result whole = map("512", {}, true);
    const Result window = map("512", { "--window", "512", "0", "588", "700" }, true);
    ASSERT_EQ(window.codes.size(), std::size_t(588 * 700));
    for (int y = 0; y < 700; ++y)
        for (int x = 0; x < 588; ++x)
            ASSERT_EQ(window.codes[std::size_t(y * 588 + x)],
                whole.codes[std::size_t(y * width + 512 + x)])
                << x << ", " << y;

    // A value out of range far into a block is named alike.
    for (const char* layout : { "512", "256" }) {
        GDALDataset* d = GDALDataset::Open(
            at(std::string("clay_") + layout + ".tif").c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE);
        ASSERT_NE(d, nullptr);
        std::int16_t bad = 1500;
        ASSERT_EQ(d->GetRasterBand(1)->RasterIO(
                      GF_Write, 1000, 600, 1, 1, &bad, 1, 1, GDT_Int16, 0, 0, nullptr),
            CE_None);
        GDALClose(d);
    }
    const RunResult blocks = run(with(inputsOf("512", true), { "-o", at("c.tif") }));
    const RunResult windows = run(with(inputsOf("256", true), { "-o", at("c.tif") }));
    EXPECT_EQ(blocks.status, 2);
    EXPECT_NE(blocks.err.find("value 1500 at pixel 1000, line 600"), std::string::npos)
        << blocks.err;
    std::string named = windows.err;
    if (const std::size_t p = named.find("clay_256"); p != std::string::npos)
        named.replace(p, 8, "clay_512");
    EXPECT_EQ(blocks.err, named);
}

// Each compression writes the same codes; --overviews puts overviews in a plain map; a level
// a method does not take is refused before anything is read.
TEST_F(KorvenMap, CompressionAndOverviewsAsAsked)
{
    makeInputs(1100, 300, [](int x, int y) -> std::array<double, 3> {
        const int sand = (x * 37 + y * 11) % 1001, clay = std::min(1000 - sand, (x * y) % 600);
        return { double(sand), double(1000 - sand - clay), double(clay) };
    });
    ASSERT_EQ(run(with(inputs(), { "-o", at("default.tif"), "-q" })).status, 0);
    const auto codes = readCodes(at("default.tif"));
    const struct {
        std::vector<std::string> options;
        const char* compression; // as GDAL reports it, null for none
        bool overviews;
    } cases[] = {
        { {}, "ZSTD", false },
        { { "--compress", "deflate:9" }, "DEFLATE", false },
        { { "--compress", "zstd:5", "--overviews" }, "ZSTD", true },
        { { "--compress", "lzw" }, "LZW", false },
        { { "--compress", "none", "--overviews" }, nullptr, true },
        { { "--compress", "deflate", "--cog" }, "DEFLATE", true },
    };
    for (const auto& c : cases) {
        const std::string name = testing::PrintToString(c.options);
        SCOPED_TRACE(name);
        const RunResult r = run(with(inputs(), with(c.options, { "-o", at("m.tif"), "-q" })));
        ASSERT_EQ(r.status, 0) << r.err;
        GDALDataset* d = GDALDataset::Open(at("m.tif").c_str(), GDAL_OF_RASTER);
        ASSERT_NE(d, nullptr);
        const char* got = d->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE");
        if (c.compression == nullptr)
            EXPECT_EQ(got, nullptr);
        else
            EXPECT_STREQ(got, c.compression);
        GDALRasterBand* band = d->GetRasterBand(1);
        EXPECT_EQ(band->GetOverviewCount() > 0, c.overviews);
        if (band->GetOverviewCount() > 0) {
            // Nearest neighbour: each cell of the first overview is one of its four cells.
            GDALRasterBand* half = band->GetOverview(0);
            ASSERT_EQ(half->GetXSize(), 550);
            ASSERT_EQ(half->GetYSize(), 150);
            std::vector<std::uint8_t> v(550 * 150);
            ASSERT_EQ(half->RasterIO(
                          GF_Read, 0, 0, 550, 150, v.data(), 550, 150, GDT_Byte, 0, 0, nullptr),
                CE_None);
            int notOfItsCells = 0;
            for (std::size_t y = 0; y < 150; ++y)
                for (std::size_t x = 0; x < 550; ++x) {
                    const std::size_t c = 2 * y * 1100 + 2 * x;
                    const std::uint8_t o = v[y * 550 + x];
                    notOfItsCells += o != codes[c] && o != codes[c + 1] && o != codes[c + 1100]
                        && o != codes[c + 1101];
                }
            EXPECT_EQ(notOfItsCells, 0);
        }
        GDALClose(d);
        EXPECT_EQ(readCodes(at("m.tif")), codes);
    }
    for (const char* bad : { "lzw:3", "zstd:23", "deflate:0", "jpeg", "" }) {
        const RunResult r = run(with(inputs(), { "-o", at("bad.tif"), "--compress", bad }));
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("--compress"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(at("bad.tif")));
    }
}

// A SoilGrids download: Int16 g/kg with nodata -32768, each fraction rounded to whole g/kg on
// its own (so the sums are 999 to 1001), some depths in one folder and some in a folder per
// property, one as a VRT. Every depth is mapped in one run, each as its own rasters would be.
TEST_F(KorvenMap, SoilGridsFolderMapsEveryDepthInOneRun)
{
    const fs::path dir = at("soilgrids");
    for (const char* p : { "sand", "silt", "clay" })
        fs::create_directories(dir / p);
    const int width = 90, height = 70;
    const std::string depths[] = { "0-5cm", "15-30cm", "100-200cm" };
    Raster base;
    base.type = GDT_Int16;
    base.noData = -32768;
    base.epsg = 4326;
    base.transform = { -48, 0.0025, 0, -15, 0, -0.0025 };
    for (std::size_t k = 0; k < 3; ++k) {
        Raster r[3] = { base, base, base };
        for (Raster& x : r) {
            x.width = width;
            x.height = height;
            x.bands.assign(1, std::vector<double>(std::size_t(width * height)));
        }
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::size_t i = std::size_t(y * width + x);
                // Tenths of g/kg rounded apart: .4 + .4 + .2 -> 999, .6 + .6 + .8 -> 1001.
                const double sand = 100 + 8 * x + ((x + y) % 2 ? 0.4 : 0.6);
                const double clay = std::min(950.0 - sand, 50.0 + 6 * y + 20.0 * double(k))
                    + (x / 2 % 2 ? 0.4 : 0.6);
                const double silt = 1000 - sand - clay;
                r[0].bands[0][i] = std::round(sand);
                r[1].bands[0][i] = std::round(silt);
                r[2].bands[0][i] = std::round(clay);
                if ((x + y) % 29 == 0)
                    r[k % 3].bands[0][i] = -32768;
            }
        const char* names[] = { "sand", "silt", "clay" };
        for (int p = 0; p < 3; ++p) {
            const std::string stem = std::string(names[p]) + "_" + depths[k] + "_mean";
            const fs::path folder = k == 1 ? dir / names[p] : dir;
            writeRaster(folder / (stem + ".tif"), r[p]);
            if (k == 2 && p == 2) { // the deepest clay as a VRT of its GeoTIFF, kept elsewhere
                fs::rename(folder / (stem + ".tif"), at("deep_clay.tif"));
                const std::string source = at("deep_clay.tif");
                const char* sources[] = { source.c_str() };
                int usageError = 0;
                GDALDatasetH v = GDALBuildVRT(
                    (folder / (stem + ".vrt")).c_str(), 1, nullptr, sources, nullptr, &usageError);
                ASSERT_NE(v, nullptr);
                GDALClose(v);
            }
        }
    }
    // Another quantile beside them is not taken for the mean.
    fs::copy_file(dir / "sand_0-5cm_mean.tif", dir / "sand_0-5cm_Q0.05.tif");

    fs::create_directory(at("out"));
    const RunResult r = run({ "--soilgrids", dir, "--system", "usda", "-o",
        at("out/classes_{depth}.tif"), "-g", at("out/groups_{depth}.tif"), "--sum",
        at("out/sum_{depth}.tif"), "--names", at("out/names.csv") });
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> written;
    for (const auto& e : fs::directory_iterator(at("out")))
        written.push_back(e.path().filename().string());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written,
        (std::vector<std::string> { "classes_0-5cm.tif", "classes_0-5cm.tif.aux.xml",
            "classes_100-200cm.tif", "classes_100-200cm.tif.aux.xml", "classes_15-30cm.tif",
            "classes_15-30cm.tif.aux.xml", "groups_0-5cm.tif", "groups_0-5cm.tif.aux.xml",
            "groups_100-200cm.tif", "groups_100-200cm.tif.aux.xml", "groups_15-30cm.tif",
            "groups_15-30cm.tif.aux.xml", "names.csv", "sum_0-5cm.tif", "sum_100-200cm.tif",
            "sum_15-30cm.tif" }));
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(depths[k]);
        const fs::path folder = k == 1 ? dir / "sand" : dir;
        const std::string stem = "_" + depths[k] + "_mean";
        const std::string clay = k == 2
            ? at("deep_clay.tif").string()
            : ((k == 1 ? dir / "clay" : dir) / ("clay" + stem + ".tif")).string();
        const RunResult one = run({ "--sand", folder / ("sand" + stem + ".tif"), "--silt",
            (k == 1 ? dir / "silt" : dir) / ("silt" + stem + ".tif"), "--clay", clay, "--system",
            "usda", "-o", at("one.tif"), "-g", at("one_g.tif"), "--sum", at("one_s.tif") });
        ASSERT_EQ(one.status, 0) << one.err;
        EXPECT_EQ(readCodes(at("out/classes_" + depths[k] + ".tif")), readCodes(at("one.tif")));
        EXPECT_EQ(readCodes(at("out/groups_" + depths[k] + ".tif")), readCodes(at("one_g.tif")));
        EXPECT_EQ(readValues(at("out/sum_" + depths[k] + ".tif")), readValues(at("one_s.tif")));
        // Each depth's summary line, in order, says it and the same spread as its own run.
        const std::string label
            = "korven-map " + depths[k] + " (" + std::to_string(k + 1) + "/3): ";
        const std::size_t line = r.err.find(label);
        ASSERT_NE(line, std::string::npos) << r.err;
        EXPECT_EQ(spreadOf(r.err.substr(line)), spreadOf(one.err));
        if (k > 0) {
            EXPECT_GT(line, r.err.find("korven-map " + depths[k - 1]));
        }
    }
    // Sums of independent rounding: the default tolerance leaves about half the cells out
    // and the summary names the tolerance that takes them.
    const auto sums = readValues(at("out/sum_0-5cm.tif"));
    const auto codes = readCodes(at("out/classes_0-5cm.tif"));
    int off = 0, out = 0;
    for (std::size_t i = 0; i < sums.size(); ++i) {
        if (sums[i] == -32768)
            continue;
        EXPECT_LE(std::abs(sums[i] - 1000), 1) << i;
        off += sums[i] != 1000;
        out += codes[i] == SumOutsideCode;
    }
    EXPECT_GT(off, int(sums.size()) / 4);
    EXPECT_EQ(out, off);
    EXPECT_NE(r.err.find("(--tolerance 0.1 accepts 99 % of the cells)"), std::string::npos)
        << r.err;
    const RunResult tolerant = run({ "--soilgrids", dir, "--depth", "0-5cm", "--tolerance", "0.1",
        "-o", at("t.tif"), "--system", "usda" });
    ASSERT_EQ(tolerant.status, 0) << tolerant.err;
    EXPECT_NE(tolerant.err.find(", 0 with the sum outside"), std::string::npos) << tolerant.err;

    // The depths and quantile asked for, and what cannot be done.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says; // in the messages
    } cases[] = {
        { { "--depth", "15-30cm,0-5cm", "-o", at("d_{depth}.tif") }, 0, "15-30cm (1/2)" },
        { { "--quantile", "Q0.05", "--depth", "0-5cm", "-o", at("q.tif") }, 2,
            "no silt_0-5cm_Q0.05.tif, clay_0-5cm_Q0.05.tif" },
        { { "--depth", "30-60cm", "-o", at("x.tif") }, 2, "no sand_30-60cm_mean.tif" },
        { { "-o", at("same.tif") }, 2, "put {depth} in the file names" },
        { { "--depth", "0-5cm,15-30cm", "-o", at("c_{depth}.tif"), "-g", at("g.tif") }, 2,
            "put {depth}" },
        { { "--depth", "0-6cm", "-o", at("x.tif") }, 2, "--depth takes SoilGrids depths" },
        { { "--quantile", "Q0.25", "-o", at("x.tif") }, 2, "--quantile takes mean" },
        { { "--sand", at("one.tif"), "-o", at("x.tif") }, 2, "give no --sand" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult x = run(with({ "--soilgrids", dir }, c.args));
        EXPECT_EQ(x.status, c.status) << x.err;
        EXPECT_NE(x.err.find(c.says), std::string::npos) << x.err;
    }
    EXPECT_TRUE(fs::exists(at("d_0-5cm.tif")));
    EXPECT_TRUE(fs::exists(at("d_15-30cm.tif")));
    EXPECT_FALSE(fs::exists(at("same.tif")));
    const RunResult elsewhere = run({ "--sand", at("one.tif"), "--silt", at("one.tif"), "--clay",
        at("one.tif"), "--depth", "0-5cm", "-o", at("x.tif") });
    EXPECT_EQ(elsewhere.status, 2);
    EXPECT_NE(elsewhere.err.find("--soilgrids"), std::string::npos) << elsewhere.err;
}

// The spread of the sums in thousandths of a point, as the summary reads it: rounded-up bins,
// shares within a distance, and the least tolerance that takes a share of the cells.
TEST(SumSpread, SharesAndTheToleranceThatTakesThem)
{
    std::vector<std::int64_t> spread(SumSpreadBins);
    spread[0] = 750; // at 100
    spread[100] = 240; // 1 g/kg off: 0.1 point
    spread[101] = 5; // just beyond 0.1
    spread[1000] = 4; // a whole point
    spread[SumSpreadBins - 1] = 1; // 100 points and beyond
    EXPECT_DOUBLE_EQ(shareWithin(spread, 0), 0.75);
    EXPECT_DOUBLE_EQ(shareWithin(spread, 0.1), 0.99);
    EXPECT_DOUBLE_EQ(shareWithin(spread, 0.5), 0.995);
    EXPECT_DOUBLE_EQ(shareWithin(spread, 1), 0.999);
    EXPECT_EQ(toleranceFor(spread, 0.99), 100); // 990 of 1000 cells: exactly 99 %
    EXPECT_EQ(toleranceFor(spread, 0.991), 101);
    EXPECT_EQ(toleranceFor(spread, 0.5), 0);
    EXPECT_EQ(toleranceFor(spread, 1), std::int64_t(SumSpreadBins - 1));
}

// The .aux.xml written as text is the file GDAL writes for the same names and table, for
// every system's classes (accents, "/", "±" and the 253 empty codes between them included).
TEST(MapAuxXml, IsWhatGdalWritesForTheSameClasses)
{
    const CellReading reading { FractionUnit::GramsPerKilogram, ExactDecimal { 15, 1 }, false };
    std::vector<std::unique_ptr<CellClassifier>> classifiers;
    for (const ClassSystem s : { ClassSystem::Korven, ClassSystem::Sibcs, ClassSystem::Usda })
        classifiers.push_back(makeClassClassifier(s, reading));
    classifiers.push_back(makeGroupClassifier(CellReading {}));
    for (const auto t : { texture::NationalTriangle::Ka5, texture::NationalTriangle::Geppa })
        classifiers.push_back(makeTriangleClassifier(texture::nationalTriangle(t), reading));
    for (const auto& c : classifiers) {
        const std::vector<MapCategory>& categories = c->categories();
        SCOPED_TRACE(categories[1].name);
        // GDAL's own: its XML tree and attribute table.
        CPLXMLNode* root = CPLCreateXMLNode(nullptr, CXT_Element, "PAMDataset");
        CPLXMLNode* band = CPLCreateXMLNode(root, CXT_Element, "PAMRasterBand");
        CPLAddXMLAttributeAndValue(band, "band", "1");
        CPLCreateXMLElementAndValue(band, "Description", "classe");
        CPLXMLNode* names = CPLCreateXMLNode(band, CXT_Element, "CategoryNames");
        std::vector<std::string> byCode(std::size_t(categories.back().code) + 1);
        for (const MapCategory& m : categories)
            byCode[m.code] = m.name;
        for (const std::string& name : byCode)
            CPLCreateXMLElementAndValue(names, "Category", name.c_str());
        GDALDefaultRasterAttributeTable rat;
        rat.CreateColumn("Value", GFT_Integer, GFU_MinMax);
        rat.CreateColumn("Class", GFT_String, GFU_Name);
        rat.CreateColumn("Red", GFT_Integer, GFU_Red);
        rat.CreateColumn("Green", GFT_Integer, GFU_Green);
        rat.CreateColumn("Blue", GFT_Integer, GFU_Blue);
        rat.SetTableType(GRTT_THEMATIC);
        rat.SetRowCount(int(categories.size()));
        for (std::size_t i = 0; i < categories.size(); ++i) {
            rat.SetValue(int(i), 0, int(categories[i].code));
            rat.SetValue(int(i), 1, categories[i].name.c_str());
            for (int k = 0; k < 3; ++k)
                rat.SetValue(int(i), 2 + k, int(categories[i].rgb[std::size_t(k)]));
        }
        CPLAddXMLChild(band, rat.Serialize());
        char* text = CPLSerializeXMLTree(root);
        const std::string gdal = text;
        CPLFree(text);
        CPLDestroyXMLNode(root);
        EXPECT_EQ(auxXml(categories, "classe"), gdal);
    }
    // Characters XML escapes or cannot hold.
    const std::vector<MapCategory> odd { { 0, "a<b & \"c\" > d", { 1, 2, 3 } },
        { 2, std::string("x\x01y\tz"), { 4, 5, 6 } } };
    CPLXMLNode* root = CPLCreateXMLNode(nullptr, CXT_Element, "T");
    CPLCreateXMLElementAndValue(root, "F", odd[0].name.c_str());
    CPLCreateXMLElementAndValue(root, "F", odd[1].name.c_str());
    char* text = CPLSerializeXMLTree(root);
    const std::string gdal = text;
    CPLFree(text);
    CPLDestroyXMLNode(root);
    const std::string ours = auxXml(odd, "d");
    for (const char* piece : { "<F>a&lt;b &amp; \"c\" &gt; d</F>", "<F>xy\tz</F>" }) {
        EXPECT_NE(gdal.find(piece), std::string::npos) << gdal;
        EXPECT_NE(ours.find(piece), std::string::npos) << ours;
    }
}

namespace {

// A korven-map with no korven-map-gdal beside it, as a machine might have it: it serves what
// it reads itself and says so for the rest.
fs::path loneCommand(const fs::path& dir)
{
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    fs::copy_file(KORVEN_MAP_EXE, bin / "korven-map", fs::copy_options::overwrite_existing);
    return bin / "korven-map";
}

std::string fileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The summary line without its time and speed.
std::string summaryOf(const std::string& err) { return err.substr(0, err.rfind(';')); }

const std::vector<std::string> mapTiles { "TILED=YES", "BLOCKXSIZE=512", "BLOCKYSIZE=512" };

} // namespace

// Whole numbers in tiles of the map's size, as SoilGrids keeps them, are mapped without GDAL,
// by a korven-map alone: the same codes, georeference, colours, categories, attribute table,
// names table and summary as the build on GDAL gives, for every cell type, unit, compression
// in and out, nodata, partial edge tiles, silt by difference and a value out of range.
TEST_F(KorvenMap, TiledWholeNumbersMapWithoutGdalAsTheGdalBuildMapsThem)
{
    const fs::path lone = loneCommand(m_dir);
    struct Case {
        const char* what;
        GDALDataType type;
        std::optional<double> noData;
        std::vector<std::string> creation, args;
        int whole = 1000;
        bool bySilt = true;
        int epsg = 31983;
    };
    const auto creation = [](std::vector<std::string> more) {
        std::vector<std::string> o = mapTiles;
        o.insert(o.end(), more.begin(), more.end());
        return o;
    };
    const Case cases[] = {
        { "Int16 g/kg with nodata, USDA and groups", GDT_Int16, -32768, mapTiles,
            { "--system", "usda", "--tolerance", "0.1", "-g", "GROUPS" } },
        { "UInt16 in LZW with a predictor, SiBCS, DEFLATE 3", GDT_UInt16, std::nullopt,
            creation({ "COMPRESS=LZW", "PREDICTOR=2" }),
            { "--system", "sibcs", "--compress", "deflate:3" } },
        { "Byte percent by difference, nodata 255, no compression", GDT_Byte, 255,
            creation({ "COMPRESS=DEFLATE" }),
            { "--units", "percent", "--silt-by-difference", "--compress", "none" }, 100, false },
        { "Int16 in ZSTD, a triangle, zstd at its default level, degrees", GDT_Int16, -1,
            creation({ "COMPRESS=ZSTD" }), { "--system", "hypres", "--compress", "zstd" }, 1000,
            true, 4326 },
    };
    std::srand(20261226);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* tag : { "lone", "gdal" })
            for (const char* ext : { ".tif", ".tif.aux.xml", "_groups.tif", "_groups.tif.aux.xml" })
                fs::remove(at(std::string(tag) + ext));
        const int width = 1100, height = 700; // partial tiles at the right and the bottom
        Raster base;
        base.type = c.type;
        base.noData = c.noData;
        base.options = c.creation;
        base.epsg = c.epsg;
        if (c.epsg == 4326)
            base.transform = { -60, 0.0025, 0, 0, 0, -0.0025 };
        const int whole = c.whole;
        makeInputs(
            width, height,
            [&](int x, int y) -> std::array<double, 3> {
                if (c.noData && (x - 300) * (x - 300) + (y - 200) * (y - 200) < 900)
                    return { *c.noData, *c.noData, *c.noData };
                const int clay = (x * 7 + y * 3) % (whole / 2) + std::rand() % (whole / 10);
                const int sand = std::min(whole - clay, (y * 11 + x) % whole);
                // Sums a unit or two off, as each fraction rounded on its own gives.
                const int off = whole == 1000 ? std::rand() % 5 - 2 : 0;
                const int silt = std::max(0, whole - sand - clay + off);
                return { double(sand), double(silt), double(clay) };
            },
            base);
        std::vector<std::string> in { "--sand", at("sand.tif"), "--clay", at("clay.tif") };
        if (c.bySilt)
            in = inputs();
        std::vector<std::string> outputs[2];
        RunResult results[2];
        for (int k = 0; k < 2; ++k) {
            const std::string tag = k == 0 ? "lone" : "gdal";
            std::vector<std::string> args = with(in, c.args);
            for (std::string& a : args)
                if (a == "GROUPS")
                    a = at(tag + "_groups.tif");
            args = with(
                args, { "-o", at(tag + ".tif"), "--names", at(tag + ".csv"), "--threads", "3" });
            results[k] = runCommand(k == 0 ? lone : fs::path(KORVEN_MAP_GDAL_EXE), args, m_dir);
            ASSERT_EQ(results[k].status, 0) << results[k].err;
        }
        EXPECT_EQ(summaryOf(results[0].err), summaryOf(results[1].err));
        std::vector<std::string> maps { "" };
        if (fs::exists(at("lone_groups.tif")))
            maps.push_back("_groups");
        for (const std::string& m : maps) {
            const fs::path a = at("lone" + m + ".tif"), b = at("gdal" + m + ".tif");
            int w = 0, h = 0;
            EXPECT_EQ(readCodes(a, &w, &h), readCodes(b));
            EXPECT_EQ(w, width);
            EXPECT_EQ(h, height);
            EXPECT_EQ(fileText(a.string() + ".aux.xml"), fileText(b.string() + ".aux.xml"));
            GDALDataset* da = GDALDataset::Open(a.c_str(), GDAL_OF_RASTER);
            GDALDataset* db = GDALDataset::Open(b.c_str(), GDAL_OF_RASTER);
            ASSERT_NE(da, nullptr);
            ASSERT_NE(db, nullptr);
            double ta[6], tb[6];
            ASSERT_EQ(da->GetGeoTransform(ta), CE_None);
            ASSERT_EQ(db->GetGeoTransform(tb), CE_None);
            EXPECT_TRUE(std::equal(ta, ta + 6, tb));
            ASSERT_NE(da->GetSpatialRef(), nullptr);
            EXPECT_TRUE(da->GetSpatialRef()->IsSame(db->GetSpatialRef()));
            EXPECT_STREQ(
                da->GetSpatialRef()->GetAuthorityCode(nullptr), std::to_string(c.epsg).c_str());
            GDALRasterBand* ba = da->GetRasterBand(1);
            GDALRasterBand* bb = db->GetRasterBand(1);
            int hasA = 0, hasB = 0;
            EXPECT_EQ(ba->GetNoDataValue(&hasA), bb->GetNoDataValue(&hasB));
            EXPECT_TRUE(hasA && hasB);
            EXPECT_STREQ(da->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE"),
                db->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE"));
            int bx = 0, by = 0;
            ba->GetBlockSize(&bx, &by);
            EXPECT_EQ(bx, 512);
            EXPECT_EQ(by, 512);
            ASSERT_NE(ba->GetColorTable(), nullptr);
            ASSERT_NE(bb->GetColorTable(), nullptr);
            ASSERT_EQ(ba->GetColorTable()->GetColorEntryCount(),
                bb->GetColorTable()->GetColorEntryCount());
            for (int i = 0; i < ba->GetColorTable()->GetColorEntryCount(); ++i) {
                const GDALColorEntry* ea = ba->GetColorTable()->GetColorEntry(i);
                const GDALColorEntry* eb = bb->GetColorTable()->GetColorEntry(i);
                EXPECT_TRUE(
                    ea->c1 == eb->c1 && ea->c2 == eb->c2 && ea->c3 == eb->c3 && ea->c4 == eb->c4)
                    << "colour " << i;
            }
            GDALClose(da);
            GDALClose(db);
        }
        EXPECT_EQ(fileText(at("lone.csv")), fileText(at("gdal.csv")));
        EXPECT_TRUE(leftovers().empty());
    }

    // A value out of range: the same message and status, and no map.
    Raster base;
    base.options = mapTiles;
    makeInputs(
        600, 40,
        [](int x, int y) -> std::array<double, 3> {
            return { 400, x == 530 && y == 33 ? 1200.0 : 400, 200 };
        },
        base);
    RunResult bad[2];
    for (int k = 0; k < 2; ++k) {
        bad[k] = runCommand(k == 0 ? lone : fs::path(KORVEN_MAP_GDAL_EXE),
            with(inputs(), { "-o", at("bad.tif") }), m_dir);
        EXPECT_EQ(bad[k].status, 2);
        EXPECT_FALSE(fs::exists(at("bad.tif")));
    }
    EXPECT_NE(bad[0].err.find("the silt value 1200 at pixel 530, line 33 is outside 0 to 1000"),
        std::string::npos)
        << bad[0].err;
    EXPECT_EQ(bad[0].err, bad[1].err);
}

// Every other input or option is the GDAL build's: korven-map alone says through what the map
// is made and writes nothing, and with the build beside it the map is made.
TEST_F(KorvenMap, OtherInputsAndOptionsGoToTheGdalBuild)
{
    const fs::path lone = loneCommand(m_dir);
    Raster base;
    base.type = GDT_Int16;
    base.noData = -32768;
    base.options = mapTiles;
    const auto values = [](int x, int y) -> std::array<double, 3> {
        return { 300.0 + x, 400.0 - x, 300.0 + y % 7 };
    };
    const auto clay = [&](const std::function<void(Raster&)>& change) {
        return [&, change] {
            Raster r = base;
            r.width = 70;
            r.height = 60;
            r.bands.assign(1, std::vector<double>(std::size_t(r.width * r.height)));
            for (int y = 0; y < r.height; ++y)
                for (int x = 0; x < r.width; ++x)
                    r.bands[0][std::size_t(y * r.width + x)] = values(x, y)[2];
            change(r);
            writeRaster(at("clay.tif"), r);
        };
    };
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        { "as a COG", [] {}, { "--cog" } },
        { "with overviews", [] {}, { "--overviews" } },
        { "with the sums", [&] {}, { "--sum", at("sums.tif") } },
        { "a window", [] {}, { "--window", "0", "0", "20", "20" } },
        { "LZW out", [] {}, { "--compress", "lzw" } },
        { "a striped input", clay([](Raster& r) { r.options = { "TILED=NO" }; }), {} },
        { "an input in smaller tiles", clay([](Raster& r) {
             r.options = { "TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256" };
         }),
            {} },
        { "a decimal input", clay([](Raster& r) { r.type = GDT_Float32; }), {} },
        { "an input elsewhere", clay([](Raster& r) { r.transform[0] += 250; }), {} },
        { "an input with a .aux.xml",
            [&] {
                std::ofstream(at("clay.tif.aux.xml"))
                    << "<PAMDataset><PAMRasterBand band=\"1\"><NoDataValue>303</NoDataValue>"
                       "</PAMRasterBand></PAMDataset>\n";
            },
            {} },
        { "an input with a mask inside",
            [&] {
                GDALDataset* d = GDALDataset::Open(at("clay.tif").c_str(), GDAL_OF_UPDATE);
                ASSERT_NE(d, nullptr);
                CPLSetConfigOption("GDAL_TIFF_INTERNAL_MASK", "YES");
                ASSERT_EQ(d->CreateMaskBand(GMF_PER_DATASET), CE_None);
                CPLSetConfigOption("GDAL_TIFF_INTERNAL_MASK", nullptr);
                GDALClose(d);
            },
            {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeInputs(70, 60, values, base);
        fs::remove(at("clay.tif.aux.xml"));
        c.prepare();
        const std::vector<std::string> args = with(inputs(), with({ "-o", at("c.tif") }, c.args));
        const RunResult alone = runCommand(lone, args, m_dir);
        EXPECT_EQ(alone.status, 2);
        EXPECT_NE(alone.err.find("korven-map: this map is made through korven-map-gdal, which "
                                 "cannot be run"),
            std::string::npos)
            << alone.err;
        EXPECT_FALSE(fs::exists(at("c.tif")));
        const RunResult full = run(args);
        if (std::string(c.what) == "an input elsewhere") {
            EXPECT_EQ(full.status, 2); // GDAL's check names the grids that differ
            EXPECT_NE(full.err.find("the grids differ in geotransform"), std::string::npos);
            continue;
        }
        EXPECT_EQ(full.status, 0) << full.err;
        EXPECT_TRUE(fs::exists(at("c.tif")));
        fs::remove(at("c.tif"));
        fs::remove(at("c.tif.aux.xml"));
    }
    // The control: the same inputs as they are, served alone.
    makeInputs(70, 60, values, base);
    fs::remove(at("clay.tif.aux.xml"));
    const RunResult served = runCommand(lone, with(inputs(), { "-o", at("c.tif") }), m_dir);
    EXPECT_EQ(served.status, 0) << served.err;
    EXPECT_TRUE(fs::exists(at("c.tif")));
}
