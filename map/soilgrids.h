#pragma once

// Plain C++ (no GDAL). Where a SoilGrids download keeps its rasters: one file per property,
// depth and quantile, named as SoilGrids names them (sand_0-5cm_mean.tif, or .vrt for a
// mosaic of tiles), in one folder or in a folder per property (DIR/sand/, DIR/silt/...).

#include <string>
#include <vector>

struct SoilGridsDepth {
    std::string depth; // "0-5cm"
    std::string sand, silt, clay; // silt empty when not needed
};

// The standard depths, top down.
const std::vector<std::string>& soilGridsDepths();
// mean, Q0.05, Q0.5, Q0.95: the quantiles that SoilGrids gives as values.
bool isSoilGridsQuantile(const std::string& quantile);

// The files of each depth asked for (every standard depth found when `depths` is empty), in
// the order asked or top down. Throws MapError naming what is missing.
std::vector<SoilGridsDepth> findSoilGrids(const std::string& folder,
    const std::vector<std::string>& depths, const std::string& quantile, bool needSilt);

// pattern with every "{depth}" replaced by depth.
std::string withDepth(const std::string& pattern, const std::string& depth);
