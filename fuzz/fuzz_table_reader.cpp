// The batch table reader and classifier on arbitrary bytes, with any of the laboratory-sheet
// options, title lines above the header or the header's line given: no crash, the same header
// and delimiter found, and the same output whatever the read and buffer sizes and the number
// of threads, so records that straddle refills or parts are read as if the input had come in
// one piece, the same from a regular file read in chunks by several threads, and the same
// with and without the fast path for plain rows.

#include "batch/table_classifier.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The input as a regular file, which several threads read in chunks of their own.
std::string classifyAsFile(const std::string& input, const ClassifyOptions& options)
{
    const int fd = ::memfd_create("table", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, input.data(), input.size()) != ssize_t(input.size())
        || ::lseek(fd, 0, SEEK_SET) != 0)
        std::abort();
    FdSource in(fd, "table");
    StringSink out;
    try {
        classifyTable(in, out, options);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    return std::move(out.text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::uint8_t flags = data[0];
    const std::uint8_t reading = data[1]; // the laboratory-sheet options
    std::string input(reinterpret_cast<const char*>(data + 2), size - 2);
    // Half the inputs get a usable header, so the fuzzer spends its time on the rows.
    if (flags & 1)
        input.insert(0,
            (flags & 2)        ? "Areia,silt,\"CLAY\"\r\n"
                : (flags & 16) ? "sand;silt;clay\r"
                               : "sand;silt;clay\n");
    ClassifyOptions options;
    // A sheet's title above (two lines, one quoted field), which the header is looked for
    // under; without the usual header, the line after it is taken as one, whatever it holds.
    if (reading & 128) {
        input.insert(0, "Laborat\xC3\xB3rio;\"de\nSolos\";;\r\n");
        if (!(flags & 1))
            options.headerLine = 3;
    }
    options.round = flags & 4;
    if (reading & 1)
        options.tolerance = ExactDecimal { 15, 1 };
    if (reading & 2)
        options.units = FractionUnit::GramsPerKilogram;
    options.siltByDifference = reading & 4;
    options.system = (reading & 8) ? ClassSystem::Sibcs
        : (reading & 16)           ? ClassSystem::Usda
                                   : ClassSystem::Korven;
    options.grupamento = reading & 32;
    if (reading & 64)
        options.encoding = TableEncoding::Windows1252;
    options.blockSize = input.size() + 64; // the whole input in one read
    options.threads = 1;
    std::string whole;
    ClassifySummary summary;
    try {
        whole = classifyText(input, options, &summary);
    } catch (const BatchError& whole) {
        // A table that cannot be read (its header, a quote never closed) fails with the same
        // message for any read size and either path. A byte that Windows-1252 does not define
        // may be met before or after another fault, as the buffer sizes fall.
        const auto encodingFault = [](const char* what) {
            return std::string(what).find("is not a character in") != std::string::npos;
        };
        options.blockSize = 16;
        for (const bool fast : { true, false }) {
            options.lineFastPath = fast;
            for (const bool file : { false, true }) {
                options.threads = file ? 3 : 1;
                try {
                    if (file)
                        classifyAsFile(input, options);
                    else
                        classifyText(input, options, nullptr, 3);
                    std::abort();
                } catch (const BatchError& pieces) {
                    if (std::string(pieces.what()) != whole.what() && !encodingFault(pieces.what())
                        && !encodingFault(whole.what()))
                        std::abort();
                }
            }
        }
        return 0;
    }
    // Every row is counted once: classified, unmatched, empty or with a warning.
    if (summary.rows != summary.classified + summary.unmatched + summary.empty + summary.warnings)
        std::abort();
    // Several threads when the table has no quotes: parts cut at line feeds.
    options.blockSize = 16 + (flags >> 4);
    options.threads = 1 + ((flags >> 3) & 1) * 2;
    const std::size_t chunk = 1 + ((flags >> 3) & 7);
    ClassifySummary pieces;
    if (classifyText(input, options, &pieces, chunk) != whole || pieces.rows != summary.rows)
        std::abort();
    // Read as a regular file, in chunks of 64 bytes that three threads read themselves.
    options.threads = 3;
    if (classifyAsFile(input, options) != whole)
        std::abort();
    // The fast path for plain rows must give what the general reader gives.
    options.lineFastPath = false;
    if (classifyText(input, options, nullptr, chunk) != whole)
        std::abort();
    return 0;
}
