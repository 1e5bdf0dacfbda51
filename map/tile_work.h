#pragma once

// Plain C++ (no GDAL). What korven-map's two readers share: the GeoTIFF reader of its own,
// which serves the usual input without loading GDAL, and the one on GDAL for every other.
// Both cut the map into tiles of codes, classify whole-number cells through the lookup
// tables alike, describe the classes beside each map the same way and put the files in place
// together.

#include "classification/class_codes.h"
#include "map/map_output.h"
#include "map/map_request.h"
#include "map/whole_cell_table.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ProgressBar;

// Output tiles, and the unit of work of a thread. Rows are read in strips of this many, so
// a thread holds 3 * 512 * 64 values of input at a time.
constexpr int MapTileSize = 512;
constexpr int MapStripRows = 64;

// What a whole-number nodata cell is read as; no band of 16 bits holds it.
constexpr std::int32_t WholeNoData = INT32_MIN;
// The sum raster's nodata for whole numbers, whose sums 16 bits hold.
constexpr std::int16_t WholeSumNoData = INT16_MIN;

// Rows y0 to y0 + h of a block of cells of type T (stride cells a row), w cells each, as
// integers, WholeNoData where a cell equals the nodata value (when compare).
template <class T>
void widenRows(const std::byte* block, int stride, int y0, int h, int w, bool compare,
    std::int32_t noData, std::int32_t* out)
{
    for (int r = 0; r < h; ++r) {
        const T* in = reinterpret_cast<const T*>(block) + std::size_t(y0 + r) * std::size_t(stride);
        std::int32_t* o = out + std::size_t(r) * std::size_t(w);
        if (compare) {
            for (int x = 0; x < w; ++x) {
                const std::int32_t v = in[x];
                o[x] = v == noData ? WholeNoData : v;
            }
        } else {
            for (int x = 0; x < w; ++x)
                o[x] = in[x];
        }
    }
}

const char* unitName(FractionUnit unit);

// "S.tif: the sand value 1200 at pixel 7, line 0 is outside 0 to 1000 g/kg (...)".
std::string outOfRangeMessage(const std::string& path, const std::string& role, double value,
    std::int64_t pixel, std::int64_t line, FractionUnit unit);

// The band's category names (index = code) and a thematic attribute table, as the .aux.xml
// beside a GeoTIFF holds them, in GDAL's own layout; GDAL and QGIS read the legend from there.
std::string auxXml(const std::vector<MapCategory>& categories, const char* description);
// The code-name table of --names: code,name,color.
std::string namesCsv(const std::vector<MapCategory>& categories);

// What the rows of whole-number cells counted.
struct WholeCounts {
    std::int64_t noData = 0, atWhole = 0, oneOff = 0;
};

// One thread's classification of whole-number cells, strip by strip, into tiles of codes
// (rows MapTileSize apart) through the lookup tables of each map, counting nodata cells and
// how far the sums lie from the whole.
class WholeStrips {
public:
    // The tables share their places (one reading of the cells).
    WholeStrips(bool bySilt, std::int32_t whole, std::vector<const WholeCellTable*> tables);

    struct OutOfRange {
        int column, row; // in the strip
        int input; // 0 sand, 1 silt, 2 clay
        std::int32_t value;
    };
    // `rows` rows of w cells (silt null by difference), nodata cells as WholeNoData. codes[o]
    // and sums (null: none) point at the strip's first row in their tiles; nodata cells are
    // left as they are. Adds the cells whose sum is outside the tolerance to sumOutside.
    std::optional<OutOfRange> classify(const std::int32_t* sand, const std::int32_t* silt,
        const std::int32_t* clay, int rows, int w, std::uint8_t* const* codes, std::int16_t* sums,
        std::int64_t& sumOutside);

    std::int64_t noData() const { return m_counts.noData; }
    // The spread of the sums met, in thousandths of a point (SumSpreadBins entries).
    std::vector<std::int64_t> spread() const;

private:
    bool m_bySilt;
    std::int32_t m_whole;
    std::vector<const WholeCellTable*> m_tables;
    WholeCellTable::Places m_places;
    std::vector<WholeCellTable::Index> m_at;
    std::vector<std::int64_t> m_byUnit; // cells by units from the whole, past one
    WholeCounts m_counts;
};

// Runs `work` on `threads` threads and `beside` on this one meanwhile (it must not throw),
// then shows the progress from cellsDone every 20 ms until every worker has ended.
void runMapWorkers(int threads, const std::function<void()>& work,
    const std::function<void()>& beside, ProgressBar& bar,
    const std::atomic<std::int64_t>& cellsDone, std::int64_t totalCells);

// A map the run writes: its classifier, the lookup table of its whole-number cells (the
// request's, or one of its own) and its files, opened before any input is read, so that a
// run that cannot save fails at once.
struct MapTarget {
    const CellClassifier* classifier = nullptr;
    const WholeCellTable* table = nullptr;
    std::unique_ptr<WholeCellTable> ownTable;
    std::unique_ptr<MapOutputFile> tiff, aux;
    const char* description = "";
};
// The request's maps; without wholeCells, no lookup tables.
std::vector<MapTarget> openMapTargets(const MapRequest& request, bool wholeCells);

struct MapFiles {
    MapOutputFile* tiff;
    MapOutputFile* aux;
    const std::vector<MapCategory>* categories;
    const char* description;
};
// Writes each map's .aux.xml and the names table (of the first map's classes, when names is
// not null), syncs every file at once and puts them all in place together (the sums too, when
// not null). Returns the notes of replaced files that had other hard links.
std::vector<std::string> finishMapFiles(
    const std::vector<MapFiles>& maps, MapOutputFile* names, MapOutputFile* sums);
