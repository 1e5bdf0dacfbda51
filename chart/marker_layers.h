#pragma once

// Plain C++. The markers of a whole table, kept as the picture they leave rather than as every
// marker drawn, so that a vector chart of ten million rows holds no more than one of a thousand.
//
// Two facts make that exact. A cross drawn where an earlier cross of the same size lies
// covers all of it, whatever the colours: only the last marker at each position shows. And
// two markers that share no pixel can be drawn in either order: only those that overlap
// must keep theirs. So the markers are kept one per position, and handed out in layers: a
// marker's layer is one more than the highest layer of the earlier markers of another
// colour that it overlaps. Within a layer, markers of one colour never need another colour
// between them, and are drawn as one path.
//
// Memory: one cell per position whose cross can reach the bitmap (the bitmap's area plus a
// border of the marker's size), and a few for the crosses whose 16-bit coordinates wrap
// round across the bitmap; never anything per row.

#include "platform/canvas.h"

#include <cstdint>
#include <functional>
#include <span>
#include <unordered_map>
#include <vector>

class MarkerLayers {
public:
    // Crosses of half-size `halfSize` (drawMarkerCross) on a bitmap of this size.
    MarkerLayers(int width, int height, std::int16_t halfSize);

    // The next marker, centred on `centre` (as SampleToPixel gives it), in `colour`. A
    // marker with no pixel on the bitmap is not kept.
    void add(TPoint centre, TColor colour);

    // Calls `group` for each set of markers of one colour to be drawn together, with their
    // lines as the canvas draws them (pen width 1), in an order that paints the picture that
    // drawing every added marker in turn paints.
    void forEachGroup(
        const std::function<void(TColor colour, std::span<const DrawnLine> lines)>& group) const;

    // Markers kept: one per position that shows.
    std::size_t size() const;

private:
    struct Last {
        std::uint64_t order = 0; // 0: no marker here
        TColor colour = 0;
    };
    std::vector<DrawnLine> crossLines(TPoint centre, TColor colour) const;

    int m_width;
    int m_height;
    std::int16_t m_halfSize;
    // Cells for the centres from (m_left, m_top): near enough to the bitmap that the lines
    // cannot wrap.
    int m_left;
    int m_top;
    int m_columns;
    int m_rows;
    std::vector<Last> m_cells;
    // The other centres whose crosses show (16-bit x and y in one key).
    std::unordered_map<std::uint32_t, Last> m_wrapped;
    std::uint64_t m_order = 0;
};
