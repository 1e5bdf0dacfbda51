#include "classification/national_triangles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <tuple>
#include <utility>

using namespace texture;

namespace {

using Wide = __int128;

// Geometry runs in (silt, clay) percent, so the sand corner is the origin and "away from the
// sand corner" is the direction of the point itself.
struct XY {
    std::int64_t x; // silt
    std::int64_t y; // clay
    friend bool operator==(const XY&, const XY&) = default;
};

XY xyOf(const PercentPoint& p) { return { p.silt, p.clay }; }

std::int64_t cross(XY o, XY a, XY b)
{
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

bool onSandFreeSide(XY p) { return p.x + p.y == 100; }

// Closed segments ab and cd share a point.
bool segmentsMeet(XY a, XY b, XY c, XY d)
{
    auto sgn = [](std::int64_t v) { return (v > 0) - (v < 0); };
    const int d1 = sgn(cross(a, b, c)), d2 = sgn(cross(a, b, d));
    const int d3 = sgn(cross(c, d, a)), d4 = sgn(cross(c, d, b));
    auto within = [](XY p, XY q, XY r) { // r on the line pq: is it between them?
        return std::min(p.x, q.x) <= r.x && r.x <= std::max(p.x, q.x) && std::min(p.y, q.y) <= r.y
            && r.y <= std::max(p.y, q.y);
    };
    if (d1 != d2 && d3 != d4 && d1 * d2 <= 0 && d3 * d4 <= 0 && (d1 || d2) && (d3 || d4))
        return true;
    return (d1 == 0 && within(a, b, c)) || (d2 == 0 && within(a, b, d))
        || (d3 == 0 && within(c, d, a)) || (d4 == 0 && within(c, d, b));
}

std::string percentText(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", std::abs(v) < 0.005 ? 0.0 : v);
    std::string s = buf;
    while (s.back() == '0')
        s.pop_back();
    if (s.back() == '.')
        s.pop_back();
    return s;
}

std::string pointText(double silt, double clay)
{
    return "clay " + percentText(clay) + " %, silt " + percentText(silt) + " %, sand "
        + percentText(100 - silt - clay) + " %";
}

std::string pointText(const PercentPoint& p) { return pointText(p.silt, p.clay); }

using Tri = std::array<XY, 3>;

// Twice the signed area.
std::int64_t area2(const std::vector<XY>& poly)
{
    std::int64_t s = 0;
    for (std::size_t i = 0; i < poly.size(); ++i) {
        const XY a = poly[i], b = poly[(i + 1) % poly.size()];
        s += a.x * b.y - a.y * b.x;
    }
    return s;
}

// Ear clipping of a simple counter-clockwise polygon; collinear corners are dropped first, as
// they change nothing of the region.
std::vector<Tri> triangulate(std::vector<XY> poly)
{
    std::vector<Tri> out;
    while (poly.size() > 3) {
        const std::size_t n = poly.size();
        bool cut = false;
        for (std::size_t i = 0; i < n && !cut; ++i) {
            const XY p = poly[(i + n - 1) % n], c = poly[i], q = poly[(i + 1) % n];
            if (cross(p, c, q) == 0) {
                poly.erase(poly.begin() + std::ptrdiff_t(i));
                cut = true;
            }
        }
        if (cut)
            continue;
        for (std::size_t i = 0; i < n && !cut; ++i) {
            const XY p = poly[(i + n - 1) % n], c = poly[i], q = poly[(i + 1) % n];
            if (cross(p, c, q) <= 0)
                continue;
            bool empty = true;
            for (std::size_t j = 0; j < n && empty; ++j) {
                const XY r = poly[j];
                if (r == p || r == c || r == q)
                    continue;
                if (cross(p, c, r) >= 0 && cross(c, q, r) >= 0 && cross(q, p, r) >= 0)
                    empty = false;
            }
            if (empty) {
                out.push_back({ p, c, q });
                poly.erase(poly.begin() + std::ptrdiff_t(i));
                cut = true;
            }
        }
        if (!cut)
            throw TriangleError("a polygon could not be cut into triangles");
    }
    if (cross(poly[0], poly[1], poly[2]) > 0)
        out.push_back({ poly[0], poly[1], poly[2] });
    return out;
}

// Interiors of two counter-clockwise triangles share a point.
bool interiorsMeet(const Tri& s, const Tri& t)
{
    auto separates = [](const Tri& a, const Tri& b) {
        for (int i = 0; i < 3; ++i) {
            const XY p = a[i], q = a[(i + 1) % 3];
            if (cross(p, q, b[0]) <= 0 && cross(p, q, b[1]) <= 0 && cross(p, q, b[2]) <= 0)
                return true;
        }
        return false;
    };
    return !separates(s, t) && !separates(t, s);
}

// A point inside both triangles, for the message: the mean of the corners of their
// intersection.
std::pair<double, double> commonPoint(const Tri& s, const Tri& t)
{
    std::vector<std::pair<double, double>> poly;
    for (const XY& p : s)
        poly.emplace_back(double(p.x), double(p.y));
    for (int i = 0; i < 3; ++i) {
        const double ax = double(t[i].x), ay = double(t[i].y);
        const double bx = double(t[(i + 1) % 3].x), by = double(t[(i + 1) % 3].y);
        auto side = [&](std::pair<double, double> p) {
            return (bx - ax) * (p.second - ay) - (by - ay) * (p.first - ax);
        };
        std::vector<std::pair<double, double>> next;
        for (std::size_t k = 0; k < poly.size(); ++k) {
            const auto p = poly[k], q = poly[(k + 1) % poly.size()];
            const double sp = side(p), sq = side(q);
            if (sp >= 0)
                next.push_back(p);
            if ((sp >= 0) != (sq >= 0)) {
                const double u = sp / (sp - sq);
                next.emplace_back(
                    p.first + u * (q.first - p.first), p.second + u * (q.second - p.second));
            }
        }
        poly = std::move(next);
    }
    double x = 0, y = 0;
    for (const auto& p : poly) {
        x += p.first;
        y += p.second;
    }
    const double n = poly.empty() ? 1 : double(poly.size());
    return { x / n, y / n };
}

// A point that no class covers, found on vertical lines between consecutive corner abscissae:
// once no two classes overlap, their sides meet only at corners, so every gap of positive area
// lies across one of those lines.
std::pair<double, double> gapPoint(const std::vector<Tri>& tris)
{
    std::set<std::int64_t> xs { 0, 100 };
    for (const Tri& t : tris)
        for (const XY& p : t)
            xs.insert(p.x);
    for (auto it = xs.begin(); std::next(it) != xs.end(); ++it) {
        const double xm = (double(*it) + double(*std::next(it))) / 2;
        std::vector<std::pair<double, double>> spans;
        for (const Tri& t : tris) {
            double lo = 1e300, hi = -1e300;
            for (int i = 0; i < 3; ++i) {
                const XY a = t[i], b = t[(i + 1) % 3];
                if ((double(a.x) - xm) * (double(b.x) - xm) > 0 || a.x == b.x)
                    continue;
                const double y
                    = double(a.y) + double(b.y - a.y) * (xm - double(a.x)) / double(b.x - a.x);
                lo = std::min(lo, y);
                hi = std::max(hi, y);
            }
            if (lo < hi)
                spans.emplace_back(lo, hi);
        }
        std::sort(spans.begin(), spans.end());
        double covered = 0;
        const double top = 100 - xm;
        for (const auto& [lo, hi] : spans) {
            if (lo > covered + 1e-9)
                return { xm, (covered + lo) / 2 };
            covered = std::max(covered, hi);
        }
        if (covered < top - 1e-9)
            return { xm, (covered + top) / 2 };
    }
    return { 100.0 / 3, 100.0 / 3 };
}

// Whether the points of the line through p and q (counter-clockwise, the region on the left)
// belong to the region: they do when the point just beyond them, seen from the sand corner,
// is inside, that is when the sand corner is outside. A line through the sand corner is
// settled towards silt and clay alike, then towards clay; the side without sand is closed,
// as nothing lies beyond it.
bool edgeClosed(XY p, XY q)
{
    const std::int64_t a = -(q.y - p.y), b = q.x - p.x;
    const std::int64_t c = (q.y - p.y) * p.x - (q.x - p.x) * p.y;
    if (onSandFreeSide(p) && onSandFreeSide(q))
        return true;
    if (c != 0)
        return c < 0;
    if (a + b != 0)
        return a + b > 0;
    return b - a > 0;
}

// The sign of a * 100 * silt + b * 100 * clay + c * total without overflow, for values up to
// the wide limit: each value split into 64-bit halves.
int wideSign(std::int64_t a100, const Wide& silt, std::int64_t b100, const Wide& clay,
    std::int64_t c, const Wide& total)
{
    const Wide mask = (Wide(1) << 64) - 1;
    Wide hi = 0, lo = 0;
    auto add = [&](std::int64_t k, const Wide& v) {
        hi += Wide(k) * (v >> 64);
        lo += Wide(k) * (v & mask);
    };
    add(a100, silt);
    add(b100, clay);
    add(c, total);
    const Wide carry = lo >> 64;
    hi += carry;
    lo -= carry * (Wide(1) << 64);
    if (hi != 0)
        return hi > 0 ? 1 : -1;
    return lo > 0 ? 1 : 0;
}

} // namespace

TriangleSystem::TriangleSystem(
    std::string name, ParticleLimits limits, std::vector<TriangleClass> classes)
    : m_name(std::move(name))
    , m_limits(limits)
    , m_classes(std::move(classes))
{
    if (m_classes.empty())
        throw TriangleError("the triangle has no classes");
    if (m_classes.size() > 255)
        throw TriangleError("the triangle has more than 255 classes");
    for (std::size_t i = 0; i < m_classes.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (m_classes[i].code == m_classes[j].code)
                throw TriangleError("two classes have the code '" + m_classes[i].code + "'");

    std::vector<std::vector<Tri>> trisOf(m_classes.size());
    std::int64_t total = 0;
    for (std::size_t k = 0; k < m_classes.size(); ++k) {
        TriangleClass& cls = m_classes[k];
        const std::string who = "class '" + cls.code + "'";
        if (cls.outline.size() < 3)
            throw TriangleError(who + " has fewer than three corners");
        std::vector<XY> poly;
        for (const PercentPoint& p : cls.outline) {
            if (p.sand < 0 || p.silt < 0 || p.clay < 0 || p.sand + p.silt + p.clay != 100)
                throw TriangleError(
                    who + ": the corner " + pointText(p) + " is not a point of the triangle");
            poly.push_back(xyOf(p));
        }
        const std::size_t n = poly.size();
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = i + 1; j < n; ++j)
                if (poly[i] == poly[j])
                    throw TriangleError(
                        who + " has the corner " + pointText(cls.outline[i]) + " twice");
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = i + 1; j < n; ++j) {
                const bool adjacent = j == i + 1 || (i == 0 && j == n - 1);
                const XY a = poly[i], b = poly[(i + 1) % n], c = poly[j], d = poly[(j + 1) % n];
                if (adjacent) {
                    // Neighbouring sides meet at their shared corner only, unless one turns
                    // straight back along the other.
                    const XY o = j == i + 1 ? b : a;
                    const XY p = j == i + 1 ? a : b, q = j == i + 1 ? d : c;
                    if (cross(o, p, q) == 0
                        && (p.x - o.x) * (q.x - o.x) + (p.y - o.y) * (q.y - o.y) > 0)
                        throw TriangleError(
                            who + " turns back on itself at " + pointText(o.x, o.y));
                } else if (segmentsMeet(a, b, c, d)) {
                    throw TriangleError(who + " crosses itself near " + pointText(c.x, c.y));
                }
            }
        const std::int64_t a2 = area2(poly);
        if (a2 == 0)
            throw TriangleError(who + " has no area");
        if (a2 < 0) {
            std::reverse(poly.begin(), poly.end());
            std::reverse(cls.outline.begin(), cls.outline.end());
        }
        total += std::abs(a2);
        trisOf[k] = triangulate(poly);
    }

