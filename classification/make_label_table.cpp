// Plain C++. Writes WholeSampleLabels, the chain's label of every sample with sum 100 and
// Sand, Clay in 0..100, as the initializer texture_labels.cpp includes:
//   make_label_table OUT
// Run by the build; nothing in it is edited by hand.

#include "classification/texture_rules.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: make_label_table OUT\n", stderr);
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    std::fputs(
        "// Made by make_label_table from the rule chain: entry Sand * 101 + Clay.\n{ {\n", out);
    for (int sand = 0; sand <= 100; ++sand) {
        for (int clay = 0; clay <= 100; ++clay)
            std::fprintf(out, "%d,%s", solvedChainLabelIndex({ sand, 100 - sand - clay, clay }),
                clay == 100 ? "\n" : "");
    }
    std::fputs("} }\n", out);
    return std::fclose(out) == 0 ? 0 : 1;
}
