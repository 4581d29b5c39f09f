#include "NeighbourLists.h"

#include "common/Allocation.h"
#include "common/Random.h"
#include "host/MainUI.h"

#include <atomic>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <omp.h>

namespace {

constexpr int progressStep = 10000;

void allocateLists(NeighbourLists& lists, int nRows, int k) {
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

} // namespace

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
    if (nRows > 0) allocateLists(lists, nRows, k);
    MainUI::addLog(3, QStringLiteral("Starting Distance Computations"));

    std::atomic<int> progress{0};
    std::atomic<bool> stop{false};
    const int split = int(nRows * 0.8);
    const int maxThreads = omp_get_max_threads();
    // One partial potential per thread, added in thread order afterwards so
    // the sum does not depend on timing. Padded apart to keep the threads'
    // writes off each other's cache lines.
    constexpr int pad = 8;
    const MallocHandle<double> partial(
        static_cast<double*>(std::calloc(std::size_t(maxThreads) * pad, sizeof(double))));
    checkAllocation(partial.get(), neighbourAllocationFailureText);

    double** const distanceTable = lists.distances;
    int** const rowTable = lists.neighbourRows;
    unsigned char* const counts = lists.counts;
    const QString progressText = QStringLiteral("   Distances %1/%2 computed");

    if (nRows > 0) {
#pragma omp parallel
        {
            const PivotSearchHandle search = createPivotSearch(&index);
            if (toFlags)
                for (int r = 0; r < nRows; ++r)
                    if (!(*toFlags)[std::size_t(r)]) setRowExcluded(search.get(), r, true);
            double potential = 0.0;

            auto searchRow = [&](int r) {
                if (stop.load(std::memory_order_relaxed)) return;
                if (fromFlags && !(*fromFlags)[std::size_t(r)]) return;
                // The row is still searched: rows already begun finish whole.
                if (!signal.isRunning()) stop.store(true, std::memory_order_relaxed);
                double* __restrict dist = distanceTable[r];
                const int found = findNeighbours(search.get(), r, k, rowTable[r], dist, minDist, forwardOnly);
                counts[r] = static_cast<unsigned char>(found);
                if (found > 0) potential += rooted ? std::sqrt(dist[0]) : dist[0];
                if (rootLists)
                    for (int j = 0; j < found; ++j) dist[j] = std::sqrt(dist[j]);
                const int done = progress.fetch_add(1, std::memory_order_relaxed) + 1;
                if (done % progressStep == 0) {
                    MainUI::addLog(3, progressText.arg(done).arg(nRows));
                    signal.markBusy();
                }
            };

#pragma omp for schedule(static)
            for (int r = 0; r < split; ++r) searchRow(r);
#pragma omp for schedule(static)
            for (int r = split; r < nRows; ++r) searchRow(r);

            partial[std::size_t(omp_get_thread_num()) * pad] = potential;
        }
    }

    double potential = 0.0;
    for (int t = 0; t < maxThreads; ++t) potential += partial[std::size_t(t) * pad];
    MainUI::addLog(3, QStringLiteral("Potential=%1").arg(potential));
    return lists;
}
