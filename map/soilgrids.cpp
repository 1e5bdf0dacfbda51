#include "map/soilgrids.h"

#include "map/map_request.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The first of the names SoilGrids may give one raster, or empty.
std::string findLayer(const fs::path& folder, const std::string& property, const std::string& depth,
    const std::string& quantile)
{
    const std::string stem = property + "_" + depth + "_" + quantile;
    for (const fs::path& dir : { folder, folder / property })
        for (const char* ext : { ".tif", ".vrt" }) {
            std::error_code e;
            const fs::path p = dir / (stem + ext);
            if (fs::is_regular_file(p, e))
                return p.string();
        }
    return {};
}

} // namespace

const std::vector<std::string>& soilGridsDepths()
{
    static const std::vector<std::string> depths { "0-5cm", "5-15cm", "15-30cm", "30-60cm",
        "60-100cm", "100-200cm" };
    return depths;
}

bool isSoilGridsQuantile(const std::string& q)
{
    return q == "mean" || q == "Q0.05" || q == "Q0.5" || q == "Q0.95";
}

std::vector<SoilGridsDepth> findSoilGrids(const std::string& folder,
    const std::vector<std::string>& depths, const std::string& quantile, bool needSilt)
{
    std::error_code e;
    if (!fs::is_directory(folder, e))
        throw MapError("--soilgrids " + folder + ": there is no such folder");
    const bool every = depths.empty();
    std::vector<SoilGridsDepth> out;
    for (const std::string& depth : every ? soilGridsDepths() : depths) {
        SoilGridsDepth d { depth, findLayer(folder, "sand", depth, quantile),
            needSilt ? findLayer(folder, "silt", depth, quantile) : std::string(),
            findLayer(folder, "clay", depth, quantile) };
        std::vector<std::string> missing;
        if (d.sand.empty())
            missing.push_back("sand");
        if (needSilt && d.silt.empty())
            missing.push_back("silt");
        if (d.clay.empty())
            missing.push_back("clay");
        // Looking for every depth, one of which nothing is found is not in the download;
        // a depth with some of its rasters and not others is a download cut short.
        if (every && missing.size() == (needSilt ? 3u : 2u))
            continue;
        if (!missing.empty()) {
            std::string names;
            for (const std::string& m : missing)
                names += (names.empty() ? "" : ", ") + m + "_" + depth + "_" + quantile + ".tif";
            throw MapError("--soilgrids " + folder + ": no " + names + " (nor .vrt, here or in "
                + missing.front() + "/)");
        }
        out.push_back(std::move(d));
    }
    if (out.empty())
        throw MapError("--soilgrids " + folder + ": no SoilGrids rasters of the " + quantile
            + " (such as sand_0-5cm_" + quantile + ".tif) here or in sand/, silt/ and clay/");
    return out;
}

std::string withDepth(const std::string& pattern, const std::string& depth)
{
    static const std::string key = "{depth}";
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = pattern.find(key, from)) != std::string::npos;
         from = at + key.size())
        out += pattern.substr(from, at - from) + depth;
    return out + pattern.substr(from);
}