    for (std::size_t k = 0; k < m_classes.size(); ++k)
        for (std::size_t l = 0; l < k; ++l)
            for (const Tri& s : trisOf[k])
                for (const Tri& t : trisOf[l])
                    if (interiorsMeet(s, t)) {
                        const auto [x, y] = commonPoint(s, t);
                        throw TriangleError("classes '" + m_classes[l].code + "' and '"
                            + m_classes[k].code + "' overlap: both cover " + pointText(x, y));
                    }
    if (total != 100 * 100) {
        std::vector<Tri> all;
        for (const auto& ts : trisOf)
            all.insert(all.end(), ts.begin(), ts.end());
        const auto [x, y] = gapPoint(all);
        throw TriangleError("the classes leave a gap: no class covers " + pointText(x, y));
    }

    for (std::size_t k = 0; k < m_classes.size(); ++k)
        for (const Tri& t : trisOf[k]) {
            Piece piece {};
            piece.classIndex = std::uint32_t(k);
            for (int i = 0; i < 3; ++i) {
                const XY p = t[i], q = t[(i + 1) % 3];
                // Inward: (q - p) x (s - p) >= 0.
                const std::int64_t a = -(q.y - p.y), b = q.x - p.x;
                const std::int64_t c = (q.y - p.y) * p.x - (q.x - p.x) * p.y;
                const bool closed = edgeClosed(p, q);
                piece.edges[std::size_t(i)] = Edge { a * 100, b * 100, c, closed };
            }
            m_pieces.push_back(piece);
        }

