// Distances per second of each distance kind, at 4, 8, 16 and 64 variables:
// one row vector at a time (distanceKinds), and eight at a time from the
// candidate blocks of the pivot search (blockDistances, SSE2 and AVX2 side
// by side; the same bits).

#include "common/Allocation.h"
#include "kernels/CandidateBlocks.h"
#include "kernels/DistanceFunction.h"
#include "testsupport/RowGenerator.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <numeric>
#include <vector>

namespace {

// nRows row vectors of nVars Gaussian values with the actions' stride, in one
// aligned block.
struct RowSet {
    RowSet(int nRows, int nVars, unsigned seed) : n(nRows), stride((nVars + 3) / 4 * 4) {
        block = static_cast<float*>(allocateAligned16(sizeof(float) * std::size_t(n) * std::size_t(stride)));
        // Every float of a row, the padding too.
        auto values = normalValues(stride, 30.0f, seed);
        for (int r = 0; r < n; ++r) values.next(block + std::size_t(r) * std::size_t(stride));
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

void blockDistances(benchmark::State& state) { // args: kind, nVars, avx2
    const int kind = int(state.range(0));
    const int nVars = int(state.range(1));
    const bool avx2 = state.range(2) != 0;
    if (avx2 && !__builtin_cpu_supports("avx2")) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    const RowSet rows(4096, nVars, 11);
    std::vector<const float*> pointers(std::size_t(rows.n));
    for (int r = 0; r < rows.n; ++r) pointers[std::size_t(r)] = rows[r];
    std::vector<int> order(std::size_t(rows.n));
    std::iota(order.begin(), order.end(), 0);
    const DistanceFunction f = selectDistanceFunction(kind);
    const std::unique_ptr<CandidateBlocks> blocks =
        makeCandidateBlocks(nVars, rows.n, pointers.data(), order.data(), f);
    const BlockDistances routine = blockDistancesFor(f, nVars, avx2);
    float* query = static_cast<float*>(std::aligned_alloc(64, (std::size_t(nVars) * 32 + 63) / 64 * 64));
    spreadQuery(rows[0], nVars, query);
    std::vector<double> out(std::size_t(rows.n));
    for (auto _ : state) {
        routine(blocks->block(0), blocks->nBlocks, query, nVars, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    std::free(query);
    state.SetItemsProcessed(state.iterations() * rows.n);
}

} // namespace

BENCHMARK(blockDistances)
    ->ArgNames({"kind", "nVars", "avx2"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {4, 8, 16, 64}, {0, 1}})
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

BENCHMARK(distanceKinds)
    ->ArgNames({"kind", "nVars"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {4, 8, 16, 64}})
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
