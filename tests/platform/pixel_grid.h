#pragma once

// Plain C++. Small scenes as text, so a failing pixel test shows the picture.

#include "platform/canvas.h"

#include <initializer_list>
#include <map>
#include <string>

// The window [x0, x0 + w) x [y0, y0 + h) of the bitmap, one text row per pixel row:
// '.' white, '#' black, ' ' outside the bitmap, a letter from `names`, '?' any other colour.
inline std::string pixelGrid(
    const TBitmap& bitmap, int x0, int y0, int w, int h, const std::map<TColor, char>& names = {})
{
    std::string out = "\n";
    for (int y = y0; y < y0 + h; ++y) {
        for (int x = x0; x < x0 + w; ++x) {
            char c = ' ';
            if (bitmap.contains(x, y)) {
                const TColor p = bitmap.pixel(x, y);
                if (auto it = names.find(p); it != names.end())
                    c = it->second;
                else
                    c = p == clWhite ? '.' : p == clBlack ? '#' : '?';
            }
            out += c;
        }
        out += '\n';
    }
    return out;
}

inline std::string grid(std::initializer_list<const char*> rows)
{
    std::string out = "\n";
    for (const char* row : rows)
        out += std::string(row) + '\n';
    return out;
}
