#include "map/class_map.h"

#include "cli/progress_bar.h"
#include "map/map_output.h"
#include "map/raster_input.h"
#include "map/tile_work.h"
#include "map/whole_cell_table.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_minixml.h>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <gdal_rat.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <sched.h>
#include <thread>

namespace {

constexpr int tileSize = MapTileSize;
constexpr int stripRows = MapStripRows;

std::string fmt(double v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}

bool sameSrs(const std::string& a, const std::string& b)
{
    // The same text is the same projection, and asks nothing of PROJ's database.
    if (a == b)
        return true;
    if (a.empty() || b.empty())
        return false;
    OGRSpatialReference ra, rb;
    if (ra.importFromWkt(a.c_str()) != OGRERR_NONE || rb.importFromWkt(b.c_str()) != OGRERR_NONE)
        return a == b;
    return ra.IsSame(&rb) != 0;
}

// Rasters written by different tools for one grid may differ in the last digits of the
// geotransform: a difference below a millionth of a cell is the same grid.
bool sameTransform(const std::array<double, 6>& a, const std::array<double, 6>& b)
{
    const double cell
        = std::max({ std::abs(a[1]), std::abs(a[5]), std::abs(a[2]), std::abs(a[4]), 1e-300 });
    for (std::size_t i = 0; i < 6; ++i) {
        if (std::abs(a[i] - b[i]) > cell * 1e-6)
            return false;
    }
    return true;
}

void checkSameGrid(const InputInfo& a, const InputInfo& b)
{
    const std::string names
        = a.input.path + " (" + a.role + ") and " + b.input.path + " (" + b.role + ")";
    if (a.width != b.width || a.height != b.height)
        throw MapError("the grids differ in size: " + names + " are " + std::to_string(a.width)
            + " x " + std::to_string(a.height) + " and " + std::to_string(b.width) + " x "
            + std::to_string(b.height) + " cells");
    if (a.hasTransform != b.hasTransform
        || (a.hasTransform && !sameTransform(a.transform, b.transform))) {
        auto show = [](const InputInfo& i) {
            if (!i.hasTransform)
                return std::string("none");
            std::string s = "(";
            for (std::size_t k = 0; k < 6; ++k)
                s += (k ? ", " : "") + fmt(i.transform[k]);
            return s + ")";
        };
        throw MapError(
            "the grids differ in geotransform: " + names + " have " + show(a) + " and " + show(b));
    }
}

// The projection part of the check, on each input's WKT (read apart, see inspectInput).
void checkSameProjection(
    const InputInfo& a, const std::string& aWkt, const InputInfo& b, const std::string& bWkt)
{
    const std::string names
        = a.input.path + " (" + a.role + ") and " + b.input.path + " (" + b.role + ")";
    if (!sameSrs(aWkt, bWkt)) {
        auto name = [](const std::string& wkt) {
            if (wkt.empty())
                return std::string("none");
            OGRSpatialReference srs;
            if (srs.importFromWkt(wkt.c_str()) == OGRERR_NONE && srs.GetName() != nullptr)
                return std::string(srs.GetName());
            return wkt;
        };
        throw MapError("the grids differ in projection: " + names + " have " + name(aWkt) + " and "
            + name(bWkt));
    }
}

// The cache holds the input blocks that the tiles in work at once touch: a band of tile
// rows of every input, across as many tiles as there are threads. Bounded either way, so
// memory stays flat in the raster's size; GDAL_CACHEMAX, when set, wins.
void sizeBlockCache(const std::vector<InputInfo>& inputs, std::int64_t width, int threads)
{
    if (CPLGetConfigOption("GDAL_CACHEMAX", nullptr) != nullptr)
        return;
    std::int64_t bytes = 0;
    const std::int64_t across = std::min<std::int64_t>(width, std::int64_t(threads) * tileSize);
    for (const InputInfo& in : inputs) {
        // A mask band is read beside its band, a byte per cell, in blocks of the same grid.
        const std::int64_t blockBytes = std::int64_t(in.blockX) * in.blockY
            * (GDALGetDataTypeSizeBytes(in.type) + (in.noData.mask ? 1 : 0));
        const std::int64_t rows = (tileSize + in.blockY - 1) / in.blockY + 1;
        const std::int64_t cols = (across + in.blockX - 1) / in.blockX + 1;
        bytes += blockBytes * rows * cols;
    }
    constexpr std::int64_t mib = 1024 * 1024;
    GDALSetCacheMax64(std::clamp(bytes, 32 * mib, 1024 * mib));
}

GDALDriver* gtiffDriver()
{
    GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    if (gtiff == nullptr)
        throw MapError("this GDAL has no GeoTIFF driver");
    return gtiff;
}

// The compression of every map, its method as GDAL names it and its level (0: none given).
// Class codes come in runs along a row rather than in smooth steps, so a predictor makes
// them larger, not smaller; the default is the fastest method, which costs a few per cent
// in size against DEFLATE at its default level and a fifth of the time.
MapCompression resolveCompression(const MapCompression& asked)
{
    const char* list = gtiffDriver()->GetMetadataItem(GDAL_DMD_CREATIONOPTIONLIST);
    const std::string options = list != nullptr ? list : "";
    const auto has = [&](const std::string& m) {
        return options.find("<Value>" + m + "</Value>") != std::string::npos;
    };
    if (asked.method.empty())
        return has("ZSTD") ? MapCompression { "ZSTD", 1 } : MapCompression { "DEFLATE", 1 };
    MapCompression c = asked;
    for (char& ch : c.method)
        ch = char(std::toupper(static_cast<unsigned char>(ch)));
    if (c.method != "NONE" && !has(c.method))
        throw MapError("this GDAL's GeoTIFF driver has no " + c.method + " compression");
    return c;
}

// The GeoTIFF creation options of a compression, with `suffix` for the overview settings.
void addCompression(CPLStringList& options, const MapCompression& c, const char* levelKey = nullptr)
{
    options.SetNameValue("COMPRESS", c.method.c_str());
    if (c.level == 0)
        return;
    const char* key = levelKey;
    if (key == nullptr)
        key = c.method == "ZSTD" ? "ZSTD_LEVEL" : c.method == "DEFLATE" ? "ZLEVEL" : nullptr;
    if (key != nullptr)
        options.SetNameValue(key, std::to_string(c.level).c_str());
}

GDALDataset* createTiff(const std::string& path, int width, int height, int threads,
    const MapCompression& compression, GDALDataType type = GDT_Byte)
{
    GDALDriver* gtiff = gtiffDriver();
    CPLStringList options;
    options.SetNameValue("TILED", "YES");
    options.SetNameValue("BLOCKXSIZE", std::to_string(tileSize).c_str());
    options.SetNameValue("BLOCKYSIZE", std::to_string(tileSize).c_str());
    addCompression(options, compression);
    options.SetNameValue("NUM_THREADS", std::to_string(threads).c_str());
    options.SetNameValue("BIGTIFF", "IF_SAFER");
    CPLErrorReset();
    GDALDataset* d = gtiff->Create(path.c_str(), width, height, 1, type, options.List());
    if (d == nullptr)
        throw MapError("cannot create " + path + ": " + gdalMessage());
    return d;
}

struct CancelProgress {
    ProgressBar* bar;
    const std::atomic<bool>* stop;
};

int CPL_STDCALL gdalProgress(double complete, const char*, void* data)
{
    auto* p = static_cast<CancelProgress*>(data);
    p->bar->update(std::int64_t(complete * 1000), 1000);
    return 1;
}

} // namespace