    // Corners on the side without sand, settled on the outlines: the line from the sand
    // corner leaves the triangle there, so a class takes the corner when the point beyond lies
    // within the lines of its two sides that meet there; where that gives two classes, the one
    // towards the silt corner along the side takes it.
    std::set<std::pair<std::int32_t, std::int32_t>> seen;
    for (const TriangleClass& cls : m_classes)
        for (const PercentPoint& p : cls.outline) {
            if (p.sand != 0 || !seen.insert({ p.silt, p.clay }).second)
                continue;
            std::optional<std::uint32_t> pick;
            for (std::size_t k = 0; k < m_classes.size(); ++k) {
                const auto& o = m_classes[k].outline;
                for (std::size_t i = 0; i < o.size(); ++i) {
                    if (!(o[i] == p))
                        continue;
                    const XY prev = xyOf(o[(i + o.size() - 1) % o.size()]), here = xyOf(p),
                             next = xyOf(o[(i + 1) % o.size()]);
                    if (!edgeClosed(prev, here) || !edgeClosed(here, next))
                        continue;
                    // The class whose side along the border runs on towards silt goes first.
                    if (!pick || (onSandFreeSide(next) && next.x > here.x)
                        || (onSandFreeSide(prev) && prev.x > here.x))
                        pick = std::uint32_t(k);
                }
            }
            m_sideCorners.push_back({ p.silt, p.clay, pick.value_or(0) });
        }

