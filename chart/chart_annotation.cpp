#include "chart/chart_annotation.h"

#include "chart/chart_background.h"
#include "chart/chart_frame.h"
#include "chart/sample_marker.h"
#include "classification/texture_regions.h"

#include <algorithm>
#include <cstddef>

using texture::PercentPoint;

namespace {

// Keeps the canvas's pen, brush and font for the caller.
struct SavedTools {
    explicit SavedTools(TCanvas& c)
        : canvas(c)
        , pen(c.Pen)
        , brush(c.Brush)
        , font(c.Font)
    {
    }
    ~SavedTools()
    {
        canvas.Pen = pen;
        canvas.Brush = brush;
        canvas.Font = font;
    }
    TCanvas& canvas;
    TPen pen;
    TBrush brush;
    TFont font;
};

void line(TCanvas& canvas, TPoint from, TPoint to)
{
    canvas.MoveTo(from.X, from.Y);
    canvas.LineTo(to.X, to.Y);
}

// Text placed by a point of its box: ax and ay are 0 (left, top), 1 (centre) or 2 (right,
// bottom).
void textAt(TCanvas& canvas, TPoint p, int ax, int ay, const std::string& text)
{
    const TPoint e = canvas.TextExtent(text);
    canvas.TextOut(p.X - e.X * ax / 2, p.Y - e.Y * ay / 2, text);
}

// The x of the triangle's left side as drawn (apex to the bottom-left corner) at row y.
int leftSideX(int y)
{
    const TPoint apex = GridToPixel(56, 0);
    return apex.X - (y - apex.Y) * 206 / 348;
}

} // namespace

AxisNames axisNames(std::optional<texture::TextureSystem> system)
{
    if (system == texture::TextureSystem::Usda)
        return { "Clay (%)", "Silt (%)", "Sand (%)" };
    return { "Argila (%)", "Silte (%)", "Areia (%)" };
}

std::vector<std::string> breakLabel(const TCanvas& canvas, const std::string& name, int maxWidth)
{
    // Pieces that may end a line: each word, a hyphen staying with the part before it.
    std::vector<std::string> pieces;
    std::string piece;
    for (const char c : name) {
        if (c == ' ') {
            if (!piece.empty())
                pieces.push_back(piece);
            piece.clear();
            continue;
        }
        piece += c;
        if (c == '-') {
            pieces.push_back(piece);
            piece.clear();
        }
    }
    if (!piece.empty())
        pieces.push_back(piece);

    std::vector<std::string> lines;
    for (const std::string& p : pieces) {
        if (!lines.empty()) {
            const std::string& last = lines.back();
            const std::string joined = last + (last.back() == '-' ? "" : " ") + p;
            if (canvas.TextExtent(joined).X <= maxWidth) {
                lines.back() = joined;
                continue;
            }
        }
        lines.push_back(p);
    }
    return lines;
}

void DrawChartAnnotation(TCanvas& canvas, std::optional<texture::TextureSystem> system)
{
    DrawChartAnnotation(canvas, axisNames(system),
        system ? texture::classRegions(*system) : std::span<const texture::ClassRegion> {});
}

