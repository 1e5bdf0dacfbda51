#include "platform/canvas.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Coordinates reach the canvas as 16-bit values, as on the legacy platform.
int low16(int v) { return std::int16_t(std::uint16_t(unsigned(v))); }

int penWidth(const TPen& pen) { return std::max(1, pen.Width); }

// Fills the inclusive rectangle [x0, x1] x [y0, y1], clipped to the bitmap.
void fillClipped(TBitmap& bitmap, int x0, int y0, int x1, int y1, TColor colour)
{
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, bitmap.Width() - 1);
    y1 = std::min(y1, bitmap.Height() - 1);
    if (x0 > x1 || y0 > y1)
        return;
    auto& pixels = bitmap.pixels();
    for (int y = y0; y <= y1; ++y) {
        auto row = pixels.begin() + std::ptrdiff_t(y) * bitmap.Width();
        std::fill(row + x0, row + x1 + 1, colour);
    }
}

// The thin line from (x0, y0) towards (x1, y1) without its end pixel, each pixel widened
// across the minor axis to w pixels starting w / 2 before it (so the pen is centred).
void drawLine(TBitmap& bitmap, int x0, int y0, int x1, int y1, int w, TColor colour)
{
    const int dx = std::abs(x1 - x0);
    const int dy = std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1;
    const int sy = y0 < y1 ? 1 : -1;
    const int before = w / 2;
    // Each pixel takes the minor coordinate nearest the ideal line. The error term is how far
    // the ideal line lies, at the next step, past the midpoint between the current minor
    // coordinate and the next one, times twice the major extent. On an exact tie (error == 0)
    // the minor coordinate stays: ties round towards the start point, so a line drawn the
    // other way round can differ from it in the tied pixels.
    if (dx >= dy) {
        // x-major: one pixel per column; the error term decides when y steps.
        int error = 2 * dy - dx;
        int y = y0;
        for (int i = 0, x = x0; i < dx; ++i, x += sx) {
            fillClipped(bitmap, x, y - before, x, y - before + w - 1, colour);
            if (error > 0) { // strictly past the midpoint; a tie stays
                y += sy;
                error -= 2 * dx;
            }
            error += 2 * dy;
        }
    } else {
        int error = 2 * dx - dy;
        int x = x0;
        for (int i = 0, y = y0; i < dy; ++i, y += sy) {
            fillClipped(bitmap, x - before, y, x - before + w - 1, y, colour);
            if (error > 0) { // strictly past the midpoint; a tie stays
                x += sx;
                error -= 2 * dy;
            }
            error += 2 * dx;
        }
    }
}

} // namespace

TBitmap::TBitmap(int width, int height, TColor fill)
    : m_width(std::max(width, 0))
    , m_height(std::max(height, 0))
    , m_pixels(std::size_t(m_width) * std::size_t(m_height), fill)
{
}

TCanvas::TCanvas(TBitmap& bitmap, TextRenderer* text)
    : m_bitmap(bitmap)
    , m_text(text)
{
}

void TCanvas::changed()
{
    if (OnChange)
        OnChange();
}

void TCanvas::MoveTo(int x, int y) { m_penPos = { low16(x), low16(y) }; }

void TCanvas::LineTo(int x, int y)
{
    const TPoint to { low16(x), low16(y) };
    drawLine(m_bitmap, m_penPos.X, m_penPos.Y, to.X, to.Y, penWidth(Pen), Pen.Color);
    if (m_recorder && !(m_penPos == to)) // a line to its own start draws nothing
        m_recorder->add(DrawnLine { m_penPos, to, penWidth(Pen), Pen.Color });
    m_penPos = to;
    changed();
}

void TCanvas::Rectangle(int x1, int y1, int x2, int y2)
{
    const int left = std::min(low16(x1), low16(x2));
    const int right = std::max(low16(x1), low16(x2));
    const int top = std::min(low16(y1), low16(y2));
    const int bottom = std::max(low16(y1), low16(y2));
    if (left == right || top == bottom) {
        changed();
        return;
    }
    // The right and bottom edges lie one pixel inside the given corner.
    const int r = right - 1;
    const int b = bottom - 1;
    if (Brush.Style == TBrushStyle::bsSolid)
        fillClipped(m_bitmap, left, top, r, b, Brush.Color);
    // The outline path stamped with a square pen, so the corners are filled too.
    const int w = penWidth(Pen);
    const int lo = -(w / 2);
    const int hi = lo + w - 1;
    const TColor c = Pen.Color;
    fillClipped(m_bitmap, left + lo, top + lo, r + hi, top + hi, c);
    fillClipped(m_bitmap, left + lo, b + lo, r + hi, b + hi, c);
    fillClipped(m_bitmap, left + lo, top + lo, left + hi, b + hi, c);
    fillClipped(m_bitmap, r + lo, top + lo, r + hi, b + hi, c);
    if (m_recorder)
        m_recorder->add(DrawnRectangle { { left, top, right, bottom }, w, c, Brush });
    changed();
}

