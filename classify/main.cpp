// korven-classify: the texture classification of the desktop program, for whole tables.

#include "batch/class_counts.h"
#include "batch/table_classifier.h"
#include "classification/particle_limits.h"
#include "classification/triangle_file.h"
#include "classify/other_formats.h"
#include "cli/command_line.h"
#include "cli/options.h"
#include "cli/safe_save.h"
#include "platform/version.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifdef KORVEN_CLASSIFY_OGR
#include "ogr/ogr_tables.h"
#endif

#ifdef KORVEN_BATCH_PLOT
#include "batch/batch_plot.h"

#include <dlfcn.h>
#include <exception>
#endif

namespace {

constexpr const char* usageHead = R"usage(Usage: korven-classify [OPTIONS] [FILE]
Classifies the soil texture of every row of a table.

Reads FILE (standard input when FILE is absent or -), a delimited text table in
UTF-8 or Windows-1252. Its header row is the first of its first 50 lines that
names the sand and clay columns; lines above it, such as a sheet's title, are
written out as they stand. The delimiter (';', ',', tab or '|') is the one that
gives the header and the rows under it one number of fields. The columns
sand/areia, silt/silte and clay/argila are found by name, ignoring case,
surrounding spaces and accents. The table is written back with the same
delimiter, quoting and line ends and two more columns: "classe", the textural
class when the three values sum to 100, and "aviso", a warning when they do not,
when no rule gives the sample a class, when a value is not a number or the row
has more fields than the header, or when values were changed to be classified.
With --round, --tolerance, --units or --silt-by-difference three more columns,
"areia_usada", "silte_usado" and "argila_usada", give the percentages that were
classified: whole percentages under the program's rules, the exact (or scaled)
values with --system.

Options:
)usage";

constexpr const char* usageTail = R"usage(
Exit status: 0 when the whole table was read (rows may still carry an aviso);
2 for a bad option, an unreadable input, an output that cannot be written or a
missing column; then no output file is changed. Ended by a signal (SIGINT,
SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1...), the command removes its temporary
files first; the next run that writes the same file removes those that SIGKILL
left. A write past the file size limit (ulimit -f) is a failed write: status 2.
)usage";

struct Arguments {
    std::string input = "-";
    std::optional<std::string> output;
    ClassifyOptions options;
    bool quiet = false;
    std::optional<std::string> plot;
    int markerSize = 2;
    std::string legend;
    int scale = 1;
    int plotFormat = 0; // BatchPlotFormat
    std::string plotNameError; // a chart name of no known format, reported before reading
    std::string systemFileError; // a --system-file that cannot be used, reported before reading
    bool annotate = false;
    std::optional<std::uint64_t> seed;
    std::optional<std::string> counts;
    std::string systemName = "korven";
    int page = 0; // BatchPlotPage
    // The chart options given, each of which needs --plot.
    std::vector<std::string> chartOptions;
    // Spreadsheets, layers and databases.
    std::string sheet;
    std::string layer;
    bool update = false;
};

int fail(const std::string& message, bool showHint = false)
{
    std::fprintf(stderr, "korven-classify: %s\n", message.c_str());
    if (showHint)
        std::fputs("Try 'korven-classify --help'.\n", stderr);
    return 2;
}

constexpr std::size_t LegendMaxLength = 25;

// Code points of a UTF-8 text, or nothing when it is not valid UTF-8 (overlong forms,
// surrogates and values past U+10FFFF included). `belowCombining` tells whether every
// code point is below U+0300: such a text is its own NFC form, so its count is final.
std::optional<std::size_t> utf8Length(const std::string& text, bool& belowCombining)
{
    std::size_t count = 0;
    belowCombining = true;
    for (std::size_t i = 0; i < text.size(); ++count) {
        const Utf8Step step = decodeUtf8(text, i);
        if (step.size == 0)
            return std::nullopt;
        belowCombining = belowCombining && step.codePoint < 0x300;
        i += step.size;
    }
    return count;
}

