#pragma once

// Plain C++. The check an icon file gets when it is loaded at start-up. Only the 6-byte header
// is examined; the pictures are decoded when first drawn, which the program never
// needs, so damaged image data and any image count are accepted.

#include <cstddef>
#include <cstdint>
#include <string>

// Raises EReadError "Stream read error" when fewer than 6 bytes are given, and
// EInvalidGraphic "Icon image is not valid" when the resource type (low byte of the
// second 16-bit word) is greater than 1, e.g. 2 for a cursor file.
void checkIconHeader(const std::uint8_t* data, std::size_t size);

// Opens `fileName` read-only, relative to the current directory, and checks its header.
// Raises EFOpenError "Cannot open file <fileName>" when it cannot be opened.
void checkIconFile(const std::string& fileName);