void TCanvas::TextOut(int x, int y, const std::string& text)
{
    x = low16(x);
    y = low16(y);
    const TPoint extent = TextExtent(text);
    if (Brush.Style == TBrushStyle::bsSolid)
        fillClipped(m_bitmap, x, y, x + extent.X - 1, y + extent.Y - 1, Brush.Color);
    if (m_text && !text.empty())
        m_text->drawGlyphs(m_bitmap, x, y, text, Font);
    if (m_recorder)
        m_recorder->add(DrawnText { { x, y }, extent, text, Font, Brush });
    m_penPos = { low16(x + extent.X), y };
    changed();
}

TPoint TCanvas::TextExtent(const std::string& text) const
{
    return m_text ? m_text->textExtent(text, Font) : TPoint {};
}

void TCanvas::CopyRect(const TRect& dest, const TCanvas& src, const TRect& source)
{
    const int dl = low16(dest.Left), dt = low16(dest.Top);
    const int dw = low16(dest.Right) - dl, dh = low16(dest.Bottom) - dt;
    const int sl = low16(source.Left), st = low16(source.Top);
    const int sw = low16(source.Right) - sl, sh = low16(source.Bottom) - st;
    if (dw == 0 || dh == 0 || sw == 0 || sh == 0) {
        changed();
        return;
    }
    // A negative extent runs from Left - 1 downwards: the copy is mirrored on that axis.
    auto place
        = [](int start, int extent, int i) { return extent > 0 ? start + i : start - 1 - i; };
    // Nearest source pixel for each destination pixel, sampled at the pixel's centre.
    auto nearest = [](int i, int from, int to) {
        return int((2 * std::int64_t(i) + 1) * std::abs(from) / (2 * std::int64_t(std::abs(to))));
    };

    const TBitmap& sb = src.bitmap();
    const int cols = std::abs(dw), rows = std::abs(dh);
    std::vector<int> sourceX(cols, -1);
    std::vector<int> destX(cols);
    for (int i = 0; i < cols; ++i) {
        destX[i] = place(dl, dw, i);
        const int s = place(sl, sw, nearest(i, sw, dw));
        sourceX[i] = (s >= 0 && s < sb.Width()) ? s : -1;
    }
    // Copying from this very bitmap reads from a snapshot of it.
    std::vector<TColor> snapshot;
    const TColor* from = sb.pixels().data();
    if (&sb == &m_bitmap) {
        snapshot = sb.pixels();
        from = snapshot.data();
    }
    for (int j = 0; j < rows; ++j) {
        const int y = place(dt, dh, j);
        const int sy = place(st, sh, nearest(j, sh, dh));
        if (y < 0 || y >= m_bitmap.Height() || sy < 0 || sy >= sb.Height())
            continue;
        const TColor* sourceRow = from + std::ptrdiff_t(sy) * sb.Width();
        for (int i = 0; i < cols; ++i) {
            const int x = destX[i];
            if (x >= 0 && x < m_bitmap.Width() && sourceX[i] >= 0)
                m_bitmap.setPixel(x, y, sourceRow[sourceX[i]]);
        }
    }
    changed();
}

void DisplayList::add(const DrawnLine& line)
{
    m_items.push_back({ Kind::Line, std::uint32_t(m_lines.size()) });
    m_lines.push_back(line);
}

void DisplayList::add(const DrawnRectangle& rectangle)
{
    m_items.push_back({ Kind::Rectangle, std::uint32_t(m_rectangles.size()) });
    m_rectangles.push_back(rectangle);
}

void DisplayList::add(DrawnText text)
{
    m_items.push_back({ Kind::Text, std::uint32_t(m_texts.size()) });
    m_texts.push_back(std::move(text));
}

void DisplayList::clear()
{
    m_items.clear();
    m_lines.clear();
    m_rectangles.clear();
    m_texts.clear();
}

void replay(const DisplayList& list, TCanvas& canvas)
{
    for (const DisplayList::Item& item : list.items()) {
        switch (item.kind) {
        case DisplayList::Kind::Line: {
            const DrawnLine& l = list.lines()[item.index];
            canvas.Pen = { l.colour, l.width };
            canvas.MoveTo(l.from.X, l.from.Y);
            canvas.LineTo(l.to.X, l.to.Y);
            break;
        }
        case DisplayList::Kind::Rectangle: {
            const DrawnRectangle& r = list.rectangles()[item.index];
            canvas.Pen = { r.pen, r.penWidth };
            canvas.Brush = r.brush;
            canvas.Rectangle(r.rect.Left, r.rect.Top, r.rect.Right, r.rect.Bottom);
            break;
        }
        case DisplayList::Kind::Text: {
            const DrawnText& t = list.texts()[item.index];
            canvas.Font = t.font;
            canvas.Brush = t.brush;
            canvas.TextOut(t.at.X, t.at.Y, t.text);
            break;
        }
        }
    }
}
