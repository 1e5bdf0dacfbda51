#include "chart/marker_layers.h"

#include "chart/sample_marker.h"

#include <algorithm>
#include <cstdlib>

namespace {

std::int16_t low16(int v) { return std::int16_t(std::uint16_t(unsigned(v))); }

// The pixels of a line of pen width 1 on a width x height bitmap, as an inclusive box (empty
// when x0 > x1). A horizontal or vertical line is exact: from its first pixel up to the end
// pixel, which the canvas leaves out. Any other line gets its whole bounding box, more than
// it covers, which only adds order and never loses any.
struct Box {
    int x0, y0, x1, y1;
    bool empty() const { return x0 > x1 || y0 > y1; }
};

Box pixelsOf(const DrawnLine& l, int width, int height)
{
    Box b { std::min(l.from.X, l.to.X), std::min(l.from.Y, l.to.Y), std::max(l.from.X, l.to.X),
        std::max(l.from.Y, l.to.Y) };
    if (l.from.Y == l.to.Y) {
        if (l.from.X < l.to.X)
            b.x1 = l.to.X - 1;
        else
            b.x0 = l.to.X + 1;
    } else if (l.from.X == l.to.X) {
        if (l.from.Y < l.to.Y)
            b.y1 = l.to.Y - 1;
        else
            b.y0 = l.to.Y + 1;
    }
    b.x0 = std::max(b.x0, 0);
    b.y0 = std::max(b.y0, 0);
    b.x1 = std::min(b.x1, width - 1);
    b.y1 = std::min(b.y1, height - 1);
    return b;
}

// Per pixel, the highest layer (plus one; 0: none) of the markers on it, and the highest of
// those of any other colour than that one's: enough to answer "the highest layer of another
// colour than c" for every c.
struct PixelLayers {
    std::uint32_t best = 0;
    std::uint32_t second = 0;
    TColor bestColour = 0;

    std::uint32_t otherThan(TColor c) const { return bestColour != c ? best : second; }
    void put(TColor c, std::uint32_t layer)
    {
        if (best == 0 || bestColour == c) {
            best = std::max(best, layer);
            bestColour = c;
        } else if (layer >= best) {
            second = best; // the old best is of another colour than c, and the highest
            best = layer;
            bestColour = c;
        } else {
            second = std::max(second, layer);
        }
    }
};

struct Kept {
    std::uint64_t order; // while layering: when it was drawn; then its layer
    TPoint centre;
    TColor colour;
};

} // namespace

MarkerLayers::MarkerLayers(int width, int height, std::int16_t halfSize)
    : m_width(width)
    , m_height(height)
    , m_halfSize(halfSize)
    // A cross reaches at most halfSize + 1 pixels from its centre.
    , m_left(-(std::abs(halfSize) + 1))
    , m_top(-(std::abs(halfSize) + 1))
    , m_columns(width + 2 * (std::abs(halfSize) + 1))
    , m_rows(height + 2 * (std::abs(halfSize) + 1))
    , m_cells(std::size_t(m_columns) * std::size_t(m_rows))
{
}

std::vector<DrawnLine> MarkerLayers::crossLines(TPoint centre, TColor colour) const
{
    // The canvas's own cross, recorded on a bitmap with no pixels.
    TBitmap none(0, 0);
    TCanvas canvas(none);
    DisplayList lines;
    canvas.setRecorder(&lines);
    canvas.Pen = { colour, 1 };
    drawMarkerCross(canvas, centre, m_halfSize);
    return lines.lines();
}

void MarkerLayers::add(TPoint centre, TColor colour)
{
    // The canvas keeps the low 16 bits of every end point, so the centre's low 16 bits fix
    // the cross.
    const TPoint c { low16(centre.X), low16(centre.Y) };
    const Last last { ++m_order, colour };
    // The centre's own pixel is on the vertical stroke; a cross centred off the bitmap may
    // still reach it.
    const bool shows = (c.X >= 0 && c.X < m_width && c.Y >= 0 && c.Y < m_height) || [&] {
        for (const DrawnLine& l : crossLines(c, colour))
            if (!pixelsOf(l, m_width, m_height).empty())
                return true;
        return false;
    }();
    if (!shows)
        return;
    const int column = c.X - m_left;
    const int row = c.Y - m_top;
    if (column >= 0 && column < m_columns && row >= 0 && row < m_rows)
        m_cells[std::size_t(row) * std::size_t(m_columns) + std::size_t(column)] = last;
    else // far off, with a line that wraps round across the bitmap
        m_wrapped[std::uint32_t(std::uint16_t(c.X)) << 16 | std::uint16_t(c.Y)] = last;
}

std::size_t MarkerLayers::size() const
{
    return std::size_t(std::count_if(m_cells.begin(), m_cells.end(), [](const Last& l) {
        return l.order != 0;
    })) + m_wrapped.size();
}

void MarkerLayers::forEachGroup(
    const std::function<void(TColor colour, std::span<const DrawnLine> lines)>& group) const
{
    std::vector<Kept> kept;
    kept.reserve(size());
    for (int row = 0; row < m_rows; ++row)
        for (int column = 0; column < m_columns; ++column) {
            const Last& l
                = m_cells[std::size_t(row) * std::size_t(m_columns) + std::size_t(column)];
            if (l.order != 0)
                kept.push_back({ l.order, { column + m_left, row + m_top }, l.colour });
        }
    for (const auto& [key, l] : m_wrapped)
        kept.push_back(
            { l.order, { std::int16_t(key >> 16), std::int16_t(key & 0xFFFF) }, l.colour });
    std::sort(
        kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.order < b.order; });

    // Layers, in drawing order.
    std::vector<PixelLayers> pixels(std::size_t(m_width) * std::size_t(m_height));
    const auto at = [&](int x, int y) -> PixelLayers& {
        return pixels[std::size_t(y) * std::size_t(m_width) + std::size_t(x)];
    };
    std::vector<Box> boxes;
    for (Kept& k : kept) {
        boxes.clear();
        for (const DrawnLine& l : crossLines(k.centre, k.colour))
            if (const Box b = pixelsOf(l, m_width, m_height); !b.empty())
                boxes.push_back(b);
        std::uint32_t below = 0;
        for (const Box& b : boxes)
            for (int y = b.y0; y <= b.y1; ++y)
                for (int x = b.x0; x <= b.x1; ++x)
                    below = std::max(below, at(x, y).otherThan(k.colour));
        // `below` is the highest layer under it plus one: its own layer's number.
        for (const Box& b : boxes)
            for (int y = b.y0; y <= b.y1; ++y)
                for (int x = b.x0; x <= b.x1; ++x)
                    at(x, y).put(k.colour, below + 1);
        k.order = below;
    }
    // By layer, then colour; within a group still in drawing order (the sort is stable).
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
        return a.order != b.order ? a.order < b.order : a.colour < b.colour;
    });

    std::vector<DrawnLine> lines;
    for (std::size_t i = 0; i < kept.size();) {
        lines.clear();
        std::size_t j = i;
        for (;
             j < kept.size() && kept[j].order == kept[i].order && kept[j].colour == kept[i].colour;
             ++j) {
            const std::vector<DrawnLine> cross = crossLines(kept[j].centre, kept[j].colour);
            lines.insert(lines.end(), cross.begin(), cross.end());
        }
        group(kept[i].colour, lines);
        i = j;
    }
}
