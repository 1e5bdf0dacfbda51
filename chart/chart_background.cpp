#include "chart/chart_background.h"

#include "chart/chart_frame.h"
#include "classification/texture_regions.h"

namespace {
constexpr TBorderSegment row(int width, TGridPoint a, TGridPoint b)
{
    return { width, true, { a, b, {} }, 2 };
}
constexpr TBorderSegment row(int width, TGridPoint a, TGridPoint b, TGridPoint c)
{
    return { width, true, { a, b, c }, 3 };
}
} // namespace

const std::array<TBorderSegment, 16> BorderSegments { {
    row(2, { 36, 35 }, { 75, 35 }),
    row(2, { 64, 52 }, { 85, 52 }),
    row(2, { 65, 52 }, { 75, 35 }),
    row(2, { 21, 87 }, { 11, 77 }),
    row(2, { 36, 87 }, { 13, 74 }),
    row(1, { 12, 74 }, { 13, 74 }),
    row(2, { 70, 52 }, { 39, 52 }),
    row(2, { 32, 41 }, { 45, 63 }),
    row(2, { 22, 58 }, { 42, 58 }),
    row(2, { 65, 52 }, { 72, 63 }),
    row(2, { 45, 63 }, { 91, 63 }),
    row(2, { 15, 69 }, { 42, 69 }, { 45, 63 }),
    row(2, { 68, 63 }, { 54, 87 }),
    row(2, { 42, 69 }, { 48, 80 }, { 58, 80 }),
    row(2, { 84, 87 }, { 91, 76 }, { 98, 76 }),
    // Goes on from the end of the row before, with no move.
    { 1, false, { TGridPoint { 99, 76 }, {}, {} }, 1 },
} };

namespace {

// The frame and the triangle: the part every chart shares. Sets ChartFrame.
void drawFrameAndTriangle(TCanvas& canvas)
{
    canvas.Pen.Width = 2;
    canvas.Pen.Color = clBlack;
    canvas.Rectangle(1, 1, ChartWidth, ChartHeight);

    ChartFrame = StandardChartFrame;

    const TPoint apex = GridToPixel(56, 0);
    // The bottom-left corner is half a grid unit off the grid (grid x 4.5).
    const TPoint bottomLeft { ChartFrame.OriginX + 18, ChartFrame.Scale * 87 + ChartFrame.OriginY };
    const TPoint bottomRight = GridToPixel(105, 87);
    canvas.MoveTo(apex.X, apex.Y);
    canvas.LineTo(bottomLeft.X, bottomLeft.Y);
    canvas.LineTo(bottomRight.X, bottomRight.Y);
    canvas.LineTo(apex.X, apex.Y);
}

void drawHeader(TCanvas& canvas)
{
    canvas.Font.Name = "arial";
    canvas.TextOut(10, 10, ChartHeader);
}

} // namespace

void DrawChartBackground(TCanvas& canvas)
{
    drawFrameAndTriangle(canvas);

    for (const TBorderSegment& segment : BorderSegments) {
        canvas.Pen.Width = segment.PenWidth;
        bool first = segment.moveFirst;
        for (const TGridPoint& g : segment.polyline()) {
            const TPoint p = GridToPixel(g.X, g.Y);
            if (first)
                canvas.MoveTo(p.X, p.Y);
            else
                canvas.LineTo(p.X, p.Y);
            first = false;
        }
    }

    drawHeader(canvas);
}

TPoint PercentToPixel(const texture::PercentPoint& p)
{
    return SampleToPixel(TSoilSample { p.sand, p.silt, p.clay });
}

void DrawChartBackground(TCanvas& canvas, texture::TextureSystem system)
{
    DrawChartBackground(canvas, texture::classBorders(system));
}

void DrawChartBackground(TCanvas& canvas, std::span<const texture::PercentSegment> borders)
{
    drawFrameAndTriangle(canvas);
    // The borders with the program's own pen, from corner to corner as a sample there
    // would be plotted: a marker always falls on the side of the line its class is on.
    for (const texture::PercentSegment& border : borders) {
        const TPoint from = PercentToPixel(border.from);
        const TPoint to = PercentToPixel(border.to);
        canvas.MoveTo(from.X, from.Y);
        canvas.LineTo(to.X, to.Y);
    }
    canvas.Pen.Width = 1;
    drawHeader(canvas);
}
