// korven-map: texture class maps from sand, silt and clay rasters, with the classifiers of
// korven-classify.

#include "classification/particle_limits.h"
#include "classification/triangle_file.h"
#include "cli/command_line.h"
#include "cli/options.h"
#include "map/class_map.h"
#include "map/map_output.h"
#include "map/soilgrids.h"
#include "map/whole_cell_table.h"
#ifdef KORVEN_MAP_HELPER
#include "cli/helper_exec.h"
#include "map/tiff_map.h"
#endif
#include "platform/version.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* usageHead
    = R"(Usage: korven-map --sand S.tif --silt L.tif --clay C.tif -o CLASSES.tif [OPTIONS]
       korven-map --soilgrids DIR -o 'classes_{depth}.tif' [OPTIONS]
Classifies the soil texture of every cell of three rasters of sand, silt and clay.

The inputs are anything GDAL reads (GeoTIFF, Cloud-Optimised GeoTIFF, a VRT mosaic
of tiles); they must agree in size, geotransform and projection. The output is a
tiled, compressed GeoTIFF of 8-bit class codes with the inputs' georeference, a
colour table, the class names as category names and a raster attribute table (in
CLASSES.tif.aux.xml). Code 254 marks cells whose sum is outside 100 +/- the
tolerance, 255 (nodata) cells that are nodata in any input. Files are replaced only
when the whole map has been written.

Options:
)";

constexpr const char* usageTail = R"(
With korven the values are apportioned to whole percentages that sum to 100 (the
largest remainders get the missing points; equal remainders favour sand, then
silt, then clay) and classified by the program's rule chain; code 0 is a sample
that no rule gives a class. sibcs and usda classify the exact values.

Exit status: 0 when the maps were written; 2 for a bad option, an unreadable
input, grids that differ, a value outside the unit's range or an output that
cannot be written.
)";

long long windowNumber(const std::string& text)
{
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < 0 || v > (1LL << 31) - 1)
        throw UsageError { "--window takes four whole numbers of cells, not '" + text + "'" };
    return v;
}

MapCompression compressionOption(const std::string& text)
{
    const std::size_t colon = text.find(':');
    MapCompression c { text.substr(0, colon), 0 };
    const int top = c.method == "zstd" ? 22 : c.method == "deflate" ? 12 : 0;
    if (c.method != "zstd" && c.method != "deflate" && c.method != "lzw" && c.method != "none")
        throw UsageError { "--compress takes zstd, deflate, lzw or none, not '" + text + "'" };
    if (colon != std::string::npos) {
        if (top == 0)
            throw UsageError { "--compress " + c.method + " takes no level" };
        c.level = int(wholeNumber("--compress " + c.method, text.substr(colon + 1), 1, top));
    }
    return c;
}

// Thousandths of a point as the tolerance is written: 0.1, 0.005, 2.
std::string thousandths(std::int64_t k)
{
    std::string text = std::to_string(k / 1000);
    if (k % 1000 != 0) {
        char frac[8];
        std::snprintf(frac, sizeof frac, ".%03lld", (long long)(k % 1000));
        text += frac;
        while (text.back() == '0')
            text.pop_back();
    }
    return text;
}

// A share as a percentage with one decimal, rounded down: 100 % means every cell.
std::string percentDown(double share)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", std::floor(share * 1000 + 1e-9) / 10);
    return text;
}

std::string spreadText(const std::vector<std::int64_t>& spread)
{
    return "sums at 100: " + percentDown(shareWithin(spread, 0))
        + " %, within ± 0.1: " + percentDown(shareWithin(spread, 0.1))
        + " %, ± 0.5: " + percentDown(shareWithin(spread, 0.5))
        + " %, ± 1: " + percentDown(shareWithin(spread, 1)) + " % (--tolerance "
        + thousandths(toleranceFor(spread, 0.99)) + " accepts 99 % of the cells)";
}