    // The cells: every piece that touches the closed cell is a candidate. Each piece is tried
    // against the cells of its own extent only.
    std::vector<std::vector<std::uint32_t>> candidates(101 * 101);
    std::size_t k = 0;
    for (const auto& tris : trisOf)
        for (const Tri& t : tris) {
            const Piece& p = m_pieces[k];
            const std::int64_t x0 = std::min({ t[0].x, t[1].x, t[2].x }),
                               x1 = std::max({ t[0].x, t[1].x, t[2].x }),
                               y0 = std::min({ t[0].y, t[1].y, t[2].y }),
                               y1 = std::max({ t[0].y, t[1].y, t[2].y });
            for (std::int64_t i = std::max<std::int64_t>(x0 - 1, 0);
                 i <= std::min<std::int64_t>(x1, 100); ++i)
                for (std::int64_t j = std::max<std::int64_t>(y0 - 1, 0);
                     j <= std::min<std::int64_t>(y1, 100 - i); ++j) {
                    const std::array<XY, 4> sq { XY { i, j }, XY { i + 1, j }, XY { i + 1, j + 1 },
                        XY { i, j + 1 } };
                    // A triangle misses the cell when one of its sides has every corner of
                    // the cell outside (the cell's own sides are its extent, tried above).
                    bool separated = false;
                    for (const Edge& e : p.edges) {
                        bool allOut = true;
                        for (const XY& c : sq)
                            if (e.a * c.x + e.b * c.y + e.c * 100 >= 0)
                                allOut = false;
                        separated = separated || allOut;
                    }
                    if (!separated)
                        candidates[std::size_t(i * 101 + j)].push_back(std::uint32_t(k));
                }
            ++k;
        }
    m_cells.resize(101 * 101);
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        Cell& cell = m_cells[c];
        cell.first = std::uint32_t(m_cellPieces.size());
        cell.count = std::uint16_t(candidates[c].size());
        bool one = !candidates[c].empty();
        for (const std::uint32_t piece : candidates[c]) {
            m_cellPieces.push_back(piece);
            one = one && m_pieces[piece].classIndex == m_pieces[candidates[c][0]].classIndex;
        }
        if (one)
            cell.onlyClass = std::int32_t(m_pieces[candidates[c][0]].classIndex);
    }

    m_sandCornerClass = classify(Fractions { 100, 0, 0, 1 });
}

template <class F> bool TriangleSystem::inPiece(const Piece& p, const F& f) const
{
    const Wide total = Wide(f.sand) + Wide(f.silt) + Wide(f.clay);
    for (const Edge& e : p.edges) {
        int s;
        if constexpr (sizeof(f.sand) == sizeof(std::int64_t)) {
            const Wide v = Wide(e.a) * f.silt + Wide(e.b) * f.clay + Wide(e.c) * total;
            s = (v > 0) - (v < 0);
        } else {
            s = wideSign(e.a, f.silt, e.b, f.clay, e.c, total);
        }
        if (s < 0 || (s == 0 && !e.closed))
            return false;
    }
    return true;
}

