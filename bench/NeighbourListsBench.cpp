// The pivot index build plus the all-rows neighbour lists on Gaussian-mixture
// data, k = 10 and the KNN defaults (maxNeighbour 30000, optimisticStop 0.9),
// at 1, 2, 4, ... threads and all of them, for m = 1, 4 and 10 axes. Each run
// also reports its recall against an exact exhaustive search of a fixed
// sample of query rows (counter "recall": the share of the exact k nearest
// distances matched).
//
// Sizes: BRIX_NEIGHBOUR_BENCH_SIZES="rowsxvars,rowsxvars" (default
// "50000x16,100000x8"; the searches examine up to maxNeighbour rows per row,
// so "200000x16,1000000x8" takes hours on one thread). BRIX_NEIGHBOUR_BENCH_AXES="1,4,10" chooses the axis
// counts; BRIX_NEIGHBOUR_BENCH_THREADS="1,2,4" the thread counts;
// BRIX_NEIGHBOUR_BENCH_REPETITIONS the repetitions of each (default 3).
// graphGroupingLists: graph grouping's forward lists (m 10, maxNeighbour
// 300) on the same rows, without the index build.

#include "common/Allocation.h"
#include "common/Random.h"
#include "host/MainUI.h"
#include "kernels/NeighbourLists.h"
#include "testsupport/RowGenerator.h"

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <omp.h>
#include <random>
#include <utility>
#include <vector>