struct Arguments {
    MapRequest request;
    ClassSystem system = ClassSystem::Korven;
    const texture::TriangleSystem* triangle = nullptr; // a triangle given as polygons
    std::string systemFile;
    std::optional<texture::ParticleLimits> inputLimits;
    bool grupamento = false;
    std::string output, groups;
    std::string soilgrids, quantile = "mean";
    std::vector<std::string> depths;
    int band = 0, sandBand = 0, siltBand = 0, clayBand = 0;
};

std::optional<Arguments> parse(int argc, char** argv)
{
    Arguments a;
    a.request.threads = 0;
    bool systemGiven = false;
    const auto file = [](const std::string& option, std::string& to) {
        return [&to, option](const std::string& v) {
            if (v.empty())
                throw UsageError { "option " + option + " has an empty file name" };
            to = v;
        };
    };
    const auto band = [](const std::string& option, int& to) {
        return
            [&to, option](const std::string& v) { to = int(wholeNumber(option, v, 1, 1 << 20)); };
    };
    // Each option once: its names, value, help and what it sets; --help is printed from here.
    OptionTable options(27);
    options.value({ "--sand" }, "FILE", "sand raster", file("--sand", a.request.sand.path))
        .value({ "--silt" }, "FILE", "silt raster (not needed with --silt-by-difference)",
            file("--silt", a.request.silt.path))
        .value({ "--clay" }, "FILE", "clay raster", file("--clay", a.request.clay.path))
        .values({ "-o", "--output" }, "FILE", "the class map",
            [&](const std::string& name, const std::string& v) { file(name, a.output)(v); });
    addSystemOption(options,
        "korven (the program's own rules, default), sibcs,\n"
        "usda, hypres, uk, ka5, geppa, isss, canada or australia",
        "korven, sibcs, usda, hypres, uk, ka5, geppa, isss, canada or australia",
        [&](const std::string& v) {
            a.triangle = nullptr;
            if (v == "korven")
                a.system = ClassSystem::Korven;
            else if (v == "sibcs")
                a.system = ClassSystem::Sibcs;
            else if (v == "usda")
                a.system = ClassSystem::Usda;
            else if (const auto t = texture::nationalTriangleNamed(v))
                a.triangle = &texture::nationalTriangle(*t);
            else
                return false;
            systemGiven = true;
            return true;
        });
    options
        .value({ "--system-file" }, "FILE",
            "map the classes of the triangle in FILE.json (as\n"
            "korven-classify --system-file takes it)",
            file("--system-file", a.systemFile))
        .value({ "--input-limits" }, "A,B,C",
            "the particle-size limits of the rasters' fractions in\n"
            "µm (default 2,50,2000); other limits than the\n"
            "system's are converted to them (log-linear)",
            [&](const std::string& v) {
                std::string error;
                a.inputLimits = texture::parseParticleLimits(v, error);
                if (!a.inputLimits)
                    throw UsageError { "--input-limits '" + v + "': " + error };
            });
    addGrupamentoOption(options, "also map the SiBCS textural group, into the file of -g",
        [&] { a.grupamento = true; });
    options.values({ "-g", "--groups" }, "FILE", "the group map (implies --grupamento)",
        [&](const std::string& name, const std::string& v) {
            file(name, a.groups)(v);
            a.grupamento = true;
        });
    addUnitsOption(options, "percent, g/kg (default) or fraction",
        [&](FractionUnit u) { a.request.reading.unit = u; });
    addToleranceOption(options,
        "accept sums within 100 +/- T percentage points (0 to\n"
        "below 100, default 0); they are scaled to 100 before\n"
        "being classified, as korven-classify does",
        [&](const ExactDecimal& t) { a.request.reading.tolerance = t; });
    addSiltByDifferenceOption(options, "silt is the whole less sand and clay",
        [&] { a.request.reading.siltByDifference = true; });
    options
        .value({ "--band" }, "N",
            "the band of every input to read (for rasters of\n"
            "several bands)",
            band("--band", a.band))
        .values({ "--sand-band", "--silt-band", "--clay-band" }, "N", "the band of one input",
            [&](const std::string& name, const std::string& v) {
                band(name,
                    name == "--sand-band"       ? a.sandBand
                        : name == "--silt-band" ? a.siltBand
                                                : a.clayBand)(v);
            })
        .reading({ "--window" }, "XOFF YOFF XSIZE YSIZE",
            "map only this window of the inputs, in cells (cut to\n"
            "the raster's edge); the output is georeferenced to it",
            [&](CommandLine& line) {
                if (line.hasInlineValue())
                    throw UsageError { "--window takes four values: XOFF YOFF XSIZE YSIZE" };
                if (line.remaining() < 4)
                    throw UsageError { "--window needs four values: XOFF YOFF XSIZE YSIZE" };
                MapWindow w {};
                w.xOff = windowNumber(line.take());
                w.yOff = windowNumber(line.take());
                w.xSize = windowNumber(line.take());
                w.ySize = windowNumber(line.take());
                if (w.xSize == 0 || w.ySize == 0)
                    throw UsageError { "--window needs sizes of at least one cell" };
                a.request.window = w;
            })
        .flag({ "--cog" }, "write Cloud-Optimised GeoTIFFs (with overviews)",
            [&] { a.request.cog = true; })
        .flag({ "--overviews" }, "build overviews inside a plain GeoTIFF map",
            [&] { a.request.overviews = true; })
        .value({ "--compress" }, "METHOD[:LEVEL]",
            "zstd (default, at level 1), deflate (default level\n"
            "1 when GDAL has no zstd), lzw or none; LEVEL 1-22\n"
            "for zstd, 1-12 for deflate",
            [&](const std::string& v) { a.request.compression = compressionOption(v); })
        .value({ "--sum" }, "FILE",
            "also write each cell's sum of sand, silt and clay,\n"
            "in the input unit (Int16 for whole numbers, else\n"
            "Float64), to check the data against the tolerance",
            file("--sum", a.request.sumPath))
        .value({ "--soilgrids" }, "DIR",
            "find the rasters as SoilGrids names them, such as\n"
            "sand_0-5cm_mean.tif (or .vrt), in DIR or in DIR/sand/,\n"
            "DIR/silt/ and DIR/clay/; g/kg",
            file("--soilgrids", a.soilgrids))
        .value({ "--depth" }, "D,D...",
            "the SoilGrids depths to map (0-5cm, 5-15cm, 15-30cm,\n"
            "30-60cm, 60-100cm, 100-200cm; default: every depth\n"
            "found); {depth} in the names of -o, -g, --sum and\n"
            "--names stands for each depth",
            [&](const std::string& v) {
                a.depths.clear();
                for (std::size_t from = 0;;) {
                    const std::size_t comma = v.find(',', from);
                    const std::string depth = v.substr(from, comma - from);
                    const auto& known = soilGridsDepths();
                    if (std::find(known.begin(), known.end(), depth) == known.end())
                        throw UsageError { "--depth takes SoilGrids depths (0-5cm, 5-15cm, "
                                           "15-30cm, 30-60cm, 60-100cm, 100-200cm), not '"
                            + depth + "'" };
                    if (std::find(a.depths.begin(), a.depths.end(), depth) == a.depths.end())
                        a.depths.push_back(depth);
                    if (comma == std::string::npos)
                        break;
                    from = comma + 1;
                }
            })
        .value({ "--quantile" }, "Q", "mean (default), Q0.05, Q0.5 or Q0.95",
            [&](const std::string& v) {
                a.quantile = v;
                if (!isSoilGridsQuantile(a.quantile))
                    throw UsageError { "--quantile takes mean, Q0.05, Q0.5 or Q0.95, not '"
                        + a.quantile + "'" };
            })
        .value({ "--names" }, "FILE",
            "also write the class map's codes, names and colours\n"
            "as CSV",
            file("--names", a.request.namesCsv))
        .value({ "--threads" }, "N", "worker threads (default: every CPU available)",
            [&](const std::string& v) {
                a.request.threads = int(wholeNumber("--threads", v, 1, 1024));
            })
        .flag({ "-q", "--quiet" }, "no progress bar and no summary on standard error",
            [&] { a.request.quiet = true; })
        .helpAndVersion(usageHead, usageTail, KorvenVersion);
    if (!options.parse(argc, argv))
        return std::nullopt;
    if (!a.soilgrids.empty()) {
        if (!a.request.sand.path.empty() || !a.request.silt.path.empty()
            || !a.request.clay.path.empty())
            throw UsageError { "--soilgrids finds the rasters: give no --sand, --silt or --clay" };
    } else if (!a.depths.empty() || a.quantile != "mean") {
        throw UsageError { "--depth and --quantile choose among the rasters of --soilgrids DIR" };
    } else if (a.request.sand.path.empty() || a.request.clay.path.empty())
        throw UsageError { "the sand and clay rasters are needed: --sand FILE --clay FILE" };
    if (a.soilgrids.empty() && a.request.silt.path.empty() && !a.request.reading.siltByDifference)
        throw UsageError { "the silt raster is needed: --silt FILE, or --silt-by-difference" };
    if (a.output.empty())
        throw UsageError { "the output is needed: -o CLASSES.tif" };
    if (a.grupamento && a.groups.empty())
        throw UsageError { "--grupamento writes a second map: name it with -g GROUPS.tif" };
    if (systemGiven && !a.systemFile.empty())
        throw UsageError { "--system and --system-file both choose the classes; give one" };
    if (a.inputLimits && !(*a.inputLimits == texture::ParticleLimits {}) && a.grupamento)
        throw UsageError {
            "--grupamento gives the SiBCS groups, defined at 2,50,2000 µm; it is not "
            "converted from other --input-limits"
        };
    if (a.inputLimits && a.systemFile.empty() && !a.triangle && a.system == ClassSystem::Korven
        && !(*a.inputLimits == texture::ParticleLimits {}))
        throw UsageError { "--input-limits is for the standard systems (--system or "
                           "--system-file); the program's own classes take 2,50,2000" };
    a.request.sand.band = a.sandBand ? a.sandBand : a.band;
    a.request.silt.band = a.siltBand ? a.siltBand : a.band;
    a.request.clay.band = a.clayBand ? a.clayBand : a.band;
    a.request.progress = !a.request.quiet;
    return a;
}

} // namespace

