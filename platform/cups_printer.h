#pragma once

// Uses Qt. The printing system behind the program-wide printer: CUPS's default destination at the
// resolution and on the paper that the destination itself reports (from its PPD, or else
// from its IPP attributes). Everything that asks the scheduler runs on a worker thread, so the
// program's events go on meanwhile: finding the destination and reading its description, and
// handing over the page, which is drawn as PDF. A scheduler that does not answer in time, and a
// page it refuses or never takes, are reported.

#include "platform/printer.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using PrintOptions = std::vector<std::pair<std::string, std::string>>;

// What a destination says about its pages. Lengths in points (1/72 in), the imageable
// area measured from the paper's top-left corner.
struct PrinterDescription {
    int dpiX = 0;
    int dpiY = 0;
    double paperWidth = 0;
    double paperHeight = 0;
    double imageableLeft = 0;
    double imageableTop = 0;
    double imageableWidth = 0;
    double imageableHeight = 0;
    // The media option that asks for this paper.
    std::string media;

    // The printable area in device pixels, rounded to the nearest whole pixel.
    TPoint pagePixels() const;
    bool usable() const
    {
        return dpiX > 0 && dpiY > 0 && imageableWidth > 0 && imageableHeight > 0;
    }
};

// Reads a PPD file with the given options marked over its defaults (as the destination's
// options are): the marked resolution (or the PPD's DefaultResolution) and the marked page
// size with its imageable area. An unusable description when the file cannot be read.
PrinterDescription describePpd(const std::string& ppdFile, const PrintOptions& options);

struct CupsLimits {
    // Finding the default destination and reading its description; past it the selection
    // fails with "The printing system did not answer".
    std::chrono::milliseconds selection { 10000 };
    // Handing one page over, from connecting to the scheduler to its taking the document.
    std::chrono::milliseconds handOver { 30000 };
};

std::unique_ptr<PrinterBackend> makeCupsPrinterBackend(CupsLimits limits = {});
