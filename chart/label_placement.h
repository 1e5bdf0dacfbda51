#pragma once

// Plain C++. Where the labels of a chart's markers go: beside their marker when there is room,
// else moved out to the nearest free place, with a leader line back to the marker.
//
// The placement is a greedy search over candidate places in rings: each label in turn tries
// the eight places touching its marker, then the same directions ever further out, and takes
// the first whose box lies on the chart and touches no marker, no text, no line and no label
// placed before it. When none is free it takes the one that covers none of those but lines and
// crosses fewest line pixels (a ring further out counting as two lines crossed), or else the one
// that covers least. What is taken is kept in a bitmap of the chart, so a try costs the box's
// area and never grows with the number of labels: n labels take O(n) tries of bounded cost.

#include "platform/canvas.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct LabelPlace {
    TPoint at; // top-left of the label's box
    // false: every place tried covers a marker, a text or a label; `at` covers least of them
    bool placed = false;
    bool leader = false; // moved away from its marker: a line joins them
    TPoint leaderFrom; // on the marker's edge
    TPoint leaderTo; // on the box's edge
};

class LabelPlacer {
public:
    // A chart of this size; nothing is placed within `margin` pixels of its edges.
    LabelPlacer(int width, int height, int margin = 1);

    // A marker of half-size `halfSize` centred on `centre`: no label may cover it.
    void addMarker(TPoint centre, int halfSize);
    // Any other box no label may cover (inclusive corners).
    void addObstacle(int x0, int y0, int x1, int y1);
    // A line a label may cross, but had better not.
    void addLine(TPoint from, TPoint to);

    // The place for a label of `extent` beside the marker at `centre`; the box is taken.
    LabelPlace place(TPoint centre, int halfSize, TPoint extent);

    // How far out a label is looked for, in steps of the label's height.
    static constexpr int Rings = 8;

private:
    struct Cover {
        std::size_t hard = 0; // SIZE_MAX when the box leaves the chart's inner part
        std::size_t soft = 0;
    };
    Cover coveredBy(int x0, int y0, int x1, int y1) const;
    void take(int x0, int y0, int x1, int y1);
    int m_width;
    int m_height;
    int m_margin;
    std::vector<std::uint8_t> m_taken;
};
