#include "NeighbourLists.h"

#include "common/Allocation.h"
#include "common/Random.h"
#include "host/MainUI.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <omp.h>
#include <vector>

namespace {

constexpr int progressStep = 10000;

struct RowRange {
    int begin;
    int end;
    bool holds(int r) const { return r >= begin && r < end; }
};

// Thread t's share of rows [begin, end) among nThreads, as OpenMP's static
// schedule deals them: equal runs in thread order, the first
// (end - begin) % nThreads threads one row more.
RowRange staticShare(int begin, int end, int t, int nThreads) {
    const int n = end - begin;
    int q = n / nThreads;
    int extra = n % nThreads;
    if (t < extra) {
        extra = 0;
        ++q;
    }
    const int first = begin + q * t + extra;
    return {first, first + q};
}

// The rows of a several-axes index in Morton order of their ranks on the
// first three axes: rows next to each other in this order lie close on
// those axes, and so, mostly, in space, and their searches meet much the
// same axis entries and rows.
std::vector<int> nearnessOrder(const PivotIndex& index) {
    const int n = index.nRows;
    const int dims = index.nAxes < 3 ? index.nAxes : 3;
    constexpr int bits = 10;
    std::vector<std::uint64_t> keyed(static_cast<std::size_t>(n), 0);
#pragma omp parallel for schedule(static)
    for (int r = 0; r < n; ++r) {
        std::uint64_t key = 0;
        for (int a = 0; a < dims; ++a) {
            const std::uint64_t cell =
                std::uint64_t(index.rowPositionsOn(a)[r]) * (std::uint64_t(1) << bits) / std::uint64_t(n);
            for (int b = 0; b < bits; ++b) key |= (cell >> b & 1) << (b * dims + a);
        }
        keyed[std::size_t(r)] = key << 32 | std::uint32_t(r);
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<int> order(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) order[std::size_t(i)] = int(keyed[std::size_t(i)] & 0xffffffffu);
    return order;
}

} // namespace

void allocateNeighbourLists(NeighbourLists& lists, int nRows, int k) {
    const std::size_t n = std::size_t(nRows);
    const std::size_t entries = n * std::size_t(k);
    const std::size_t bytes = n * 17 + entries * 12;
    char* block = static_cast<char*>(std::malloc(bytes));
    if (!block) abortOnAllocationFailure(neighbourAllocationFailureText);
    double* distanceValues = reinterpret_cast<double*>(block);
    double** distanceTable = reinterpret_cast<double**>(distanceValues + entries);
    int** rowTable = reinterpret_cast<int**>(distanceTable + n);
    int* rowValues = reinterpret_cast<int*>(rowTable + n);
    unsigned char* counts = reinterpret_cast<unsigned char*>(rowValues + entries);
    for (std::size_t r = 0; r < n; ++r) {
        distanceTable[r] = distanceValues + r * std::size_t(k);
        rowTable[r] = rowValues + r * std::size_t(k);
    }
    std::memset(counts, 0, n);
    lists.distances = distanceTable;
    lists.neighbourRows = rowTable;
    lists.counts = counts;
}

NeighbourLists::NeighbourLists(NeighbourLists&& other) noexcept
    : distances(other.distances), neighbourRows(other.neighbourRows), counts(other.counts) {
    other.distances = nullptr;
    other.neighbourRows = nullptr;
    other.counts = nullptr;
}

NeighbourLists& NeighbourLists::operator=(NeighbourLists&& other) noexcept {
    if (this != &other) {
        clear();
        distances = other.distances;
        neighbourRows = other.neighbourRows;
        counts = other.counts;
        other.distances = nullptr;
        other.neighbourRows = nullptr;
        other.counts = nullptr;
    }
    return *this;
}

void NeighbourLists::clear() {
    if (distances) std::free(distances[0]);
    distances = nullptr;
    neighbourRows = nullptr;
    counts = nullptr;
}

NeighbourLists computeNeighbourLists(const PivotIndex& index, const NeighbourListOptions& options,
                                     const RunSignal& signal) {
    const int nRows = index.nRows;
    const int k = options.k;
    const double minDist = options.minDist;
    const bool forwardOnly = options.forwardOnly;
    const PagedArray<unsigned char>* const fromFlags = options.fromFlags;
    const PagedArray<unsigned char>* const toFlags = options.toFlags;
    assert(k >= 1 && k <= 255);
    assert(index.nAlive == nRows);
    const bool rooted = isSquaredEuclidean(index.distance);
    const bool rootLists = rooted && !forwardOnly;
    seedRandom(options.seed);

    NeighbourLists lists;
    if (nRows > 0) allocateNeighbourLists(lists, nRows, k);
    MainUI::addLog(LogLevel::progress, QStringLiteral("Starting Distance Computations"));

    signal.progress(RunPhase::lists, 0, nRows);
    std::atomic<int> progress{0};
    std::atomic<bool> stop{false};
    const int split = int(nRows * 0.8);
    const int maxThreads = omp_get_max_threads();
    int team = 1;

    double** const distanceTable = lists.distances;
    int** const rowTable = lists.neighbourRows;
    unsigned char* const counts = lists.counts;
    const QString progressText = QStringLiteral("   Distances %1/%2 computed");
    // With candidate blocks, each thread takes its rows in the order of
    // axis 0: one search then finds most of its candidates in the cache,
    // read there by the search before it.
    const int* const axisOrder = index.blocks ? index.sortedRows : nullptr;
    // With several axes each thread takes its share of that nearness order
    // (shares are only a split of the work: the lists and the potential do
    // not depend on which thread searches which row).
    const std::vector<int> nearness = index.nAxes > 1 && nRows > 0 ? nearnessOrder(index) : std::vector<int>{};

    if (nRows > 0) {
#pragma omp parallel
        {
            const PivotSearchHandle search = createPivotSearch(&index);
            if (toFlags)
                for (int r = 0; r < nRows; ++r)
                    if (!(*toFlags)[std::size_t(r)]) setRowExcluded(search.get(), r, true);

            auto searchRow = [&](int r) {
                if (stop.load(std::memory_order_relaxed)) return;
                if (fromFlags && !(*fromFlags)[std::size_t(r)]) return;
                // The row is still searched: rows already begun finish whole.
                if (!signal.isRunning()) stop.store(true, std::memory_order_relaxed);
                double* __restrict dist = distanceTable[r];
                const int found = findNeighbours(search.get(), r, k, rowTable[r], dist, minDist, forwardOnly);
                counts[r] = static_cast<unsigned char>(found);
                if (rootLists)
                    for (int j = 0; j < found; ++j) dist[j] = std::sqrt(dist[j]);
                const int done = progress.fetch_add(1, std::memory_order_relaxed) + 1;
                if (done % progressStep == 0) {
                    MainUI::addLog(LogLevel::progress, progressText.arg(done).arg(nRows));
                    signal.progress(RunPhase::lists, done, nRows);
                    signal.markBusy();
                }
            };
            // Once stopped, a thread leaves its rows at once: walking the
            // rest of millions of them takes longer than a stop may wait.
            const auto stopped = [&stop] { return stop.load(std::memory_order_relaxed); };
            auto searchRows = [&](RowRange range) {
                if (axisOrder) {
                    for (int p = 0; p < nRows && !stopped(); ++p)
                        if (range.holds(axisOrder[p])) searchRow(axisOrder[p]);
                } else if (!nearness.empty()) {
                    for (int p = range.begin; p < range.end && !stopped(); ++p) searchRow(nearness[std::size_t(p)]);
                } else {
                    for (int r = range.begin; r < range.end && !stopped(); ++r) searchRow(r);
                }
            };

            const int nThreads = omp_get_num_threads();
            const int thread = omp_get_thread_num();
#pragma omp single nowait
            team = nThreads;
            searchRows(staticShare(0, split, thread, nThreads));
#pragma omp barrier
            searchRows(staticShare(split, nRows, thread, nThreads));
        }
    }

    // The sum over each thread's rows in row order, then over the threads in
    // thread order: the same whatever the order the rows were searched in.
    double potential = 0.0;
    for (int t = 0; t < maxThreads; ++t) {
        double partial = 0.0;
        if (t < team && nRows > 0) {
            for (const RowRange range : {staticShare(0, split, t, team), staticShare(split, nRows, t, team)})
                for (int r = range.begin; r < range.end; ++r) {
                    if (counts[r] == 0) continue;
                    const double nearest = distanceTable[r][0];
                    partial += rooted && !rootLists ? std::sqrt(nearest) : nearest;
                }
        }
        potential += partial;
    }
    MainUI::addLog(LogLevel::progress, QStringLiteral("Potential=%1").arg(potential));
    return lists;
}
