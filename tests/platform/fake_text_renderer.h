#pragma once

// Plain C++. Text for plain tests: every character is a 4 x 6 cell holding one 1 x 4 bar at
// cell (1, 1)..(1, 4), drawn in the font colour. The last font asked for is kept.

#include "platform/canvas.h"

#include <string>

class FakeTextRenderer : public TextRenderer {
public:
    static constexpr int cellWidth = 4;
    static constexpr int cellHeight = 6;

    TPoint textExtent(const std::string& text, const TFont& font) override
    {
        lastFont = font;
        return { cellWidth * int(text.size()), cellHeight };
    }
    void drawGlyphs(
        TBitmap& bitmap, int x, int y, const std::string& text, const TFont& font) override
    {
        lastFont = font;
        ++drawCalls;
        for (int i = 0; i < int(text.size()); ++i) {
            for (int dy = 1; dy <= 4; ++dy) {
                const int px = x + cellWidth * i + 1;
                if (bitmap.contains(px, y + dy))
                    bitmap.setPixel(px, y + dy, font.Color);
            }
        }
    }

    TFont lastFont;
    int drawCalls = 0;
};
