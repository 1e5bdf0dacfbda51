// korven-classify: the texture classification of the desktop program, for whole tables.

#include "batch/table_classifier.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#ifdef KORVEN_BATCH_PLOT
#include "batch/batch_plot.h"

#include <dlfcn.h>
#endif

namespace {

constexpr const char* usage = R"(Usage: korven-classify [OPTIONS] [FILE]
Classifies the soil texture of every row of a table.

Reads FILE (standard input when FILE is absent or -), a delimited text table in
UTF-8 whose first row is a header; the delimiter (';', ',' or tab) is taken from
the header. The columns sand/areia, silt/silte and clay/argila are found by name,
ignoring case, surrounding spaces and accents. The table is written back with the
same delimiter and quoting and two more columns: "classe", the textural class when
the three values sum to 100, and "aviso", a warning when they do not or when a
value is not a whole number.

Options:
  -o, --output OUT     write to OUT instead of standard output (replaced only
                       when the whole table has been written)
      --round          accept values with a decimal point or comma (42.5, 42,5),
                       rounded to the nearest whole number, halves away from zero
  -q, --quiet          no summary line on standard error
      --plot OUT.png   also draw the texture triangle with a marker for every row
                       whose values convert and sum to at most 100
      --marker-size N  marker half-size with --plot: 2, 5 or 10 (default 2)
      --legend TEXT    legend written on the chart, at most 25 characters
      --scale N        enlarge the chart N times (1 to 8, default 1)
  -h, --help           show this help and exit
      --version        show the version and exit

Exit status: 0 when the whole table was read (rows may still carry an aviso);
2 for a bad option, an unreadable input, an output that cannot be written or a
missing column.
)";

struct Arguments {
    std::string input = "-";
    std::optional<std::string> output;
    ClassifyOptions options;
    bool quiet = false;
    std::optional<std::string> plot;
    int markerSize = 2;
    std::string legend;
    int scale = 1;
};

struct UsageError {
    std::string message;
};

int fail(const std::string& message, bool showHint = false)
{
    std::fprintf(stderr, "korven-classify: %s\n", message.c_str());
    if (showHint)
        std::fputs("Try 'korven-classify --help'.\n", stderr);
    return 2;
}

// Characters of a UTF-8 text (continuation bytes not counted).
std::size_t utf8Length(const std::string& text)
{
    std::size_t n = 0;
    for (const char ch : text)
        n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    return n;
}

int wholeNumber(const std::string& option, const std::string& text, int low, int high)
{
    int value = 0;
    std::size_t used = 0;
    try {
        value = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || value < low || value > high)
        throw UsageError { option + " takes a whole number from " + std::to_string(low) + " to "
            + std::to_string(high) + ", not '" + text + "'" };
    return value;
}

// Returns nothing when --help or --version was answered.
std::optional<Arguments> parseArguments(int argc, char** argv)
{
    Arguments args;
    bool haveInput = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::optional<std::string> inlineValue;
        if (!optionsEnded && arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
            inlineValue = arg.substr(arg.find('=') + 1);
            arg.erase(arg.find('='));
        }
        auto value = [&]() -> std::string {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= argc)
                throw UsageError { "option " + arg + " needs a value" };
            return argv[++i];
        };
        auto noValue = [&] {
            if (inlineValue)
                throw UsageError { "option " + arg + " takes no value" };
        };
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            if (haveInput)
                throw UsageError { "only one input file, but got '" + args.input + "' and '" + arg
                    + "'" };
            args.input = arg;
            haveInput = true;
        } else if (arg == "--") {
            noValue();
            optionsEnded = true;
        } else if (arg == "-h" || arg == "--help") {
            noValue();
            std::fputs(usage, stdout);
            return std::nullopt;
        } else if (arg == "--version") {
            noValue();
            std::puts("KORVEN 2.0");
            return std::nullopt;
        } else if (arg == "-o" || arg == "--output") {
            args.output = value();
            if (args.output->empty())
                throw UsageError { "the output file name is empty" };
        } else if (arg == "-q" || arg == "--quiet") {
            noValue();
            args.quiet = true;
        } else if (arg == "--round") {
            noValue();
            args.options.round = true;
        } else if (arg == "--plot") {
            args.plot = value();
            if (args.plot->empty())
                throw UsageError { "the chart file name is empty" };
        } else if (arg == "--marker-size") {
            const std::string v = value();
            if (v != "2" && v != "5" && v != "10")
                throw UsageError { "--marker-size takes 2, 5 or 10, not '" + v + "'" };
            args.markerSize = std::stoi(v);
        } else if (arg == "--legend") {
            args.legend = value();
            if (utf8Length(args.legend) > 25)
                throw UsageError { "the legend has " + std::to_string(utf8Length(args.legend))
                    + " characters; at most 25 fit on the chart" };
        } else if (arg == "--scale") {
            args.scale = wholeNumber("--scale", value(), 1, 8);
        } else {
            throw UsageError { "unknown option '" + arg + "'" };
        }
    }