// The first code point of a UTF-8 text that cannot be drawn as text: a control character
// (U+0000 to U+001F, U+007F to U+009F) or a noncharacter (U+FDD0 to U+FDEF and the last two
// of every plane, U+FFFE and U+FFFF among them), which SVG cannot even hold.
std::optional<char32_t> undrawable(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Step step = decodeUtf8(text, i);
        if (step.size == 0)
            return std::nullopt;
        const char32_t c = step.codePoint;
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0xFDD0 && c <= 0xFDEF)
            || (c & 0xFFFE) == 0xFFFE)
            return c;
        i += step.size;
    }
    return std::nullopt;
}

std::string legendTooLong(std::size_t length)
{
    return "the legend has " + std::to_string(length) + " characters; at most "
        + std::to_string(LegendMaxLength) + " fit on the chart";
}

// The chart's format from the extension of its name (any case): .png, .svg or .pdf; a name
// without one is PNG, as before the vector formats. Any other extension sets `error`.
int chartFormat(const std::string& path, std::string& error)
{
    error.clear();
    const std::string name
        = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return 0;
    std::string extension = name.substr(dot + 1);
    for (char& c : extension)
        c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (extension == "png")
        return 0;
    if (extension == "svg")
        return 1;
    if (extension == "pdf")
        return 2;
    error = "--plot writes .png, .svg or .pdf, not '" + path + "'";
    return 0;
}

