#pragma once

// Plain C++. The chart's coordinate frame: where grid points and samples land on the
// 466 x 374 chart image.

#include "classification/soil_sample.h"
#include "platform/canvas.h"

#include <cstdint>

struct TChartFrame {
    std::int16_t OriginX = 0; // pixel x of grid x 0
    std::int16_t OriginY = 0; // pixel y of grid y 0
    std::int16_t Scale = 0; // pixels per grid unit, both axes
    friend bool operator==(const TChartFrame&, const TChartFrame&) = default;
};

// The values DrawChartBackground assigns.
constexpr TChartFrame StandardChartFrame { 20, 12, 4 };

// Program-wide; written only by DrawChartBackground, zero until then.
extern TChartFrame ChartFrame;

// (Scale * gx + OriginX, Scale * gy + OriginY) in 16-bit arithmetic.
TPoint GridToPixel(std::int16_t gx, std::int16_t gy, const TChartFrame& frame = ChartFrame);

// The pixel a sample's marker is centred on, as signed 32-bit values computed with
// two's-complement wrap-around; divisions truncate toward zero. Reads Sand, Silt,
// OriginX and Scale only.
TPoint SampleToPixel(const TSoilSample& sample, const TChartFrame& frame = ChartFrame);