void DrawChartAnnotation(
    TCanvas& canvas, const AxisNames& names, std::span<const texture::ClassRegion> regions)
{
    const SavedTools saved(canvas);
    canvas.Pen = { clBlack, 1 };
    canvas.Brush.Style = TBrushStyle::bsClear;
    canvas.Font.Name = "arial";
    canvas.Font.Size = AnnotationFontSize;
    canvas.Font.Color = clBlack;

    for (int v = 0; v <= 100; v += 10) {
        const std::string number = std::to_string(v);
        // Clay on the left side (no silt), its lines of equal value horizontal.
        const TPoint c = PercentToPixel({ 100 - v, 0, v });
        line(canvas, { c.X - 1, c.Y }, { c.X - 6, c.Y });
        textAt(canvas, { c.X - 8, c.Y }, 2, 1, number);
        // Silt on the right side (no sand), its lines parallel to the left side.
        const TPoint s = PercentToPixel({ 0, v, 100 - v });
        line(canvas, { s.X + 1, s.Y }, { s.X + 4, s.Y - 5 });
        textAt(canvas, { s.X + 6, s.Y - 5 }, 0, 1, number);
        // Sand along the base (no clay), its lines parallel to the right side; the frame
        // leaves just room for the numbers below the base.
        const TPoint a = PercentToPixel({ v, 100 - v, 0 });
        line(canvas, { a.X, a.Y + 3 }, { a.X + 1, a.Y + 5 });
        textAt(canvas, { a.X + 1, a.Y + 4 }, 1, 0, number);
    }

    // Each name beside the middle of its side, past the numbers.
    const TPoint clayMiddle = PercentToPixel({ 45, 0, 55 });
    textAt(canvas, { clayMiddle.X - 34, clayMiddle.Y }, 2, 1, names.clay);
    const TPoint siltMiddle = PercentToPixel({ 0, 45, 55 });
    textAt(canvas, { siltMiddle.X + 34, siltMiddle.Y }, 0, 1, names.silt);
    // The base has no room below it: sand's name goes by the sand corner, outside the
    // triangle.
    const TPoint sandCorner = PercentToPixel({ 100, 0, 0 });
    textAt(canvas, { 4, sandCorner.Y - 16 }, 0, 2, names.sand);

    for (const texture::ClassRegion& region : regions) {
        const std::vector<std::string> lines = breakLabel(canvas, std::string(region.name), 40);
        const TPoint centre = PercentToPixel(region.labelAt);
        const int height = canvas.TextExtent("Xg").Y;
        int y = centre.Y - height * int(lines.size()) / 2;
        for (const std::string& l : lines) {
            textAt(canvas, { centre.X, y }, 1, 0, l);
            y += height;
        }
    }
}

int DrawColourKey(
    TCanvas& canvas, const std::vector<std::string>& firstValues, std::size_t valueCount, int top)
{
    const SavedTools saved(canvas);
    canvas.Font.Name = "arial";
    canvas.Font.Size = 8;
    canvas.Font.Color = clBlack;
    const int rowHeight = canvas.TextExtent("Xg").Y;
    const std::size_t colours = GroupColours.size();
    const std::size_t rows = std::min(valueCount, colours);
    int y = top;
    for (std::size_t k = 0; k < rows; ++k, y += rowHeight) {
        const TColor colour = GroupColours[k];
        canvas.Pen = { colour, 1 };
        canvas.Brush = { colour, TBrushStyle::bsSolid };
        canvas.Rectangle(10, y + rowHeight / 2 - 4, 18, y + rowHeight / 2 + 4);

        // Clear of the triangle and of the clay numbers beside it.
        const int room = leftSideX(y + rowHeight) - 32 - 22;
        const auto fits
            = [&](const std::string& text) { return canvas.TextExtent(text).X <= room; };
        const std::size_t count = (valueCount - k + colours - 1) / colours;
        std::vector<const std::string*> known;
        for (std::size_t i = k; i < firstValues.size() && known.size() < count; i += colours)
            known.push_back(&firstValues[i]);

        std::string text;
        for (const std::string* v : known)
            text += (text.empty() ? "" : ", ") + *v;
        if (known.size() < count || !fits(text)) {
            // As many whole values as fit with the number of the others.
            const auto more = [&](std::size_t shown) {
                return " and " + std::to_string(count - shown) + " more";
            };
            text.clear();
            std::string listed;
            for (std::size_t shown = 1; shown <= known.size() && shown < count; ++shown) {
                listed += (shown == 1 ? "" : ", ") + *known[shown - 1];
                if (!fits(listed + more(shown)))
                    break;
                text = listed + more(shown);
            }
            if (text.empty()) {
                // Not even the first value: it is cut, at a character, where it fits.
                const std::string ellipsis = "\xE2\x80\xA6";
                const std::string tail = ellipsis + (count > 1 ? more(1) : "");
                const std::string first = known.empty() ? std::string() : *known.front();
                std::vector<std::size_t> cuts { 0 };
                for (std::size_t i = 1; i <= first.size(); ++i)
                    if (i == first.size() || (static_cast<unsigned char>(first[i]) & 0xC0) != 0x80)
                        cuts.push_back(i);
                // The longest prefix that fits, found by halving: widths grow with the prefix.
                std::size_t lo = 0, hi = cuts.size() - 1;
                while (lo < hi) {
                    const std::size_t mid = (lo + hi + 1) / 2;
                    if (fits(first.substr(0, cuts[mid]) + tail))
                        lo = mid;
                    else
                        hi = mid - 1;
                }
                text = first.substr(0, cuts[lo]) + tail;
            }
        }
        canvas.Brush.Style = TBrushStyle::bsClear;
        canvas.TextOut(22, y, text);
    }
    return y;
}
