#include "classification/texture_rules.h"

const std::array<std::uint8_t, 101 * 101> WholeSampleLabels =
#include "texture_label_table.inc"
    ;

int textureLabelIndex(const TSoilSample& sample)
{
    if (std::uint32_t(sample.Sand) <= 100 && std::uint32_t(sample.Clay) <= 100
        && sample.sum() == 100)
        return WholeSampleLabels[std::size_t(sample.Sand * 101 + sample.Clay)];
    return solvedChainLabelIndex(sample);
}

std::string_view ClassifyTexture(const TSoilSample& sample)
{
    const int i = textureLabelIndex(sample);
    return i == 0 ? std::string_view() : TextureLabels[std::size_t(i - 1)];
}
