#pragma once

// Plain C++. What korven-map is asked for and what it tells of a run, the same for both of its
// readers (map/tiff_map.h, map/class_map.h).

#include "classification/class_codes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Bad input, an output that cannot be written, or a value that cannot be classified: the
// message for the user (the command exits with 2).
struct MapError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct RasterInput {
    std::string path;
    int band = 0; // 1-based; 0: the raster must have a single band
};

struct MapWindow {
    std::int64_t xOff, yOff, xSize, ySize;
};

class WholeCellTable;

struct MapOutput {
    std::string path;
    const CellClassifier* classifier;
    // The classifier's codes of whole-number cells under the request's reading, kept by the
    // caller so that runs over several rasters learn each triple once; null: one of the run's.
    const WholeCellTable* table = nullptr;
};

// How the maps are compressed: a GeoTIFF COMPRESS method and its level (0: the method's own
// default). An empty method is the fastest good one this GDAL has: ZSTD at level 1, else
// DEFLATE at level 1.
struct MapCompression {
    std::string method;
    int level = 0;
};

struct MapRequest {
    RasterInput sand, silt, clay; // silt is not read with silt by difference
    CellReading reading;
    std::optional<MapWindow> window;
    std::vector<MapOutput> outputs; // the class map, and the group map if asked for
    std::string namesCsv; // the class map's code-name table, when not empty
    std::string sumPath; // a raster of each cell's sum of the inputs, in their unit, when not empty
    MapCompression compression;
    bool cog = false;
    bool overviews = false; // a plain GeoTIFF with overviews inside (a COG always has them)
    int threads = 0; // 0: every CPU this process may run on
    bool progress = false;
    std::string progressLabel = "korven-map";
    bool quiet = false; // no notes on standard error
};

struct MapSummary {
    std::int64_t cells = 0;
    std::int64_t noData = 0;
    std::int64_t sumOutside = 0;
    // How far the sums of the cells with values lie from the whole, in thousandths of a
    // percentage point, rounded up: sumSpread[k] cells, the last entry holding 100 points
    // and beyond.
    std::vector<std::int64_t> sumSpread;
    bool wholeNumbers = false; // the cells were classified through the lookup table
    double seconds = 0;
    int threads = 0;
    // Outputs that replaced a file with other hard links, which keep the old content.
    std::vector<std::string> linkNotes;
};

constexpr std::size_t SumSpreadBins = 100001;

// The share of the cells in the spread within `points` of the whole (0 without cells).
double shareWithin(const std::vector<std::int64_t>& spread, double points);
// The smallest tolerance, in thousandths of a point, that accepts `share` of the cells.
std::int64_t toleranceFor(const std::vector<std::int64_t>& spread, double share);

// The CPUs this process may run on (taskset and cgroups included).
int usableCpus();
