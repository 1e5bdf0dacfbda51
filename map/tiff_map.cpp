#include "map/tiff_map.h"

#include "cli/progress_bar.h"
#include "map/map_output.h"
#include "map/tile_work.h"
#include "map/whole_cell_table.h"

#include <libdeflate.h>
#include <tiffio.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <sys/stat.h>

namespace {

// The GeoTIFF tags, which libtiff does not know by itself, nor GDAL's when writing.
constexpr ttag_t ModelPixelScaleTag = 33550;
constexpr ttag_t ModelTiepointTag = 33922;
constexpr ttag_t ModelTransformationTag = 34264;
constexpr ttag_t GeoKeyDirectoryTag = 34735;
constexpr ttag_t GeoDoubleParamsTag = 34736;
constexpr ttag_t GeoAsciiParamsTag = 34737;

TIFFExtendProc parentExtender = nullptr;

void addGeoTiffFields(TIFF* tif)
{
    static const TIFFFieldInfo fields[] = {
        { ModelPixelScaleTag, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
            const_cast<char*>("ModelPixelScaleTag") },
        { ModelTiepointTag, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
            const_cast<char*>("ModelTiepointTag") },
        { ModelTransformationTag, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
            const_cast<char*>("ModelTransformationTag") },
        { GeoKeyDirectoryTag, -1, -1, TIFF_SHORT, FIELD_CUSTOM, 1, 1,
            const_cast<char*>("GeoKeyDirectoryTag") },
        { GeoDoubleParamsTag, -1, -1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1,
            const_cast<char*>("GeoDoubleParamsTag") },
        { GeoAsciiParamsTag, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
            const_cast<char*>("GeoASCIIParamsTag") },
        // GDAL's own, as GDAL declares them.
        { TIFFTAG_GDAL_METADATA, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
            const_cast<char*>("GDALMetadata") },
        { TIFFTAG_GDAL_NODATA, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
            const_cast<char*>("GDALNoDataValue") },
    };
    TIFFMergeFieldInfo(tif, fields, sizeof fields / sizeof fields[0]);
    if (parentExtender != nullptr)
        parentExtender(tif);
}

void registerGeoTiffFields()
{
    static std::once_flag once;
    std::call_once(once, [] {
        parentExtender = TIFFSetTagExtender(addGeoTiffFields);
        // Every message goes to the file's own handlers below, none to standard error.
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

int keepMessage(TIFF*, void* user, const char*, const char* format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    *static_cast<std::string*>(user) = text;
    return 1;
}

int ignoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// A TIFF open for one thread, with the last error libtiff gave for it.
struct TiffFile {
    std::string message;
    TIFF* tif = nullptr;
    ~TiffFile()
    {
        if (tif != nullptr)
            TIFFClose(tif);
    }
    std::string why() const { return message.empty() ? "unknown libtiff error" : message; }
};

std::unique_ptr<TiffFile> openTiff(const std::string& path, const char* mode)
{
    registerGeoTiffFields();
    auto f = std::make_unique<TiffFile>();
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, keepMessage, &f->message);
    TIFFOpenOptionsSetWarningHandlerExtR(options, ignoreWarning, nullptr);
    f->tif = TIFFOpenExt(path.c_str(), mode, options);
    TIFFOpenOptionsFree(options);
    return f;
}

template <class T> std::vector<T> arrayField(TIFF* tif, ttag_t tag)
{
    std::uint16_t count = 0;
    T* values = nullptr;
    if (TIFFGetField(tif, tag, &count, &values) != 1 || values == nullptr)
        return {};
    return std::vector<T>(values, values + count);
}

// An ASCII tag, however this libtiff declares it (GDAL's own tags come with a count).
std::optional<std::string> asciiField(TIFF* tif, ttag_t tag)
{
    const TIFFField* field = TIFFFindField(tif, tag, TIFF_ANY);
    if (field == nullptr)
        return std::nullopt;
    char* text = nullptr;
    if (!TIFFFieldPassCount(field)) {
        if (TIFFGetField(tif, tag, &text) != 1 || text == nullptr)
            return std::nullopt;
        return std::string(text);
    }
    std::uint32_t count = 0;
    if (TIFFFieldReadCount(field) == TIFF_VARIABLE2) {
        if (TIFFGetField(tif, tag, &count, &text) != 1)
            return std::nullopt;
    } else {
        std::uint16_t small = 0;
        if (TIFFGetField(tif, tag, &small, &text) != 1)
            return std::nullopt;
        count = small;
    }
    if (text == nullptr)
        return std::nullopt;
    return std::string(text, ::strnlen(text, count));
}

void setAsciiField(TIFF* tif, ttag_t tag, const std::string& text)
{
    const TIFFField* field = TIFFFindField(tif, tag, TIFF_ANY);
    if (field != nullptr && TIFFFieldPassCount(field)) {
        if (TIFFFieldReadCount(field) == TIFF_VARIABLE2)
            TIFFSetField(tif, tag, std::uint32_t(text.size() + 1), text.c_str());
        else
            TIFFSetField(tif, tag, std::uint16_t(text.size() + 1), text.c_str());
    } else {
        TIFFSetField(tif, tag, text.c_str());
    }
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The compressions this reader writes, as the TIFF code and level: ZSTD and DEFLATE at the
// levels GDAL takes by default when only the method is named (9 and 6), and none.
struct TiffCompression {
    std::uint16_t code = COMPRESSION_ZSTD;
    int level = 1;
};

std::optional<TiffCompression> servedCompression(const MapCompression& asked)
{
    const std::string method = lower(asked.method);
    if (method.empty())
        return TiffCompression { COMPRESSION_ZSTD, 1 };
    if (method == "zstd")
        return TiffCompression { COMPRESSION_ZSTD, asked.level != 0 ? asked.level : 9 };
    if (method == "deflate")
        return TiffCompression { COMPRESSION_ADOBE_DEFLATE, asked.level != 0 ? asked.level : 6 };
    if (method == "none")
        return TiffCompression { COMPRESSION_NONE, 0 };
    return std::nullopt;
}

// One input as this reader takes it: a local GeoTIFF whose first image holds 8-bit unsigned
// or 16-bit integers (GDAL versions differ on signed bytes), one sample per cell, in tiles
// of the map's size, compressed in a way libtiff decodes, with its georeference in its own
// tags and nothing beside it that GDAL would read too (a .aux.xml may set another nodata or
// georeference, a .msk a mask), nor a mask inside.
std::optional<TiffInput> inspect(const std::string& path, std::uint32_t& width,
    std::uint32_t& height, TiffGeoreference& georeference)
{
    if (path.rfind("/vsi", 0) == 0)
        return std::nullopt;
    const std::size_t dot = path.rfind('.');
    const std::string extension = dot == std::string::npos ? "" : lower(path.substr(dot));
    if (extension != ".tif" && extension != ".tiff")
        return std::nullopt;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const std::string stem = path.substr(0, dot);
    for (const std::string& beside :
        { path + ".aux.xml", path + ".msk", path + ".aux", stem + ".aux", path + ".MSK" })
        if (exists(beside))
            return std::nullopt;
    const std::unique_ptr<TiffFile> f = openTiff(path, "rm");
    TIFF* tif = f->tif;
    if (tif == nullptr || !TIFFIsTiled(tif))
        return std::nullopt;
    std::uint32_t tileW = 0, tileH = 0, subfile = 0;
    std::uint16_t bits = 0, samples = 1, format = SAMPLEFORMAT_UINT, photometric = 0,
                  compression = COMPRESSION_NONE;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileW);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileH);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SUBFILETYPE, &subfile);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 1)
        return std::nullopt;
    const bool codec = compression == COMPRESSION_NONE || compression == COMPRESSION_LZW
        || compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE
        || compression == COMPRESSION_PACKBITS || compression == COMPRESSION_LZMA
        || compression == COMPRESSION_ZSTD;
    if (width == 0 || height == 0 || tileW != std::uint32_t(MapTileSize)
        || tileH != std::uint32_t(MapTileSize) || (bits != 8 && bits != 16) || samples != 1
        || (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_INT)
        || (bits == 8 && format == SAMPLEFORMAT_INT) || subfile != 0
        || (photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_MINISWHITE)
        || !codec || !TIFFIsCODECConfigured(compression))
        return std::nullopt;
    // GDAL's old way of marking signed bytes, which this reader would not see.
    const std::optional<std::string> metadata = asciiField(tif, TIFFTAG_GDAL_METADATA);
    if (metadata && metadata->find("PIXELTYPE") != std::string::npos)
        return std::nullopt;

