#include "chart/label_placement.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// What a pixel holds: a marker, a label or a text no label may cover; a line a label had
// better not cross.
constexpr std::uint8_t Hard = 2;
constexpr std::uint8_t Soft = 1;

} // namespace

LabelPlacer::LabelPlacer(int width, int height, int margin)
    : m_width(std::max(width, 0))
    , m_height(std::max(height, 0))
    , m_margin(margin)
    , m_taken(std::size_t(m_width) * std::size_t(m_height), 0)
{
}

void LabelPlacer::take(int x0, int y0, int x1, int y1)
{
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, m_width - 1);
    y1 = std::min(y1, m_height - 1);
    for (int y = y0; y <= y1; ++y)
        std::fill_n(
            m_taken.begin() + std::ptrdiff_t(y) * m_width + x0, std::max(0, x1 - x0 + 1), Hard);
}

LabelPlacer::Cover LabelPlacer::coveredBy(int x0, int y0, int x1, int y1) const
{
    if (x0 < m_margin || y0 < m_margin || x1 >= m_width - m_margin || y1 >= m_height - m_margin)
        return { std::size_t(-1), 0 };
    Cover cover;
    for (int y = y0; y <= y1; ++y) {
        const auto row = m_taken.begin() + std::ptrdiff_t(y) * m_width;
        for (auto p = row + x0; p != row + x1 + 1; ++p) {
            cover.hard += *p == Hard;
            cover.soft += *p == Soft;
        }
    }
    return cover;
}

void LabelPlacer::addMarker(TPoint centre, int halfSize)
{
    addObstacle(centre.X - halfSize, centre.Y - halfSize, centre.X + halfSize, centre.Y + halfSize);
}

void LabelPlacer::addObstacle(int x0, int y0, int x1, int y1) { take(x0, y0, x1, y1); }

void LabelPlacer::addLine(TPoint from, TPoint to)
{
    const int steps = std::max(std::abs(to.X - from.X), std::abs(to.Y - from.Y));
    for (int i = 0; i <= steps; ++i) {
        const int x = from.X + (steps == 0 ? 0 : (to.X - from.X) * i / steps);
        const int y = from.Y + (steps == 0 ? 0 : (to.Y - from.Y) * i / steps);
        if (x >= 0 && y >= 0 && x < m_width && y < m_height) {
            std::uint8_t& p = m_taken[std::size_t(y) * std::size_t(m_width) + std::size_t(x)];
            p = std::max(p, Soft);
        }
    }
}

LabelPlace LabelPlacer::place(TPoint centre, int halfSize, TPoint extent)
{
    const int w = std::max(extent.X, 1);
    const int h = std::max(extent.Y, 1);
    const int gap = 2;
    // The eight directions, right first (where a reader looks for a label), then left, above,
    // below and the corners; each gives the box's top-left at ring `r` out.
    const auto boxAt = [&](int direction, int r) {
        const int reach = halfSize + gap + r * h;
        const int right = centre.X + reach;
        const int left = centre.X - reach - w + 1;
        const int midX = centre.X - w / 2;
        const int above = centre.Y - reach - h + 1;
        const int below = centre.Y + reach;
        const int midY = centre.Y - h / 2;
        switch (direction) {
        case 0:
            return TPoint { right, midY };
        case 1:
            return TPoint { left, midY };
        case 2:
            return TPoint { midX, above };
        case 3:
            return TPoint { midX, below };
        case 4:
            return TPoint { right, above };
        case 5:
            return TPoint { left, above };
        case 6:
            return TPoint { right, below };
        default:
            return TPoint { left, below };
        }
    };
    // The first place that covers nothing; failing that, the best: the least covered of what
    // no label may cover, then the fewest line pixels crossed, each ring out costing as much
    // as crossing two lines.
    LabelPlace result;
    result.at = boxAt(0, 0);
    std::size_t bestHard = std::size_t(-1);
    std::size_t bestScore = std::size_t(-1);
    int bestRing = 0;
    for (int r = 0; r <= Rings && !result.placed; ++r) {
        for (int d = 0; d < 8; ++d) {
            const TPoint at = boxAt(d, r);
            const Cover c = coveredBy(at.X, at.Y, at.X + w - 1, at.Y + h - 1);
            if (c.hard == 0 && c.soft == 0) {
                result.at = at;
                result.placed = true;
                bestRing = r;
                break;
            }
            const std::size_t score = c.soft + 2 * std::size_t(r) * std::size_t(h);
            if (c.hard < bestHard || (c.hard == bestHard && score < bestScore)) {
                bestHard = c.hard;
                bestScore = score;
                result.at = at;
                bestRing = r;
            }
        }
    }
    if (!result.placed) {
        result.placed = bestHard == 0;
        if (bestHard == std::size_t(-1)) {
            // Nowhere on the chart: beside the marker after all, kept inside the chart.
            result.at.X = std::clamp(result.at.X, 0, std::max(0, m_width - w));
            result.at.Y = std::clamp(result.at.Y, 0, std::max(0, m_height - h));
        }
    }
    result.leader = bestRing > 0;
    if (result.leader) {
        // From the marker's edge towards the nearest point of the box.
        const int nx = std::clamp(centre.X, result.at.X, result.at.X + w - 1);
        const int ny = std::clamp(centre.Y, result.at.Y, result.at.Y + h - 1);
        const double dx = nx - centre.X;
        const double dy = ny - centre.Y;
        const double length = std::hypot(dx, dy);
        const double out = (halfSize + 1) / std::max(length, 1.0);
        result.leaderFrom
            = { centre.X + int(std::lround(dx * out)), centre.Y + int(std::lround(dy * out)) };
        result.leaderTo = { nx, ny };
    }
    // Room around it, so that two labels side by side never read as one word.
    take(result.at.X - 3, result.at.Y - 1, result.at.X + w + 2, result.at.Y + h);
    return result;
}