int main(int argc, char** argv)
{
    std::optional<Arguments> args;
    try {
        args = parse(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "korven-map: %s\nTry 'korven-map --help'.\n", e.message.c_str());
        return 2;
    }
    if (!args)
        return 0;
    // A triangle file is checked whole before any raster is opened; it lives as long as the run.
    std::optional<texture::TriangleSystem> fileTriangle;
    if (!args->systemFile.empty()) {
        try {
            fileTriangle.emplace(texture::readTriangleFile(args->systemFile));
        } catch (const texture::TriangleError& e) {
            std::fprintf(stderr, "korven-map: %s\n", e.what());
            return 2;
        }
        args->triangle = &*fileTriangle;
    }
    // Values at other particle-size limits than the system's are converted to them.
    std::optional<texture::ParticleLimits> convertFrom;
    if (args->triangle || args->system != ClassSystem::Korven) {
        const texture::ParticleLimits measured
            = args->inputLimits.value_or(texture::ParticleLimits {});
        const texture::ParticleLimits to
            = args->triangle ? args->triangle->limits() : texture::ParticleLimits {};
        if (!(measured == to)) {
            if (!texture::convertible(measured, to)) {
                std::fprintf(stderr,
                    "korven-map: --input-limits %s cannot be converted to the system's %s: its "
                    "clay/silt limit must not be above the system's, nor its sand/gravel limit "
                    "below it\nTry 'korven-map --help'.\n",
                    texture::particleLimitsText(measured).c_str(),
                    texture::particleLimitsText(to).c_str());
                return 2;
            }
            convertFrom = measured;
        }
    }
    try {
        MapOutputFile::installSignalHandlers();
        const std::unique_ptr<CellClassifier> classes = args->triangle
            ? makeTriangleClassifier(*args->triangle, args->request.reading, convertFrom)
            : makeClassClassifier(args->system, args->request.reading, convertFrom);
        std::unique_ptr<CellClassifier> groups;
        if (args->grupamento)
            groups = makeGroupClassifier(args->request.reading);
        // Shared by the depths; a table takes memory only where its cells are met.
        const WholeCellTable classTable(*classes, args->request.reading);
        const std::unique_ptr<WholeCellTable> groupTable
            = groups ? std::make_unique<WholeCellTable>(*groups, args->request.reading) : nullptr;
        // One map of each kind per depth, each input read once; without --soilgrids a single
        // "depth" of the inputs given.
        std::vector<SoilGridsDepth> depths { { "", args->request.sand.path, args->request.silt.path,
            args->request.clay.path } };
        if (!args->soilgrids.empty()) {
            depths = findSoilGrids(args->soilgrids, args->depths, args->quantile,
                !args->request.reading.siltByDifference);
            const auto named = [&](const std::string& pattern) {
                return pattern.empty() || pattern.find("{depth}") != std::string::npos;
            };
            if (depths.size() > 1
                && !(named(args->output) && named(args->groups) && named(args->request.sumPath)))
                throw MapError("the " + std::to_string(depths.size())
                    + " depths need a map each: put {depth} in the file names, as in -o "
                      "'classes_{depth}.tif'");
        }
        const std::string namesCsv = args->request.namesCsv;
        std::vector<MapRequest> requests;
        for (std::size_t i = 0; i < depths.size(); ++i) {
            const SoilGridsDepth& d = depths[i];
            MapRequest request = args->request;
            request.sand.path = d.sand;
            request.silt.path = d.silt;
            request.clay.path = d.clay;
            request.outputs.push_back(
                { withDepth(args->output, d.depth), classes.get(), &classTable });
            if (groups)
                request.outputs.push_back(
                    { withDepth(args->groups, d.depth), groups.get(), groupTable.get() });
            request.sumPath = withDepth(args->request.sumPath, d.depth);
            // The code table is the same at every depth: written once, unless named by depth.
            request.namesCsv = i == 0 || namesCsv.find("{depth}") != std::string::npos
                ? withDepth(namesCsv, d.depth)
                : std::string();
            std::string label = "korven-map";
            if (!args->soilgrids.empty())
                label += " " + d.depth + " (" + std::to_string(i + 1) + "/"
                    + std::to_string(depths.size()) + ")";
            request.progressLabel = label;
            requests.push_back(std::move(request));
        }
#ifdef KORVEN_MAP_HELPER
        // Every depth through libtiff, or the whole run through GDAL, before any file is made.
        std::vector<TiffPlan> plans;
        for (const MapRequest& request : requests) {
            std::optional<TiffPlan> plan = planTiffMaps(request);
            if (!plan)
                return execHelper(argv, KORVEN_MAP_HELPER, KORVEN_MAP_HELPER_RELDIR, "korven-map",
                    "this map is made");
            plans.push_back(std::move(*plan));
        }
#endif
        for (std::size_t i = 0; i < requests.size(); ++i) {
            const MapRequest& request = requests[i];
            const std::string& label = request.progressLabel;
#ifdef KORVEN_MAP_HELPER
            const MapSummary s = makeTiffClassMaps(request, plans[i]);
#else
            const MapSummary s = makeClassMaps(request);
#endif
            for (const std::string& note : s.linkNotes)
                std::fprintf(stderr, "korven-map: %s\n", note.c_str());
            if (!args->request.quiet)
                std::fprintf(stderr,
                    "%s: %lld cells, %lld nodata, %lld with the sum outside the tolerance; "
                    "%s; %.1f s on %d threads (%.3g cells/s)\n",
                    label.c_str(), (long long)s.cells, (long long)s.noData, (long long)s.sumOutside,
                    s.cells > s.noData ? spreadText(s.sumSpread).c_str() : "no sums", s.seconds,
                    s.threads, s.seconds > 0 ? double(s.cells) / s.seconds : 0.0);
        }
    } catch (const MapError& e) {
        std::fprintf(stderr, "korven-map: %s\n", e.what());
        return 2;
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "korven-map: %s\n", e.what());
        return 2;
    }
    return 0;
}
