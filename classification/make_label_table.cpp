// Plain C++. Writes the class of every whole-number sample as tables the build compiles in:
// WholeSampleLabels, the chain's label of every sample with sum 100 and Sand, Clay in
// 0..100, as the initializer texture_labels.cpp includes; and WholeSampleUsda and
// WholeSampleSibcs, the standard classes of the same samples, as the definitions
// whole_sample_classes.cpp includes:
//   make_label_table LABELS_OUT STANDARD_OUT
// Run by the build; nothing in it is edited by hand.

#include "classification/texture_rules.h"
#include "classification/texture_systems.h"
#include "classification/whole_sample_classes.h"

#include <cstdio>

namespace {

bool writeLabels(std::FILE* out)
{
    std::fputs(
        "// Made by make_label_table from the rule chain: entry Sand * 101 + Clay.\n{ {\n", out);
    for (int sand = 0; sand <= 100; ++sand) {
        for (int clay = 0; clay <= 100; ++clay)
            std::fprintf(out, "%d,%s", solvedChainLabelIndex({ sand, 100 - sand - clay, clay }),
                clay == 100 ? "\n" : "");
    }
    return std::fputs("} }\n", out) >= 0;
}

// A standard system's class of each whole sample; a negative silt is no sample there.
template <typename Classify> void writeStandard(std::FILE* out, const char* name, Classify classify)
{
    std::fprintf(out, "const std::array<std::uint8_t, 101 * 101> texture::%s { {\n", name);
    for (int sand = 0; sand <= 100; ++sand) {
        for (int clay = 0; clay <= 100; ++clay) {
            const int silt = 100 - sand - clay;
            const int c = silt < 0 ? texture::NotAWholeSample
                                   : int(classify(texture::Fractions { sand, silt, clay, 1 }));
            std::fprintf(out, "%d,%s", c, clay == 100 ? "\n" : "");
        }
    }
    std::fputs("} };\n", out);
}

bool writeFile(const char* path, bool (*write)(std::FILE*))
{
    std::FILE* out = std::fopen(path, "w");
    if (!out) {
        std::perror(path);
        return false;
    }
    const bool written = write(out);
    if (std::fclose(out) != 0 || !written) {
        std::perror(path);
        return false;
    }
    return true;
}

bool writeStandardTables(std::FILE* out)
{
    std::fputs("// Made by make_label_table from classifyUsda and classifySibcs: entry Sand * 101"
               " + Clay.\n",
        out);
    writeStandard(out, "WholeSampleUsda",
        [](const texture::Fractions& f) { return texture::classifyUsda(f); });
    writeStandard(out, "WholeSampleSibcs",
        [](const texture::Fractions& f) { return texture::classifySibcs(f); });
    return !std::ferror(out);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: make_label_table LABELS_OUT STANDARD_OUT\n", stderr);
        return 2;
    }
    return writeFile(argv[1], writeLabels) && writeFile(argv[2], writeStandardTables) ? 0 : 1;
}
