#pragma once

// Uses Qt. Glyphs for the canvas, drawn by Qt without antialiasing, and the one place where
// 0x00BBGGRR pixels become a QImage.

#include "platform/canvas.h"

#include <QFont>
#include <QImage>
#include <QString>

#include <map>
#include <string>
#include <tuple>
#include <vector>

// Extent: width is the text's horizontal advance, height the font's ascent + descent
// (the whole cell, as the opaque box covers it). The font's pixel size is
// TFont::pixelHeight() (10 points -> 13 pixels).
class QtTextRenderer : public TextRenderer {
public:
    TPoint textExtent(const std::string& text, const TFont& font) override;
    void drawGlyphs(
        TBitmap& bitmap, int x, int y, const std::string& text, const TFont& font) override;

    // The QFont used for a canvas font: "Arial" and "System" in the bundled sans face
    // (bundled_fonts.h), other names as given; no antialiasing.
    static QFont qFont(const TFont& font);

private:
    struct Glyphs {
        TPoint extent;
        std::vector<TPoint> pixels; // set pixels relative to the box's top-left
    };
    const Glyphs& glyphs(const std::string& text, const TFont& font);
    std::map<std::tuple<std::string, int, std::string>, Glyphs> m_cache;
};

// The program-wide renderer (created on first use; needs a QGuiApplication).
TextRenderer& qtTextRenderer();

// The bitmap as a QImage (Format_RGB32), for showing, saving and printing.
QImage toQImage(const TBitmap& bitmap);
