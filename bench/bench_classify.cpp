// ClassifyTexture over the census of integer samples and over random samples from the
// whole 32-bit range; the chain itself for comparison.

#include "classification/texture_rules.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <climits>
#include <random>
#include <vector>

namespace {

std::vector<TSoilSample> census()
{
    std::vector<TSoilSample> samples;
    for (int sand = 0; sand <= 100; ++sand)
        for (int silt = 0; sand + silt <= 100; ++silt)
            samples.push_back({ sand, silt, 100 - sand - silt });
    return samples;
}

std::vector<TSoilSample> wideRange(std::size_t n)
{
    std::mt19937 rng(42);
    std::uniform_int_distribution<std::int32_t> any(INT32_MIN, INT32_MAX);
    std::vector<TSoilSample> samples(n);
    for (TSoilSample& s : samples)
        s = { any(rng), any(rng), any(rng) };
    return samples;
}

// Census samples in a shuffled order, so the branch predictor cannot learn the sweep.
std::vector<TSoilSample> shuffledCensus()
{
    std::vector<TSoilSample> samples = census();
    std::shuffle(samples.begin(), samples.end(), std::mt19937(7));
    return samples;
}

void run(benchmark::State& state, const std::vector<TSoilSample>& samples,
    std::string_view (*classify)(const TSoilSample&))
{
    for (auto _ : state) {
        for (const TSoilSample& s : samples)
            benchmark::DoNotOptimize(classify(s).size());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(samples.size()));
}

void BM_ClassifyTexture_Census(benchmark::State& state) { run(state, census(), ClassifyTexture); }
void BM_ClassifyTexture_CensusShuffled(benchmark::State& state)
{
    run(state, shuffledCensus(), ClassifyTexture);
}
void BM_ClassifyTexture_WideRange(benchmark::State& state)
{
    run(state, wideRange(1 << 16), ClassifyTexture);
}
void BM_Chain_Census(benchmark::State& state) { run(state, census(), classifyByChain); }
void BM_Chain_WideRange(benchmark::State& state)
{
    run(state, wideRange(1 << 12), classifyByChain);
}

} // namespace

BENCHMARK(BM_ClassifyTexture_Census);
BENCHMARK(BM_ClassifyTexture_CensusShuffled);
BENCHMARK(BM_ClassifyTexture_WideRange);
BENCHMARK(BM_Chain_Census);
BENCHMARK(BM_Chain_WideRange);
BENCHMARK_MAIN();
