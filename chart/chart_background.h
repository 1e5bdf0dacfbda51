#pragma once

// Plain C++. The texture triangle drawn once onto the chart image at start-up.

#include "classification/texture_systems.h"
#include "platform/canvas.h"

#include <array>
#include <cstdint>
#include <span>

struct TGridPoint {
    std::int16_t X;
    std::int16_t Y;
};

// One class-border polyline. A row with moveFirst false goes on from where the
// previous row ended and draws a line to each of its points.
struct TBorderSegment {
    int PenWidth;
    bool moveFirst;
    std::array<TGridPoint, 3> points;
    int pointCount;
    std::span<const TGridPoint> polyline() const
    {
        return { points.data(), std::size_t(pointCount) };
    }
};

// The sixteen class-border rows, in drawing order.
extern const std::array<TBorderSegment, 16> BorderSegments;

constexpr const char* ChartHeader = "KORVEN/TALDIMOR";

// Size of the chart image (Form1.Image1).
constexpr int ChartWidth = 466;
constexpr int ChartHeight = 374;

// Sets ChartFrame and draws frame, triangle, borders and header on a new white
// bitmap's canvas. Leaves a black pen of width 1 and the font name "arial".
void DrawChartBackground(TCanvas& canvas);

namespace texture {
struct PercentPoint;
struct PercentSegment;
}

// The pixel a sample of these whole percentages is plotted at (SampleToPixel).
TPoint PercentToPixel(const texture::PercentPoint& p);

// The same chart with the class borders of a standard system instead of the program's own:
// every border of classBorders(system) from corner to corner, in the pen of the program's
// borders (black, width 2), between the pixels SampleToPixel gives the corners. Leaves the
// same pen and font as the program's background.
void DrawChartBackground(TCanvas& canvas, texture::TextureSystem system);
// The same with any triangle's borders (a national triangle's or a file's).
void DrawChartBackground(TCanvas& canvas, std::span<const texture::PercentSegment> borders);
