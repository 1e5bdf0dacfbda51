#include "map/class_map.h"

#include "cli/progress_bar.h"
#include "map/map_output.h"
#include "map/raster_input.h"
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

double shareWithin(const std::vector<std::int64_t>& spread, double points)
{
    std::int64_t all = 0, within = 0;
    const double limit = points * 1000;
    for (std::size_t k = 0; k < spread.size(); ++k) {
        all += spread[k];
        if (double(k) <= limit + 1e-9)
            within += spread[k];
    }
    return all == 0 ? 0 : double(within) / double(all);
}

std::int64_t toleranceFor(const std::vector<std::int64_t>& spread, double share)
{
    std::int64_t all = 0;
    for (const std::int64_t n : spread)
        all += n;
    // The fewest cells to accept, rounded up, counted in integers so that 99 % of 100 cells
    // is 99 cells, not a double's nearest to it.
    const std::int64_t needed = std::int64_t(std::ceil(double(all) * share - 1e-9));
    std::int64_t within = 0;
    for (std::size_t k = 0; k < spread.size(); ++k) {
        within += spread[k];
        if (within >= needed)
            return std::int64_t(k);
    }
    return std::int64_t(spread.size()) - 1;
}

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

// Where a whole-number cell's sum lies from the whole, in thousandths of a point.
std::vector<std::int64_t> spreadOfUnits(const std::vector<std::int64_t>& byUnit, std::int64_t whole)
{
    std::vector<std::int64_t> out(SumSpreadBins);
    for (std::size_t d = 0; d < byUnit.size(); ++d) {
        const std::int64_t k = std::int64_t(d) * 100000 / whole; // exact: whole divides 1e5
        out[std::size_t(std::min<std::int64_t>(k, SumSpreadBins - 1))] += byUnit[d];
    }
    return out;
}

// What the rows of whole-number cells counted.
struct WholeCounts {
    std::int64_t noData = 0, atWhole = 0, oneOff = 0;
};

constexpr WholeCellTable::Index noDataPlace = WholeCellTable::Outside - 1;

// Checks a row of whole-number cells, finds their places in the tables (noDataPlace for a
// nodata cell) and counts how far their sums lie from the whole, by units in `spread` past
// one unit. Returns the column of the first value out of range, and its input in
// `badInput` (0 sand, 1 silt, 2 clay), or -1. A small loop of its own, so that its counts
// stay in registers.
template <bool BySilt, bool Sums>
[[gnu::noinline]] int placeRow(const std::int32_t* sand, const std::int32_t* silt,
    const std::int32_t* clay, int w, WholeCellTable::Places places, std::int32_t whole,
    WholeCellTable::Index* at, std::int16_t* sums, std::int64_t* spread, WholeCounts& counts,
    int& badInput)
{
    std::int64_t noData = 0, atWhole = 0, oneOff = 0;
    const std::uint32_t top = std::uint32_t(whole);
    int bad = -1;
    for (int x = 0; x < w; ++x) {
        const std::int32_t s = sand[x], c = clay[x], l = BySilt ? silt[x] : 0;
        if (s == WholeNoData || c == WholeNoData || l == WholeNoData) {
            ++noData;
            at[x] = noDataPlace;
            continue;
        }
        if (std::uint32_t(s) > top || std::uint32_t(l) > top || std::uint32_t(c) > top) {
            badInput = std::uint32_t(s) > top ? 0 : std::uint32_t(l) > top ? 1 : 2;
            bad = x;
            break;
        }
        at[x] = places(s, l, c);
        // By difference, silt makes up the whole unless sand and clay exceed it on their own.
        const std::int32_t sum = BySilt ? s + l + c : std::max(whole, s + c);
        const std::int32_t off = std::abs(sum - whole);
        atWhole += off == 0;
        oneOff += off == 1;
        if (off > 1)
            ++spread[off];
        if constexpr (Sums)
            sums[x] = std::int16_t(sum);
    }
    counts.noData += noData;
    counts.atWhole += atWhole;
    counts.oneOff += oneOff;
    return bad;
}