// Returns nothing when --help or --version was answered.
std::optional<Arguments> parseArguments(int argc, char** argv)
{
    Arguments args;
    bool haveInput = false;
    bool systemGiven = false;
    std::string systemFile;
    // Each option once: its names, value, help and what it sets; --help is printed from here.
    OptionTable options(23);
    options.operand([&](const std::string& operand) {
        if (haveInput)
            throw UsageError { "only one input file, but got '" + args.input + "' and '" + operand
                + "'" };
        args.input = operand;
        haveInput = true;
    });
    options
        .value({ "-o", "--output" }, "OUT",
            "write to OUT instead of standard output (replaced only\n"
            "when the whole table has been written; a device, FIFO\n"
            "or socket is written directly); a file with other hard\n"
            "links becomes a new file, and the command says that those\n"
            "links keep the old content",
            [&](const std::string& v) {
                args.output = v;
                if (args.output->empty())
                    throw UsageError { "the output file name is empty" };
            })
        .flag({ "--round" },
            "accept decimals (42.5, 42,5); values whose exact sum is 100\n"
            "are apportioned to whole percentages summing to 100 (largest\n"
            "remainder; ties favour sand, then silt, then clay)",
            [&] { args.options.round = true; });
    addToleranceOption(options,
        "also accept sums within 100 +- T percentage points, scaled\n"
        "to 100 first (implies --round; default 0)",
        [&](const ExactDecimal& t) { args.options.tolerance = t; });
    addUnitsOption(options,
        "percent, g/kg or fraction (default: the unit the header\n"
        "gives, as in \"Argila (g/kg)\", else percent)",
        [&](FractionUnit u) { args.options.units = u; });
    options.values({ "--sand", "--silt", "--clay" }, "NAME",
        "the column by its header name or its number (1 is the\n"
        "first); by default also \"areia total\", \"argila total\", and\n"
        "sand as \"areia grossa\" plus \"areia fina\"",
        [&](const std::string& name, const std::string& v) {
            std::string& column = name == "--sand" ? args.options.columns.sand
                : name == "--silt"                 ? args.options.columns.silt
                                                   : args.options.columns.clay;
            column = v;
            if (column.empty())
                throw UsageError { name + " needs a column name or number" };
        });
    addSiltByDifferenceOption(options,
        "silt is the whole less sand and clay; no silt column needed",
        [&] { args.options.siltByDifference = true; });
    addSystemOption(options,
        "what fills \"classe\": korven (default, the program's own\n"
        "rules), sibcs (the 13 classes of the Brazilian triangle),\n"
        "usda (the 12 USDA classes), hypres (European), uk (England\n"
        "and Wales), ka5 (German Bodenarten), geppa (French), isss\n"
        "(international), canada or australia; the standard systems\n"
        "classify the exact values, decimals included, without\n"
        "--round",
        "korven, sibcs, usda, hypres, uk, ka5, geppa, isss, canada or australia",
        [&](const std::string& v) {
            if (v == "korven")
                args.options.system = ClassSystem::Korven;
            else if (v == "sibcs")
                args.options.system = ClassSystem::Sibcs;
            else if (v == "usda")
                args.options.system = ClassSystem::Usda;
            else if (const auto t = texture::nationalTriangleNamed(v)) {
                args.options.system = ClassSystem::Triangle;
                args.options.triangle = &texture::nationalTriangle(*t);
            } else
                return false;
            args.systemName = v;
            systemGiven = true;
            return true;
        });
    options
        .value({ "--system-file" }, "FILE",
            "classify by the triangle in FILE.json (a name, the\n"
            "particle-size limits and each class's code, name, colour\n"
            "and polygon), checked for gaps and overlaps first",
            [&](const std::string& v) {
                systemFile = v;
                if (systemFile.empty())
                    throw UsageError { "the --system-file name is empty" };
            })
        .value({ "--input-limits" }, "A,B,C",
            "the particle-size limits of the table's fractions in µm\n"
            "(clay/silt, silt/sand, sand/gravel; default 2,50,2000);\n"
            "values at other limits than the system's are converted to\n"
            "them by log-linear interpolation, and the used columns\n"
            "show them",
            [&](const std::string& v) {
                std::string error;
                const auto limits = texture::parseParticleLimits(v, error);
                if (!limits)
                    throw UsageError { "--input-limits '" + v + "': " + error };
                args.options.inputLimits = *limits;
            });
    addGrupamentoOption(options,
        "one more column, \"grupamento\": the SiBCS textural group\n"
        "(arenosa, média, argilosa, muito argilosa, siltosa)",
        [&] { args.options.grupamento = true; });
    const auto sheetOrLayer = [&](const std::string& name, const std::string& v) {
        (name == "--sheet" ? args.sheet : args.layer) = v;
        if (v.empty())
            throw UsageError { name + " needs a name" };
    };
    // A chart option needs --plot, which may come after it.
    const auto chartOption = [&](const char* name, std::function<void(const std::string&)> set) {
        return [&, name, set](const std::string& v) {
            set(v);
            args.chartOptions.push_back(name);
        };
    };
    options
        .value({ "--encoding" }, "E",
            "utf-8 or windows-1252; by default a table that is not valid\n"
            "UTF-8 in its first 256 KiB is read as Windows-1252, and the\n"
            "output is then written in Windows-1252 too",
            [&](const std::string& v) {
                if (v == "utf-8" || v == "UTF-8")
                    args.options.encoding = TableEncoding::Utf8;
                else if (v == "windows-1252" || v == "Windows-1252" || v == "cp1252")
                    args.options.encoding = TableEncoding::Windows1252;
                else
                    throw UsageError { "--encoding takes utf-8 or windows-1252, not '" + v + "'" };
            })
        .value({ "--delimiter" }, "D",
            "';', ',', '|' or tab (or semicolon, comma, pipe); by default\n"
            "the one that gives the header and its first 100 rows one\n"
            "number of fields, else the commonest of ';', tab and ','\n"
            "in the header",
            [&](const std::string& v) {
                args.options.delimiter = delimiterNamed(v);
                if (args.options.delimiter == 0)
                    throw UsageError { "--delimiter takes ';', ',', '|' or tab (or semicolon, "
                                       "comma, pipe), not '"
                        + v + "'" };
            })
        .value({ "--header-line" }, "N",
            "the header is line N (1 is the first); the lines above it\n"
            "are written out as they stand (default: found by the\n"
            "column names, or line 1 when a column is given by number)",
            [&](const std::string& v) {
                args.options.headerLine
                    = std::uint64_t(wholeNumber("--header-line", v, 1, 1000000));
            })
        .values({ "--sheet" }, "NAME|N",
            "the sheet of an .xlsx or .ods input to classify, by its name\n"
            "or number (1 is the first; default the first)",
            sheetOrLayer)
        .values({ "--layer" }, "NAME",
            "the layer of a GeoPackage, Shapefile or database to classify\n"
            "(needed when it has more than one)",
            sheetOrLayer)
        .flag({ "--update" },
            "fill classe and aviso (added when missing) of the layer in\n"
            "place, in one transaction: a failure leaves it as it was",
            [&] { args.update = true; })
        .flag({ "-q", "--quiet" }, "no summary line on standard error", [&] { args.quiet = true; })
        .value({ "--plot" }, "CHART",
            "also draw the texture triangle with a marker for every row\n"
            "whose values convert and sum to at most 100, as PNG, or as\n"
            "vectors when CHART ends in .svg or .pdf (a name without an\n"
            "extension gets PNG; - writes the PNG to standard output,\n"
            "when the table goes to a file); with a --system other\n"
            "than korven (or --system-file) it shows that system's\n"
            "class borders; OUT and the chart\n"
            "are replaced together, only when both are complete, and\n"
            "may be one file only when it is a character device such\n"
            "as /dev/null",
            [&](const std::string& v) {
                args.plot = v;
                if (args.plot->empty())
                    throw UsageError { "the chart file name is empty" };
                args.plotFormat = chartFormat(*args.plot, args.plotNameError);
            })
        .value({ "--marker-size" }, "N", "marker half-size with --plot: 2, 5 or 10 (default 2)",
            chartOption("--marker-size",
                [&](const std::string& v) {
                    if (v != "2" && v != "5" && v != "10")
                        throw UsageError { "--marker-size takes 2, 5 or 10, not '" + v + "'" };
                    args.markerSize = std::stoi(v);
                }))
        .value({ "--legend" }, "TEXT",
            "legend written on the chart with --plot, at most 25\n"
            "printable characters",
            chartOption("--legend",
                [&](const std::string& v) {
                    args.legend = v;
                    bool final = false;
                    const std::optional<std::size_t> length = utf8Length(args.legend, final);
                    if (!length)
                        throw UsageError { "the legend is not valid UTF-8" };
                    if (const std::optional<char32_t> c = undrawable(args.legend)) {
                        char code[16];
                        std::snprintf(code, sizeof code, "U+%04X", unsigned(*c));
                        throw UsageError { std::string("the legend has ") + code
                            + (*c < 0xA0 ? ", a control character" : ", which is not a character")
                            + "; it takes printable text only" };
                    }
                    // Other texts are counted by the chart module, which can normalise them.
                    if (final && *length > LegendMaxLength)
                        throw UsageError { legendTooLong(*length) };
                }))
        .value({ "--scale" }, "N", "enlarge the chart N times with --plot (1 to 8, default 1)",
            chartOption("--scale",
                [&](const std::string& v) { args.scale = int(wholeNumber("--scale", v, 1, 8)); }))
        .flag({ "--annotate" },
            "with --plot, the axis names, ticks and numbers every 10 %\n"
            "and, with a --system other than korven (or\n"
            "--system-file), each class's name in its region (the\n"
            "program's own classes get the axes only)",
            [&] {
                args.annotate = true;
                args.chartOptions.push_back("--annotate");
            })
        .value({ "--color-by" }, "COLUMN",
            "with --plot, colour each marker by its row's value in\n"
            "COLUMN (header name or number), from the Okabe-Ito palette\n"
            "in order of first appearance, with a key under the legend;\n"
            "past eight values the colours repeat",
            chartOption("--color-by",
                [&](const std::string& v) {
                    args.options.colourBy = v;
                    if (args.options.colourBy.empty())
                        throw UsageError { "--color-by needs a column name or number" };
                }))
        .value({ "--seed" }, "N",
            "with --plot, draw the random marker colours from N (0 to\n"
            "18446744073709551615), so that runs repeat them",
            chartOption("--seed",
                [&](const std::string& v) {
                    if (v.empty() || v.size() > 20
                        || v.find_first_not_of("0123456789") != std::string::npos
                        || (v.size() == 20 && v > "18446744073709551615"))
                        throw UsageError { "--seed takes a whole number from 0 to "
                                           "18446744073709551615, not '"
                            + v + "'" };
                    args.seed = std::stoull(v);
                }))
        .value({ "--label" }, "COLUMN",
            "with --plot, write each marker's value in COLUMN (header\n"
            "name or number) beside it, moved clear of the other labels\n"
            "and markers where there is room, with a line to its marker",
            chartOption("--label",
                [&](const std::string& v) {
                    args.options.label = v;
                    if (args.options.label.empty())
                        throw UsageError { "--label needs a column name or number" };
                }))
        .value({ "--counts" }, "FILE",
            "write how many rows fell in each class, border label and\n"
            "group, and how many got no class, as a table in the\n"
            "output's delimiter and encoding (- for standard output,\n"
            "when the table and the chart go to files)",
            [&](const std::string& v) {
                args.counts = v;
                if (args.counts->empty())
                    throw UsageError { "the counts file name is empty" };
            })
        .value({ "--page" }, "SIZE",
            "with a PDF chart, a printable page (a4 or letter): the\n"
            "chart centred under the legend as its title, the key of\n"
            "--color-by and the counts of the classes under it",
            chartOption("--page",
                [&](const std::string& v) {
                    if (v != "a4" && v != "letter")
                        throw UsageError { "--page takes a4 or letter, not '" + v + "'" };
                    args.page = v == "a4" ? 1 : 2;
                }))
        .helpAndVersion(usageHead, usageTail, KorvenVersion);
    if (!options.parse(argc, argv))
        return std::nullopt;
    if (args.page && args.plot && args.plotFormat != 2)
        throw UsageError { "--page is for a PDF chart (--plot CHART.pdf)" };
    if (args.counts == "-" && (!args.output || *args.output == "-" || args.plot == "-"))
        throw UsageError { "the counts and the table or chart would both go to standard output; "
                           "name a file for the table (-o OUT) and the chart" };
    if (systemGiven && !systemFile.empty())
        throw UsageError { "--system and --system-file both choose the classes; give one" };
    if (!systemFile.empty()) {
        // Checked whole before any table is read; it lives as long as the run.
        static std::optional<texture::TriangleSystem> fileTriangle;
        try {
            fileTriangle.emplace(texture::readTriangleFile(systemFile));
            args.options.system = ClassSystem::Triangle;
            args.options.triangle = &*fileTriangle;
            args.systemName = fileTriangle->name();
        } catch (const texture::TriangleError& e) {
            args.systemFileError = e.what();
        }
    }
    if (!(args.options.inputLimits == texture::ParticleLimits {})) {
        if (args.options.grupamento)
            throw UsageError {
                "--grupamento gives the SiBCS groups, defined at 2,50,2000 µm; it is not "
                "converted from other --input-limits"
            };
        const texture::ParticleLimits to
            = args.options.triangle ? args.options.triangle->limits() : texture::ParticleLimits {};
        if (args.options.system == ClassSystem::Korven)
            throw UsageError { "--input-limits is for the standard systems (--system or "
                               "--system-file); the program's own classes take 2,50,2000" };
        if (!texture::convertible(args.options.inputLimits, to))
            throw UsageError { "--input-limits "
                + texture::particleLimitsText(args.options.inputLimits)
                + " cannot be converted to the system's " + texture::particleLimitsText(to)
                + ": its clay/silt limit must not be above the system's, nor its sand/gravel "
                  "limit below it" };
    }
    if (!args.plot && !args.chartOptions.empty())
        throw UsageError { args.chartOptions.front() + " is for the chart and needs --plot FILE" };
    if (args.plot == "-" && (!args.output || *args.output == "-"))
        throw UsageError { "the table and the chart would both go to standard output; name a "
                           "file for one of them (-o OUT or --plot CHART)" };
#ifndef KORVEN_BATCH_PLOT
    if (args.plot)
        throw UsageError { "this build has no chart support (--plot needs Qt)" };
#endif
    return args;
}

