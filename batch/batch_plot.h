#pragma once

// Uses Qt. The chart of korven-classify --plot: the texture triangle of the desktop program, drawn
// for a whole table and encoded as PNG, SVG or PDF. It lives in a module
// (korven-classify-plot.so) that the command loads only when a chart is asked for, so a plain
// run never loads Qt.

#include "classification/soil_sample.h"

#include <cstddef>
#include <cstdint>

extern "C" {

enum BatchPlotFormat : int { BatchPlotPng, BatchPlotSvg, BatchPlotPdf };

// The borders drawn: the program's own, those of a triangle given as polygons
// (BatchPlotSettings::triangle), or those of a standard system, given as the value of its
// texture::TextureSystem.
enum BatchPlotClasses : int { BatchPlotKorven = -1, BatchPlotTriangle = -2 };

// --page: the chart alone, or on a printable page.
enum BatchPlotPage : int { BatchPlotNoPage, BatchPlotA4, BatchPlotLetter };

struct BatchPlotSettings {
    int markerSize; // 2, 5 or 10
    int format; // BatchPlotFormat
    int classes; // BatchPlotKorven, BatchPlotTriangle or a texture::TextureSystem
    int annotate; // nonzero: axes, ticks, numbers and class names
    int colourByKey; // nonzero: a marker's colour follows its row's key, not the random draw
    int seeded; // nonzero: the random colours replay from `seed`
    std::uint64_t seed;
    int labels = 0; // nonzero: each marker is labelled with its row's label
    int page = BatchPlotNoPage; // BatchPlotPage, PDF only
    int scale = 1; // the --scale the chart is rendered at
    // With BatchPlotTriangle: the texture::TriangleSystem, which outlives the chart.
    const void* triangle = nullptr;
};

// One plotted row.
struct BatchPlotRow {
    const TSoilSample* sample; // the whole percentages
    const char* key; // the value that colours it, when colouring by key
    std::size_t keySize;
    const char* label; // its label, with labels
    std::size_t labelSize;
    int exact; // nonzero: `percent` holds the exact sand, silt and clay, drawn there
    double percent[3];
};

// One line of the counts table a page shows: its kind ("classe", ...), name and count.
struct BatchPlotCount {
    const char* kind;
    std::size_t kindSize;
    const char* name;
    std::size_t nameSize;
    std::uint64_t count;
};

// Takes the chart's next bytes; returns nonzero when they were written, 0 when not (the chart
// then stops and render returns an error).
typedef int (*BatchPlotWrite)(void* context, const char* data, std::size_t size);

struct BatchPlotApi {
    // Creates the Qt application on the offscreen platform and draws the background, as
    // the main window does at start-up.
    void* (*create)(const BatchPlotSettings* settings, const char* programName);
    // One marker, as the program plots a sample: nothing when the sum exceeds 100. With a
    // standard system the marker sits at the exact values (in PNG on the nearest pixel).
    void (*plot)(void* chart, const BatchPlotRow* row);
    // The header again when markers were drawn, `legend` (valid UTF-8 without control
    // characters or noncharacters, drawn in NFC) at (10, 30) as the legend dialog writes it,
    // the key of colours under it; then the image enlarged `scale` times (nearest pixel) as
    // PNG, or the same drawing as SVG or PDF at `scale` times the chart's size, handed to
    // `write` as it is made (the command saves the bytes itself). The vector formats hold one
    // marker per position that shows, not one per row, so neither they nor the memory they
    // take grow with the table. With --annotate or a standard system, a PNG at a scale above
    // 1 is drawn at that size rather than enlarged. Labels go beside their markers. A page
    // (PDF) shows `counts` under the chart. Returns nullptr, or the error (valid until
    // destroy).
    const char* (*render)(void* chart, const char* legend, int scale, const BatchPlotCount* counts,
        std::size_t countCount, BatchPlotWrite write, void* context);
    // Characters of `legend` (valid UTF-8) as the chart draws them: code points after NFC
    // normalisation, so "e" with a combining acute counts as one.
    std::size_t (*legendLength)(const char* legend);
    // How many different keys the plotted markers had.
    std::size_t (*keyCount)(void* chart);
    void (*destroy)(void* chart);
};

// The module's one entry point.
const BatchPlotApi* korvenBatchPlotApi();
typedef const BatchPlotApi* (*KorvenBatchPlotApiFunction)();
}

constexpr const char* BatchPlotModuleName = "korven-classify-plot.so";
