#include "map/raster_input.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_vsi.h>
#include <gdal_frmts.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <type_traits>

namespace {

bool isGdalPath(const std::string& path) { return path.rfind("/vsi", 0) == 0; }

// The first bytes of a file that is no raster: text has no control bytes but layout ones.
bool looksLikeText(const unsigned char* bytes, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = bytes[i];
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f')
            return false;
    }
    return true;
}

// Why GDAL opened no raster from path: what the file is, in the user's words.
std::string whyNotRaster(const std::string& path)
{
    const std::string said
        = CPLGetLastErrorType() >= CE_Failure ? std::string(CPLGetLastErrorMsg()) : "";
    VSIStatBufL st;
    if (VSIStatExL(path.c_str(), &st, VSI_STAT_EXISTS_FLAG | VSI_STAT_NATURE_FLAG) != 0) {
        struct stat local;
        if (!isGdalPath(path) && ::stat(path.c_str(), &local) != 0)
            return std::strerror(errno);
        return said.empty() ? "there is no such file" : said;
    }
    if (VSI_ISDIR(st.st_mode))
        return "it is a folder, not a raster";
    unsigned char head[4096];
    std::size_t got = 0;
    if (!isGdalPath(path)) {
        errno = 0;
        VSILFILE* f = VSIFOpenL(path.c_str(), "rb");
        if (f == nullptr)
            return errno != 0 ? std::strerror(errno) : "it cannot be read";
        got = VSIFReadL(head, 1, sizeof head, f);
        VSIFCloseL(f);
        if (got == 0)
            return "the file is empty";
    }
    const bool text = got > 0 && looksLikeText(head, got);
    // A driver that took a binary file and failed says best what is wrong with it; text,
    // such as a table, is tried by drivers of text grids that only say what they missed.
    if (!said.empty() && !text)
        return said;
    CPLErrorReset();
    if (GDALDatasetH h
        = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr)) {
        const Dataset vector(GDALDataset::FromHandle(h));
        const std::string driver = vector->GetDriverName();
        const int layers = vector->GetLayerCount();
        if (driver == "CSV")
            return "it is a CSV table, not a raster";
        if (layers == 0)
            return "it is a " + driver + " dataset with no raster in it";
        return "it is a vector dataset (" + driver + ", " + std::to_string(layers) + " layer"
            + (layers == 1 ? "" : "s") + "), not a raster";
    }
    CPLErrorReset();
    if (text)
        return "it is a text file, not a raster" + (said.empty() ? "" : " (GDAL: " + said + ")");
    return "it is in no raster format that GDAL reads";
}

// The type a band's cells are read and compared in. Integers of up to 32 bits are doubles
// exactly, and GDAL converts them on the way at no cost; a Float32 band is read as floats
// (Float16 too, as GDAL's nodata mask reads it), as its nodata is only a float's; 64-bit
// integers as themselves, beyond a double's 53 bits.
GDALDataType readTypeOf(GDALDataType type)
{
    switch (type) {
    case GDT_Int64:
    case GDT_UInt64:
    case GDT_Float32:
        return type;
    default:
        if (GDALDataTypeIsFloating(type) && GDALGetDataTypeSizeBits(type) <= 32)
            return GDT_Float32;
        return GDT_Float64;
    }
}

NoDataRule noDataRule(GDALRasterBand* band)
{
    NoDataRule rule;
    const GDALDataType type = band->GetRasterDataType();
    rule.readType = readTypeOf(type);
    rule.tolerant = GDALDataTypeIsFloating(type) != 0;
    int has = 0;
    if (rule.readType == GDT_Int64) {
        rule.int64 = band->GetNoDataValueAsInt64(&has);
        rule.compare = has != 0;
    } else if (rule.readType == GDT_UInt64) {
        rule.uint64 = band->GetNoDataValueAsUInt64(&has);
        rule.compare = has != 0;
    } else {
        double v = band->GetNoDataValue(&has);
        rule.compare = has != 0 && !std::isnan(v); // NaN cells are nodata anyway
        if (rule.compare && rule.readType == GDT_Float32) {
            // Written as a decimal, the float's extreme may land just beyond it; GDAL takes
            // that as the extreme. Beyond the floats, it matches no cell.
            constexpr double top = std::numeric_limits<float>::max();
            if (std::abs(std::abs(v) - top) < 1e-10 * top)
                v = std::copysign(top, v);
            rule.compare = std::isinf(v) || std::abs(v) <= top;
        }
        // An integer band's nodata that is no whole number matches no cell, though GDAL's
        // own mask truncates it: only a VRT's filled cells can be it.
        rule.value = v;
    }
    const int flags = band->GetMaskFlags();
    rule.mask = (flags & GMF_ALL_VALID) == 0 && flags != GMF_NODATA;
    return rule;
}

