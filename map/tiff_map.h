#pragma once

// Plain C++ on libtiff (no GDAL). korven-map's reader of the usual soil raster: GeoTIFFs of
// whole numbers (8 or 16 bits) stored in tiles of the map's own size, as SoilGrids and most
// GIS exports keep them, mapped to tiled GeoTIFFs without loading GDAL, whose libraries take
// longer to load than such a map takes to classify on a few CPUs. Every other input, and the
// options this reader does not serve (COG, overviews, sums, windows, LZW), are GDAL's.

#include "map/map_request.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The georeference of a GeoTIFF as its tags hold it, copied to the maps as it is.
struct TiffGeoreference {
    std::vector<double> pixelScale, tiepoints, transformation, doubleParams;
    std::vector<std::uint16_t> keys;
    std::string asciiParams;
    bool hasAscii = false;
    bool operator==(const TiffGeoreference&) const = default;
};

struct TiffInput {
    std::string path;
    int bits = 0; // 8 or 16
    bool isSigned = false;
    bool compareNoData = false;
    std::int32_t noData = 0;
};

struct TiffPlan {
    std::uint32_t width = 0, height = 0;
    std::vector<TiffInput> inputs; // sand, (silt,) clay
    TiffGeoreference georeference;
};

// The request's inputs as this reader takes them, or nothing when the request is GDAL's:
// any input that is not such a GeoTIFF (or that GDAL would read with more than its own
// tags: a .aux.xml, a mask), inputs that differ in size or georeference (GDAL's checks name
// how), or an option this reader does not serve.
std::optional<TiffPlan> planTiffMaps(const MapRequest& request);

// The maps of a planned request; the same files and summary as makeClassMaps. Throws MapError.
MapSummary makeTiffClassMaps(const MapRequest& request, const TiffPlan& plan);