class InputFile {
public:
    InputFile(const std::string& path, bool stdinClosed)
    {
        if (path == "-") {
            if (stdinClosed)
                throw BatchError("cannot read standard input: it is closed");
            m_fd = 0;
            m_name = "standard input";
            return;
        }
        m_name = path;
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0)
            throw BatchError("cannot open " + path + ": " + std::strerror(errno));
        m_owned = true;
        struct stat st;
        if (::fstat(m_fd, &st) == 0 && S_ISDIR(st.st_mode))
            throw BatchError("cannot read " + path + ": it is a directory");
#ifdef POSIX_FADV_SEQUENTIAL
        ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    }
    ~InputFile()
    {
        if (m_owned)
            ::close(m_fd);
    }
    int fd() const { return m_fd; }
    const std::string& name() const { return m_name; }

private:
    int m_fd = -1;
    bool m_owned = false;
    std::string m_name;
};

#ifdef KORVEN_BATCH_PLOT
// The chart module beside the executable, loaded only for --plot.
class PlotModule {
public:
    PlotModule(const BatchPlotSettings& settings, const char* programName)
    {
        std::string dir = "."; // the directory of the running executable
        char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) {
            dir.assign(self, std::size_t(n));
            dir.erase(dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/'));
        }
        // Beside the executable in the build tree, in lib/korven once installed.
        for (const std::string& where : { dir, dir + "/" KORVEN_PLOT_MODULE_RELDIR }) {
            const std::string path = where + "/" + BatchPlotModuleName;
            if (::access(path.c_str(), F_OK) != 0)
                continue;
            m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            break;
        }
        if (!m_handle) {
            const char* why = ::dlerror();
            throw BatchError(std::string("--plot needs the chart module ") + BatchPlotModuleName
                + ": " + (why ? why : "not found beside the command"));
        }
        const auto entry
            = reinterpret_cast<KorvenBatchPlotApiFunction>(::dlsym(m_handle, "korvenBatchPlotApi"));
        if (!entry)
            throw BatchError(std::string("--plot: the chart module is not usable: ") + ::dlerror());
        m_api = entry();
        m_chart = m_api->create(&settings, programName);
    }
    ~PlotModule()
    {
        // The module stays loaded: Qt's libraries do not like being unloaded at exit.
        if (m_chart)
            m_api->destroy(m_chart);
    }
    void plot(const TSoilSample& sample, const ConvertedRow& row)
    {
        BatchPlotRow r { &sample, row.colourKey.data(), row.colourKey.size(), row.label.data(),
            row.label.size(), 0, { 0, 0, 0 } };
        if (row.exact) {
            r.exact = 1;
            for (int c = 0; c < 3; ++c)
                // Drawn where it was classified: at the system's particle-size limits.
                r.percent[c]
                    = exactPercent(row.atSystemLimits ? *row.atSystemLimits : *row.exact, c);
        }
        m_api->plot(m_chart, &r);
    }
    std::size_t keyCount() const { return m_api->keyCount(m_chart); }
    std::size_t legendLength(const std::string& legend) const
    {
        return m_api->legendLength(legend.c_str());
    }
    // The chart, into `sink` (anything with write(data, size) that throws) as it is made.
    template <class Sink>
    void render(const std::string& legend, int scale, const std::vector<ClassCounts::Line>& counts,
        Sink& sink)
    {
        std::vector<BatchPlotCount> lines;
        for (const ClassCounts::Line& l : counts) {
            const std::string_view kind = ClassCounts::kindName(l.kind);
            lines.push_back({ kind.data(), kind.size(), l.name.data(), l.name.size(), l.count });
        }
        // Nothing is thrown through the module: the first failure is kept and stops it.
        struct Context {
            Sink& sink;
            std::exception_ptr failure;
        } context { sink, nullptr };
        const BatchPlotWrite write = [](void* c, const char* data, std::size_t size) {
            auto& context = *static_cast<Context*>(c);
            try {
                context.sink.write(data, size);
                return 1;
            } catch (...) {
                context.failure = std::current_exception();
                return 0;
            }
        };
        const char* error = m_api->render(
            m_chart, legend.c_str(), scale, lines.data(), lines.size(), write, &context);
        if (context.failure)
            std::rethrow_exception(context.failure);
        if (error)
            throw BatchError(error);
    }

private:
    void* m_handle = nullptr;
    const BatchPlotApi* m_api = nullptr;
    void* m_chart = nullptr;
};
#endif

