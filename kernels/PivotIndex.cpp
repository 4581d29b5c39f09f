#include "PivotIndex.h"

#include "common/Allocation.h"
#include "common/Random.h"
#include "host/Sort.h"

#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <xmmintrin.h>

namespace {

constexpr int batchSize = 500;
constexpr double noDistance = 1e300;

double euclidean(int nVars, const float* a, const float* b) {
    return std::sqrt(SquaredEuclidean(nVars, a, b));
}

void checkNeighbourAllocation(const void* pointer) {
    checkAllocation(pointer, neighbourAllocationFailureText);
}

// The build's working space: three doubles and one int per row.
struct BuildScratch {
    double* proj;
    double* nearest;
    double* keys;
    int* ids;
};

// The row at position floor(n * 0.95) once the rows are ordered by keys
// (which the sort overwrites).
int percentileRow(double* keys, int* ids, int n) {
    for (int i = 0; i < n; ++i) ids[i] = i;
    sortDoubleInt(keys, ids, 0, n);
    return ids[int(n * 0.95)];
}

int percentileRowOf(const double* values, const BuildScratch& w, int n) {
    std::memcpy(w.keys, values, sizeof(double) * std::size_t(n));
    return percentileRow(w.keys, w.ids, n);
}

// Turns distances to P1 (proj) and to P2 into coordinates along the line from
// P1 towards P2 (pivotDistance = |P1 P2|).
void project(const PivotIndex& index, double* proj, int p2, double pivotDistance, double* nearest) {
    const int n = index.nRows;
    const float* pivot = index.rows[p2];
    if (!(pivotDistance > 0.0)) {
        // Coinciding pivots span no line: every row sits at 0, which keeps the
        // coordinate gaps (0) below any distance, so nothing is pruned wrongly.
        for (int i = 0; i < n; ++i) {
            if (nearest) {
                const double dq = euclidean(index.nVars, index.rows[i], pivot);
                if (dq < nearest[i]) nearest[i] = dq;
            }
            proj[i] = 0.0;
        }
        return;
    }
    const double twiceD = 2.0 * pivotDistance;
    const double dd = pivotDistance * pivotDistance;
    for (int i = 0; i < n; ++i) {
        const double dq = euclidean(index.nVars, index.rows[i], pivot);
        if (nearest && dq < nearest[i]) nearest[i] = dq;
        const double x = (proj[i] * proj[i] + dd - dq * dq) / twiceD;
        proj[i] = std::isfinite(x) ? x : 0.0;
    }
}

void fixAxis(PivotIndex& index, int axis, const double* proj, const BuildScratch& w) {
    const int n = index.nRows;
    const std::size_t offset = std::size_t(axis) * std::size_t(n);
    int* sorted = index.sortedRows + offset;
    int* position = index.rowPosition + offset;
    float* coord = index.sortedCoord + offset;
    std::memcpy(w.keys, proj, sizeof(double) * std::size_t(n));
    for (int i = 0; i < n; ++i) sorted[i] = i;
    sortDoubleInt(w.keys, sorted, 0, n);
    for (int p = 0; p < n; ++p) {
        coord[p] = float(w.keys[p]);
        position[sorted[p]] = p;
    }
}

// frontier: binary min-heap on the gap.
void heapPush(PivotSearch& s, float gap, int cursor) {
    float* __restrict g = s.frontierGap;
    int* __restrict c = s.frontierCursor;
    int i = s.frontierSize++;
    while (i > 0) {
        const int parent = (i - 1) / 2;
        if (!(g[parent] > gap)) break;
        g[i] = g[parent];
        c[i] = c[parent];
        i = parent;
    }
    g[i] = gap;
    c[i] = cursor;
}

// Places (gap, cursor) at the top and lets it sink.
void heapSinkTop(PivotSearch& s, float gap, int cursor) {
    float* __restrict g = s.frontierGap;
    int* __restrict c = s.frontierCursor;
    const int n = s.frontierSize;
    int i = 0;
    for (;;) {
        int child = 2 * i + 1;
        if (child >= n) break;
        if (child + 1 < n && g[child + 1] < g[child]) ++child;
        if (!(g[child] < gap)) break;
        g[i] = g[child];
        c[i] = c[child];
        i = child;
    }
    g[i] = gap;
    c[i] = cursor;
}

void heapPopTop(PivotSearch& s) {
    const int last = --s.frontierSize;
    if (last > 0) heapSinkTop(s, s.frontierGap[last], s.frontierCursor[last]);
}

// Candidates come in coordinate order, so their rows are scattered in
// memory: fetch the row pointer and seen byte farAhead positions early and
// the row itself nearAhead positions early.
constexpr int farAhead = 16;
constexpr int nearAhead = 6;

inline void prefetchFar(const float* const* rows, const unsigned char* seen, int r) {
    _mm_prefetch(reinterpret_cast<const char*>(rows + r), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(seen + r), _MM_HINT_T0);
}

inline void prefetchNear(const float* row, int lastByte) {
    _mm_prefetch(reinterpret_cast<const char*>(row), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(row) + lastByte, _MM_HINT_T0);
}

// The k best so far: a sorted array with insertion from the end, the bound B
// and the counts F (found) and A (accepted) of one search.
struct Best {
    int* __restrict rows;
    double* __restrict distances;
    int kLast;
    int found = 0;
    int accepted = 0;
    double bound = noDistance;
};

} // namespace

