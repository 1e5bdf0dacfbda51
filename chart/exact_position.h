#pragma once

// Plain C++. Where a sample of decimal percentages lies on the chart: between the pixels that
// SampleToPixel gives the whole percentages around it, so that a whole sample lands exactly
// on its pixel and one of 27.4 % clay lies four tenths of the way from the 27 % line to the
// 28 % one, on the same lines as the borders drawn between whole corners.

struct ChartPoint {
    double x; // in chart pixels: the pixel (x, y) is the unit square from (x, y)
    double y;
};

// Linear within each triangle of the lattice of whole (sand, silt); reads only sand and silt,
// as SampleToPixel does. Values between 0 and 100.
ChartPoint exactSamplePoint(double sand, double silt);
