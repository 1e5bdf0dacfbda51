// A triangle file must never crash the reader: it is refused with a TriangleError, or it is
// a tiling whose every point has exactly one class, the same at any scale.

#include "classification/triangle_file.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const texture::TriangleSystem t = texture::parseTriangleJson(text);
        for (std::int64_t clay = 0; clay <= 100; clay += 3)
            for (std::int64_t silt = 0; silt + clay <= 100; silt += 3) {
                const std::int64_t sand = 100 - silt - clay;
                const std::size_t c = t.classOf(texture::Fractions { sand, silt, clay, 1 });
                if (c >= t.classes().size()
                    || t.classOf(texture::Fractions { 7 * sand, 7 * silt, 7 * clay, 7 }) != c)
                    std::abort();
            }
    } catch (const texture::TriangleError&) {
    }
    return 0;
}