template <class F> std::size_t TriangleSystem::classify(const F& f) const
{
    const Wide total = Wide(f.sand) + Wide(f.silt) + Wide(f.clay);
    if (total == 0)
        return m_sandCornerClass;
    if (f.sand == 0)
        for (const SideCorner& c : m_sideCorners)
            if (wideSign(0, Wide(f.silt), 100, Wide(f.clay), -c.clay, total) == 0)
                return c.classIndex;
    const Wide hundred = Wide(100) * f.perPercent;
    if (total == hundred || sizeof(f.sand) == sizeof(std::int64_t)) {
        Wide ix, iy;
        if (total == hundred) {
            ix = Wide(f.silt) / f.perPercent;
            iy = Wide(f.clay) / f.perPercent;
        } else {
            ix = Wide(f.silt) * 100 / total;
            iy = Wide(f.clay) * 100 / total;
        }
        if (ix >= 0 && iy >= 0 && ix <= 100 && iy <= 100) {
            const Cell& cell = m_cells[std::size_t(ix * 101 + iy)];
            if (cell.onlyClass >= 0)
                return std::size_t(cell.onlyClass);
            for (std::uint32_t k = 0; k < cell.count; ++k) {
                const Piece& p = m_pieces[m_cellPieces[cell.first + k]];
                if (inPiece(p, f))
                    return p.classIndex;
            }
        }
    }
    for (const Piece& p : m_pieces)
        if (inPiece(p, f))
            return p.classIndex;
    return m_sandCornerClass;
}

std::size_t TriangleSystem::classOf(const Fractions& f) const { return classify(f); }
std::size_t TriangleSystem::classOf(const WideFractions& f) const { return classify(f); }

std::vector<ClassRegion> TriangleSystem::regions() const
{
    // The label goes to the whole-percent point of the class farthest from its outline.
    std::vector<ClassRegion> out;
    for (std::size_t k = 0; k < m_classes.size(); ++k) {
        const auto& o = m_classes[k].outline;
        PercentPoint best = o[0];
        double bestDistance = -1;
        for (std::int32_t silt = 0; silt <= 100; ++silt)
            for (std::int32_t clay = 0; clay + silt <= 100; ++clay) {
                if (classOf(Fractions { 100 - silt - clay, silt, clay, 1 }) != k)
                    continue;
                double d = 1e300;
                for (std::size_t i = 0; i < o.size(); ++i) {
                    const double ax = o[i].silt, ay = o[i].clay;
                    const double bx = o[(i + 1) % o.size()].silt, by = o[(i + 1) % o.size()].clay;
                    const double dx = bx - ax, dy = by - ay;
                    double u = ((silt - ax) * dx + (clay - ay) * dy) / (dx * dx + dy * dy);
                    u = std::clamp(u, 0.0, 1.0);
                    d = std::min(d, std::hypot(silt - ax - u * dx, clay - ay - u * dy));
                }
                if (d > bestDistance) {
                    bestDistance = d;
                    best = { 100 - silt - clay, silt, clay };
                }
            }
        out.push_back({ std::uint8_t(k), m_classes[k].name, o, best });
    }
    return out;
}

std::vector<PercentSegment> TriangleSystem::borders() const
{
    // Each side once, its ends in (sand, silt, clay) order and the sides sorted, as the
    // standard systems' borders are: the same sides are drawn the same way, pixel for pixel.
    auto key = [](const PercentPoint& p) { return std::tuple(p.sand, p.silt, p.clay); };
    std::vector<PercentSegment> out;
    for (const TriangleClass& cls : m_classes)
        for (std::size_t i = 0; i < cls.outline.size(); ++i) {
            PercentSegment side { cls.outline[i], cls.outline[(i + 1) % cls.outline.size()] };
            const PercentPoint &a = side.from, &b = side.to;
            if ((a.sand == 0 && b.sand == 0) || (a.silt == 0 && b.silt == 0)
                || (a.clay == 0 && b.clay == 0))
                continue; // the triangle's own sides
            if (key(side.to) < key(side.from))
                std::swap(side.from, side.to);
            out.push_back(side);
        }
    std::sort(out.begin(), out.end(), [&](const PercentSegment& x, const PercentSegment& y) {
        return std::tuple(key(x.from), key(x.to)) < std::tuple(key(y.from), key(y.to));
    });
    out.erase(std::unique(out.begin(), out.end(),
                  [](const PercentSegment& x, const PercentSegment& y) {
                      return x.from == y.from && x.to == y.to;
                  }),
        out.end());
    return out;
}