    TiffInput in;
    in.path = path;
    in.bits = bits;
    in.isSigned = format == SAMPLEFORMAT_INT;
    if (const std::optional<std::string> noData = asciiField(tif, TIFFTAG_GDAL_NODATA)) {
        // As GDAL reads it; a value that is no whole number, NaN included, matches no cell.
        const double v = std::strtod(noData->c_str(), nullptr);
        if (std::isfinite(v) && v == std::trunc(v) && std::abs(v) < 1e6) {
            in.compareNoData = true;
            in.noData = std::int32_t(v);
        }
    }

    georeference.pixelScale = arrayField<double>(tif, ModelPixelScaleTag);
    georeference.tiepoints = arrayField<double>(tif, ModelTiepointTag);
    georeference.transformation = arrayField<double>(tif, ModelTransformationTag);
    georeference.keys = arrayField<std::uint16_t>(tif, GeoKeyDirectoryTag);
    georeference.doubleParams = arrayField<double>(tif, GeoDoubleParamsTag);
    const std::optional<std::string> ascii = asciiField(tif, GeoAsciiParamsTag);
    georeference.hasAscii = ascii.has_value();
    georeference.asciiParams = ascii.value_or("");
    // Without its own geotransform GDAL would look for a world file, and several tiepoints
    // are ground control points: neither is this reader's.
    const bool scaled = georeference.pixelScale.size() >= 2 && georeference.tiepoints.size() == 6;
    const bool transformed
        = georeference.transformation.size() == 16 && georeference.tiepoints.empty();
    if (!scaled && !transformed)
        return std::nullopt;
    // A mask in a later image of the file (GDAL's internal masks).
    while (TIFFReadDirectory(tif)) {
        std::uint32_t kind = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_SUBFILETYPE, &kind);
        if ((kind & FILETYPE_MASK) != 0)
            return std::nullopt;
    }
    return in;
}

} // namespace