// placeRow for the common row, in which every value is in range and every sum within a unit
// of the whole: without branches, so the compiler works on many cells at once. Returns
// false, having counted nothing, for any other row, which placeRow then takes.
template <bool BySilt, bool Sums>
[[gnu::noinline]] bool placeRowAtOnce(const std::int32_t* sand, const std::int32_t* silt,
    const std::int32_t* clay, int w, WholeCellTable::Places places, std::int32_t whole,
    WholeCellTable::Index* at, std::int16_t* sums, std::int16_t sumNoData, WholeCounts& counts)
{
    const std::uint32_t top = std::uint32_t(whole), across = std::uint32_t(whole + 1);
    const std::uint32_t reach = std::uint32_t(places.reach), held = places.sums;
    std::int32_t noData = 0, atWhole = 0, oneOff = 0, other = 0;
    for (int x = 0; x < w; ++x) {
        const std::int32_t s = sand[x], c = clay[x], l = BySilt ? silt[x] : 0;
        const bool missing = (s == WholeNoData) | (c == WholeNoData) | (l == WholeNoData);
        const std::uint32_t us = std::uint32_t(s), ul = std::uint32_t(l), uc = std::uint32_t(c);
        const std::int32_t sum
            = BySilt ? std::int32_t(us + ul + uc) : std::max(whole, std::int32_t(us + uc));
        // Unsigned, so that the sum of a nodata cell wraps rather than overflows.
        const std::uint32_t off = std::uint32_t(sum) - top;
        const bool inRange = (us <= top) & (ul <= top) & (uc <= top);
        const bool near = off + 1u <= 2u;
        other += !missing & !(inRange & near);
        // As Places: the offset from the whole within reach (with silt), or sand and clay
        // within the whole (by difference); a unit either way is always within reach.
        const std::uint32_t offset = BySilt ? off + reach : reach;
        const bool outside = !BySilt && us + uc > top;
        const std::uint32_t place = (us * across + uc) * held + offset;
        at[x] = missing ? noDataPlace : outside ? WholeCellTable::Outside : place;
        noData += missing;
        atWhole += !missing & (off == 0);
        oneOff += !missing & (off != 0);
        if constexpr (Sums)
            sums[x] = missing ? sumNoData : std::int16_t(sum);
    }
    if (other != 0)
        return false;
    counts.noData += noData;
    counts.atWhole += atWhole;
    counts.oneOff += oneOff;
    return true;
}

