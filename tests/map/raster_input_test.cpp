// Reading korven-map's inputs: which cells are nodata, for each band type and for the masks
// GDAL knows, on small rasters written in a scratch folder.

#include "map/raster_input.h"

#include <gdal_priv.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class InputReaderTest : public testing::Test {
protected:
    void SetUp() override
    {
        GDALAllRegister();
        CPLSetErrorHandler(CPLQuietErrorHandler);
        char pattern[] = "/tmp/korven-raster-input-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        CPLSetErrorHandler(nullptr);
        fs::remove_all(m_dir);
    }

    std::string at(const std::string& name) const { return (m_dir / name).string(); }

    // A one-row GeoTIFF of `cells` as `type`, written through a double buffer.
    std::string tiff(const std::string& name, GDALDataType type, const std::vector<double>& cells,
        std::optional<double> noData = std::nullopt, int bands = 1) const
    {
        const std::string path = at(name);
        GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
        GDALDataset* d = gtiff->Create(path.c_str(), int(cells.size()), 1, bands, type, nullptr);
        EXPECT_NE(d, nullptr) << CPLGetLastErrorMsg();
        if (d == nullptr)
            return path;
        for (int b = 1; b <= bands; ++b) {
            GDALRasterBand* band = d->GetRasterBand(b);
            if (noData) {
                EXPECT_EQ(band->SetNoDataValue(*noData), CE_None);
            }
            EXPECT_EQ(band->RasterIO(GF_Write, 0, 0, int(cells.size()), 1,
                          const_cast<double*>(cells.data()), int(cells.size()), 1, GDT_Float64, 0,
                          0, nullptr),
                CE_None);
        }
        GDALClose(d);
        return path;
    }

    std::string text(const std::string& name, const std::string& contents) const
    {
        std::ofstream(at(name)) << contents;
        return at(name);
    }

    // A VRT of one Float32 band over the GeoTIFF `source`, with these nodata elements.
    std::string floatVrt(const std::string& name, const std::string& source, int width,
        const std::string& bandNoData, const std::string& sourceNoData) const
    {
        std::ostringstream xml;
        xml << "<VRTDataset rasterXSize=\"" << width << "\" rasterYSize=\"1\">\n"
            << "  <VRTRasterBand dataType=\"Float32\" band=\"1\">\n"
            << "    <NoDataValue>" << bandNoData << "</NoDataValue>\n"
            << "    <ComplexSource>\n"
            << "      <SourceFilename relativeToVRT=\"1\">" << fs::path(source).filename().string()
            << "</SourceFilename>\n"
            << "      <SourceBand>1</SourceBand>\n"
            << "      <SrcRect xOff=\"0\" yOff=\"0\" xSize=\"" << width << "\" ySize=\"1\" />\n"
            << "      <DstRect xOff=\"0\" yOff=\"0\" xSize=\"" << width << "\" ySize=\"1\" />\n";
        if (!sourceNoData.empty())
            xml << "      <NODATA>" << sourceNoData << "</NODATA>\n";
        xml << "    </ComplexSource>\n  </VRTRasterBand>\n</VRTDataset>\n";
        return text(name, xml.str());
    }

    static std::vector<double> readAll(const std::string& path, int band = 1)
    {
        const InputInfo info = inspectInput("sand", RasterInput { path, band });
        InputReader reader(info);
        std::vector<double> out(std::size_t(info.width) * std::size_t(info.height), -1);
        reader.read(0, 0, info.width, info.height, out.data());
        return out;
    }

    static std::vector<bool> missing(const std::vector<double>& values)
    {
        std::vector<bool> m;
        for (const double v : values)
            m.push_back(std::isnan(v));
        return m;
    }

    fs::path m_dir;
};

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST_F(InputReaderTest, NoDataIsMatchedAsTheBandStoresIt)
{
    struct Case {
        const char* what;
        GDALDataType type;
        std::optional<double> noData;
        std::vector<double> cells;
        std::vector<bool> missing;
    };
    const Case cases[] = {
        { "a Float32 nodata is the float nearest it", GDT_Float32, -9999.1,
            { -9999.1, 40, -9999.0, 12.5 }, { true, false, false, false } },
        { "a Float64 nodata is matched within GDAL's tolerance", GDT_Float64, -9999,
            { -9999, -9999.0001, -9999.1, 0 }, { true, true, false, false } },
        { "a UInt16 nodata", GDT_UInt16, 65535, { 65535, 65534, 0 }, { true, false, false } },
        { "a negative Int16 nodata", GDT_Int16, -1, { -1, 0, 5 }, { true, false, false } },
        { "a fractional nodata of a Byte band marks no cell, not the cells it truncates to",
            GDT_Byte, 3.5, { 3, 4, 255 }, { false, false, false } },
        { "without nodata only NaN is missing", GDT_Float32, std::nullopt, { nan, 1, -9999 },
            { true, false, false } },
        { "a NaN nodata", GDT_Float32, nan, { nan, 1 }, { true, false } },
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = tiff(std::to_string(i++) + ".tif", c.type, c.cells, c.noData);
        const std::vector<double> values = readAll(path);
        EXPECT_EQ(missing(values), c.missing);
        for (std::size_t k = 0; k < values.size(); ++k) {
            if (c.missing[k] || std::isnan(c.cells[k]))
                continue;
            EXPECT_EQ(values[k], double(c.type == GDT_Float32 ? float(c.cells[k]) : c.cells[k]));
        }
        EXPECT_FALSE(inspectInput("sand", RasterInput { path, 0 }).noData.mask);
    }
}