std::optional<TiffPlan> planTiffMaps(const MapRequest& request)
{
    if (request.cog || request.overviews || !request.sumPath.empty() || request.window
        || !servedCompression(request.compression))
        return std::nullopt;
    std::vector<const RasterInput*> inputs { &request.sand };
    if (!request.reading.siltByDifference)
        inputs.push_back(&request.silt);
    inputs.push_back(&request.clay);
    TiffPlan plan;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (inputs[i]->band > 1)
            return std::nullopt;
        std::uint32_t width = 0, height = 0;
        TiffGeoreference georeference;
        std::optional<TiffInput> in = inspect(inputs[i]->path, width, height, georeference);
        if (!in)
            return std::nullopt;
        if (i == 0) {
            plan.width = width;
            plan.height = height;
            plan.georeference = georeference;
        } else if (width != plan.width || height != plan.height
            || !(georeference == plan.georeference)) {
            return std::nullopt;
        }
        plan.inputs.push_back(std::move(*in));
    }
    // Beyond the sizes a map's tile counts and cell offsets are kept in.
    if (std::uint64_t(plan.width) * plan.height >= (std::uint64_t(1) << 40))
        return std::nullopt;
    return plan;
}

namespace {

void setGeoreference(TIFF* tif, const TiffGeoreference& g)
{
    const auto doubles = [&](ttag_t tag, const std::vector<double>& v) {
        if (!v.empty())
            TIFFSetField(tif, tag, std::uint16_t(v.size()), v.data());
    };
    doubles(ModelPixelScaleTag, g.pixelScale);
    doubles(ModelTiepointTag, g.tiepoints);
    doubles(ModelTransformationTag, g.transformation);
    if (!g.keys.empty())
        TIFFSetField(tif, GeoKeyDirectoryTag, std::uint16_t(g.keys.size()), g.keys.data());
    doubles(GeoDoubleParamsTag, g.doubleParams);
    if (g.hasAscii)
        setAsciiField(tif, GeoAsciiParamsTag, g.asciiParams);
}

// A thread's compressor of tiles.
class TileCompressor {
public:
    explicit TileCompressor(TiffCompression c)
        : m_c(c)
    {
        const std::size_t n = std::size_t(MapTileSize) * MapTileSize;
        if (c.code == COMPRESSION_ZSTD) {
            m_zstd = ZSTD_createCCtx();
            m_out.resize(ZSTD_compressBound(n));
        } else if (c.code == COMPRESSION_ADOBE_DEFLATE) {
            m_deflate = libdeflate_alloc_compressor(c.level);
            if (m_deflate != nullptr)
                m_out.resize(libdeflate_zlib_compress_bound(m_deflate, n));
        }
        if ((c.code == COMPRESSION_ZSTD && m_zstd == nullptr)
            || (c.code == COMPRESSION_ADOBE_DEFLATE && m_deflate == nullptr))
            throw MapError("cannot start the compression (level " + std::to_string(c.level) + ")");
    }
    ~TileCompressor()
    {
        ZSTD_freeCCtx(m_zstd);
        if (m_deflate != nullptr)
            libdeflate_free_compressor(m_deflate);
    }
    TileCompressor(const TileCompressor&) = delete;
    TileCompressor& operator=(const TileCompressor&) = delete;