PivotIndex::~PivotIndex() {
    releasePivotIndex(this);
}

PivotIndex* buildPivotIndex(int nVars, int nRows, const float* const* rows, int nAxes, int maxNeighbour,
                            DistanceFunction distance, double optimisticStop) {
    PivotIndex* index = new (std::nothrow) PivotIndex;
    checkNeighbourAllocation(index);
    if (nAxes < 1) nAxes = 1;
    if (nRows < 0) nRows = 0;
    index->nVars = nVars;
    index->nRows = nRows;
    index->nAlive = nRows;
    index->nAxes = nAxes;
    int cap = maxNeighbour > 2 * nAxes ? maxNeighbour : 2 * nAxes;
    index->maxCandidates = cap < nRows ? cap : nRows;
    index->distance = distance;
    index->rows = rows;
    index->optimisticStop = optimisticStop;
    if (nRows == 0) return index;

    const std::size_t perAxis = std::size_t(nAxes) * std::size_t(nRows);
    char* storage = static_cast<char*>(allocateAligned16(perAxis * (2 * sizeof(int) + sizeof(float))));
    checkNeighbourAllocation(storage);
    index->sortedRows = reinterpret_cast<int*>(storage);
    index->rowPosition = index->sortedRows + perAxis;
    index->sortedCoord = reinterpret_cast<float*>(index->rowPosition + perAxis);

    const std::size_t n = std::size_t(nRows);
    char* work = static_cast<char*>(std::malloc(n * (3 * sizeof(double) + sizeof(int))));
    checkNeighbourAllocation(work);
    const BuildScratch w{reinterpret_cast<double*>(work), reinterpret_cast<double*>(work) + n,
                         reinterpret_cast<double*>(work) + 2 * n,
                         reinterpret_cast<int*>(work + 3 * n * sizeof(double))};

    int start = int(randomDouble() * nRows);
    if (start >= nRows) start = nRows - 1;
    for (int i = 0; i < nRows; ++i) w.keys[i] = SquaredEuclidean(nVars, rows[i], rows[start]);
    int p1 = percentileRow(w.keys, w.ids, nRows);
    for (int i = 0; i < nRows; ++i) w.keys[i] = SquaredEuclidean(nVars, rows[i], rows[p1]);
    int p2 = percentileRow(w.keys, w.ids, nRows);
    for (int i = 0; i < nRows; ++i) w.nearest[i] = w.proj[i] = euclidean(nVars, rows[i], rows[p1]);
    double pivotDistance = euclidean(nVars, rows[p1], rows[p2]);

    for (int a = 0; a < nAxes - 1; ++a) {
        project(*index, w.proj, p2, pivotDistance, w.nearest);
        fixAxis(*index, a, w.proj, w);
        p1 = percentileRowOf(w.nearest, w, nRows);
        for (int i = 0; i < nRows; ++i) {
            const double d1 = euclidean(nVars, rows[i], rows[p1]);
            if (d1 < w.nearest[i]) w.nearest[i] = d1;
            w.proj[i] = d1;
        }
        p2 = percentileRowOf(w.nearest, w, nRows);
        pivotDistance = euclidean(nVars, rows[p1], rows[p2]);
    }
    project(*index, w.proj, p2, pivotDistance, nullptr);
    fixAxis(*index, nAxes - 1, w.proj, w);

    std::free(work);
    return index;
}

void releasePivotIndex(PivotIndex* index) {
    if (!index) return;
    freeAligned16(index->sortedRows);
    index->sortedRows = nullptr;
    index->rowPosition = nullptr;
    index->sortedCoord = nullptr;
}

