#pragma once

// Plain C++. A texture triangle of the user's own, read from a JSON file:
//
//   { "name": "...", "limits": [2, 50, 2000],
//     "classes": [ { "code": "C", "name": "clay", "colour": "#c8a078",
//                    "polygon": [ [40, 15, 45], [55, 0, 45], ... ] }, ... ] }
//
// limits are the clay/silt, silt/sand and sand/gravel limits in micrometres; each corner of a
// polygon is [clay, silt, sand] in whole percent adding up to 100. Everything is checked before
// the triangle is used: unknown fields, wrong types, bad corners, and (by TriangleSystem) gaps
// and overlaps, each with a message that names the place.

#include "classification/national_triangles.h"

#include <string>
#include <string_view>

namespace texture {

// Throws TriangleError.
TriangleSystem parseTriangleJson(std::string_view text);
// The same for a file; the message starts with the file's name.
TriangleSystem readTriangleFile(const std::string& path);

} // namespace texture
