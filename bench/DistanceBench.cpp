// Distances per second of each distance kind, at 4, 8, 16 and 64 variables.

#include "common/Allocation.h"
#include "kernels/DistanceFunction.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// nRows row vectors of nVars Gaussian values with the actions' stride, in one
// aligned block.
struct RowSet {
    RowSet(int nRows, int nVars, unsigned seed) : n(nRows), stride((nVars + 3) / 4 * 4) {
        block = static_cast<float*>(allocateAligned16(sizeof(float) * std::size_t(n) * std::size_t(stride)));
        std::mt19937 engine(seed);
        std::normal_distribution<float> normal(0.0f, 30.0f);
        for (std::size_t i = 0; i < std::size_t(n) * std::size_t(stride); ++i) block[i] = normal(engine);
    }
    ~RowSet() { freeAligned16(block); }
    const float* operator[](int r) const { return block + std::size_t(r) * std::size_t(stride); }
    int n, stride;
    float* block;
};

void distanceKinds(benchmark::State& state) { // args: kind, nVars
    const int kind = int(state.range(0));
    const int nVars = int(state.range(1));
    const RowSet rows(4096, nVars, 11);
    const DistanceFunction f = selectDistanceFunction(kind);
    for (auto _ : state)
        for (int i = 1; i < rows.n; ++i) benchmark::DoNotOptimize(f(nVars, rows[0], rows[i]));
    state.SetItemsProcessed(state.iterations() * (rows.n - 1));
}

} // namespace

BENCHMARK(distanceKinds)
    ->ArgNames({"kind", "nVars"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {4, 8, 16, 64}})
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
