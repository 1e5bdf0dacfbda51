#pragma once

// Plain C++. Reading aids drawn on the batch command's chart for reports: the axes with their
// names, ticks and numbers, the class names of a standard system, and the key of marker colours.
// Everything is placed where SampleToPixel puts samples, like the markers and borders.

#include "classification/texture_regions.h"
#include "classification/texture_systems.h"
#include "platform/canvas.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The annotations' font size: smaller than the chart's own text, so that the numbers fit in
// the 11 pixels between the triangle's base and the frame.
constexpr int AnnotationFontSize = 7;

// The names of the three axes: Portuguese for the program's own classes and the Brazilian
// system, English for the USDA's.
struct AxisNames {
    const char* clay;
    const char* silt;
    const char* sand;
};
AxisNames axisNames(std::optional<texture::TextureSystem> system);

// Ticks every 10 % on the three sides (clay on the left side, pointing left along its
// horizontal lines; silt on the right, sand along the base, each continuing the lines of
// equal value outwards), the numbers 0 to 100 at their ends, and the three axis names. With a
// system, also each class's name at its region's labelAt, on as many lines as it needs. The
// texts have a clear brush, so they hide nothing behind them. Pen, brush and font are left
// as they were.
void DrawChartAnnotation(TCanvas& canvas, std::optional<texture::TextureSystem> system);
// The same with any triangle's axis names and class regions (none: no class names).
void DrawChartAnnotation(
    TCanvas& canvas, const AxisNames& names, std::span<const texture::ClassRegion> regions);

// A class name broken at spaces and after hyphens into lines no wider than `maxWidth` in
// the canvas's font (a single word wider than that keeps its own line).
std::vector<std::string> breakLabel(const TCanvas& canvas, const std::string& name, int maxWidth);

// How many of the first values the key needs, at most: 64 for each colour of GroupColours,
// more than a row has room for (each value takes ", " at least).
constexpr std::size_t ColourKeyValuesKept = 8 * 64;

// The key of the marker colours, from `top` down at the left edge: one row per colour of
// GroupColours used, a swatch in it and the values that have it (the first, the ninth, ... in
// order of first appearance), of `valueCount` values in all, of which `firstValues` holds the
// first ColourKeyValuesKept (or all). A row that would reach the triangle's numbers lists the
// values that fit and ends "and N more" (a single value is cut with "…"). Returns the y below
// the last row.
int DrawColourKey(
    TCanvas& canvas, const std::vector<std::string>& firstValues, std::size_t valueCount, int top);