namespace {

constexpr int k = 10;
constexpr int maxNeighbour = 30000;
constexpr double optimisticStop = 0.9;
constexpr int nQueries = 2000;

struct DataSet {
    int nRows = 0, nVars = 0, stride = 0;
    float* block = nullptr;
    std::vector<const float*> rows;
    std::vector<int> queries;           // the sampled query rows
    std::vector<double> exactDistances; // nQueries * k Euclidean distances, ascending
    ~DataSet() { freeAligned16(block); }
};

// 25 Gaussian clusters of differing spread and weight around uniform centres.
std::unique_ptr<DataSet> makeData(int nRows, int nVars) {
    auto d = std::make_unique<DataSet>();
    d->nRows = nRows;
    d->nVars = nVars;
    d->stride = (nVars + 3) / 4 * 4;
    d->block = static_cast<float*>(allocateAligned16(sizeof(float) * std::size_t(nRows) * std::size_t(d->stride)));
    checkAllocation(d->block);
    const int nClusters = 25;
    std::vector<double> weights(nClusters);
    for (int c = 0; c < nClusters; ++c) weights[std::size_t(c)] = 1.0 + c % 5;
    GaussianMixture<std::mt19937, float> clusters(
        {nVars, nClusters, -20.0f, 20.0f, 0.5f, 3.0f, Membership::weighted, weights}, 20240611u);
    d->rows.resize(std::size_t(nRows));
    for (int r = 0; r < nRows; ++r) {
        float* row = d->block + std::size_t(r) * std::size_t(d->stride);
        clusters.next(row);
        d->rows[std::size_t(r)] = row;
    }

    // Exact neighbours of the sampled queries, in parallel over the queries.
    const int nq = std::min(nQueries, nRows);
    for (int q = 0; q < nq; ++q) d->queries.push_back(int((long long)(q)*nRows / nq));
    d->exactDistances.assign(std::size_t(nq) * k, 1e300);
#pragma omp parallel for schedule(dynamic, 8)
    for (int q = 0; q < nq; ++q) {
        const int query = d->queries[std::size_t(q)];
        double* best = d->exactDistances.data() + std::size_t(q) * k;
        const float* x = d->rows[std::size_t(query)];
        for (int c = 0; c < nRows; ++c) {
            if (c == query) continue;
            const double dist = SquaredEuclidean(nVars, d->rows[std::size_t(c)], x);
            if (dist >= best[k - 1]) continue;
            int j = k - 1;
            while (j > 0 && best[j - 1] > dist) {
                best[j] = best[j - 1];
                --j;
            }
            best[j] = dist;
        }
        for (int j = 0; j < k; ++j) best[j] = std::sqrt(best[j]);
    }
    return d;
}

std::vector<std::pair<int, int>> sizes() {
    const char* text = std::getenv("BRIX_NEIGHBOUR_BENCH_SIZES");
    const QString shapes = text ? QString::fromUtf8(text) : QStringLiteral("50000x16,100000x8");
    std::vector<std::pair<int, int>> out;
    for (const QString& item : shapes.split(',', Qt::SkipEmptyParts)) {
        const QStringList parts = item.split('x');
        if (parts.size() == 2) out.emplace_back(parts[0].toInt(), parts[1].toInt());
    }
    return out;
}

std::vector<long> listFromEnvironment(const char* name, std::vector<long> fallback) {
    const char* text = std::getenv(name);
    if (!text) return fallback;
    std::vector<long> out;
    for (const QString& item : QString::fromUtf8(text).split(',', Qt::SkipEmptyParts)) out.push_back(item.toLong());
    return out;
}

std::vector<long> threadCounts() {
    const long all = omp_get_num_procs();
    std::vector<long> out;
    for (long n = 1; n < all; n *= 2) out.push_back(n);
    out.push_back(all);
    return listFromEnvironment("BRIX_NEIGHBOUR_BENCH_THREADS", out);
}

const DataSet& dataSet(int nRows, int nVars) {
    static std::map<std::pair<int, int>, std::unique_ptr<DataSet>> cache;
    std::unique_ptr<DataSet>& slot = cache[{nRows, nVars}];
    if (!slot) slot = makeData(nRows, nVars);
    return *slot;
}

// Share of the exact k nearest distances that the lists match.
double recallOf(const DataSet& d, const NeighbourLists& lists) {
    long long hits = 0;
    for (std::size_t q = 0; q < d.queries.size(); ++q) {
        const int r = d.queries[q];
        const double kth = d.exactDistances[q * k + k - 1];
        for (int j = 0; j < lists.counts[r]; ++j) hits += lists.distances[r][j] <= kth;
    }
    return double(hits) / double(d.queries.size() * k);
}

// The lists of every row; graphGrouping: the forward lists of graph
// grouping (maxNeighbour 300, squared distances, which recallOf compares
// squared with the exact Euclidean ones: only the time counts there), with
// the index build left out of the time.
void lists(benchmark::State& state, int nRows, int nVars, bool graphGrouping) {
    const int nAxes = int(state.range(0));
    const int nThreads = int(state.range(1));
    const DataSet& d = dataSet(nRows, nVars);
    const MainUI::LogSink previous = MainUI::setLogSink([](int, const QString&) {});
    const int before = omp_get_max_threads();
    omp_set_num_threads(nThreads);
    double recall = 0.0;
    for (auto _ : state) {
        if (graphGrouping) state.PauseTiming();
        seedRandom(5);
        PivotIndexHandle index = buildPivotIndex(nVars, nRows, d.rows.data(), nAxes, graphGrouping ? 300 : maxNeighbour,
                                                 selectDistanceFunction(0), optimisticStop);
        if (graphGrouping) state.ResumeTiming();
        NeighbourListOptions options;
        options.k = k;
        options.seed = 5;
        options.forwardOnly = graphGrouping;
        NeighbourLists lists = computeNeighbourLists(*index, options, RunSignal{});
        state.PauseTiming();
        recall = graphGrouping ? 0.0 : recallOf(d, lists);
        lists.clear();
        index.reset();
        state.ResumeTiming();
    }
    omp_set_num_threads(before);
    MainUI::setLogSink(previous);
    state.counters["recall"] = recall;
    state.counters["rows/s"] =
        benchmark::Counter(double(nRows) * double(state.iterations()), benchmark::Counter::kIsRate);
}

const bool registered = [] {
    const std::vector<long> axes = listFromEnvironment("BRIX_NEIGHBOUR_BENCH_AXES", {1, 4, 10});
    const int repetitions = int(listFromEnvironment("BRIX_NEIGHBOUR_BENCH_REPETITIONS", {3}).at(0));
    for (const auto& [nRows, nVars] : sizes()) {
        const std::string shape = std::to_string(nRows) + "x" + std::to_string(nVars);
        for (const bool graphGrouping : {false, true})
            benchmark::RegisterBenchmark(((graphGrouping ? "graphGroupingLists/" : "neighbourLists/") + shape).c_str(),
                                         lists, nRows, nVars, graphGrouping)
                ->ArgNames({"m", "threads"})
                ->ArgsProduct({graphGrouping ? std::vector<long>{10} : axes, threadCounts()})
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1)
                ->Repetitions(repetitions)
                ->ReportAggregatesOnly(true);
    }
    return true;
}();

} // namespace
