#pragma once

// Plain C++ (its definition is on GDAL). korven-map's work on GDAL: checks the three input
// rasters against each other, then streams them tile by tile on worker threads through the
// classifiers into tiled, compressed GeoTIFFs of 8-bit codes, with the inputs' georeference,
// a colour table, category names and a raster attribute table.

#include "map/map_request.h"

// Throws MapError.
MapSummary makeClassMaps(const MapRequest& request);