namespace {

// Overviews by nearest neighbour (a code is never averaged), down to half a tile, inside the
// file at path, compressed as the map.
void buildOverviews(const std::string& path, const std::string& target, int width, int height,
    int threads, const MapCompression& compression, CancelProgress& progress)
{
    CPLErrorReset();
    Dataset d(GDALDataset::FromHandle(
        GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE, nullptr, nullptr, nullptr)));
    if (!d)
        throw MapError("cannot reopen the work file of " + target + ": " + gdalMessage());
    std::vector<int> levels;
    for (int f = 2; std::max(width, height) / f >= tileSize / 2; f *= 2)
        levels.push_back(f);
    if (levels.empty())
        return;
    const std::string level = std::to_string(compression.level);
    CPLSetThreadLocalConfigOption("COMPRESS_OVERVIEW", compression.method.c_str());
    if (compression.level != 0) {
        CPLSetThreadLocalConfigOption("ZSTD_LEVEL_OVERVIEW", level.c_str());
        CPLSetThreadLocalConfigOption("ZLEVEL_OVERVIEW", level.c_str());
    }
    CPLSetThreadLocalConfigOption("GDAL_NUM_THREADS", std::to_string(threads).c_str());
    CPLErrorReset();
    const CPLErr built = d->BuildOverviews(
        "NEAREST", int(levels.size()), levels.data(), 0, nullptr, gdalProgress, &progress, nullptr);
    for (const char* key :
        { "COMPRESS_OVERVIEW", "ZSTD_LEVEL_OVERVIEW", "ZLEVEL_OVERVIEW", "GDAL_NUM_THREADS" })
        CPLSetThreadLocalConfigOption(key, nullptr);
    if (built != CE_None)
        throw MapError("cannot build the overviews of " + target + ": " + gdalMessage());
    CPLErrorReset();
    d.reset();
    if (CPLGetLastErrorType() == CE_Failure)
        throw MapError("cannot write " + target + ": " + gdalMessage());
}

} // namespace