#ifndef KORVEN_BATCH_PLOT
    if (args.plot)
        throw UsageError { "this build has no chart support (--plot needs Qt)" };
#endif
    return args;
}

// An output file written beside its final name and renamed over it only when complete,
// so a failed run never leaves a partial table behind.
class OutputFile {
public:
    explicit OutputFile(const std::string& path)
        : m_path(path)
        , m_temp(path + ".partial.XXXXXX")
    {
        m_fd = ::mkstemp(m_temp.data());
        if (m_fd < 0)
            throw BatchError("cannot create " + path + ": " + std::strerror(errno));
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(m_fd, 0666 & ~mask);
    }
    ~OutputFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_committed)
            ::unlink(m_temp.c_str());
    }
    int fd() const { return m_fd; }
    void commit()
    {
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0)
            throw BatchError("cannot write " + m_path + ": " + std::strerror(errno));
        if (::rename(m_temp.c_str(), m_path.c_str()) != 0)
            throw BatchError("cannot write " + m_path + ": " + std::strerror(errno));
        m_committed = true;
    }

private:
    std::string m_path;
    std::string m_temp;
    int m_fd = -1;
    bool m_committed = false;
};

class InputFile {
public:
    explicit InputFile(const std::string& path)
    {
        if (path == "-") {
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
    PlotModule(int markerSize, const char* programName)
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
        m_chart = m_api->create(markerSize, programName);
    }
    ~PlotModule()
    {
        // The module stays loaded: Qt's libraries do not like being unloaded at exit.
        if (m_chart)
            m_api->destroy(m_chart);
    }
    void plot(const TSoilSample& sample) { m_api->plot(m_chart, &sample); }
    void save(const std::string& path, const std::string& legend, int scale)
    {
        if (const char* error = m_api->save(m_chart, path.c_str(), legend.c_str(), scale))
            throw BatchError(error);
    }

private:
    void* m_handle = nullptr;
    const BatchPlotApi* m_api = nullptr;
    void* m_chart = nullptr;
};
#endif

} // namespace

int main(int argc, char** argv)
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

    try {
        InputFile input(args.input);
        FdSource source(input.fd(), input.name());
        std::optional<OutputFile> outputFile;
        if (args.output && *args.output != "-")
            outputFile.emplace(*args.output);
        FdSink sink(
            outputFile ? outputFile->fd() : 1, outputFile ? *args.output : "standard output");

        ClassifySummary summary;
#ifdef KORVEN_BATCH_PLOT
        std::optional<PlotModule> chart;
        if (args.plot)
            chart.emplace(args.markerSize, argv[0]);
        summary = classifyTable(source, sink, args.options,
            chart ? std::function<void(const TSoilSample&)>(
                [&](const TSoilSample& s) { chart->plot(s); })
                  : std::function<void(const TSoilSample&)>());
        if (chart)
            chart->save(*args.plot, args.legend, args.scale);
#else
        summary = classifyTable(source, sink, args.options);
#endif
        if (outputFile)
            outputFile->commit();
        if (!args.quiet)
            std::fprintf(stderr,
                "korven-classify: %llu rows read, %llu classified, %llu unmatched, %llu with "
                "warnings\n",
                static_cast<unsigned long long>(summary.rows),
                static_cast<unsigned long long>(summary.classified),
                static_cast<unsigned long long>(summary.unmatched),
                static_cast<unsigned long long>(summary.warnings));
    } catch (const BatchError& e) {
        return fail(e.what());
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return 0;
}