// The codes of a strip of `rows` rows of w cells from their places, into out (a tile's rows,
// stride tileSize), leaving nodata cells as they are. In blocks of 64 columns: the cells of a
// block lie near one another in the triangle, so each block's entries stay in the cache
// where a whole row's, across a varied landscape, would not.
[[gnu::noinline]] void lookUpStrip(const WholeCellTable& t, const WholeCellTable::Index* at,
    int rows, int w, const std::int32_t* sand, const std::int32_t* silt, const std::int32_t* clay,
    std::uint8_t* out)
{
    constexpr int block = 64;
    for (int bx = 0; bx < w; bx += block) {
        const int end = std::min(w, bx + block);
        for (int r = 0; r < rows; ++r) {
            const std::size_t row = std::size_t(r) * std::size_t(w);
            std::uint8_t* o = out + std::size_t(r) * tileSize;
            for (int x = bx; x < end; ++x) {
                const std::size_t cell = row + std::size_t(x);
                const WholeCellTable::Index i = at[cell];
                if (i == noDataPlace)
                    continue;
                const int known = t.known(i);
                o[x] = known >= 0
                    ? std::uint8_t(known)
                    : t.code(i, sand[cell], silt != nullptr ? silt[cell] : 0, clay[cell]);
            }
        }
    }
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
    struct Target {
        const CellClassifier* classifier;
        const WholeCellTable* table = nullptr; // for whole-number cells
        std::unique_ptr<WholeCellTable> ownTable;
        std::unique_ptr<MapOutputFile> tiff, aux, scratch;
        GDALDataset* dataset = nullptr;
        const char* description;
    };
    std::vector<Target> targets;
    for (std::size_t i = 0; i < request.outputs.size(); ++i) {
        Target t;
        t.classifier = request.outputs[i].classifier;
        t.table = request.outputs[i].table;
        if (wholeCells && t.table == nullptr) {
            t.ownTable = std::make_unique<WholeCellTable>(*t.classifier, request.reading);
            t.table = t.ownTable.get();
        }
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
    // Sums of whole numbers are whole numbers of at most three wholes: 16 bits hold them.
    constexpr std::int16_t wholeSumNoData = INT16_MIN;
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
    const auto outOfRange
        = [&](std::size_t input, double value, std::int64_t pixel, std::int64_t line) {
              const InputInfo& in = inputs[input];
              failWith(in.input.path + ": the " + in.role + " value " + fmt(value) + " at pixel "
                  + std::to_string(pixel) + ", line " + std::to_string(line) + " is outside 0 to "
                  + fmt(whole) + " " + unitName(request.reading.unit)
                  + " (choose the unit with --units)");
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
        // Whole-number cells count their sums by units from the whole, the rest in bins.
        std::vector<std::int64_t> mySpread(
            wholeCells ? std::size_t(3 * wholeUnits + 1) : SumSpreadBins);
        const std::int32_t wholeInt = std::int32_t(wholeUnits);
        // Every target's table places a triple alike.
        const WholeCellTable::Places places
            = targets[0].table != nullptr ? targets[0].table->places() : WholeCellTable::Places {};
        std::vector<WholeCellTable::Index> at(wholeCells ? stripCells : 0);
        WholeCounts counts;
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
                for (int r = 0; r < rows; ++r) {
                    const std::size_t row = std::size_t(r) * std::size_t(w);
                    const std::size_t tileRow = std::size_t(ys + r) * tileSize;
                    const std::int64_t line = window.yOff + y0 + ys + r;
                    if (wholeCells) {
                        const std::int32_t* sand = ints[0].data() + row;
                        const std::int32_t* silt = bySilt ? ints[1].data() + row : nullptr;
                        const std::int32_t* clay = ints[n - 1].data() + row;
                        std::int16_t* sumRow
                            = wholeSums.empty() ? nullptr : wholeSums.data() + tileRow;
                        WholeCellTable::Index* atRow = at.data() + row;
                        int badInput = 0;
                        const auto place = [&]<bool S, bool T>() {
                            if (placeRowAtOnce<S, T>(sand, silt, clay, w, places, wholeInt, atRow,
                                    sumRow, wholeSumNoData, counts))
                                return -1;
                            return placeRow<S, T>(sand, silt, clay, w, places, wholeInt, atRow,
                                sumRow, mySpread.data(), counts, badInput);
                        };
                        const int bad = bySilt
                            ? (sumRow ? place.template operator()<true, true>()
                                      : place.template operator()<true, false>())
                            : (sumRow ? place.template operator()<false, true>()
                                      : place.template operator()<false, false>());
                        if (bad >= 0) {
                            const std::size_t input = badInput == 2 ? n - 1 : std::size_t(badInput);
                            outOfRange(input, double(ints[input][row + std::size_t(bad)]),
                                window.xOff + x0 + bad, line);
                            return;
                        }
                        continue;
                    }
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
                if (wholeCells) {
                    for (std::size_t o = 0; o < targets.size(); ++o)
                        lookUpStrip(*targets[o].table, at.data(), rows, w, ints[0].data(),
                            bySilt ? ints[1].data() : nullptr, ints[n - 1].data(),
                            codes[o].data() + std::size_t(ys) * tileSize);
                    for (int r = 0; r < rows; ++r) {
                        const std::uint8_t* first
                            = codes[0].data() + std::size_t(ys + r) * tileSize;
                        for (int x = 0; x < w; ++x)
                            tileSum += first[x] == SumOutsideCode;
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
        if (wholeCells) {
            noData += counts.noData;
            mySpread[0] += counts.atWhole;
            mySpread[1] += counts.oneOff;
            mySpread = spreadOfUnits(mySpread, wholeUnits);
        }
        std::lock_guard lock(errorMutex);
        for (std::size_t k = 0; k < SumSpreadBins; ++k)
            spread[k] += mySpread[k];
    };

    const std::int64_t totalCells = std::int64_t(width) * height;
    ProgressBar bar(request.progress, request.progressLabel);
    std::exception_ptr setupFailure;
    {
        // The last worker wakes the bar's loop, which would otherwise sleep on past the end.
        std::mutex doneMutex;
        std::condition_variable done;
        int running = threads;
        std::vector<std::thread> pool;
        for (int i = 0; i < threads; ++i)
            pool.emplace_back([&] {
                work();
                std::lock_guard lock(doneMutex);
                if (--running == 0)
                    done.notify_all();
            });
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
        {
            std::unique_lock lock(doneMutex);
            while (
                !done.wait_for(lock, std::chrono::milliseconds(20), [&] { return running == 0; })) {
                lock.unlock();
                bar.update(cellsDone, totalCells);
                lock.lock();
            }
        }
        for (std::thread& t : pool)
            t.join();
    }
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

    for (Target& t : targets)
        t.aux->write(auxXml(t.classifier->categories(), t.description));
    if (names)
        names->write(namesCsv(targets.front().classifier->categories()));
    // Each file synced on a thread of its own: the waits for the disk overlap.
    std::vector<MapOutputFile*> toFinish;
    for (Target& t : targets) {
        toFinish.push_back(t.aux.get());
        toFinish.push_back(t.tiff.get());
    }
    if (names)
        toFinish.push_back(names.get());
    if (sums)
        toFinish.push_back(sums.get());
    MapOutputFile::finishAll(toFinish);
    // Every file replaces its target together with the others, or none does.
    MapOutputFile* first = targets[0].aux.get();
    MapOutputFile* second = targets[0].tiff.get();
    MapOutputFile* third = targets.size() > 1 ? targets[1].aux.get() : nullptr;
    MapOutputFile* fourth = targets.size() > 1 ? targets[1].tiff.get() : nullptr;
    MapOutputFile::commitAll({ first, second, third, fourth, names.get(), sums.get() });
    std::vector<std::string> linkNotes;
    for (const MapOutputFile* f : { first, second, third, fourth, names.get(), sums.get() })
        if (f && !f->linksNote().empty())
            linkNotes.push_back(f->linksNote());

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