namespace {

using P = PercentPoint;

struct ClassRow {
    std::string_view name;
    std::vector<P> outline;
};

// Light, distinct fills, 0x00BBGGRR.
constexpr std::array<std::uint32_t, 12> kPalette { 0x00B4D8F5, 0x00C8E6C9, 0x00F5D7B4, 0x00D9C2E8,
    0x00B4F0F0, 0x00E0E0B0, 0x00C0C0F0, 0x00B0E0D0, 0x00E8D0C0, 0x00D0F0B8, 0x00C8D8E8,
    0x00F0C8E0 };

std::vector<TriangleClass> withColours(std::vector<ClassRow> rows)
{
    std::vector<TriangleClass> out;
    for (std::size_t i = 0; i < rows.size(); ++i)
        out.push_back({ std::string(rows[i].name), std::string(rows[i].name),
            kPalette[i % kPalette.size()], std::move(rows[i].outline) });
    return out;
}

// The part of silt u0..u1 by clay t0..t1 inside the triangle (corners where the side without
// sand cuts it are whole numbers, as the limits are).
std::vector<P> box(int u0, int u1, int t0, int t1)
{
    const std::array<std::pair<int, int>, 4> corners { std::pair { u0, t0 }, std::pair { u1, t0 },
        std::pair { u1, t1 }, std::pair { u0, t1 } };
    std::vector<P> out;
    auto add = [&](int u, int t) {
        const P p { 100 - u - t, u, t };
        if (std::find(out.begin(), out.end(), p) == out.end())
            out.push_back(p);
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const auto [ua, ta] = corners[i];
        const auto [ub, tb] = corners[(i + 1) % 4];
        const bool inA = ua + ta <= 100, inB = ub + tb <= 100;
        if (inA)
            add(ua, ta);
        if (inA != inB) // an axis-parallel side meets silt + clay = 100 at whole numbers
            ua == ub ? add(ua, 100 - ua) : add(100 - ta, ta);
    }
    return out;
}

struct BoxRow {
    std::string_view code;
    int u0, u1, t0, t1; // silt and clay, percent
};

std::vector<ClassRow> boxes(std::initializer_list<BoxRow> rows)
{
    std::vector<ClassRow> out;
    for (const BoxRow& r : rows)
        out.push_back({ r.code, box(r.u0, r.u1, r.t0, r.t1) });
    return out;
}

TriangleSystem buildHypres()
{
    return TriangleSystem("hypres", { 2, 50, 2000 },
        withColours({
            { "coarse", { P { 100, 0, 0 }, P { 82, 0, 18 }, P { 65, 17, 18 }, P { 65, 35, 0 } } },
            { "medium",
                { P { 65, 35, 0 }, P { 65, 17, 18 }, P { 82, 0, 18 }, P { 65, 0, 35 },
                    P { 15, 50, 35 }, P { 15, 85, 0 } } },
            { "medium fine",
                { P { 15, 85, 0 }, P { 15, 50, 35 }, P { 0, 65, 35 }, P { 0, 100, 0 } } },
            { "fine",
                { P { 65, 0, 35 }, P { 40, 0, 60 }, P { 0, 40, 60 }, P { 0, 65, 35 },
                    P { 15, 50, 35 } } },
            { "very fine", { P { 40, 0, 60 }, P { 0, 0, 100 }, P { 0, 40, 60 } } },
        }));
}

TriangleSystem buildUk()
{
    return TriangleSystem("uk", { 2, 60, 2000 },
        withColours({
            { "clay",
                { P { 45, 20, 35 }, P { 45, 0, 55 }, P { 0, 0, 100 }, P { 0, 40, 60 },
                    P { 25, 40, 35 } } },
            { "sandy clay", { P { 65, 0, 35 }, P { 45, 0, 55 }, P { 45, 20, 35 } } },
            { "silty clay",
                { P { 25, 40, 35 }, P { 0, 40, 60 }, P { 0, 65, 35 }, P { 20, 45, 35 } } },
            { "clay loam",
                { P { 45, 37, 18 }, P { 45, 20, 35 }, P { 25, 40, 35 }, P { 20, 45, 35 },
                    P { 20, 53, 27 }, P { 20, 62, 18 } } },
            { "silty clay loam",
                { P { 20, 53, 27 }, P { 20, 45, 35 }, P { 0, 65, 35 }, P { 0, 73, 27 } } },
            { "sandy clay loam",
                { P { 82, 0, 18 }, P { 65, 0, 35 }, P { 45, 20, 35 }, P { 45, 37, 18 },
                    P { 50, 32, 18 } } },
            { "sandy loam",
                { P { 85, 0, 15 }, P { 82, 0, 18 }, P { 50, 32, 18 }, P { 50, 50, 0 },
                    P { 70, 30, 0 } } },
            { "sandy silt loam",
                { P { 50, 50, 0 }, P { 50, 32, 18 }, P { 45, 37, 18 }, P { 20, 62, 18 },
                    P { 20, 80, 0 } } },
            { "silt loam",
                { P { 20, 80, 0 }, P { 20, 62, 18 }, P { 20, 53, 27 }, P { 0, 73, 27 },
                    P { 0, 100, 0 } } },
            { "loamy sand",
                { P { 90, 0, 10 }, P { 85, 0, 15 }, P { 70, 30, 0 }, P { 85, 15, 0 } } },
            { "sand", { P { 100, 0, 0 }, P { 90, 0, 10 }, P { 85, 15, 0 } } },
        }));
}

TriangleSystem buildKa5()
{
    return TriangleSystem("ka5", { 2, 63, 2000 },
        withColours(boxes({
            { "Ss", 0, 10, 0, 5 },
            { "Su2", 10, 25, 0, 5 },
            { "Sl2", 10, 25, 5, 8 },
            { "Sl3", 10, 40, 8, 12 },
            { "St2", 0, 10, 5, 17 },
            { "Su3", 25, 40, 0, 8 },
            { "Su4", 40, 50, 0, 8 },
            { "Slu", 40, 50, 8, 17 },
            { "Sl4", 10, 40, 12, 17 },
            { "St3", 0, 15, 17, 25 },
            { "Ls2", 40, 50, 17, 25 },
            { "Ls3", 30, 40, 17, 25 },
            { "Ls4", 15, 30, 17, 25 },
            { "Lt2", 30, 50, 25, 35 },
            { "Lts", 15, 30, 25, 45 },
            { "Ts4", 0, 15, 25, 35 },
            { "Ts3", 0, 15, 35, 45 },
            { "Uu", 80, 100, 0, 8 },
            { "Us", 50, 80, 0, 8 },
            { "Ut2", 65, 100, 8, 12 },
            { "Ut3", 65, 100, 12, 17 },
            { "Uls", 50, 65, 8, 17 },
            { "Ut4", 65, 100, 17, 25 },
            { "Lu", 50, 65, 17, 30 },
            { "Lt3", 30, 50, 35, 45 },
            { "Tu3", 50, 65, 30, 45 },
            { "Tu4", 65, 100, 25, 35 },
            { "Ts2", 0, 15, 45, 65 },
            { "Tl", 15, 30, 45, 65 },
            { "Tu2", 30, 100, 45, 65 },
            { "Tt", 0, 100, 65, 100 },
        })));
}

TriangleSystem buildGeppa()
{
    return TriangleSystem("geppa", { 2, 50, 2000 },
        withColours(boxes({
            { "AA", 0, 100, 60, 100 },
            { "A", 0, 100, 45, 60 },
            { "As", 0, 20, 30, 45 },
            { "Als", 20, 40, 30, 45 },
            { "Al", 40, 100, 30, 45 },
            { "AS", 0, 20, 20, 30 },
            { "LAS", 20, 45, 20, 30 },
            { "La", 45, 100, 20, 30 },
            { "Sa", 0, 15, 10, 20 },
            { "Sal", 15, 35, 10, 20 },
            { "Lsa", 35, 55, 10, 20 },
            { "L", 55, 100, 10, 20 },
            { "S", 10, 25, 0, 10 },
            { "SS", 0, 10, 0, 10 },
            { "Sl", 25, 45, 0, 10 },
            { "Ls", 45, 65, 0, 10 },
            { "LL", 65, 100, 0, 10 },
        })));
}

TriangleSystem buildIsss()
{
    return TriangleSystem("isss", { 2, 20, 2000 },
        withColours({
            { "heavy clay",
                { P { 55, 0, 45 }, P { 0, 0, 100 }, P { 0, 55, 45 }, P { 10, 45, 45 } } },
            { "light clay",
                { P { 55, 20, 25 }, P { 55, 0, 45 }, P { 10, 45, 45 }, P { 30, 45, 25 } } },
            { "sandy clay", { P { 75, 0, 25 }, P { 55, 0, 45 }, P { 55, 20, 25 } } },
            { "silty clay",
                { P { 30, 45, 25 }, P { 10, 45, 45 }, P { 0, 55, 45 }, P { 0, 75, 25 } } },
            { "sandy clay loam",
                { P { 85, 0, 15 }, P { 75, 0, 25 }, P { 55, 20, 25 }, P { 65, 20, 15 } } },
            { "clay loam",
                { P { 65, 20, 15 }, P { 55, 20, 25 }, P { 30, 45, 25 }, P { 40, 45, 15 } } },
            { "silty clay loam",
                { P { 40, 45, 15 }, P { 30, 45, 25 }, P { 0, 75, 25 }, P { 0, 85, 15 } } },
            { "loamy sand", { P { 95, 0, 5 }, P { 85, 0, 15 }, P { 85, 10, 5 } } },
            { "sand", { P { 100, 0, 0 }, P { 95, 0, 5 }, P { 85, 10, 5 }, P { 85, 15, 0 } } },
            { "sandy loam",
                { P { 85, 15, 0 }, P { 85, 10, 5 }, P { 85, 0, 15 }, P { 65, 20, 15 },
                    P { 65, 35, 0 } } },
            { "loam", { P { 65, 35, 0 }, P { 65, 20, 15 }, P { 40, 45, 15 }, P { 55, 45, 0 } } },
            { "silt loam",
                { P { 55, 45, 0 }, P { 40, 45, 15 }, P { 0, 85, 15 }, P { 0, 100, 0 } } },
        }));
}

TriangleSystem buildCanada()
{
    // The USDA triangle with the clays of 60 % clay and more split off; the regions are the
    // Brazilian triangle's, the names the USDA ones.
    constexpr std::array<std::string_view, kSibcsClassCount> names { "heavy clay", "clay",
        "sandy clay", "silty clay", "clay loam", "silty clay loam", "sandy clay loam", "loam",
        "silt loam", "silt", "sandy loam", "loamy sand", "sand" };
    std::vector<ClassRow> rows;
    for (const ClassRegion& r : classRegions(TextureSystem::Sibcs))
        rows.push_back({ names[r.classIndex], std::vector<P>(r.outline.begin(), r.outline.end()) });
    return TriangleSystem("canada", { 2, 50, 2000 }, withColours(std::move(rows)));
}

TriangleSystem buildAustralia()
{
    // The published diagram's clay limits slope up towards the side without sand; these are
    // horizontal, at whole percent, because the figure's end points have not been read off.
    // Samples near the clay lines can lie on the other side of the published ones.
    return TriangleSystem("australia", { 2, 20, 2000 },
        withColours({
            { "clay",
                { P { 50, 15, 35 }, P { 50, 0, 50 }, P { 0, 0, 100 }, P { 0, 40, 60 },
                    P { 25, 40, 35 } } },
            { "silty clay",
                { P { 25, 40, 35 }, P { 0, 40, 60 }, P { 0, 65, 35 }, P { 15, 50, 35 } } },
            { "sandy clay", { P { 65, 0, 35 }, P { 50, 0, 50 }, P { 50, 15, 35 } } },
            { "clay loam",
                { P { 50, 30, 20 }, P { 50, 15, 35 }, P { 25, 40, 35 }, P { 15, 50, 35 },
                    P { 30, 50, 20 } } },
            { "silty clay loam",
                { P { 30, 50, 20 }, P { 15, 50, 35 }, P { 0, 65, 35 }, P { 0, 80, 20 } } },
            { "sandy clay loam",
                { P { 80, 0, 20 }, P { 65, 0, 35 }, P { 50, 15, 35 }, P { 50, 30, 20 } } },
            { "loam", { P { 50, 50, 0 }, P { 50, 30, 20 }, P { 30, 50, 20 } } },
            { "silty loam",
                { P { 50, 50, 0 }, P { 30, 50, 20 }, P { 0, 80, 20 }, P { 0, 100, 0 } } },
            { "sandy loam",
                { P { 90, 0, 10 }, P { 80, 0, 20 }, P { 50, 30, 20 }, P { 50, 50, 0 },
                    P { 80, 20, 0 }, P { 80, 10, 10 } } },
            { "loamy sand",
                { P { 90, 10, 0 }, P { 90, 0, 10 }, P { 80, 10, 10 }, P { 80, 20, 0 } } },
            { "sand", { P { 100, 0, 0 }, P { 90, 0, 10 }, P { 90, 10, 0 } } },
        }));
}

constexpr std::array<std::string_view, kNationalTriangleCount> kKeys { "hypres", "uk", "ka5",
    "geppa", "isss", "canada", "australia" };

} // namespace