void removeRowFromIndex(PivotIndex* index, int row) {
    if (index->rowPosition[row] < 0) return;
    const int nAlive = index->nAlive--;
    const std::size_t n = std::size_t(index->nRows);
    for (int a = index->nAxes - 1; a >= 0; --a) {
        int* __restrict sorted = index->sortedRows + std::size_t(a) * n;
        int* __restrict position = index->rowPosition + std::size_t(a) * n;
        float* __restrict coord = index->sortedCoord + std::size_t(a) * n;
        const int p = position[row];
        position[row] = -1;
        // The rows above p are exactly those whose position exceeds p.
        for (int q = p + 1; q < nAlive; ++q) {
            const int r = sorted[q];
            position[r] = q - 1;
            sorted[q - 1] = r;
            coord[q - 1] = coord[q];
        }
    }
}

PivotSearch* createPivotSearch(const PivotIndex* index) {
    PivotSearch* search = new (std::nothrow) PivotSearch;
    checkNeighbourAllocation(search);
    search->index = index;
    const std::size_t n = std::size_t(index->nRows);
    const std::size_t m = std::size_t(index->nAxes);
    // 4-byte arrays first, then the seen bytes.
    const std::size_t fourByteEntries = 2 * m + 2 * m + m + m + 2 * m + n;
    char* storage = static_cast<char*>(std::malloc(fourByteEntries * 4 + n + 1));
    checkNeighbourAllocation(storage);
    search->storage = storage;
    search->frontierGap = reinterpret_cast<float*>(storage);
    search->frontierCursor = reinterpret_cast<int*>(search->frontierGap + 2 * m);
    search->queryCoord = reinterpret_cast<float*>(search->frontierCursor + 2 * m);
    search->queryPosition = reinterpret_cast<int*>(search->queryCoord + m);
    search->cursors = search->queryPosition + m;
    search->seenList = search->cursors + 2 * m;
    search->seen = reinterpret_cast<unsigned char*>(search->seenList + n);
    std::memset(search->seen, 0, n);
    return search;
}

void releasePivotSearch(PivotSearch* search) {
    if (!search) return;
    std::free(search->storage);
    delete search;
}

