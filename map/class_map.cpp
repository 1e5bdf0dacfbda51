#include "map/class_map.h"

#include "cli/progress_bar.h"
#include "map/map_output.h"
#include "map/raster_input.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_minixml.h>
#include <cpl_string.h>
#include <gdal_priv.h>
#include <gdal_rat.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sched.h>
#include <thread>

namespace {

// Output tiles, and the unit of work of a thread. Rows are read in strips of this many, so
// a thread holds 3 * 512 * 64 doubles of input at a time.
constexpr int tileSize = 512;
constexpr int stripRows = 64;

std::string fmt(double v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}

bool sameSrs(const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty())
        return a.empty() && b.empty();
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
    if (!sameSrs(a.wkt, b.wkt)) {
        auto name = [](const std::string& wkt) {
            if (wkt.empty())
                return std::string("none");
            OGRSpatialReference srs;
            if (srs.importFromWkt(wkt.c_str()) == OGRERR_NONE && srs.GetName() != nullptr)
                return std::string(srs.GetName());
            return wkt;
        };
        throw MapError("the grids differ in projection: " + names + " have " + name(a.wkt) + " and "
            + name(b.wkt));
    }
}

const char* unitName(FractionUnit unit)
{
    switch (unit) {
    case FractionUnit::Percent:
        return "%";
    case FractionUnit::GramsPerKilogram:
        return "g/kg";
    case FractionUnit::Fraction:
        break;
    }
    return "(fraction)";
}

// The band's category names (index = code) and a thematic attribute table, as the
// .aux.xml beside a GeoTIFF holds them; GDAL and QGIS read the legend from there.
std::string auxXml(const std::vector<MapCategory>& categories, const char* description)
{
    CPLXMLNode* root = CPLCreateXMLNode(nullptr, CXT_Element, "PAMDataset");
    CPLXMLNode* band = CPLCreateXMLNode(root, CXT_Element, "PAMRasterBand");
    CPLAddXMLAttributeAndValue(band, "band", "1");
    CPLCreateXMLElementAndValue(band, "Description", description);
    CPLXMLNode* names = CPLCreateXMLNode(band, CXT_Element, "CategoryNames");
    const int last = categories.empty() ? -1 : categories.back().code;
    std::size_t next = 0;
    for (int code = 0; code <= last; ++code) {
        std::string name;
        if (next < categories.size() && categories[next].code == code)
            name = categories[next++].name;
        CPLCreateXMLElementAndValue(names, "Category", name.c_str());
    }
    GDALDefaultRasterAttributeTable rat;
    rat.CreateColumn("Value", GFT_Integer, GFU_MinMax);
    rat.CreateColumn("Class", GFT_String, GFU_Name);
    rat.CreateColumn("Red", GFT_Integer, GFU_Red);
    rat.CreateColumn("Green", GFT_Integer, GFU_Green);
    rat.CreateColumn("Blue", GFT_Integer, GFU_Blue);
    rat.SetTableType(GRTT_THEMATIC);
    rat.SetRowCount(int(categories.size()));
    for (std::size_t i = 0; i < categories.size(); ++i) {
        const int row = int(i);
        rat.SetValue(row, 0, int(categories[i].code));
        rat.SetValue(row, 1, categories[i].name.c_str());
        for (int c = 0; c < 3; ++c)
            rat.SetValue(row, 2 + c, int(categories[i].rgb[std::size_t(c)]));
    }
    CPLAddXMLChild(band, rat.Serialize());
    char* text = CPLSerializeXMLTree(root);
    std::string out = text;
    CPLFree(text);
    CPLDestroyXMLNode(root);
    return out;
}