std::string_view texture::nationalTriangleKey(NationalTriangle t) { return kKeys[std::size_t(t)]; }

std::optional<NationalTriangle> texture::nationalTriangleNamed(std::string_view key)
{
    for (std::size_t i = 0; i < kKeys.size(); ++i)
        if (kKeys[i] == key)
            return NationalTriangle(i);
    return std::nullopt;
}

const TriangleSystem& texture::nationalTriangle(NationalTriangle t)
{
    // Built on first use; a function-local static of each is thread-safe.
    switch (t) {
    case NationalTriangle::Hypres: {
        static const TriangleSystem s = buildHypres();
        return s;
    }
    case NationalTriangle::Uk: {
        static const TriangleSystem s = buildUk();
        return s;
    }
    case NationalTriangle::Ka5: {
        static const TriangleSystem s = buildKa5();
        return s;
    }
    case NationalTriangle::Geppa: {
        static const TriangleSystem s = buildGeppa();
        return s;
    }
    case NationalTriangle::Isss: {
        static const TriangleSystem s = buildIsss();
        return s;
    }
    case NationalTriangle::Canada: {
        static const TriangleSystem s = buildCanada();
        return s;
    }
    case NationalTriangle::Australia:
        break;
    }
    static const TriangleSystem s = buildAustralia();
    return s;
}