int findNeighbours(PivotSearch* search, int row, int k, int* neighbourRows, double* neighbourDistances, double minDist,
                   bool onlyHigherRows) {
    PivotSearch& s = *search;
    const PivotIndex& index = *s.index;
    assert(k >= 1 && row >= 0 && row < index.nRows && isRowInIndex(&index, row));
    const int nVars = index.nVars;
    const int nAlive = index.nAlive;
    const int maxCandidates = index.maxCandidates;
    const double stopFactor = index.optimisticStop;
    const DistanceFunction distance = index.distance;
    const bool rooted = isSquaredEuclidean(distance);
    const float* const* rows = index.rows;
    const float* query = rows[row];
    unsigned char* __restrict seen = s.seen;
    const int lastByte = nVars > 1 ? nVars * int(sizeof(float)) - 1 : 0;
    auto prefetchUp = [&](const int* sorted, int pos) {
        if (pos + farAhead < nAlive) prefetchFar(rows, seen, sorted[pos + farAhead]);
        if (pos + nearAhead < nAlive) prefetchNear(rows[sorted[pos + nearAhead]], lastByte);
    };
    auto prefetchDown = [&](const int* sorted, int pos) {
        if (pos >= farAhead) prefetchFar(rows, seen, sorted[pos - farAhead]);
        if (pos >= nearAhead) prefetchNear(rows[sorted[pos - nearAhead]], lastByte);
    };

    Best best{neighbourRows, neighbourDistances, k - 1};
    for (int j = 0; j < k; ++j) neighbourDistances[j] = noDistance;

    // The candidate test; true when the search must end. compared is the gap
    // of the batch being examined, in the units of the bound.
    auto examine = [&](int c, double compared) -> bool {
        const double d = distance(nVars, rows[c], query);
        if (!(d > minDist) || (onlyHigherRows && c <= row)) return false;
        ++best.accepted;
        if (d < best.distances[best.found]) {
            int j = best.found;
            while (j > 0 && best.distances[j - 1] > d) {
                best.distances[j] = best.distances[j - 1];
                best.rows[j] = best.rows[j - 1];
                --j;
            }
            best.distances[j] = d;
            best.rows[j] = c;
            if (best.found < best.kLast) {
                ++best.found;
            } else {
                const double kth = best.distances[best.kLast];
                best.bound = stopFactor * (rooted ? std::sqrt(kth) : kth);
            }
            if (best.bound < compared) return true;
        }
        return best.accepted >= maxCandidates;
    };

    if (index.nAxes == 1) {
        // One axis: two cursors and no heap; rows are skipped when marked but
        // never marked, as each row is met once.
        const int* sorted = index.sortedRows;
        const float* coord = index.sortedCoord;
        const int p = index.rowPosition[row];
        const double q = coord[p];
        int lower = p;     // positions below remain
        int upper = p + 1; // positions from here upwards remain
        for (;;) {
            const double lowerGap = lower > 0 ? q - double(coord[lower - 1]) : noDistance;
            const double upperGap = upper < nAlive ? double(coord[upper]) - q : noDistance;
            bool ended = false;
            if (lowerGap > upperGap) {
                const double compared = rooted ? std::sqrt(upperGap) : upperGap;
                if (compared > best.bound) break;
                const int end = upper + batchSize < nAlive ? upper + batchSize : nAlive;
                for (int pos = upper; pos < end && !ended; ++pos) {
                    prefetchUp(sorted, pos);
                    const int c = sorted[pos];
                    if (!seen[c]) ended = examine(c, compared);
                }
                upper = end;
            } else {
                if (lowerGap == noDistance) break;
                const double compared = rooted ? std::sqrt(lowerGap) : lowerGap;
                if (compared > best.bound) break;
                const int end = lower > batchSize ? lower - batchSize : 0;
                for (int pos = lower - 1; pos >= end && !ended; --pos) {
                    prefetchDown(sorted, pos);
                    const int c = sorted[pos];
                    if (!seen[c]) ended = examine(c, compared);
                }
                lower = end;
            }
            if (ended) break;
        }
    } else {
        int* __restrict seenList = s.seenList;
        int nSeen = 0;
        if (!seen[row]) {
            seen[row] = 1;
            seenList[nSeen++] = row;
        }
        s.frontierSize = 0;
        for (int a = 0; a < index.nAxes; ++a) {
            const float* coord = index.sortedCoordOn(a);
            const int p = index.rowPositionsOn(a)[row];
            const float q = coord[p];
            s.queryPosition[a] = p;
            s.queryCoord[a] = q;
            int u = 0;
            if (p > 0) {
                s.cursors[2 * a] = p;
                heapPush(s, q - coord[p - 1], 2 * a);
                u = p + 1;
            }
            if (u < nAlive) {
                s.cursors[2 * a + 1] = u;
                heapPush(s, coord[u] - q, 2 * a + 1);
            }
        }
        bool ended = false;
        while (s.frontierSize > 0 && !ended) {
            const double gap = s.frontierGap[0];
            if (!(gap <= best.bound)) break;
            const int cursor = s.frontierCursor[0];
            const int a = cursor >> 1;
            const int* sorted = index.sortedRowsOn(a);
            const float* coord = index.sortedCoordOn(a);
            const float q = s.queryCoord[a];
            const int c = s.cursors[cursor];
            if ((cursor & 1) == 0) {
                int end = 0;
                if (c <= batchSize) {
                    heapPopTop(s);
                } else {
                    end = c - batchSize;
                    s.cursors[cursor] = end;
                    heapSinkTop(s, q - coord[end - 1], cursor);
                }
                for (int pos = c - 1; pos >= end && !ended; --pos) {
                    prefetchDown(sorted, pos);
                    const int r = sorted[pos];
                    if (seen[r]) continue;
                    seen[r] = 1;
                    seenList[nSeen++] = r;
                    ended = examine(r, gap);
                }
            } else {
                int end = nAlive;
                if (c + batchSize < nAlive) {
                    end = c + batchSize;
                    s.cursors[cursor] = end;
                    heapSinkTop(s, coord[end] - q, cursor);
                } else {
                    heapPopTop(s);
                }
                for (int pos = c; pos < end && !ended; ++pos) {
                    prefetchUp(sorted, pos);
                    const int r = sorted[pos];
                    if (seen[r]) continue;
                    seen[r] = 1;
                    seenList[nSeen++] = r;
                    ended = examine(r, gap);
                }
            }
        }
        for (int i = 0; i < nSeen; ++i) seen[seenList[i]] = 0;
        s.nSeen = 0;
    }

    return best.distances[best.found] < noDistance ? best.found + 1 : best.found;
}
