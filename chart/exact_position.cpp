#include "chart/exact_position.h"

#include "chart/chart_frame.h"

#include <algorithm>
#include <cmath>

ChartPoint exactSamplePoint(double sand, double silt)
{
    const auto pixel = [](int s, int t) {
        const TPoint p = SampleToPixel(TSoilSample { s, t, 100 - s - t }, StandardChartFrame);
        return ChartPoint { double(p.X), double(p.Y) };
    };
    const double s0 = std::clamp(std::floor(sand), 0.0, 99.0);
    const double t0 = std::clamp(std::floor(silt), 0.0, 99.0);
    const double a = sand - s0;
    const double b = silt - t0;
    const int s = int(s0);
    const int t = int(t0);
    const ChartPoint p00 = pixel(s, t);
    const ChartPoint p10 = pixel(s + 1, t);
    const ChartPoint p01 = pixel(s, t + 1);
    if (a + b <= 1)
        return { p00.x + a * (p10.x - p00.x) + b * (p01.x - p00.x),
            p00.y + a * (p10.y - p00.y) + b * (p01.y - p00.y) };
    const ChartPoint p11 = pixel(s + 1, t + 1);
    return { p11.x + (1 - a) * (p01.x - p11.x) + (1 - b) * (p10.x - p11.x),
        p11.y + (1 - a) * (p01.y - p11.y) + (1 - b) * (p10.y - p11.y) };
}
