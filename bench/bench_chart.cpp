// Chart drawing on the plain canvas, with stand-in glyphs (the rasteriser's own cost).

#include "chart/chart_background.h"
#include "chart/chart_frame.h"
#include "chart/sample_marker.h"
#include "tests/platform/fake_text_renderer.h"

#include <benchmark/benchmark.h>

namespace {

void BM_DrawChartBackground(benchmark::State& state)
{
    FakeTextRenderer text;
    for (auto _ : state) {
        TBitmap bitmap(ChartWidth, ChartHeight);
        TCanvas canvas(bitmap, &text);
        DrawChartBackground(canvas);
        benchmark::DoNotOptimize(bitmap.pixels().data());
    }
}
BENCHMARK(BM_DrawChartBackground);

void BM_PlotSample(benchmark::State& state)
{
    FakeTextRenderer text;
    TBitmap bitmap(ChartWidth, ChartHeight);
    TCanvas canvas(bitmap, &text);
    DrawChartBackground(canvas);
    const MarkerSizeChoice choice { state.range(0) == 2, state.range(0) == 5,
        state.range(0) == 10 };
    std::int16_t size = 2;
    int i = 0;
    for (auto _ : state) {
        const int sand = i % 101;
        const int silt = (i / 101) % (101 - sand);
        benchmark::DoNotOptimize(
            PlotSample(canvas, { sand, silt, 100 - sand - silt }, choice, size, "legenda"));
        ++i;
    }
}
BENCHMARK(BM_PlotSample)->Arg(2)->Arg(10);

} // namespace

BENCHMARK_MAIN();
