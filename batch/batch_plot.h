#pragma once

// The chart of korven-classify --plot: the texture triangle of the desktop program, drawn
// for a whole table and encoded as PNG. It lives in a module (korven-classify-plot.so) that
// the command loads only when a chart is asked for, so a plain run never loads Qt.

#include "classification/soil_sample.h"

#include <cstddef>

extern "C" {

struct BatchPlotApi {
    // Creates the Qt application on the offscreen platform and draws the background, as
    // the main window does at start-up. markerSize is 2, 5 or 10.
    void* (*create)(int markerSize, const char* programName);
    // One marker, as the program plots a sample: nothing when the sum exceeds 100.
    void (*plot)(void* chart, const TSoilSample* sample);
    // The header again when markers were drawn, `legend` (valid UTF-8, drawn in NFC) at
    // (10, 30) as the legend dialog writes it, the image enlarged `scale` times (nearest
    // pixel), encoded as PNG in memory: the command saves the bytes itself. Returns nullptr
    // and sets `data` and `size` (valid until destroy), or returns the error.
    const char* (*render)(
        void* chart, const char* legend, int scale, const char** data, std::size_t* size);
    // Characters of `legend` (valid UTF-8) as the chart draws them: code points after NFC
    // normalisation, so "e" with a combining acute counts as one.
    std::size_t (*legendLength)(const char* legend);
    void (*destroy)(void* chart);
};

// The module's one entry point.
const BatchPlotApi* korvenBatchPlotApi();
typedef const BatchPlotApi* (*KorvenBatchPlotApiFunction)();
}

constexpr const char* BatchPlotModuleName = "korven-classify-plot.so";
