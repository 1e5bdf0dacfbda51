#include "chart/sample_marker.h"

#include "chart/chart_background.h"
#include "chart/chart_frame.h"
#include "platform/random.h"

std::int16_t MarkerSize = 0;

TColor drawMarkerColour(TColor current)
{
    Randomize();
    TColor colour = current;
    // One draw per index, in order; a later hit overrides an earlier one.
    for (int k = 0; k < int(MarkerColours.size()); ++k) {
        if (Random(int(MarkerColours.size())) == k)
            colour = MarkerColours[k];
    }
    return colour;
}

std::int16_t markerSizeFor(MarkerSizeChoice checked, std::int16_t current)
{
    // Checked in this order, the last checked button wins.
    if (checked.radio1)
        current = 2;
    if (checked.radio2)
        current = 5;
    if (checked.radio3)
        current = 10;
    return current;
}

void drawMarkerCross(TCanvas& canvas, TPoint centre, std::int16_t m)
{
    // End points in 32-bit wrap-around arithmetic; the canvas keeps their low 16 bits.
    const std::uint32_t cx = std::uint32_t(centre.X);
    const std::uint32_t cy = std::uint32_t(centre.Y);
    const std::uint32_t um = std::uint32_t(std::int32_t(m));
    auto i32 = [](std::uint32_t v) { return int(std::int32_t(v)); };
    canvas.MoveTo(i32(cx - um + 1u), i32(cy));
    canvas.LineTo(i32(cx + um), i32(cy));
    canvas.MoveTo(i32(cx), i32(cy - um));
    canvas.LineTo(i32(cx), i32(cy + um + 1u));
}

bool plotMarker(
    TCanvas& canvas, const TSoilSample& sample, MarkerSizeChoice checked, std::int16_t& markerSize)
{
    if (sample.sum() > 100)
        return false;
    return plotMarker(canvas, sample, checked, markerSize, drawMarkerColour(canvas.Pen.Color));
}

bool plotMarker(TCanvas& canvas, const TSoilSample& sample, MarkerSizeChoice checked,
    std::int16_t& markerSize, TColor colour)
{
    if (sample.sum() > 100)
        return false;
    canvas.Pen.Width = 1;
    canvas.Pen.Color = colour;
    const TPoint centre = SampleToPixel(sample);
    markerSize = markerSizeFor(checked, markerSize);
    drawMarkerCross(canvas, centre, markerSize);
    return true;
}

bool PlotSample(TCanvas& canvas, const TSoilSample& sample, MarkerSizeChoice checked,
    std::int16_t& markerSize, const std::string& legend)
{
    if (!plotMarker(canvas, sample, checked, markerSize))
        return false;
    canvas.TextOut(10, 10, ChartHeader);
    canvas.TextOut(10, 30, legend);
    return true;
}