std::string namesCsv(const std::vector<MapCategory>& categories)
{
    std::string out = "code,name,color\n";
    for (const MapCategory& c : categories) {
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%02x%02x%02x", c.rgb[0], c.rgb[1], c.rgb[2]);
        std::string name = c.name;
        if (name.find_first_of(",\"\n") != std::string::npos) {
            std::string quoted = "\"";
            for (const char ch : name) {
                if (ch == '"')
                    quoted += '"';
                quoted += ch;
            }
            name = quoted + "\"";
        }
        out += std::to_string(c.code) + "," + name + "," + colour + "\n";
    }
    return out;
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

GDALDataset* createTiff(const std::string& path, int width, int height, int threads)
{
    GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
    if (gtiff == nullptr)
        throw MapError("this GDAL has no GeoTIFF driver");
    CPLStringList options;
    options.SetNameValue("TILED", "YES");
    options.SetNameValue("BLOCKXSIZE", std::to_string(tileSize).c_str());
    options.SetNameValue("BLOCKYSIZE", std::to_string(tileSize).c_str());
    options.SetNameValue("COMPRESS", "DEFLATE");
    options.SetNameValue("NUM_THREADS", std::to_string(threads).c_str());
    options.SetNameValue("BIGTIFF", "IF_SAFER");
    CPLErrorReset();
    GDALDataset* d = gtiff->Create(path.c_str(), width, height, 1, GDT_Byte, options.List());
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

int usableCpus()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

MapSummary makeClassMaps(const MapRequest& request)
{
    const auto started = std::chrono::steady_clock::now();
    GDALAllRegister();
    // Messages reach the user through MapError, with the file they concern.
    CPLSetErrorHandler(CPLQuietErrorHandler);

    const bool bySilt = !request.reading.siltByDifference;
    std::vector<InputInfo> inputs;
    inputs.push_back(inspectInput("sand", request.sand));
    if (bySilt)
        inputs.push_back(inspectInput("silt", request.silt));
    inputs.push_back(inspectInput("clay", request.clay));
    for (std::size_t i = 1; i < inputs.size(); ++i)
        checkSameGrid(inputs[0], inputs[i]);
    const InputInfo& grid = inputs[0];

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
    sizeBlockCache(inputs, width, threads);

    // Outputs: the files put in place at the end, and for a COG a scratch GeoTIFF that the
    // COG is copied from.
    struct Target {
        const CellClassifier* classifier;
        std::unique_ptr<MapOutputFile> tiff, aux, scratch;
        GDALDataset* dataset = nullptr;
        const char* description;
    };
    std::vector<Target> targets;
    for (std::size_t i = 0; i < request.outputs.size(); ++i) {
        Target t;
        t.classifier = request.outputs[i].classifier;
        t.description = i == 0 ? "classe" : "grupamento";
        t.tiff
            = std::make_unique<MapOutputFile>(request.outputs[i].path, MapOutputFile::Kind::Raster);
        t.aux = std::make_unique<MapOutputFile>(
            request.outputs[i].path + ".aux.xml", MapOutputFile::Kind::Text);
        if (request.cog)
            t.scratch = std::make_unique<MapOutputFile>(
                request.outputs[i].path + ".work", MapOutputFile::Kind::Raster);
        targets.push_back(std::move(t));
    }
    std::unique_ptr<MapOutputFile> names;
    if (!request.namesCsv.empty())
        names = std::make_unique<MapOutputFile>(request.namesCsv, MapOutputFile::Kind::Text);

    std::array<double, 6> transform = grid.transform;
    transform[0] += double(window.xOff) * transform[1] + double(window.yOff) * transform[2];
    transform[3] += double(window.xOff) * transform[4] + double(window.yOff) * transform[5];
    struct DatasetGuard {
        std::vector<Target>& t;
        ~DatasetGuard()
        {
            for (Target& x : t) {
                if (x.dataset != nullptr)
                    GDALClose(GDALDataset::ToHandle(x.dataset));
            }
        }
    } guard { targets };
    for (Target& t : targets) {
        const std::string& path
            = request.cog ? t.scratch->temporaryPath() : t.tiff->temporaryPath();
        t.dataset = createTiff(path, width, height, threads);
        if (grid.hasTransform)
            t.dataset->SetGeoTransform(transform.data());
        if (!grid.wkt.empty()) {
            OGRSpatialReference srs;
            srs.importFromWkt(grid.wkt.c_str());
            t.dataset->SetSpatialRef(&srs);
        }
        GDALRasterBand* band = t.dataset->GetRasterBand(1);
        band->SetNoDataValue(NoDataCode);
        GDALColorTable colours;
        for (const MapCategory& c : t.classifier->categories()) {
            const GDALColorEntry e { c.rgb[0], c.rgb[1], c.rgb[2], 255 };
            colours.SetColorEntry(c.code, &e);
        }
        band->SetColorTable(&colours);
    }

    // The work: tiles in rows, taken in order by the threads.
    const std::int64_t tilesX = (width + tileSize - 1) / tileSize;
    const std::int64_t tilesY = (height + tileSize - 1) / tileSize;
    const std::int64_t tileCount = tilesX * tilesY;
    std::atomic<std::int64_t> nextTile { 0 }, cellsDone { 0 }, noData { 0 }, sumOutside { 0 };
    std::atomic<bool> stop { false };
    std::mutex errorMutex, writeMutex;
    std::string error;
    auto failWith = [&](std::string message) {
        std::lock_guard lock(errorMutex);
        if (error.empty())
            error = std::move(message);
        stop = true;
    };
    const double whole = double(unitWhole(request.reading.unit));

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
        std::vector<std::vector<double>> values(n, std::vector<double>(tileSize * stripRows));
        std::vector<std::vector<std::uint8_t>> codes(
            targets.size(), std::vector<std::uint8_t>(tileSize * tileSize));
        while (!stop) {
            const std::int64_t tile = nextTile++;
            if (tile >= tileCount)
                break;
            const int tx = int(tile % tilesX), ty = int(tile / tilesX);
            const int x0 = tx * tileSize, y0 = ty * tileSize;
            const int w = std::min(tileSize, width - x0), h = std::min(tileSize, height - y0);
            for (auto& c : codes)
                std::fill(c.begin(), c.end(), NoDataCode);
            std::int64_t tileNoData = 0, tileSum = 0;
            for (int ys = 0; ys < h && !stop; ys += stripRows) {
                const int rows = std::min(stripRows, h - ys);
                try {
                    for (std::size_t i = 0; i < n; ++i)
                        readers[i].read(int(window.xOff) + x0, int(window.yOff) + y0 + ys, w, rows,
                            values[i].data());
                } catch (const MapError& e) {
                    failWith(e.what());
                    return;
                }
                for (int r = 0; r < rows; ++r) {
                    for (int x = 0; x < w; ++x) {
                        const std::size_t at = std::size_t(r) * std::size_t(w) + std::size_t(x);
                        std::array<double, 3> v {};
                        bool missing = false;
                        for (std::size_t i = 0; i < n; ++i) {
                            const double value = values[i][at];
                            const InputInfo& in = inputs[i];
                            if (std::isnan(value)) { // nodata, or NaN
                                missing = true;
                                continue;
                            }
                            if (!(value >= 0 && value <= whole)) {
                                failWith(in.input.path + ": the " + in.role + " value " + fmt(value)
                                    + " at pixel " + std::to_string(window.xOff + x0 + x)
                                    + ", line " + std::to_string(window.yOff + y0 + ys + r)
                                    + " is outside 0 to " + fmt(whole) + " "
                                    + unitName(request.reading.unit)
                                    + " (choose the unit with --units)");
                                return;
                            }
                            v[n == 3 ? i : (i == 0 ? 0 : 2)] = value;
                        }
                        const std::size_t cell = std::size_t(ys + r) * tileSize + std::size_t(x);
                        if (missing) {
                            ++tileNoData;
                            continue; // the codes are NoDataCode already
                        }
                        for (std::size_t o = 0; o < targets.size(); ++o)
                            codes[o][cell] = targets[o].classifier->classify(v[0], v[1], v[2]);
                        tileSum += codes[0][cell] == SumOutsideCode;
                    }
                }
            }
            if (stop)
                break;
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
            }
            noData += tileNoData;
            sumOutside += tileSum;
            cellsDone += std::int64_t(w) * h;
        }
    };

    const std::int64_t totalCells = std::int64_t(width) * height;
    ProgressBar bar(request.progress, "korven-map");
    {
        std::atomic<int> running { threads };
        std::vector<std::thread> pool;
        for (int i = 0; i < threads; ++i)
            pool.emplace_back([&] {
                work();
                --running;
            });
        while (running > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            bar.update(cellsDone, totalCells);
        }
        for (std::thread& t : pool)
            t.join();
    }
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
    if (request.cog) {
        bar.finish();
        bar.setLabel("korven-map: COG");
        CancelProgress progress { &bar, &stop };
        for (Target& t : targets) {
            // Overviews are built into the scratch file, so the COG copies them as they are
            // and needs no temporary file of its own.
            CPLErrorReset();
            Dataset scratch(GDALDataset::FromHandle(GDALOpenEx(t.scratch->temporaryPath().c_str(),
                GDAL_OF_RASTER | GDAL_OF_UPDATE, nullptr, nullptr, nullptr)));
            if (!scratch)
                throw MapError(
                    "cannot reopen the work file of " + t.tiff->target() + ": " + gdalMessage());
            std::vector<int> levels;
            for (int f = 2; std::max(width, height) / f >= tileSize / 2; f *= 2)
                levels.push_back(f);
            CPLSetThreadLocalConfigOption("COMPRESS_OVERVIEW", "DEFLATE");
            CPLSetThreadLocalConfigOption("GDAL_NUM_THREADS", std::to_string(threads).c_str());
            if (!levels.empty()
                && scratch->BuildOverviews("NEAREST", int(levels.size()), levels.data(), 0, nullptr,
                       gdalProgress, &progress, nullptr)
                    != CE_None)
                throw MapError(
                    "cannot build the overviews of " + t.tiff->target() + ": " + gdalMessage());
            GDALDriver* cog = GetGDALDriverManager()->GetDriverByName("COG");
            if (cog == nullptr)
                throw MapError("this GDAL has no COG driver");
            CPLStringList options;
            options.SetNameValue("COMPRESS", "DEFLATE");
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
            CPLSetThreadLocalConfigOption("COMPRESS_OVERVIEW", nullptr);
            CPLSetThreadLocalConfigOption("GDAL_NUM_THREADS", nullptr);
        }
    }
    bar.finish();

    for (Target& t : targets)
        t.aux->write(auxXml(t.classifier->categories(), t.description));
    if (names)
        names->write(namesCsv(targets.front().classifier->categories()));
    for (Target& t : targets) {
        t.aux->finish();
        t.tiff->finish();
    }
    if (names)
        names->finish();
    // Every file replaces its target together with the others, or none does.
    MapOutputFile* first = targets[0].aux.get();
    MapOutputFile* second = targets[0].tiff.get();
    MapOutputFile* third = targets.size() > 1 ? targets[1].aux.get() : nullptr;
    MapOutputFile* fourth = targets.size() > 1 ? targets[1].tiff.get() : nullptr;
    MapOutputFile::commitAll({ first, second, third, fourth, names.get() });
    std::vector<std::string> linkNotes;
    for (const MapOutputFile* f : { first, second, third, fourth, names.get() })
        if (f && !f->linksNote().empty())
            linkNotes.push_back(f->linksNote());

    MapSummary summary;
    summary.cells = totalCells;
    summary.noData = noData;
    summary.sumOutside = sumOutside;
    summary.threads = threads;
    summary.linkNotes = std::move(linkNotes);
    summary.seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return summary;
}
