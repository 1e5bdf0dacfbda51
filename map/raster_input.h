#pragma once

// Plain C++. korven-map's inputs on GDAL: opening a raster (and saying what a file is when it is
// not one), what every thread needs to know of an input band, and reading windows of cells as
// doubles in which each nodata cell is NaN, the nodata found as GDAL finds it for any driver.

#include "map/map_request.h"
#include "map/tile_work.h"

#include <gdal_priv.h>

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct DatasetCloser {
    void operator()(GDALDataset* d) const { GDALClose(GDALDataset::ToHandle(d)); }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;

// The last GDAL error of this thread, or "unknown GDAL error".
std::string gdalMessage();

// The GeoTIFF driver alone, with GDAL_SKIP applied; openRaster registers the others when an
// input needs them.
void registerGeoTiffDriver();

// Opens a raster read-only. Throws MapError "cannot open PATH: WHY", WHY saying what the
// file is when it is no raster (missing, a folder, empty, a vector dataset, text...).
Dataset openRaster(const std::string& path);

// How an input band marks the cells that hold no value, worked out once.
struct NoDataRule {
    // Cells are read and compared in this type, as GDAL's nodata mask compares them: a
    // Float32 nodata of -9999.1 is the float nearest it, and a VRT fills its empty cells
    // with that float, which as a double is another number.
    GDALDataType readType = GDT_Float64;
    bool compare = false; // cells equal to the nodata value are nodata
    bool tolerant = false; // a floating-point band: equal within GDAL's tolerance
    double value = 0; // for every read type but the 64-bit integers
    std::int64_t int64 = 0;
    std::uint64_t uint64 = 0;
    // The band's mask band is a real mask (a per-dataset mask, an alpha band...), not just
    // the nodata value again: its zero cells are nodata too, at the cost of reading it.
    bool mask = false;
};

struct InputInfo {
    std::string role; // "sand", "silt", "clay"
    RasterInput input;
    int band = 1;
    int width = 0, height = 0;
    bool hasTransform = false;
    std::array<double, 6> transform {};
    std::string wkt;
    GDALDataType type = GDT_Unknown;
    NoDataRule noData;
    int blockX = 0, blockY = 0;
    // Cells of 16 bits or fewer, all whole numbers: read as integers (readWhole).
    bool wholeNumbers = false;
};

// Opens the input and checks its band choice and type. Throws MapError. With `keep`, wkt is
// left empty and the dataset put there, for spatialRefWkt: the first spatial reference read
// costs milliseconds (PROJ opens its database), which a caller can spend beside other work.
InputInfo inspectInput(const std::string& role, const RasterInput& input, Dataset* keep = nullptr);
// The dataset's spatial reference as WKT, empty when it has none.
std::string spatialRefWkt(GDALDataset& dataset);

// One thread's reader of one input: a dataset of its own, as a GDAL dataset serves one
// thread at a time, and the buffers of one window.
class InputReader {
public:
    explicit InputReader(const InputInfo& info); // throws MapError
    // Reads w x h cells from (x, y) into out, row by row: each value as a double, NaN where
    // the cell is nodata. Throws MapError.
    void read(int x, int y, int w, int h, double* out);
    // The same for an input of whole numbers, each as an integer, WholeNoData where the
    // cell is nodata. Throws MapError.
    void readWhole(int x, int y, int w, int h, std::int32_t* out);

    // Whether readBlock serves this input: whole numbers of at most 16 bits in blocks of
    // size x size, no mask band, and a nodata rule an integer comparison decides.
    static bool servesBlocks(const InputInfo& info, int size);
    // Reads the block (bx, by) as the band stores it, past GDAL's block cache. Throws
    // MapError.
    void readBlock(int bx, int by);
    // Rows y0 to y0 + h of the block read last, columns 0 to w, as readWhole gives them.
    void blockRows(int y0, int h, int w, std::int32_t* out) const;

private:
    // Cells the mask band marks as empty become missing.
    template <class Cell> void applyMask(int x, int y, int w, int h, Cell* out, Cell missing);
    const InputInfo& m_info;
    Dataset m_dataset;
    GDALRasterBand* m_band = nullptr;
    GDALRasterBand* m_mask = nullptr;
    std::vector<std::byte> m_raw; // the cells as read, when not doubles
    std::vector<std::uint8_t> m_maskCells;
};