// Descriptors 0, 1 and 2 that the caller left closed are opened onto /dev/null, before
// anything else opens a file: otherwise the first file opened would take the number, and
// whatever a library writes to "standard error" would land in it, a table perhaps.
// Returns which were closed.
std::array<bool, 3> reopenClosedStandardFds()
{
    std::array<bool, 3> closed {};
    for (int fd = 0; fd < 3; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        closed[std::size_t(fd)] = true;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) { // cannot happen: open takes the lowest free number
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
    return closed;
}

int run(int argc, char** argv, const std::array<bool, 3>& closedAtStart)
{
    std::optional<Arguments> parsed;
    try {
        parsed = parseArguments(argc, argv);
    } catch (const UsageError& e) {
        return fail(e.message, true);
    }
    if (!parsed)
        return 0;
    const Arguments& args = *parsed;
    if (!args.systemFileError.empty())
        return fail(args.systemFileError);

    if (isOtherTableFormat(args.input) || !args.sheet.empty() || !args.layer.empty()
        || args.update) {
        if (args.plot)
            return fail("--plot is for text tables; classify the sheet or layer to a .csv file "
                        "first");
        if (args.counts)
            return fail("--counts is for text tables; classify the sheet or layer to a .csv "
                        "file first");
#if defined(KORVEN_CLASSIFY_OGR)
        try {
            const ClassifySummary summary = classifyOgrTable({ args.input, args.output, args.sheet,
                args.layer, args.update, args.options, closedAtStart[1] });
            if (!args.quiet)
                std::fprintf(stderr, "korven-classify: %s\n", describeSummary(summary).c_str());
            return 0;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            return fail(e.what());
        }
#elif defined(KORVEN_OGR_HELPER)
        if ((!args.output || *args.output == "-") && !args.update && closedAtStart[1])
            return fail("cannot write standard output: it is closed");
        return execOtherFormatHelper(argv, KORVEN_OGR_HELPER_RELDIR);
#else
        return fail("this build reads no spreadsheets, layers or databases (GDAL was not found "
                    "when it was built)");
#endif
    }

    try {
        // Both outputs are checked before the chart module starts and any input is read,
        // and opened before reading: a run that cannot save fails at once.
        std::optional<SafeSave> table;
        std::optional<SafeSave> chartFile;
        const bool chartToStdout = args.plot == "-";
        if (args.output && *args.output != "-")
            table.emplace(*args.output);
        if (args.plot && !chartToStdout)
            chartFile.emplace(*args.plot);
        std::optional<SafeSave> countsFile;
        if (args.counts && *args.counts != "-") {
            countsFile.emplace(*args.counts);
            for (const std::optional<SafeSave>* other : { &table, &chartFile })
                if (*other && countsFile->sameFileAs(**other) && !countsFile->isCharacterDevice())
                    throw BatchError("the counts would be written to " + countsFile->path()
                        + " like the " + (other == &table ? "table" : "chart")
                        + "; give them different files");
            if (!table && countsFile->isFileOf(1) && !countsFile->isCharacterDevice())
                throw BatchError("the counts would be written to " + countsFile->path()
                    + ", which is standard output too; give them different files");
        }
        if ((!table || chartToStdout) && closedAtStart[1])
            throw BatchError("cannot write standard output: it is closed");
        // One file for both would hold whichever came last, or both interleaved; a
        // character device (/dev/null, a terminal) takes both as they come.
        const SafeSave* toFile = table ? &*table : chartFile ? &*chartFile : nullptr;
        const bool otherToStdout = args.plot && !(table && chartFile);
        const bool oneFile = table && chartFile ? table->sameFileAs(*chartFile)
                                                : otherToStdout && toFile->isFileOf(1);
        if (oneFile && !toFile->isCharacterDevice())
            throw BatchError("the table and the chart would both be written to "
                + (chartFile ? chartFile->path() : toFile->path())
                + (otherToStdout ? ", which is standard output too" : "")
                + "; give them different files");
        if (!args.plotNameError.empty())
            return fail(args.plotNameError, true);

#ifdef KORVEN_BATCH_PLOT
        std::optional<PlotModule> chart;
        if (args.plot) {
            const std::optional<texture::TextureSystem> system
                = standardSystemOf(args.options.system);
            BatchPlotSettings settings { args.markerSize, args.plotFormat,
                args.options.triangle ? BatchPlotTriangle
                    : system          ? int(*system)
                                      : BatchPlotKorven,
                args.annotate, !args.options.colourBy.empty(), bool(args.seed),
                args.seed.value_or(0) };
            settings.labels = !args.options.label.empty();
            settings.page = args.page;
            settings.scale = args.scale;
            settings.triangle = args.options.triangle;
            chart.emplace(settings, argv[0]);
            const std::size_t length = chart->legendLength(args.legend);
            if (length > LegendMaxLength)
                return fail(legendTooLong(length), true);
        }
#endif
        if (table)
            table->open();
        if (chartFile)
            chartFile->open();
        if (countsFile)
            countsFile->open();

        InputFile input(args.input, closedAtStart[0]);
        FdSource source(input.fd(), input.name());
        FdSink sink(table ? table->fd() : 1, table ? *args.output : "standard output");

        ClassifySummary summary;
        std::optional<ClassCounts> counts;
        ClassifyOptions options = args.options;
        if ((args.counts || args.page) && args.options.triangle) {
            // A triangle's classes, found as the table finds them: from the exact values
            // (converted, when they were), or a whole-number row's own.
            const texture::TriangleSystem* const t = args.options.triangle;
            std::vector<std::string> names;
            for (const texture::TriangleClass& c : t->classes())
                names.push_back(c.name);
            counts.emplace(args.systemName, std::move(names),
                [t](const TSoilSample& whole, const ConvertedRow& row) {
                    if (!row.exact)
                        return whole.sum() == 100 ? t->classOf(
                                   texture::Fractions { whole.Sand, whole.Silt, whole.Clay, 1 })
                                                  : std::string::npos;
                    const ExactShares& v = row.atSystemLimits ? *row.atSystemLimits : *row.exact;
                    return v.isWide ? t->classOf(v.wide) : t->classOf(v.narrow);
                });
            options.exactToCallback = true;
        } else if (args.counts || args.page) {
            counts.emplace(args.options.system, args.systemName);
            options.exactToCallback = true;
        }
#ifdef KORVEN_BATCH_PLOT
        if (chart && args.options.system != ClassSystem::Korven)
            options.exactToCallback = true; // markers at the exact values
        summary = classifyTable(source, sink, options,
            chart || counts ? ConvertedCallback([&](const TSoilSample& s, const ConvertedRow& row) {
                if (counts)
                    counts->add(s, row);
                if (chart)
                    chart->plot(s, row);
            })
                            : ConvertedCallback());
        if (chart) {
            const std::vector<ClassCounts::Line> lines
                = counts ? counts->lines(summary) : std::vector<ClassCounts::Line> {};
            if (chartFile) {
                chart->render(args.legend, args.scale, lines, *chartFile);
            } else {
                FdSink out(1, "standard output");
                chart->render(args.legend, args.scale, lines, out);
            }
            if (const std::size_t keys = chart->keyCount(); keys > 8)
                std::fprintf(stderr,
                    "korven-classify: --color-by: %zu values but 8 colours; from the ninth value "
                    "on the colours repeat (the key lists each colour's values)\n",
                    keys);
        }
#else
        summary = classifyTable(source, sink, options,
            counts ? ConvertedCallback(
                [&](const TSoilSample& s, const ConvertedRow& row) { counts->add(s, row); })
                   : ConvertedCallback());
#endif
        if (args.counts) {
            FdSink out(
                countsFile ? countsFile->fd() : 1, countsFile ? *args.counts : "standard output");
            counts->write(out, summary);
        }
        SafeSave::commitAll({ table ? &*table : nullptr, chartFile ? &*chartFile : nullptr,
            countsFile ? &*countsFile : nullptr });
        for (const std::optional<SafeSave>* save : { &table, &chartFile, &countsFile })
            if (*save && (*save)->otherLinks() > 0)
                std::fprintf(stderr, "korven-classify: %s\n", (*save)->linksNote().c_str());
        if (!args.quiet)
            std::fprintf(stderr, "korven-classify: %s\n", describeSummary(summary).c_str());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::array<bool, 3> closedAtStart = reopenClosedStandardFds();
    SafeSave::installSignalHandlers();
    try {
        return run(argc, argv, closedAtStart);
    } catch (const std::bad_alloc&) {
        // By now the outputs' destructors have removed the temporary files.
        std::fputs("korven-classify: out of memory\n", stderr);
        return 2;
    }
}
