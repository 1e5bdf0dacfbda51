// Chart drawing with the real glyphs, as the program and korven-classify --plot draw it.

#include "chart/chart_background.h"
#include "chart/sample_marker.h"
#include "platform/qt_text_renderer.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

void BM_QtDrawChartBackground(benchmark::State& state)
{
    for (auto _ : state) {
        TBitmap bitmap(ChartWidth, ChartHeight);
        TCanvas canvas(bitmap, &qtTextRenderer());
        DrawChartBackground(canvas);
        benchmark::DoNotOptimize(bitmap.pixels().data());
    }
}
BENCHMARK(BM_QtDrawChartBackground);

void BM_QtPlotSample(benchmark::State& state)
{
    TBitmap bitmap(ChartWidth, ChartHeight);
    TCanvas canvas(bitmap, &qtTextRenderer());
    DrawChartBackground(canvas);
    std::int16_t size = 2;
    int i = 0;
    for (auto _ : state) {
        const int sand = i % 101;
        const int silt = (i / 101) % (101 - sand);
        benchmark::DoNotOptimize(PlotSample(canvas, { sand, silt, 100 - sand - silt },
            { false, true, false }, size, "Amostras de Área 3"));
        ++i;
    }
}
BENCHMARK(BM_QtPlotSample);

void BM_QtToQImage(benchmark::State& state)
{
    TBitmap bitmap(ChartWidth, ChartHeight);
    TCanvas canvas(bitmap, &qtTextRenderer());
    DrawChartBackground(canvas);
    for (auto _ : state)
        benchmark::DoNotOptimize(toQImage(bitmap));
}
BENCHMARK(BM_QtToQImage);

} // namespace

int main(int argc, char** argv)
{
    // Glyphs need a QGuiApplication; no display is needed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
