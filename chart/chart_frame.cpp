#include "chart/chart_frame.h"

TChartFrame ChartFrame;

TPoint GridToPixel(std::int16_t gx, std::int16_t gy, const TChartFrame& frame)
{
    return { std::int16_t(frame.Scale * gx + frame.OriginX),
        std::int16_t(frame.Scale * gy + frame.OriginY) };
}

TPoint SampleToPixel(const TSoilSample& sample, const TChartFrame& frame)
{
    // Signed 32-bit arithmetic with wrap-around, done on uint32_t so nothing overflows.
    const std::uint32_t originX = std::uint32_t(std::int32_t(frame.OriginX));
    const std::uint32_t scale = std::uint32_t(std::int32_t(frame.Scale));
    const std::uint32_t sand = std::uint32_t(sample.Sand);
    const std::uint32_t silt = std::uint32_t(sample.Silt);

    const std::uint32_t a = originX + (54u - sand) * scale;
    const std::uint32_t b = originX + (silt + 57u) * scale + 2u;
    // Signed divisions truncate toward zero; neither can overflow (no division by -1).
    const std::int32_t half = std::int32_t(a + b) / 2;
    const std::uint32_t x = std::uint32_t(half) - 3u;
    const std::int32_t y = std::int32_t((sand + silt + 3u) * 374u) / 108;
    return { std::int32_t(x), std::int32_t(std::uint32_t(y) + 2u) };
}