    // The tile as stored: its bytes and their number.
    std::pair<const void*, std::size_t> operator()(const std::uint8_t* tile, std::size_t n)
    {
        if (m_c.code == COMPRESSION_ZSTD) {
            const std::size_t size
                = ZSTD_compressCCtx(m_zstd, m_out.data(), m_out.size(), tile, n, m_c.level);
            if (ZSTD_isError(size))
                throw MapError(std::string("cannot compress a tile: ") + ZSTD_getErrorName(size));
            return { m_out.data(), size };
        }
        if (m_c.code == COMPRESSION_ADOBE_DEFLATE) {
            const std::size_t size
                = libdeflate_zlib_compress(m_deflate, tile, n, m_out.data(), m_out.size());
            if (size == 0)
                throw MapError("cannot compress a tile");
            return { m_out.data(), size };
        }
        return { tile, n };
    }

private:
    TiffCompression m_c;
    ZSTD_CCtx* m_zstd = nullptr;
    libdeflate_compressor* m_deflate = nullptr;
    std::vector<std::uint8_t> m_out;
};

} // namespace

MapSummary makeTiffClassMaps(const MapRequest& request, const TiffPlan& plan)
{
    const auto started = std::chrono::steady_clock::now();
    const bool bySilt = !request.reading.siltByDifference;
    const int width = int(plan.width), height = int(plan.height);
    const int threads = request.threads > 0 ? request.threads : usableCpus();
    const TiffCompression compression = *servedCompression(request.compression);

    struct Target : MapTarget {
        std::unique_ptr<TiffFile> out;
    };
    std::vector<Target> targets;
    for (MapTarget& opened : openMapTargets(request, true)) {
        Target t;
        static_cast<MapTarget&>(t) = std::move(opened);
        targets.push_back(std::move(t));
    }
    std::unique_ptr<MapOutputFile> names;
    if (!request.namesCsv.empty())
        names = std::make_unique<MapOutputFile>(request.namesCsv, MapOutputFile::Kind::Text);

    // Each map as GDAL would write it: tiles of codes, a colour table, 255 as nodata and the
    // inputs' georeference; BigTIFF where the map could pass 4 GiB.
    const bool big
        = std::uint64_t(plan.width) * plan.height >= (std::uint64_t(1) << 32) - (1 << 26);
    for (Target& t : targets) {
        t.out = openTiff(t.tiff->temporaryPath(), big ? "w8" : "w");
        TIFF* tif = t.out->tif;
        if (tif == nullptr)
            throw MapError("cannot create " + t.tiff->target() + ": " + t.out->why());
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, plan.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, plan.height);
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, std::uint32_t(MapTileSize));
        TIFFSetField(tif, TIFFTAG_TILELENGTH, std::uint32_t(MapTileSize));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, std::uint16_t(8));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(1));
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, std::uint16_t(SAMPLEFORMAT_UINT));
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, std::uint16_t(PLANARCONFIG_CONTIG));
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, std::uint16_t(PHOTOMETRIC_PALETTE));
        TIFFSetField(tif, TIFFTAG_COMPRESSION, compression.code);
        std::array<std::vector<std::uint16_t>, 3> colours;
        for (auto& c : colours)
            c.assign(256, 0);
        for (const MapCategory& c : t.classifier->categories())
            for (std::size_t k = 0; k < 3; ++k)
                colours[k][c.code] = std::uint16_t(c.rgb[k] * 257);
        TIFFSetField(
            tif, TIFFTAG_COLORMAP, colours[0].data(), colours[1].data(), colours[2].data());
        setAsciiField(tif, TIFFTAG_GDAL_NODATA, std::to_string(NoDataCode));
        setGeoreference(tif, plan.georeference);
    }

    const std::int64_t tilesX = (width + MapTileSize - 1) / MapTileSize;
    const std::int64_t tilesY = (height + MapTileSize - 1) / MapTileSize;
    const std::int64_t tileCount = tilesX * tilesY;
    std::atomic<std::int64_t> nextTile { 0 }, cellsDone { 0 }, noData { 0 }, sumOutside { 0 };
    std::atomic<bool> stop { false };
    std::mutex errorMutex, writeMutex;
    std::string error;
    std::vector<std::int64_t> spread(SumSpreadBins);
    const auto failWith = [&](std::string message) {
        std::lock_guard lock(errorMutex);
        if (error.empty())
            error = std::move(message);
        stop = true;
    };
    const std::int32_t wholeUnits = std::int32_t(unitWhole(request.reading.unit));

    const auto work = [&] {
        const std::size_t n = plan.inputs.size();
        std::vector<std::unique_ptr<TiffFile>> readers;
        std::vector<std::vector<std::byte>> raw(n);
        std::vector<std::vector<std::int32_t>> ints(
            n, std::vector<std::int32_t>(std::size_t(MapTileSize) * MapStripRows));
        std::vector<std::vector<std::uint8_t>> codes(
            targets.size(), std::vector<std::uint8_t>(std::size_t(MapTileSize) * MapTileSize));
        std::vector<std::uint8_t*> stripCodes(targets.size());
        std::vector<const WholeCellTable*> tables;
        for (const Target& t : targets)
            tables.push_back(t.table);
        WholeStrips strips(bySilt, wholeUnits, std::move(tables));
        std::optional<TileCompressor> compress;
        try {
            compress.emplace(compression);
            for (std::size_t i = 0; i < n; ++i) {
                // Read, not mapped: a mapped input counts in the resident memory as it is
                // met, up to its whole size.
                readers.push_back(openTiff(plan.inputs[i].path, "rm"));
                if (readers.back()->tif == nullptr)
                    throw MapError(
                        "cannot open " + plan.inputs[i].path + ": " + readers.back()->why());
                raw[i].resize(std::size_t(TIFFTileSize(readers.back()->tif)));
            }
        } catch (const MapError& e) {
            failWith(e.what());
            return;
        }
        while (!stop) {
            const std::int64_t tile = nextTile++;
            if (tile >= tileCount)
                break;
            const int tx = int(tile % tilesX), ty = int(tile / tilesX);
            const int x0 = tx * MapTileSize, y0 = ty * MapTileSize;
            const int w = std::min(MapTileSize, width - x0), h = std::min(MapTileSize, height - y0);
            for (std::size_t i = 0; i < n; ++i) {
                TIFF* tif = readers[i]->tif;
                const tmsize_t wanted = tmsize_t(raw[i].size());
                if (TIFFReadEncodedTile(tif,
                        TIFFComputeTile(tif, std::uint32_t(x0), std::uint32_t(y0), 0, 0),
                        raw[i].data(), wanted)
                    != wanted) {
                    failWith("cannot read " + plan.inputs[i].path + ": " + readers[i]->why());
                    return;
                }
            }
            for (auto& c : codes)
                std::fill(c.begin(), c.end(), NoDataCode);
            std::int64_t tileSum = 0;
            for (int ys = 0; ys < h; ys += MapStripRows) {
                const int rows = std::min(MapStripRows, h - ys);
                for (std::size_t i = 0; i < n; ++i) {
                    const TiffInput& in = plan.inputs[i];
                    const std::byte* block = raw[i].data();
                    std::int32_t* out = ints[i].data();
                    if (in.bits == 8)
                        widenRows<std::uint8_t>(
                            block, MapTileSize, ys, rows, w, in.compareNoData, in.noData, out);
                    else if (in.isSigned)
                        widenRows<std::int16_t>(
                            block, MapTileSize, ys, rows, w, in.compareNoData, in.noData, out);
                    else
                        widenRows<std::uint16_t>(
                            block, MapTileSize, ys, rows, w, in.compareNoData, in.noData, out);
                }
                for (std::size_t o = 0; o < targets.size(); ++o)
                    stripCodes[o] = codes[o].data() + std::size_t(ys) * MapTileSize;
                const auto bad = strips.classify(ints[0].data(), bySilt ? ints[1].data() : nullptr,
                    ints[n - 1].data(), rows, w, stripCodes.data(), nullptr, tileSum);
                if (bad) {
                    const std::size_t input = bad->input == 2 ? n - 1 : std::size_t(bad->input);
                    failWith(outOfRangeMessage(plan.inputs[input].path,
                        bad->input == 0       ? "sand"
                            : bad->input == 1 ? "silt"
                                              : "clay",
                        double(bad->value), x0 + bad->column, std::int64_t(y0) + ys + bad->row,
                        request.reading.unit));
                    return;
                }
            }
            try {
                for (std::size_t o = 0; o < targets.size(); ++o) {
                    const auto [data, size] = (*compress)(codes[o].data(), codes[o].size());
                    std::lock_guard lock(writeMutex);
                    if (TIFFWriteRawTile(targets[o].out->tif, std::uint32_t(tile),
                            const_cast<void*>(data), tmsize_t(size))
                        != tmsize_t(size)) {
                        failWith("cannot write " + targets[o].tiff->target() + ": "
                            + targets[o].out->why());
                        return;
                    }
                }
            } catch (const MapError& e) {
                failWith(e.what());
                return;
            }
            sumOutside += tileSum;
            cellsDone += std::int64_t(w) * h;
        }
        noData += strips.noData();
        const std::vector<std::int64_t> mine = strips.spread();
        std::lock_guard lock(errorMutex);
        for (std::size_t k = 0; k < SumSpreadBins; ++k)
            spread[k] += mine[k];
    };

    const std::int64_t totalCells = std::int64_t(width) * height;
    ProgressBar bar(request.progress, request.progressLabel);
    runMapWorkers(
        threads, work, [] {}, bar, cellsDone, totalCells);
    if (!error.empty())
        throw MapError(error);
    bar.update(totalCells, totalCells);
    for (Target& t : targets) {
        // The directory is written last, where the tiles end.
        const bool written = TIFFFlush(t.out->tif) == 1;
        TIFFClose(t.out->tif);
        t.out->tif = nullptr;
        if (!written)
            throw MapError("cannot write " + t.tiff->target() + ": " + t.out->why());
    }
    bar.finish();

    std::vector<MapFiles> files;
    for (Target& t : targets)
        files.push_back({ t.tiff.get(), t.aux.get(), &t.classifier->categories(), t.description });
    MapSummary summary;
    summary.linkNotes = finishMapFiles(files, names.get(), nullptr);
    summary.cells = totalCells;
    summary.noData = noData;
    summary.sumOutside = sumOutside;
    summary.sumSpread = std::move(spread);
    summary.wholeNumbers = true;
    summary.threads = threads;
    summary.seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return summary;
}
