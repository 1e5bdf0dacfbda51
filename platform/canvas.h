#pragma once

// Plain C++. The drawing surface the program draws its chart on: a bitmap of 0x00BBGGRR
// pixels and a canvas with the legacy pixel rules. Plain C++; only glyphs are
// delegated, through TextRenderer, to the Qt side.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using TColor = std::uint32_t; // 0x00BBGGRR, as the program writes colours

constexpr TColor clBlack = 0x00000000;
constexpr TColor clWhite = 0x00FFFFFF;
constexpr TColor clWindowText = clBlack;

struct TPoint {
    int X = 0;
    int Y = 0;
    friend bool operator==(const TPoint&, const TPoint&) = default;
};

struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    friend bool operator==(const TRect&, const TRect&) = default;
};

inline TRect Rect(int left, int top, int right, int bottom) { return { left, top, right, bottom }; }

// Raster operation for CopyRect; only the plain source copy is used.
constexpr std::uint32_t cmSrcCopy = 0x00CC0020;

class TBitmap {
public:
    TBitmap(int width, int height, TColor fill = clWhite);
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    TColor pixel(int x, int y) const { return m_pixels[std::size_t(y) * m_width + x]; }
    void setPixel(int x, int y, TColor c) { m_pixels[std::size_t(y) * m_width + x] = c; }
    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < m_width && y < m_height; }
    const std::vector<TColor>& pixels() const { return m_pixels; }
    std::vector<TColor>& pixels() { return m_pixels; }

private:
    int m_width;
    int m_height;
    std::vector<TColor> m_pixels;
};

struct TPen {
    TColor Color = clBlack;
    int Width = 1;
};

// Solid, or clear: a clear brush fills nothing (no rectangle inside, no box behind text).
enum class TBrushStyle : std::uint8_t { bsSolid, bsClear };

struct TBrush {
    TColor Color = clWhite;
    TBrushStyle Style = TBrushStyle::bsSolid;
};

struct TFont {
    std::string Name = "System";
    int Size = 10; // points; at 96 dpi a character height of Size * 96 / 72 pixels, rounded
    TColor Color = clWindowText;
    int pixelHeight() const { return (Size * 96 + 36) / 72; }
};

// Glyph drawing, implemented on Qt (platform/qt_text_renderer) and by fakes in tests.
class TextRenderer {
public:
    virtual ~TextRenderer() = default;
    // Width and height in pixels of the box TextOut paints for `text` (UTF-8).
    virtual TPoint textExtent(const std::string& text, const TFont& font) = 0;
    // Draws the glyphs of `text` without antialiasing, top-left of the box at (x, y),
    // in font.Color, clipped to the bitmap. The box itself is the canvas's business.
    virtual void drawGlyphs(
        TBitmap& bitmap, int x, int y, const std::string& text, const TFont& font)
        = 0;
};

class DisplayList;

class TCanvas {
public:
    explicit TCanvas(TBitmap& bitmap, TextRenderer* text = nullptr);

    TPen Pen;
    TBrush Brush;
    TFont Font;
    std::uint32_t CopyMode = cmSrcCopy;

    // Coordinates reach the canvas as the low 16 bits, read as a signed 16-bit value.
    void MoveTo(int x, int y);
    void LineTo(int x, int y); // leaves out the end pixel, moves the pen position there
    void Rectangle(int x1, int y1, int x2, int y2); // outline with the pen, fill with the brush
    // Opaque box of the text's extent in the brush colour, top-left at (x, y), then the glyphs
    // in the font colour; the pen position moves to (x + width, y).
    void TextOut(int x, int y, const std::string& text);
    // One stretched copy of `source` from `src` into `dest`, nearest pixel, no smoothing,
    // x and y scaled independently. A negative extent mirrors, a zero extent draws nothing.
    void CopyRect(const TRect& dest, const TCanvas& src, const TRect& source);

    TPoint PenPos() const { return m_penPos; }
    TBitmap& bitmap() { return m_bitmap; }
    const TBitmap& bitmap() const { return m_bitmap; }
    void setTextRenderer(TextRenderer* text) { m_text = text; }
    // The extent TextOut gives `text` in the current font (0 x 0 without a text renderer).
    TPoint TextExtent(const std::string& text) const;
    // Every later LineTo, Rectangle and TextOut is also appended to `list` (null: none), for
    // drawing the same picture as vectors. CopyRect is not recorded: it copies pixels.
    void setRecorder(DisplayList* list) { m_recorder = list; }
    // Called after every drawing operation, so the image control can repaint.
    std::function<void()> OnChange;

private:
    void changed();
    TBitmap& m_bitmap;
    TextRenderer* m_text;
    TPoint m_penPos;
    DisplayList* m_recorder = nullptr;
};

// What a canvas drew, in drawing order, as plain data: coordinates as the canvas took them
// (low 16 bits applied), with the pen, brush and font each operation used. Replaying it onto
// a canvas gives the same pixels; the chart's SVG and PDF are drawn from it with QPainter.
struct DrawnLine {
    TPoint from; // the first pixel drawn
    TPoint to; // the end, left out
    int width;
    TColor colour;
};

struct DrawnRectangle {
    TRect rect; // ordered corners; Right and Bottom lie one pixel outside
    int penWidth;
    TColor pen;
    TBrush brush;
};

struct DrawnText {
    TPoint at; // top-left of the box
    TPoint extent;
    std::string text;
    TFont font;
    TBrush brush;
};

class DisplayList {
public:
    enum class Kind : std::uint8_t { Line, Rectangle, Text };
    struct Item {
        Kind kind;
        std::uint32_t index; // into lines(), rectangles() or texts()
    };

    void add(const DrawnLine& line);
    void add(const DrawnRectangle& rectangle);
    void add(DrawnText text);
    void clear();

    const std::vector<Item>& items() const { return m_items; }
    const std::vector<DrawnLine>& lines() const { return m_lines; }
    const std::vector<DrawnRectangle>& rectangles() const { return m_rectangles; }
    const std::vector<DrawnText>& texts() const { return m_texts; }

private:
    std::vector<Item> m_items;
    std::vector<DrawnLine> m_lines;
    std::vector<DrawnRectangle> m_rectangles;
    std::vector<DrawnText> m_texts;
};

// Draws the list again with the canvas's own operations; the canvas's pen, brush and font
// are left as the last operation set them.
void replay(const DisplayList& list, TCanvas& canvas);