// Two Int64 values that are one number as doubles: only the one that is the nodata is missing.
TEST_F(InputReaderTest, AnInt64NoDataIsComparedAsAnInteger)
{
    const std::int64_t noData = (std::int64_t(1) << 62) + 1;
    const std::int64_t cells[] = { noData, std::int64_t(1) << 62, 7 };
    ASSERT_EQ(double(cells[0]), double(cells[1]));
    const std::string path = at("i64.tif");
    GDALDataset* d = GetGDALDriverManager()->GetDriverByName("GTiff")->Create(
        path.c_str(), 3, 1, 1, GDT_Int64, nullptr);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->GetRasterBand(1)->SetNoDataValueAsInt64(noData), CE_None);
    ASSERT_EQ(d->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 3, 1, const_cast<std::int64_t*>(cells),
                  3, 1, GDT_Int64, 0, 0, nullptr),
        CE_None);
    GDALClose(d);
    const std::vector<double> values = readAll(path);
    EXPECT_TRUE(std::isnan(values[0]));
    EXPECT_EQ(values[1], double(std::int64_t(1) << 62));
    EXPECT_EQ(values[2], 7);
}

// A VRT band of Float32 hands its empty cells on as the float of its nodata; read as doubles
// they are the double nearest -9999.1 instead, which is another number.
TEST_F(InputReaderTest, AFloat32VrtsNoDataIsFoundWhateverItsSourceSays)
{
    const std::vector<double> cells { -9999.1, 40, 25.5, -3.4028234663852886e+38 };
    const std::string source = tiff("f.tif", GDT_Float32, cells, -9999.1);
    struct Case {
        const char* what;
        std::string bandNoData, sourceNoData;
        std::vector<bool> missing;
    };
    const Case cases[] = {
        { "both as written by hand", "-9999.1", "-9999.1", { true, false, false, false } },
        { "the source's as stored", "-9999.1", "-9999.099609375", { true, false, false, false } },
        { "the band's only", "-9999.1", "", { true, false, false, false } },
        { "the source's other value filled with the band's", "-9999.1", "40",
            { true, true, false, false } },
        { "the float's extreme written to 15 digits, just beyond it", "-3.40282346638529e+38", "",
            { false, false, false, true } },
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string vrt
            = floatVrt(std::to_string(i++) + ".vrt", source, 4, c.bandNoData, c.sourceNoData);
        const std::vector<double> values = readAll(vrt);
        EXPECT_EQ(missing(values), c.missing);
        EXPECT_EQ(values[2], 25.5);
    }
}

// A mask band that is more than the nodata value is read, in the same window as its band;
// one that is just the nodata again costs nothing.
TEST_F(InputReaderTest, ARealMaskIsReadBesideItsBand)
{
    const std::vector<double> cells { 10, 20, 30, 40, 50, 60 };
    struct Case {
        const char* what;
        std::optional<double> noData;
        bool alpha; // a second band as alpha; else a per-dataset mask
        std::vector<bool> missing; // of cells 1 to 4, the window read
    };
    const Case cases[] = {
        { "a per-dataset mask", std::nullopt, false, { false, true, false, false } },
        { "a per-dataset mask and a nodata value, both", 50, false, { false, true, false, true } },
        { "an alpha band", std::nullopt, true, { false, true, false, false } },
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path
            = tiff(std::to_string(i++) + ".tif", GDT_Byte, cells, c.noData, c.alpha ? 2 : 1);
        {
            GDALDataset* d = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE);
            ASSERT_NE(d, nullptr);
            GDALRasterBand* mask = nullptr;
            if (c.alpha) {
                mask = d->GetRasterBand(2);
                mask->SetColorInterpretation(GCI_AlphaBand);
            } else {
                ASSERT_EQ(d->CreateMaskBand(GMF_PER_DATASET), CE_None);
                mask = d->GetRasterBand(1)->GetMaskBand();
            }
            std::uint8_t opaque[] = { 255, 255, 0, 255, 255, 0 }; // cells 2 and 5 masked
            ASSERT_EQ(mask->RasterIO(GF_Write, 0, 0, 6, 1, opaque, 6, 1, GDT_Byte, 0, 0, nullptr),
                CE_None);
            GDALClose(d);
        }
        const InputInfo info = inspectInput("sand", RasterInput { path, 1 });
        EXPECT_TRUE(info.noData.mask);
        InputReader reader(info);
        std::vector<double> values(4);
        reader.read(1, 0, 4, 1, values.data());
        EXPECT_EQ(missing(values), c.missing);
        EXPECT_EQ(values[0], 20);
    }
}

} // namespace