MapSummary makeClassMaps(const MapRequest& request)
{
    const auto started = std::chrono::steady_clock::now();
    // GeoTIFF alone to start with, as most inputs are, and every driver only for an input
    // that needs one (openRaster): registering them all takes milliseconds, and GDAL's Create
    // asks each registered driver whether it knows the empty file about to be written.
    if (request.cog || request.overviews)
        GDALAllRegister();
    else
        registerGeoTiffDriver();
    // Messages reach the user through MapError, with the file they concern.
    CPLSetErrorHandler(CPLQuietErrorHandler);

    const bool bySilt = !request.reading.siltByDifference;
    // The spatial references are read while the work starts (see createOutputs).
    std::vector<InputInfo> inputs;
    std::vector<Dataset> opened(bySilt ? 3 : 2);
    inputs.push_back(inspectInput("sand", request.sand, &opened[0]));
    if (bySilt)
        inputs.push_back(inspectInput("silt", request.silt, &opened[1]));
    inputs.push_back(inspectInput("clay", request.clay, &opened.back()));
    for (std::size_t i = 1; i < inputs.size(); ++i)
        checkSameGrid(inputs[0], inputs[i]);
    const InputInfo& grid = inputs[0];
    const bool wholeCells = std::all_of(
        inputs.begin(), inputs.end(), [](const InputInfo& in) { return in.wholeNumbers; });
    const MapCompression compression = resolveCompression(request.compression);

    MapWindow window { 0, 0, grid.width, grid.height };
    if (request.window) {
        const MapWindow& w = *request.window;
        if (w.xSize <= 0 || w.ySize <= 0 || w.xOff < 0 || w.yOff < 0)
            throw MapError("--window takes offsets of at least 0 and sizes of at least 1");
        if (w.xOff >= grid.width || w.yOff >= grid.height)
            throw MapError("the window starts outside the " + std::to_string(grid.width) + " x "
                + std::to_string(grid.height) + " raster");
        window = w;
        window.xSize = std::min<std::int64_t>(w.xSize, grid.width - w.xOff);
        window.ySize = std::min<std::int64_t>(w.ySize, grid.height - w.yOff);
        if ((window.xSize != w.xSize || window.ySize != w.ySize) && !request.quiet)
            std::fprintf(stderr,
                "korven-map: the window is cut to the raster's edge: %lld x %lld\n",
                (long long)window.xSize, (long long)window.ySize);
    }
    const int width = int(window.xSize), height = int(window.ySize);
    const int threads = request.threads > 0 ? request.threads : usableCpus();
    // Inputs tiled as the maps are, from a tile's corner: each tile reads one block of each
    // input as stored, with neither GDAL's block cache nor a conversion in between.
    const bool wholeBlocks = wholeCells && window.xOff % tileSize == 0
        && window.yOff % tileSize == 0
        && std::all_of(inputs.begin(), inputs.end(),
            [](const InputInfo& in) { return InputReader::servesBlocks(in, tileSize); });
    sizeBlockCache(inputs, width, threads);

    // Outputs: the files put in place at the end, and for a COG a scratch GeoTIFF that the
    // COG is copied from.
    struct Target : MapTarget {
        std::unique_ptr<MapOutputFile> scratch;
        GDALDataset* dataset = nullptr;
    };
    std::vector<Target> targets;
    for (MapTarget& opened : openMapTargets(request, wholeCells)) {
        Target t;
        static_cast<MapTarget&>(t) = std::move(opened);
        if (request.cog)
            t.scratch = std::make_unique<MapOutputFile>(
                t.tiff->target() + ".work", MapOutputFile::Kind::Raster);
        targets.push_back(std::move(t));
    }
    std::unique_ptr<MapOutputFile> names, sums;
    if (!request.namesCsv.empty())
        names = std::make_unique<MapOutputFile>(request.namesCsv, MapOutputFile::Kind::Text);
    if (!request.sumPath.empty())
        sums = std::make_unique<MapOutputFile>(request.sumPath, MapOutputFile::Kind::Raster);

    std::array<double, 6> transform = grid.transform;
    transform[0] += double(window.xOff) * transform[1] + double(window.yOff) * transform[2];
    transform[3] += double(window.xOff) * transform[4] + double(window.yOff) * transform[5];
    GDALDataset* sumDataset = nullptr;
    struct DatasetGuard {
        std::vector<Target>& t;
        GDALDataset*& sums;
        ~DatasetGuard()
        {
            for (Target& x : t) {
                if (x.dataset != nullptr)
                    GDALClose(GDALDataset::ToHandle(x.dataset));
            }
            if (sums != nullptr)
                GDALClose(GDALDataset::ToHandle(sums));
        }
    } guard { targets, sumDataset };
    constexpr std::int16_t wholeSumNoData = WholeSumNoData;
    const double exactSumNoData = std::numeric_limits<double>::quiet_NaN();
    // The projections checked and the GeoTIFFs created, on the calling thread while the
    // workers read and classify their first tiles; they wait for it before writing one.
    const auto createOutputs = [&] {
        std::vector<std::string> wkts;
        for (Dataset& d : opened)
            wkts.push_back(spatialRefWkt(*d));
        opened.clear();
        for (std::size_t i = 1; i < inputs.size(); ++i)
            checkSameProjection(inputs[0], wkts[0], inputs[i], wkts[i]);
        const auto georeference = [&](GDALDataset* d) {
            if (grid.hasTransform)
                d->SetGeoTransform(transform.data());
            if (!wkts[0].empty()) {
                OGRSpatialReference srs;
                srs.importFromWkt(wkts[0].c_str());
                d->SetSpatialRef(&srs);
            }
        };
        for (Target& t : targets) {
            const std::string& path
                = request.cog ? t.scratch->temporaryPath() : t.tiff->temporaryPath();
            t.dataset = createTiff(path, width, height, threads, compression);
            georeference(t.dataset);
            GDALRasterBand* band = t.dataset->GetRasterBand(1);
            band->SetNoDataValue(NoDataCode);
            GDALColorTable colours;
            for (const MapCategory& c : t.classifier->categories()) {
                const GDALColorEntry e { c.rgb[0], c.rgb[1], c.rgb[2], 255 };
                colours.SetColorEntry(c.code, &e);
            }
            band->SetColorTable(&colours);
            // The header written now, by this thread: a worker's first block would otherwise
            // write it, turning the projection into GeoTIFF keys with a PROJ context of its own
            // (milliseconds, holding the write lock).
            t.dataset->FlushCache();
        }
        if (sums) {
            sumDataset = createTiff(sums->temporaryPath(), width, height, threads, compression,
                wholeCells ? GDT_Int16 : GDT_Float64);
            georeference(sumDataset);
            GDALRasterBand* band = sumDataset->GetRasterBand(1);
            band->SetNoDataValue(wholeCells ? double(wholeSumNoData) : exactSumNoData);
            band->SetDescription("sand + silt + clay");
            band->SetUnitType(unitName(request.reading.unit));
            sumDataset->FlushCache();
        }
    };

    // The work: tiles in rows, taken in order by the threads.
    const std::int64_t tilesX = (width + tileSize - 1) / tileSize;
    const std::int64_t tilesY = (height + tileSize - 1) / tileSize;
    const std::int64_t tileCount = tilesX * tilesY;
    std::atomic<std::int64_t> nextTile { 0 }, cellsDone { 0 }, noData { 0 }, sumOutside { 0 };
    std::atomic<bool> stop { false }, outputsReady { false };
    std::mutex errorMutex, writeMutex, readyMutex;
    std::condition_variable ready;
    std::string error;
    std::vector<std::int64_t> spread(SumSpreadBins);
    auto failWith = [&](std::string message) {
        std::lock_guard lock(errorMutex);
        if (error.empty())
            error = std::move(message);
        stop = true;
    };
    const std::int64_t wholeUnits = unitWhole(request.reading.unit);
    const double whole = double(wholeUnits);
    const auto outOfRange = [&](std::size_t input, double value, std::int64_t pixel,
                                std::int64_t line) {
        const InputInfo& in = inputs[input];
        failWith(
            outOfRangeMessage(in.input.path, in.role, value, pixel, line, request.reading.unit));
    };

    auto work = [&] {
        CPLSetErrorHandler(CPLQuietErrorHandler);
        std::vector<InputReader> readers;
        try {
            readers.reserve(inputs.size());
            for (const InputInfo& in : inputs)
                readers.emplace_back(in);
        } catch (const MapError& e) {
            failWith(e.what());
            return;
        }
        const std::size_t n = inputs.size();
        const std::size_t stripCells = std::size_t(tileSize) * stripRows;
        std::vector<std::vector<double>> values(
            n, std::vector<double>(wholeCells ? 0 : stripCells));
        std::vector<std::vector<std::int32_t>> ints(
            n, std::vector<std::int32_t>(wholeCells ? stripCells : 0));
        std::vector<std::vector<std::uint8_t>> codes(
            targets.size(), std::vector<std::uint8_t>(tileSize * tileSize));
        std::vector<std::int16_t> wholeSums(sums && wholeCells ? tileSize * tileSize : 0);
        std::vector<double> exactSums(sums && !wholeCells ? tileSize * tileSize : 0);
        std::vector<std::int64_t> mySpread(wholeCells ? 0 : SumSpreadBins);
        std::optional<WholeStrips> strips;
        std::vector<std::uint8_t*> stripCodes(targets.size());
        if (wholeCells) {
            std::vector<const WholeCellTable*> tables;
            for (const Target& t : targets)
                tables.push_back(t.table);
            strips.emplace(bySilt, std::int32_t(wholeUnits), std::move(tables));
        }
        while (!stop) {
            const std::int64_t tile = nextTile++;
            if (tile >= tileCount)
                break;
            const int tx = int(tile % tilesX), ty = int(tile / tilesX);
            const int x0 = tx * tileSize, y0 = ty * tileSize;
            const int w = std::min(tileSize, width - x0), h = std::min(tileSize, height - y0);
            for (auto& c : codes)
                std::fill(c.begin(), c.end(), NoDataCode);
            std::fill(wholeSums.begin(), wholeSums.end(), wholeSumNoData);
            std::fill(exactSums.begin(), exactSums.end(), exactSumNoData);
            std::int64_t tileNoData = 0, tileSum = 0;
            if (wholeBlocks) {
                try {
                    for (InputReader& r : readers)
                        r.readBlock(
                            int(window.xOff / tileSize) + tx, int(window.yOff / tileSize) + ty);
                } catch (const MapError& e) {
                    failWith(e.what());
                    return;
                }
            }
            for (int ys = 0; ys < h && !stop; ys += stripRows) {
                const int rows = std::min(stripRows, h - ys);
                try {
                    for (std::size_t i = 0; i < n; ++i) {
                        const int x = int(window.xOff) + x0, y = int(window.yOff) + y0 + ys;
                        if (wholeBlocks)
                            readers[i].blockRows(ys, rows, w, ints[i].data());
                        else if (wholeCells)
                            readers[i].readWhole(x, y, w, rows, ints[i].data());
                        else
                            readers[i].read(x, y, w, rows, values[i].data());
                    }
                } catch (const MapError& e) {
                    failWith(e.what());
                    return;
                }
                if (wholeCells) {
                    for (std::size_t o = 0; o < targets.size(); ++o)
                        stripCodes[o] = codes[o].data() + std::size_t(ys) * tileSize;
                    const auto bad = strips->classify(ints[0].data(),
                        bySilt ? ints[1].data() : nullptr, ints[n - 1].data(), rows, w,
                        stripCodes.data(),
                        wholeSums.empty() ? nullptr : wholeSums.data() + std::size_t(ys) * tileSize,
                        tileSum);
                    if (bad) {
                        outOfRange(bad->input == 2 ? n - 1 : std::size_t(bad->input),
                            double(bad->value), window.xOff + x0 + bad->column,
                            window.yOff + y0 + ys + bad->row);
                        return;
                    }
                    continue;
                }
                for (int r = 0; r < rows; ++r) {
                    const std::size_t row = std::size_t(r) * std::size_t(w);
                    const std::size_t tileRow = std::size_t(ys + r) * tileSize;
                    const std::int64_t line = window.yOff + y0 + ys + r;
                    for (int x = 0; x < w; ++x) {
                        const std::size_t at = row + std::size_t(x);
                        std::array<double, 3> v {};
                        bool missing = false;
                        for (std::size_t i = 0; i < n; ++i) {
                            const double value = values[i][at];
                            if (std::isnan(value)) { // nodata, or NaN
                                missing = true;
                                continue;
                            }
                            if (!(value >= 0 && value <= whole)) {
                                outOfRange(i, value, window.xOff + x0 + x, line);
                                return;
                            }
                            v[n == 3 ? i : (i == 0 ? 0 : 2)] = value;
                        }
                        const std::size_t cell = tileRow + std::size_t(x);
                        if (missing) {
                            ++tileNoData;
                            continue; // the codes are NoDataCode already
                        }
                        for (std::size_t o = 0; o < targets.size(); ++o)
                            codes[o][cell] = targets[o].classifier->classify(v[0], v[1], v[2]);
                        tileSum += codes[0][cell] == SumOutsideCode;
                        const double sum
                            = bySilt ? v[0] + v[1] + v[2] : std::max(whole, v[0] + v[2]);
                        ++mySpread[std::size_t(
                            sumOffThousandths(v[0], v[1], v[2], request.reading))];
                        if (!exactSums.empty())
                            exactSums[cell] = sum;
                    }
                }
            }
            if (stop)
                break;
            if (!outputsReady.load(std::memory_order_acquire)) {
                std::unique_lock lock(readyMutex);
                ready.wait(lock, [&] { return outputsReady.load() || stop.load(); });
                if (stop)
                    break;
            }
            {
                std::lock_guard lock(writeMutex);
                for (std::size_t o = 0; o < targets.size(); ++o) {
                    CPLErrorReset();
                    if (targets[o].dataset->GetRasterBand(1)->WriteBlock(tx, ty, codes[o].data())
                        != CE_None) {
                        failWith(
                            "cannot write " + targets[o].tiff->target() + ": " + gdalMessage());
                        return;
                    }
                }
                if (sumDataset != nullptr) {
                    CPLErrorReset();
                    void* data = wholeCells ? static_cast<void*>(wholeSums.data())
                                            : static_cast<void*>(exactSums.data());
                    if (sumDataset->GetRasterBand(1)->WriteBlock(tx, ty, data) != CE_None) {
                        failWith("cannot write " + sums->target() + ": " + gdalMessage());
                        return;
                    }
                }
            }
            noData += tileNoData;
            sumOutside += tileSum;
            cellsDone += std::int64_t(w) * h;
        }
        if (strips) {
            noData += strips->noData();
            mySpread = strips->spread();
        }
        std::lock_guard lock(errorMutex);
        for (std::size_t k = 0; k < SumSpreadBins; ++k)
            spread[k] += mySpread[k];
    };

    const std::int64_t totalCells = std::int64_t(width) * height;
    ProgressBar bar(request.progress, request.progressLabel);
    std::exception_ptr setupFailure;
    runMapWorkers(
        threads, work,
        [&] {
            try {
                createOutputs();
            } catch (...) {
                // The setup's failure is the one reported, whatever a worker met meanwhile.
                setupFailure = std::current_exception();
                stop = true;
            }
            {
                std::lock_guard lock(readyMutex);
                outputsReady = setupFailure == nullptr;
            }
            ready.notify_all();
        },
        bar, cellsDone, totalCells);
    if (setupFailure)
        std::rethrow_exception(setupFailure);
    if (!error.empty())
        throw MapError(error);
    bar.update(totalCells, totalCells);

    for (Target& t : targets) {
        CPLErrorReset();
        GDALClose(GDALDataset::ToHandle(t.dataset));
        t.dataset = nullptr;
        if (CPLGetLastErrorType() == CE_Failure)
            throw MapError("cannot write " + t.tiff->target() + ": " + gdalMessage());
    }
    if (sumDataset != nullptr) {
        CPLErrorReset();
        GDALClose(GDALDataset::ToHandle(sumDataset));
        sumDataset = nullptr;
        if (CPLGetLastErrorType() == CE_Failure)
            throw MapError("cannot write " + sums->target() + ": " + gdalMessage());
    }
    if (request.cog || request.overviews) {
        bar.finish();
        bar.setLabel(request.progressLabel + (request.cog ? ": COG" : ": overviews"));
        CancelProgress progress { &bar, &stop };
        for (Target& t : targets) {
            // For a COG, overviews are built into the scratch file, so the COG copies them as
            // they are and needs no temporary file of its own.
            buildOverviews(request.cog ? t.scratch->temporaryPath() : t.tiff->temporaryPath(),
                t.tiff->target(), width, height, threads, compression, progress);
            if (!request.cog)
                continue;
            CPLErrorReset();
            Dataset scratch(GDALDataset::FromHandle(GDALOpenEx(t.scratch->temporaryPath().c_str(),
                GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr)));
            if (!scratch)
                throw MapError(
                    "cannot reopen the work file of " + t.tiff->target() + ": " + gdalMessage());
            GDALDriver* cog = GetGDALDriverManager()->GetDriverByName("COG");
            if (cog == nullptr)
                throw MapError("this GDAL has no COG driver");
            CPLStringList options;
            addCompression(options, compression, "LEVEL");
            options.SetNameValue("BLOCKSIZE", std::to_string(tileSize).c_str());
            options.SetNameValue("OVERVIEWS", "FORCE_USE_EXISTING");
            options.SetNameValue("NUM_THREADS", std::to_string(threads).c_str());
            options.SetNameValue("BIGTIFF", "IF_SAFER");
            CPLErrorReset();
            GDALDataset* copy = cog->CreateCopy(t.tiff->temporaryPath().c_str(), scratch.get(),
                FALSE, options.List(), gdalProgress, &progress);
            if (copy == nullptr)
                throw MapError("cannot write " + t.tiff->target() + ": " + gdalMessage());
            GDALClose(GDALDataset::ToHandle(copy));
        }
    }
    bar.finish();

    std::vector<MapFiles> files;
    for (Target& t : targets)
        files.push_back({ t.tiff.get(), t.aux.get(), &t.classifier->categories(), t.description });
    std::vector<std::string> linkNotes = finishMapFiles(files, names.get(), sums.get());

    MapSummary summary;
    summary.cells = totalCells;
    summary.noData = noData;
    summary.sumOutside = sumOutside;
    summary.sumSpread = std::move(spread);
    summary.wholeNumbers = wholeCells;
    summary.threads = threads;
    summary.linkNotes = std::move(linkNotes);
    summary.seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return summary;
}
