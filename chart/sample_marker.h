#pragma once

// Plain C++. Marking a sample on the chart with a cross of a random colour.

#include "classification/soil_sample.h"
#include "platform/canvas.h"

#include <array>
#include <cstdint>
#include <string>

constexpr std::array<TColor, 5> MarkerColours {
    0x00FF0000, // blue
    0x000000FF, // red
    0x00008000, // green
    0x0000FF00, // lime
    0x00800080, // purple
};

// Colours for markers coloured by a column: the Okabe-Ito colour-blind-safe palette, in its
// published order except that black, the colour of the chart's lines, comes last.
constexpr std::array<TColor, 8> GroupColours {
    0x00009FE6, // orange #E69F00
    0x00E9B456, // sky blue #56B4E9
    0x00739E00, // bluish green #009E73
    0x0042E4F0, // yellow #F0E442
    0x00B27200, // blue #0072B2
    0x00005ED5, // vermillion #D55E00
    0x00A779CC, // reddish purple #CC79A7
    0x00000000, // black #000000
};

// Half-size of the marker cross in pixels: 2, 5 or 10. Program-wide; the value
// entry dialog's creation sets it to 2 and every plot sets it again.
extern std::int16_t MarkerSize;

// The Checked states of the main window's RadioButton1..3.
struct MarkerSizeChoice {
    bool radio1 = true;
    bool radio2 = false;
    bool radio3 = false;
};

// Seeds the generator from the time of day and makes the five draws; returns the
// colour the pen takes (`current` when every draw misses).
TColor drawMarkerColour(TColor current);

// RadioButton1 gives 2, then RadioButton2 5, then RadioButton3 10; none checked keeps `current`.
std::int16_t markerSizeFor(MarkerSizeChoice checked, std::int16_t current);

// The cross centred on `centre` (32-bit), half-size m, with the canvas pen: a horizontal
// stroke of 2m - 1 pixels and a vertical one of 2m + 1.
void drawMarkerCross(TCanvas& canvas, TPoint centre, std::int16_t m);

// Everything of a plot but the two texts: sum check, pen width 1, colour, size, cross.
// Returns false, having touched nothing (not even the generator), when the sum exceeds 100.
bool plotMarker(
    TCanvas& canvas, const TSoilSample& sample, MarkerSizeChoice checked, std::int16_t& markerSize);

// plotMarker with a colour of the caller's instead of the random draw.
bool plotMarker(TCanvas& canvas, const TSoilSample& sample, MarkerSizeChoice checked,
    std::int16_t& markerSize, TColor colour);

// The whole plot: plotMarker, then ChartHeader at (10, 10) and `legend` at (10, 30).
// Returns false when the sum exceeds 100 and nothing was drawn.
bool PlotSample(TCanvas& canvas, const TSoilSample& sample, MarkerSizeChoice checked,
    std::int16_t& markerSize, const std::string& legend);