constexpr double missingCell = std::numeric_limits<double>::quiet_NaN();

// Cells of type T as doubles (in place when T is double), NaN where they equal the nodata
// value: exactly, or within GDAL's own tolerance (relative, twice the float epsilon).
template <typename T>
void widen(const void* raw, double* out, std::size_t n, bool compare, bool tolerant, T noData)
{
    const T* in = static_cast<const T*>(raw);
    if (!compare) {
        if constexpr (!std::is_same_v<T, double>) {
            for (std::size_t i = 0; i < n; ++i)
                out[i] = double(in[i]);
        }
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        bool missing = in[i] == noData;
        if constexpr (std::is_floating_point_v<T>)
            missing = missing || (tolerant && ARE_REAL_EQUAL(in[i], noData));
        out[i] = missing ? missingCell : double(in[i]);
    }
}

} // namespace

std::string gdalMessage()
{
    const char* m = CPLGetLastErrorMsg();
    return m != nullptr && *m != '\0' ? std::string(m) : std::string("unknown GDAL error");
}

void registerGeoTiffDriver()
{
    GDALRegister_GTiff();
    GetGDALDriverManager()->AutoSkipDrivers(); // GDAL_SKIP holds as with every driver
}

Dataset openRaster(const std::string& path)
{
    const auto open = [&] {
        CPLErrorReset();
        return GDALDataset::FromHandle(
            GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
    };
    GDALDataset* d = open();
    if (d == nullptr) {
        // Another format than the drivers registered so far: tried again with every driver.
        const int before = GDALGetDriverCount();
        GDALAllRegister();
        if (GDALGetDriverCount() > before)
            d = open();
    }
    if (d == nullptr)
        throw MapError("cannot open " + path + ": " + whyNotRaster(path));
    return Dataset(d);
}

InputInfo inspectInput(const std::string& role, const RasterInput& input, Dataset* keep)
{
    InputInfo info;
    info.role = role;
    info.input = input;
    Dataset d = openRaster(input.path);
    const int bands = d->GetRasterCount();
    if (bands == 0)
        throw MapError(input.path + " has no raster band");
    if (input.band == 0) {
        if (bands > 1)
            throw MapError(input.path + " has " + std::to_string(bands)
                + " bands: say which one holds the " + role + " with --band N or --" + role
                + "-band N");
        info.band = 1;
    } else if (input.band > bands) {
        throw MapError(input.path + " has " + std::to_string(bands) + " band"
            + (bands == 1 ? "" : "s") + ", not a band " + std::to_string(input.band));
    } else {
        info.band = input.band;
    }
    GDALRasterBand* band = d->GetRasterBand(info.band);
    info.type = band->GetRasterDataType();
    if (GDALDataTypeIsComplex(info.type))
        throw MapError(input.path + " holds complex numbers (" + GDALGetDataTypeName(info.type)
            + "), not fractions");
    info.width = d->GetRasterXSize();
    info.height = d->GetRasterYSize();
    info.hasTransform = d->GetGeoTransform(info.transform.data()) == CE_None;
    info.noData = noDataRule(band);
    info.wholeNumbers
        = GDALDataTypeIsInteger(info.type) && GDALGetDataTypeSizeBits(info.type) <= 16;
    band->GetBlockSize(&info.blockX, &info.blockY);
    if (keep != nullptr)
        *keep = std::move(d);
    else
        info.wkt = spatialRefWkt(*d);
    return info;
}

std::string spatialRefWkt(GDALDataset& dataset)
{
    std::string text;
    if (const OGRSpatialReference* srs = dataset.GetSpatialRef()) {
        char* wkt = nullptr;
        srs->exportToWkt(&wkt);
        text = wkt != nullptr ? wkt : "";
        CPLFree(wkt);
    }
    return text;
}

InputReader::InputReader(const InputInfo& info)
    : m_info(info)
    , m_dataset(openRaster(info.input.path))
    , m_band(m_dataset->GetRasterBand(info.band))
{
    if (info.noData.mask)
        m_mask = m_band->GetMaskBand();
}

void InputReader::read(int x, int y, int w, int h, double* out)
{
    const NoDataRule& rule = m_info.noData;
    const std::size_t n = std::size_t(w) * std::size_t(h);
    void* raw = out; // doubles are read in place
    if (rule.readType != GDT_Float64) {
        m_raw.resize(
            std::max(m_raw.size(), n * std::size_t(GDALGetDataTypeSizeBytes(rule.readType))));
        raw = m_raw.data();
    }
    CPLErrorReset();
    if (m_band->RasterIO(GF_Read, x, y, w, h, raw, w, h, rule.readType, 0, 0, nullptr) != CE_None)
        throw MapError("cannot read " + m_info.input.path + ": " + gdalMessage());
    switch (rule.readType) {
    case GDT_Int64:
        widen<std::int64_t>(raw, out, n, rule.compare, false, rule.int64);
        break;
    case GDT_UInt64:
        widen<std::uint64_t>(raw, out, n, rule.compare, false, rule.uint64);
        break;
    case GDT_Float32:
        widen<float>(raw, out, n, rule.compare, true, float(rule.compare ? rule.value : 0));
        break;
    default:
        widen<double>(raw, out, n, rule.compare, rule.tolerant, rule.value);
        break;
    }
    applyMask(x, y, w, h, out, missingCell);
}

void InputReader::readWhole(int x, int y, int w, int h, std::int32_t* out)
{
    const NoDataRule& rule = m_info.noData;
    const std::size_t n = std::size_t(w) * std::size_t(h);
    CPLErrorReset();
    if (m_band->RasterIO(GF_Read, x, y, w, h, out, w, h, GDT_Int32, 0, 0, nullptr) != CE_None)
        throw MapError("cannot read " + m_info.input.path + ": " + gdalMessage());
    // A nodata value that is no whole number of the band's range matches no cell.
    if (rule.compare && rule.value == std::trunc(rule.value) && std::abs(rule.value) < 1e6) {
        const std::int32_t noData = std::int32_t(rule.value);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = out[i] == noData ? WholeNoData : out[i];
    }
    applyMask(x, y, w, h, out, WholeNoData);
}

template <class Cell>
void InputReader::applyMask(int x, int y, int w, int h, Cell* out, Cell missing)
{
    if (m_mask == nullptr)
        return;
    const std::size_t n = std::size_t(w) * std::size_t(h);
    m_maskCells.resize(std::max(m_maskCells.size(), n));
    CPLErrorReset();
    if (m_mask->RasterIO(GF_Read, x, y, w, h, m_maskCells.data(), w, h, GDT_Byte, 0, 0, nullptr)
        != CE_None)
        throw MapError("cannot read the mask of " + m_info.input.path + ": " + gdalMessage());
    for (std::size_t i = 0; i < n; ++i) {
        if (m_maskCells[i] == 0)
            out[i] = missing;
    }
}

namespace {

// The nodata value as an integer of the band, or none when no cell can equal it.
bool wholeNoData(const NoDataRule& rule, std::int32_t& value)
{
    if (!rule.compare || rule.value != std::trunc(rule.value) || std::abs(rule.value) >= 1e6)
        return false;
    value = std::int32_t(rule.value);
    return true;
}

} // namespace

bool InputReader::servesBlocks(const InputInfo& info, int size)
{
    const bool smallWhole = info.type == GDT_Byte || info.type == GDT_Int16
        || info.type == GDT_UInt16
#if GDAL_VERSION_NUM >= 3070000
        || info.type == GDT_Int8
#endif
        ;
    return smallWhole && info.wholeNumbers && info.blockX == size && info.blockY == size
        && !info.noData.mask;
}

void InputReader::readBlock(int bx, int by)
{
    const std::size_t bytes = std::size_t(m_info.blockX) * std::size_t(m_info.blockY)
        * std::size_t(GDALGetDataTypeSizeBytes(m_info.type));
    if (m_raw.size() < bytes)
        m_raw.resize(bytes);
    CPLErrorReset();
    if (m_band->ReadBlock(bx, by, m_raw.data()) != CE_None)
        throw MapError("cannot read " + m_info.input.path + ": " + gdalMessage());
}

void InputReader::blockRows(int y0, int h, int w, std::int32_t* out) const
{
    std::int32_t noData = 0;
    const bool compare = wholeNoData(m_info.noData, noData);
    const int stride = m_info.blockX;
    switch (m_info.type) {
    case GDT_Byte:
        widenRows<std::uint8_t>(m_raw.data(), stride, y0, h, w, compare, noData, out);
        break;
    case GDT_UInt16:
        widenRows<std::uint16_t>(m_raw.data(), stride, y0, h, w, compare, noData, out);
        break;
    case GDT_Int16:
        widenRows<std::int16_t>(m_raw.data(), stride, y0, h, w, compare, noData, out);
        break;
    default: // Int8, where GDAL has it
        widenRows<std::int8_t>(m_raw.data(), stride, y0, h, w, compare, noData, out);
        break;
    }
}
