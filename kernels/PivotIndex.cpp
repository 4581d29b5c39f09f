#include "PivotIndex.h"

#include "common/Allocation.h"
#include "common/Random.h"
#include "kernels/StoppableSort.h"

#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>
#include <new>
#include <type_traits>
#include <xmmintrin.h>

namespace {

constexpr int batchSize = 500;

// The set bits of every 8-bit mask: std::popcount is a library call on
// processors without a popcount instruction, which x86-64 does not promise.
constexpr auto laneCount = [] {
    struct Table {
        unsigned char count[256];
        constexpr unsigned char operator[](int mask) const { return count[mask]; }
    } table{};
    for (int m = 0; m < 256; ++m) table.count[m] = (unsigned char)std::popcount(unsigned(m));
    return table;
}();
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

// Rows of a pass over every row between two looks at the signal: a pass
// over millions of rows, or a sort of them, takes longer than a stop may
// wait.
constexpr int rowsBetweenLooks = 1 << 14;

// Calls each(i) for every row i in order, looking at the signal between
// stretches of rows; false when it saw a stop.
template <class Each> bool forEveryRow(int n, const RunSignal& signal, Each&& each) {
    for (int start = 0; start < n; start += rowsBetweenLooks) {
        if (!signal.isRunning()) return false;
        const int end = n - start > rowsBetweenLooks ? start + rowsBetweenLooks : n;
        for (int i = start; i < end; ++i) each(i);
    }
    return true;
}

// The row at position floor(n * 0.95) once the rows are ordered by keys
// (which the sort overwrites); -1 when a stop was seen.
int percentileRow(double* keys, int* ids, int n, const RunSignal& signal) {
    for (int i = 0; i < n; ++i) ids[i] = i;
    if (!sortDoubleIntUnlessStopped(keys, ids, n, signal)) return -1;
    return ids[int(n * 0.95)];
}

int percentileRowOf(const double* values, const BuildScratch& w, int n, const RunSignal& signal) {
    std::memcpy(w.keys, values, sizeof(double) * std::size_t(n));
    return percentileRow(w.keys, w.ids, n, signal);
}

// Turns distances to P1 (proj) and to P2 into coordinates along the line from
// P1 towards P2 (pivotDistance = |P1 P2|). False when a stop was seen.
bool project(const PivotIndex& index, double* proj, int p2, double pivotDistance, double* nearest,
             const RunSignal& signal) {
    const float* pivot = index.rows[p2];
    if (!(pivotDistance > 0.0)) {
        // Coinciding pivots span no line: every row sits at 0, which keeps the
        // coordinate gaps (0) below any distance, so nothing is pruned wrongly.
        return forEveryRow(index.nRows, signal, [&](int i) {
            if (nearest) {
                const double dq = euclidean(index.nVars, index.rows[i], pivot);
                if (dq < nearest[i]) nearest[i] = dq;
            }
            proj[i] = 0.0;
        });
    }
    const double twiceD = 2.0 * pivotDistance;
    const double dd = pivotDistance * pivotDistance;
    return forEveryRow(index.nRows, signal, [&](int i) {
        const double dq = euclidean(index.nVars, index.rows[i], pivot);
        if (nearest && dq < nearest[i]) nearest[i] = dq;
        const double x = (proj[i] * proj[i] + dd - dq * dq) / twiceD;
        proj[i] = std::isfinite(x) ? x : 0.0;
    });
}

bool fixAxis(PivotIndex& index, int axis, const double* proj, const BuildScratch& w, const RunSignal& signal) {
    const int n = index.nRows;
    const std::size_t offset = std::size_t(axis) * std::size_t(n);
    int* sorted = index.sortedRows + offset;
    int* position = index.rowPosition + offset;
    float* coord = index.sortedCoord + offset;
    std::memcpy(w.keys, proj, sizeof(double) * std::size_t(n));
    for (int i = 0; i < n; ++i) sorted[i] = i;
    if (!sortDoubleIntUnlessStopped(w.keys, sorted, n, signal)) return false;
    return forEveryRow(n, signal, [&](int p) {
        coord[p] = float(w.keys[p]);
        position[sorted[p]] = p;
    });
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

// The rows still in the index, per axis, over the fixed raw positions: a
// hierarchy of bit sets (bit p of level 0 set while the entry at raw
// position p is alive; bit w of level l + 1 set while word w of level l has
// a bit set), so that the next alive entry above or below any position is a
// few word scans away however many entries around it are gone; and a
// Fenwick tree over the alive counts of the level-0 words, which gives a
// position's rank among the alive entries. Searches only read it.
struct PivotRemovals {
    static constexpr int maxLevels = 8; // 64^6 > 2^31 positions already
    int nPositions = 0;                 // nRows
    int nLevels = 0;                    // the top level has one word
    int levelWords[maxLevels] = {};
    int levelStart[maxLevels] = {}; // first word of each level within an axis
    std::size_t wordsPerAxis = 0;
    std::uint64_t* words = nullptr; // nAxes * wordsPerAxis
    int* blockAlive = nullptr;      // nAxes * levelWords[0]: the Fenwick trees
};

namespace {

// One axis of PivotRemovals. up(x) is the lowest alive raw position >= x
// (nPositions when there is none), down(x) the highest alive raw position
// <= x (-1 when there is none), rank(x) the number of alive entries below x.
struct AliveOnAxis {
    const PivotRemovals* removals;
    const std::uint64_t* words;
    const int* blockAlive;

    int up(int x) const {
        if (x >= removals->nPositions) return removals->nPositions;
        const std::uint64_t bits = words[x >> 6] >> (x & 63);
        if (bits) return x + std::countr_zero(bits);
        return upFromLevel1((x >> 6) + 1);
    }
    int down(int x) const {
        if (x < 0) return -1;
        const std::uint64_t bits = words[x >> 6] << (63 - (x & 63));
        if (bits) return x - std::countl_zero(bits);
        return downFromLevel1((x >> 6) - 1);
    }
    int rank(int x) const {
        const int block = x >> 6;
        int count = std::popcount(words[block] & ((std::uint64_t(1) << (x & 63)) - 1));
        for (int j = block - 1; j >= 0; j = (j & (j + 1)) - 1) count += blockAlive[j];
        return count;
    }

    // The count alive positions from x upwards (x alive) into at, and the
    // next alive position after them; and the count alive positions below x
    // downwards into at, returning the last. A word's bits are taken one by
    // one, without finding the word again for each position.
    int upRun(int x, int count, int* __restrict at) const {
        int base = x & ~63;
        std::uint64_t bits = words[x >> 6] & (~std::uint64_t(0) << (x & 63));
        for (int i = 0; i < count; ++i) {
            if (!bits) {
                const int p = upFromLevel1((base >> 6) + 1);
                base = p & ~63;
                bits = words[p >> 6] & (~std::uint64_t(0) << (p & 63));
            }
            at[i] = base + std::countr_zero(bits);
            bits &= bits - 1;
        }
        return bits ? base + std::countr_zero(bits) : up(base + 64);
    }
    // at has room for 63 entries beyond count: a word's bits are taken
    // upwards, the cheap way, and written from the top down.
    int downRun(int x, int count, int* __restrict at) const {
        if (count <= 0) return x;
        int p = x - 1;
        for (int i = 0; i < count;) {
            std::uint64_t bits = words[p >> 6] & (~std::uint64_t(0) >> (63 - (p & 63)));
            if (!bits) {
                p = downFromLevel1((p >> 6) - 1);
                continue;
            }
            const int base = p & ~63;
            const int k = std::popcount(bits);
            for (int j = i + k - 1; bits; bits &= bits - 1) at[j--] = base + std::countr_zero(bits);
            i += k;
            p = base - 1;
        }
        return at[count - 1];
    }

    // i: the first level-0 word still to look at, as a bit of level 1.
    int upFromLevel1(int i) const {
        const PivotRemovals& r = *removals;
        for (int l = 1; l < r.nLevels; ++l) {
            if (i >= r.levelWords[l - 1]) break;
            const std::uint64_t bits = words[r.levelStart[l] + (i >> 6)] >> (i & 63);
            if (bits) {
                i += std::countr_zero(bits);
                for (int m = l - 1; m >= 0; --m) i = (i << 6) + std::countr_zero(words[r.levelStart[m] + i]);
                return i;
            }
            i = (i >> 6) + 1;
        }
        return r.nPositions;
    }
    int downFromLevel1(int i) const {
        const PivotRemovals& r = *removals;
        for (int l = 1; l < r.nLevels; ++l) {
            if (i < 0) break;
            const std::uint64_t bits = words[r.levelStart[l] + (i >> 6)] << (63 - (i & 63));
            if (bits) {
                i -= std::countl_zero(bits);
                for (int m = l - 1; m >= 0; --m) i = (i << 6) + 63 - std::countl_zero(words[r.levelStart[m] + i]);
                return i;
            }
            i = (i >> 6) - 1;
        }
        return -1;
    }
};

AliveOnAxis aliveOnAxis(const PivotRemovals* removals, int axis) {
    return {removals, removals->words + std::size_t(axis) * removals->wordsPerAxis,
            removals->blockAlive + std::size_t(axis) * std::size_t(removals->levelWords[0])};
}

// Before any removal: every position is alive and is its own rank.
struct EveryPosition {
    int up(int x) const { return x; }
    int down(int x) const { return x; }
    int rank(int x) const { return x; }
};

struct AllAlive {
    EveryPosition on(int) const { return {}; }
};

struct SomeRemoved {
    const PivotRemovals* removals;
    AliveOnAxis on(int axis) const { return aliveOnAxis(removals, axis); }
};

// Every position alive, on every axis.
PivotRemovals* makeRemovals(int nRows, int nAxes) {
    int levelWords[PivotRemovals::maxLevels];
    int nLevels = 0;
    std::size_t wordsPerAxis = 0;
    for (int bits = nRows;;) {
        const int words = (bits + 63) / 64;
        levelWords[nLevels++] = words;
        wordsPerAxis += std::size_t(words);
        if (words == 1) break;
        bits = words;
    }
    const std::size_t blocks = std::size_t(levelWords[0]);
    const std::size_t m = std::size_t(nAxes);
    const std::size_t header = (sizeof(PivotRemovals) + 15) / 16 * 16;
    char* storage =
        static_cast<char*>(std::malloc(header + m * wordsPerAxis * sizeof(std::uint64_t) + m * blocks * sizeof(int)));
    checkNeighbourAllocation(storage);
    PivotRemovals* removals = new (storage) PivotRemovals;
    removals->nPositions = nRows;
    removals->nLevels = nLevels;
    removals->wordsPerAxis = wordsPerAxis;
    removals->words = reinterpret_cast<std::uint64_t*>(storage + header);
    removals->blockAlive = reinterpret_cast<int*>(removals->words + m * wordsPerAxis);
    int start = 0;
    for (int l = 0; l < nLevels; ++l) {
        removals->levelWords[l] = levelWords[l];
        removals->levelStart[l] = start;
        start += levelWords[l];
    }
    for (std::size_t a = 0; a < m; ++a) {
        std::uint64_t* words = removals->words + a * wordsPerAxis;
        for (int l = 0; l < nLevels; ++l) {
            std::uint64_t* level = words + removals->levelStart[l];
            const int bits = l == 0 ? nRows : levelWords[l - 1];
            for (int w = 0; w < levelWords[l]; ++w) {
                const int inWord = bits - 64 * w;
                level[w] = inWord >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << inWord) - 1;
            }
        }
        int* tree = removals->blockAlive + a * blocks;
        for (std::size_t w = 0; w < blocks; ++w) {
            const int inWord = nRows - 64 * int(w);
            tree[w] = inWord >= 64 ? 64 : inWord;
        }
        for (std::size_t w = 0; w < blocks; ++w) {
            const std::size_t parent = w | (w + 1);
            if (parent < blocks) tree[parent] += tree[w];
        }
    }
    return removals;
}

// Marks raw position x of axis a as gone.
void removePosition(PivotRemovals& removals, int axis, int x) {
    std::uint64_t* words = removals.words + std::size_t(axis) * removals.wordsPerAxis;
    int* tree = removals.blockAlive + std::size_t(axis) * std::size_t(removals.levelWords[0]);
    const int blocks = removals.levelWords[0];
    for (int j = x >> 6; j < blocks; j |= j + 1) --tree[j];
    int i = x;
    for (int l = 0; l < removals.nLevels; ++l) {
        std::uint64_t& word = words[removals.levelStart[l] + (i >> 6)];
        word &= ~(std::uint64_t(1) << (i & 63));
        if (word) break;
        i >>= 6;
    }
}

} // namespace

PivotIndex::~PivotIndex() {
    freeAligned16(sortedRows);
    std::free(removals);
}

PivotIndexHandle buildPivotIndex(int nVars, int nRows, const float* const* rows, int nAxes, int maxNeighbour,
                                 DistanceFunction distance, double optimisticStop, const RunSignal& signal) {
    PivotIndexHandle index(new (std::nothrow) PivotIndex);
    checkNeighbourAllocation(index.get());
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
    const MallocHandle<char> workBlock(static_cast<char*>(std::malloc(n * (3 * sizeof(double) + sizeof(int)))));
    checkNeighbourAllocation(workBlock.get());
    char* work = workBlock.get();
    const BuildScratch w{reinterpret_cast<double*>(work), reinterpret_cast<double*>(work) + n,
                         reinterpret_cast<double*>(work) + 2 * n,
                         reinterpret_cast<int*>(work + 3 * n * sizeof(double))};

    int start = int(randomDouble() * nRows);
    if (start >= nRows) start = nRows - 1;
    // A stop seen anywhere below leaves the index incomplete: the caller
    // looks at the signal before using it.
    if (!forEveryRow(nRows, signal, [&](int i) { w.keys[i] = SquaredEuclidean(nVars, rows[i], rows[start]); }))
        return index;
    int p1 = percentileRow(w.keys, w.ids, nRows, signal);
    if (p1 < 0 || !forEveryRow(nRows, signal, [&](int i) { w.keys[i] = SquaredEuclidean(nVars, rows[i], rows[p1]); }))
        return index;
    int p2 = percentileRow(w.keys, w.ids, nRows, signal);
    if (p2 < 0 ||
        !forEveryRow(nRows, signal, [&](int i) { w.nearest[i] = w.proj[i] = euclidean(nVars, rows[i], rows[p1]); }))
        return index;
    double pivotDistance = euclidean(nVars, rows[p1], rows[p2]);

    for (int a = 0; a < nAxes - 1; ++a) {
        if (!project(*index, w.proj, p2, pivotDistance, w.nearest, signal) || !fixAxis(*index, a, w.proj, w, signal))
            return index;
        p1 = percentileRowOf(w.nearest, w, nRows, signal);
        if (p1 < 0 || !forEveryRow(nRows, signal, [&](int i) {
                const double d1 = euclidean(nVars, rows[i], rows[p1]);
                if (d1 < w.nearest[i]) w.nearest[i] = d1;
                w.proj[i] = d1;
            }))
            return index;
        p2 = percentileRowOf(w.nearest, w, nRows, signal);
        if (p2 < 0) return index;
        pivotDistance = euclidean(nVars, rows[p1], rows[p2]);
    }
    if (!project(*index, w.proj, p2, pivotDistance, nullptr, signal) || !fixAxis(*index, nAxes - 1, w.proj, w, signal))
        return index;
    if (nAxes == 1) index->blocks = makeCandidateBlocks(nVars, nRows, rows, index->sortedRows, distance, signal);

    return index;
}

void removeRowFromIndex(PivotIndex* index, int row) {
    if (index->rowPosition[row] < 0) return;
    if (!index->removals) index->removals = makeRemovals(index->nRows, index->nAxes);
    --index->nAlive;
    const std::size_t n = std::size_t(index->nRows);
    for (int a = 0; a < index->nAxes; ++a) {
        int& position = index->rowPosition[std::size_t(a) * n + std::size_t(row)];
        removePosition(*index->removals, a, position);
        position = -1;
    }
}

PivotSearch::~PivotSearch() {
    std::free(storage);
    std::free(queryLanes);
    std::free(excludedBits);
    std::free(marks);
}

void setRowExcluded(PivotSearch* search, int row, bool excluded) {
    search->seen[row] = excluded ? 1 : 0;
    if (search->marks) {
        const std::uint64_t bit = std::uint64_t(1) << (row & 63);
        std::uint64_t& word = search->marks[row >> 6];
        word = excluded ? word | bit : word & ~bit;
    }
    const int position = search->index->rowPosition[row];
    // A removed row is never a candidate again: its bit no longer matters.
    if (!search->excludedBits || position < 0) return;
    const unsigned char bit = static_cast<unsigned char>(1u << (position % CandidateBlocks::lanes));
    unsigned char& bits = search->excludedBits[position / CandidateBlocks::lanes];
    bits = excluded ? bits | bit : bits & ~bit;
}

PivotSearchHandle createPivotSearch(const PivotIndex* index) {
    PivotSearchHandle search(new (std::nothrow) PivotSearch);
    checkNeighbourAllocation(search.get());
    search->index = index;
    const std::size_t n = std::size_t(index->nRows);
    const std::size_t m = std::size_t(index->nAxes);
    // 4-byte arrays first, then the seen bytes.
    const std::size_t fourByteEntries = 2 * m + 2 * m + m + m + 2 * m + 2 * m + n;
    char* storage = static_cast<char*>(std::malloc(fourByteEntries * 4 + n + 1));
    checkNeighbourAllocation(storage);
    search->storage = storage;
    search->frontierGap = reinterpret_cast<float*>(storage);
    search->frontierCursor = reinterpret_cast<int*>(search->frontierGap + 2 * m);
    search->queryCoord = reinterpret_cast<float*>(search->frontierCursor + 2 * m);
    search->queryPosition = reinterpret_cast<int*>(search->queryCoord + m);
    search->cursors = search->queryPosition + m;
    search->cursorAt = search->cursors + 2 * m;
    search->seenList = search->cursorAt + 2 * m;
    search->seen = reinterpret_cast<unsigned char*>(search->seenList + n);
    std::memset(search->seen, 0, n);
    if (m > 1) {
        search->marks = static_cast<std::uint64_t*>(std::calloc((n + 63) / 64 + 1, sizeof(std::uint64_t)));
        checkNeighbourAllocation(search->marks);
    }
    if (index->blocks) {
        const std::size_t bytes = std::size_t(CandidateBlocks::lanes) * std::size_t(index->nVars) * sizeof(float);
        search->queryLanes = static_cast<float*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64 + 64));
        checkNeighbourAllocation(search->queryLanes);
        search->excludedBits = static_cast<unsigned char*>(std::calloc(std::size_t(index->blocks->nBlocks), 1));
        checkNeighbourAllocation(search->excludedBits);
    }
    return search;
}

namespace {

// One search over the alive positions that axes describe (AllAlive or
// SomeRemoved): positions and batches are counted in ranks among the alive
// entries, while the arrays are read at raw positions, reached from one
// alive entry to the next through axes. rawEnd bounds the raw positions that
// may be read ahead.
template <class Axes> class NeighbourSearch {
public:
    NeighbourSearch(PivotSearch& s, const Axes& axes, int rawEnd, int row, int k, int* neighbourRows,
                    double* neighbourDistances, double minDist, bool onlyHigherRows)
        : s(s), index(*s.index), axes(axes), rawEnd(rawEnd), row(row), nVars(index.nVars),
          maxCandidates(index.maxCandidates), stopFactor(index.optimisticStop), distance(index.distance),
          minDist(minDist), onlyHigherRows(onlyHigherRows), rooted(isSquaredEuclidean(distance)), rows(index.rows),
          query(rows[row]), seen(s.seen), lastByte(index.nVars > 1 ? index.nVars * int(sizeof(float)) - 1 : 0),
          blocks(index.blocks.get()), best{neighbourRows, neighbourDistances, k - 1} {
        for (int j = 0; j < k; ++j) neighbourDistances[j] = noDistance;
    }

    int run() {
        if (index.nAxes == 1 && blocks) {
            spreadQuery(query, nVars, s.queryLanes);
            if constexpr (std::is_same_v<Axes, AllAlive>)
                searchOneAxisInBlocks();
            else
                searchOneAxis<true>();
        } else if (index.nAxes == 1)
            searchOneAxis<false>();
        else if (onlyHigherRows)
            searchSeveralAxes<true>();
        else
            searchSeveralAxes<false>();
        return best.distances[best.found] < noDistance ? best.found + 1 : best.found;
    }

private:
    PivotSearch& s;
    const PivotIndex& index;
    const Axes& axes;
    const int rawEnd;
    const int row;
    // Copies of the index's members, kept in registers across the stores
    // through seen.
    const int nVars;
    const int maxCandidates;
    const double stopFactor;
    const DistanceFunction distance;
    const double minDist;
    const bool onlyHigherRows;
    const bool rooted;
    const float* const* rows;
    const float* query;
    unsigned char* __restrict seen;
    const int lastByte;
    const CandidateBlocks* const blocks;
    Best best;
    // The vectors of the rows of the batch being examined and of the next.
    const float* collected[2][batchSize];
    // The raw positions of the batch being taken after removals, with room
    // for one alive word beyond it (downRun).
    int positions[batchSize + 63];
    // The rows of such a batch above the query, in a forward search.
    int higherRows[batchSize];

    // The distances of the blocks last read in one direction of a one-axis
    // search: the batches move away from the query on both sides, so each
    // side reads each of its blocks once, a run of blocksPerRead at a time,
    // while the run after it is fetched into the cache.
    static constexpr int blocksPerRead = 4;
    static constexpr int lanes = CandidateBlocks::lanes;
    struct BlockCache {
        int first = -1; // first block held
        int count = 0;
        alignas(64) double distances[blocksPerRead * lanes];
    };
    BlockCache upwards, downwards;

    // The eight distances of block b.
    template <bool Up> __attribute__((always_inline)) const double* blockDistances(BlockCache& cache, int b) {
        if (static_cast<unsigned>(b - cache.first) >= static_cast<unsigned>(cache.count)) readBlocks<Up>(cache, b);
        return cache.distances + (b - cache.first) * lanes;
    }

    // The distance of the candidate at raw position pos.
    template <bool Up> __attribute__((always_inline)) double distanceAt(BlockCache& cache, int pos) {
        return blockDistances<Up>(cache, pos / lanes)[pos % lanes];
    }

    // The run of blocks from b upwards (Up) or down to b.
    template <bool Up> __attribute__((noinline)) void readBlocks(BlockCache& cache, int b) {
        int first = Up ? b : b - (blocksPerRead - 1);
        if (first < 0) first = 0;
        int count = blocksPerRead;
        if (first + count > blocks->nBlocks) count = blocks->nBlocks - first;
        const std::size_t bytes = blocks->blockBytes();
        const int next = Up ? first + count : first - blocksPerRead;
        const int nextCount = next < 0                                 ? blocksPerRead + next
                              : next + blocksPerRead > blocks->nBlocks ? blocks->nBlocks - next
                                                                       : blocksPerRead;
        if (nextCount > 0) {
            const char* from = reinterpret_cast<const char*>(blocks->block(next < 0 ? 0 : next));
            for (std::size_t i = 0; i < std::size_t(nextCount) * bytes; i += 64) _mm_prefetch(from + i, _MM_HINT_T0);
        }
        blocks->distances(blocks->block(first), count, s.queryLanes, nVars, cache.distances);
        cache.first = first;
        cache.count = count;
    }

    // Read ahead by raw position: after removals some of these rows are gone,
    // which costs a wasted prefetch and nothing else.
    __attribute__((always_inline)) void prefetchUp(const int* sorted, int pos) const {
        if (pos + farAhead < rawEnd) prefetchFar(rows, seen, sorted[pos + farAhead]);
        if (pos + nearAhead < rawEnd) prefetchNear(rows[sorted[pos + nearAhead]], lastByte);
    }
    __attribute__((always_inline)) void prefetchDown(const int* sorted, int pos) const {
        if (pos >= farAhead) prefetchFar(rows, seen, sorted[pos - farAhead]);
        if (pos >= nearAhead) prefetchNear(rows[sorted[pos - nearAhead]], lastByte);
    }

    // Blocks are read in order: only the seen bytes of the rows ahead are
    // fetched early.
    __attribute__((always_inline)) void prefetchSeen(const int* sorted, int pos) const {
        if (pos >= 0 && pos < rawEnd) _mm_prefetch(reinterpret_cast<const char*>(seen + sorted[pos]), _MM_HINT_T0);
    }

    // The candidate test; true when the search must end. compared is the gap
    // of the batch being examined, in the units of the bound.
    __attribute__((always_inline)) bool examine(int c, double compared) {
        // A lower row is refused whatever its distance, and a refusal changes
        // nothing: a forward search skips the distance of half its candidates.
        if (onlyHigherRows && c <= row) return false;
        return examineDistance(c, distance(nVars, rows[c], query), compared);
    }
    // The candidate test of candidate c at distance d.
    __attribute__((always_inline)) bool examineDistance(int c, double d, double compared) {
        if (!(d > minDist) || (onlyHigherRows && c <= row)) return false;
        ++best.accepted;
        if (d < best.distances[best.found]) {
            insert(c, d, best.found, best.bound);
            if (best.bound < compared) return true;
        }
        return best.accepted >= maxCandidates;
    }

    // Puts candidate c, closer than the last of the found entries, into the
    // list; found and bound are the search's counts F and bound B.
    __attribute__((always_inline)) void insert(int c, double d, int& found, double& bound) {
        int j = found;
        while (j > 0 && best.distances[j - 1] > d) {
            best.distances[j] = best.distances[j - 1];
            best.rows[j] = best.rows[j - 1];
            --j;
        }
        best.distances[j] = d;
        best.rows[j] = c;
        if (found < best.kLast) {
            ++found;
        } else {
            const double kth = best.distances[best.kLast];
            bound = stopFactor * (rooted ? std::sqrt(kth) : kth);
        }
    }

    // The search's running state, held in registers through a one-axis scan
    // of the candidate blocks: accepted and found as in Best, and the
    // distance a candidate must beat, best.distances[found].
    struct Tally {
        int found;
        int accepted;
        double bound;
        double threshold;
    };

    // The candidate test of examineDistance on a Tally, for a candidate
    // not excluded.
    __attribute__((always_inline)) bool examineInTally(int c, double d, double compared, Tally& t) {
        if (!(d > minDist) || (onlyHigherRows && c <= row)) return false;
        ++t.accepted;
        if (d < t.threshold) {
            insert(c, d, t.found, t.bound);
            t.threshold = best.distances[t.found];
            if (t.bound < compared) return true;
        }
        return t.accepted >= maxCandidates;
    }

    // The lanes of a block in lanesToScan (a bit per lane), when none of
    // their candidates can enter the list: those accepted are counted at
    // once. False when some lane might enter, and the lanes must be examined
    // one by one.
    __attribute__((always_inline)) bool countBlock(const int* ids, const double* d, int lanesToScan, Tally& t,
                                                   bool& ended) {
        const __m128d low = _mm_set1_pd(minDist);
        const __m128d high = _mm_set1_pd(t.threshold);
        const __m128d d0 = _mm_load_pd(d), d1 = _mm_load_pd(d + 2), d2 = _mm_load_pd(d + 4), d3 = _mm_load_pd(d + 6);
        const int beats = _mm_movemask_pd(_mm_cmplt_pd(d0, high)) | _mm_movemask_pd(_mm_cmplt_pd(d1, high)) << 2 |
                          _mm_movemask_pd(_mm_cmplt_pd(d2, high)) << 4 | _mm_movemask_pd(_mm_cmplt_pd(d3, high)) << 6;
        int accepted = _mm_movemask_pd(_mm_cmpgt_pd(d0, low)) | _mm_movemask_pd(_mm_cmpgt_pd(d1, low)) << 2 |
                       _mm_movemask_pd(_mm_cmpgt_pd(d2, low)) << 4 | _mm_movemask_pd(_mm_cmpgt_pd(d3, low)) << 6;
        if (onlyHigherRows) {
            const __m128i r = _mm_set1_epi32(row);
            const __m128i i0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ids));
            const __m128i i1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ids + 4));
            accepted &= _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(i0, r))) |
                        _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(i1, r))) << 4;
        }
        accepted &= lanesToScan;
        if (accepted & beats) return false;
        t.accepted += laneCount[accepted];
        ended = t.accepted >= maxCandidates;
        return true;
    }

    // Positions from .. to - 1 (Up) or from down to to + 1 of a one-axis
    // index without removals, in that order; true when the search ends.
    template <bool Up> __attribute__((always_inline)) bool scanBlocks(int from, int to, double compared, Tally& t) {
        const int* sorted = index.sortedRows;
        BlockCache& cache = Up ? upwards : downwards;
        int pos = from;
        while (Up ? pos < to : pos > to) {
            const int b = pos / lanes;
            const double* d = blockDistances<Up>(cache, b);
            // The last block's ids may run past the axis into rowPosition,
            // in the same allocation; those lanes are never scanned.
            const int* ids = sorted + b * lanes;
            const int lane = pos % lanes;
            const int stop =
                Up ? (to - b * lanes < lanes ? to - b * lanes : lanes) : (to < b * lanes ? -1 : to - b * lanes);
            // Bits lane .. stop - 1 (Up) or stop + 1 .. lane, less the
            // excluded rows.
            const int range = Up ? (1 << stop) - (1 << lane) : (2 << lane) - (1 << (stop + 1));
            const int lanesToScan = range & ~int(s.excludedBits[b]);
            bool ended = false;
            if (countBlock(ids, d, lanesToScan, t, ended)) {
                if (ended) return true;
            } else {
                for (int l = lane; Up ? l < stop : l > stop; l += Up ? 1 : -1)
                    if ((lanesToScan >> l & 1) && examineInTally(ids[l], d[l], compared, t)) return true;
            }
            pos = Up ? (b + 1) * lanes : b * lanes - 1;
        }
        return false;
    }

    // searchOneAxis for an index without removals, over its candidate
    // blocks.
    void searchOneAxisInBlocks() {
        const int nAlive = index.nAlive;
        const float* coord = index.sortedCoord;
        const int at = index.rowPosition[row];
        const double q = coord[at];
        int lower = at;     // positions below remain
        int upper = at + 1; // positions from here upwards remain
        Tally t{best.found, best.accepted, best.bound, best.distances[best.found]};
        for (;;) {
            const double lowerGap = lower > 0 ? q - double(coord[lower - 1]) : noDistance;
            const double upperGap = upper < nAlive ? double(coord[upper]) - q : noDistance;
            bool ended = false;
            if (lowerGap > upperGap) {
                const double compared = rooted ? std::sqrt(upperGap) : upperGap;
                if (compared > t.bound) break;
                const int end = upper + batchSize < nAlive ? upper + batchSize : nAlive;
                ended = scanBlocks<true>(upper, end, compared, t);
                upper = end;
            } else {
                if (lowerGap == noDistance) break;
                const double compared = rooted ? std::sqrt(lowerGap) : lowerGap;
                if (compared > t.bound) break;
                const int end = lower > batchSize ? lower - batchSize : 0;
                ended = scanBlocks<false>(lower - 1, end - 1, compared, t);
                lower = end;
            }
            if (ended) break;
        }
        best.found = t.found;
        best.accepted = t.accepted;
        best.bound = t.bound;
    }

    // One axis: two cursors and no heap; rows are skipped when marked but
    // never marked, as each row is met once. InBlocks: the distances come
    // from the candidate blocks, by raw position.
    template <bool InBlocks> void searchOneAxis() {
        const int nAlive = index.nAlive;
        const auto alive = axes.on(0);
        const int* sorted = index.sortedRows;
        const float* coord = index.sortedCoord;
        const int at = index.rowPosition[row];
        const double q = coord[at];
        int lower = alive.rank(at); // ranks below remain
        int upper = lower + 1;      // ranks from here upwards remain
        int lowerAt = at;           // raw positions of those two ranks
        int upperAt = alive.up(at + 1);
        for (;;) {
            const double lowerGap = lower > 0 ? q - double(coord[alive.down(lowerAt - 1)]) : noDistance;
            const double upperGap = upper < nAlive ? double(coord[upperAt]) - q : noDistance;
            bool ended = false;
            if (lowerGap > upperGap) {
                const double compared = rooted ? std::sqrt(upperGap) : upperGap;
                if (compared > best.bound) break;
                const int end = upper + batchSize < nAlive ? upper + batchSize : nAlive;
                int pos = upperAt;
                for (int rank = upper; rank < end && !ended; ++rank, pos = alive.up(pos + 1)) {
                    const int c = sorted[pos];
                    if constexpr (InBlocks) {
                        prefetchSeen(sorted, pos + farAhead);
                        if (!seen[c]) ended = examineDistance(c, distanceAt<true>(upwards, pos), compared);
                    } else {
                        prefetchUp(sorted, pos);
                        if (!seen[c]) ended = examine(c, compared);
                    }
                }
                upper = end;
                upperAt = pos;
            } else {
                if (lowerGap == noDistance) break;
                const double compared = rooted ? std::sqrt(lowerGap) : lowerGap;
                if (compared > best.bound) break;
                const int end = lower > batchSize ? lower - batchSize : 0;
                int pos = lowerAt;
                for (int rank = lower; rank > end && !ended; --rank) {
                    pos = alive.down(pos - 1);
                    const int c = sorted[pos];
                    if constexpr (InBlocks) {
                        prefetchSeen(sorted, pos - farAhead);
                        if (!seen[c]) ended = examineDistance(c, distanceAt<false>(downwards, pos), compared);
                    } else {
                        prefetchDown(sorted, pos);
                        if (!seen[c]) ended = examine(c, compared);
                    }
                }
                lower = end;
                lowerAt = pos;
            }
            if (ended) break;
        }
    }

    // Several axes: every axis's two sides are cursors in a min-heap on their
    // next gap; rows are marked when first met, so a row found again on
    // another axis is skipped, and unmarked when the search ends.
    //
    // A batch is taken in two steps. Taking it collects the rows it would
    // examine (not marked; in a forward search only higher rows, as a lower
    // row is refused whatever its distance and so changes nothing, marked or
    // not) into the seen list, reads their vector addresses and starts
    // fetching the vectors, and moves the batch's entry on; examining it puts
    // those rows to the candidate test in order. The next batch is taken
    // before the current one is examined (unless the current one is bound to
    // reach maxCandidates), so that its vectors arrive meanwhile; the heap
    // does not change while a batch is examined, so the next batch and its
    // gap are the ones a search batch by batch would take, and it is examined
    // only when that search would examine it. Rows collected by a search that
    // then ends are unmarked with the others: nothing but the work differs.
    template <bool Forward> void searchSeveralAxes() {
        std::uint64_t* __restrict marks = s.marks;
        int nSeen = 0;
        if (!Forward && !(marks[row >> 6] >> (row & 63) & 1)) {
            marks[row >> 6] |= std::uint64_t(1) << (row & 63);
            s.seenList[nSeen++] = row;
        }
        startFrontier();
        if (s.frontierSize > 0 && s.frontierGap[0] <= best.bound) {
            int slot = 0;
            Batch current = takeBatch<Forward>(nSeen, collected[slot]);
            for (;;) {
                const bool ahead = s.frontierSize > 0 && s.frontierGap[0] <= best.bound &&
                                   best.accepted + current.n < maxCandidates;
                Batch next{};
                if (ahead) next = takeBatch<Forward>(nSeen, collected[slot ^ 1]);
                if (examineBatch(current, collected[slot])) break;
                if (!ahead) {
                    if (!(s.frontierSize > 0 && s.frontierGap[0] <= best.bound)) break;
                    next = takeBatch<Forward>(nSeen, collected[slot ^ 1]);
                } else if (!(next.gap <= best.bound)) {
                    break;
                }
                current = next;
                slot ^= 1;
            }
        }
        const int* seenList = s.seenList;
        for (int i = 0; i < nSeen; ++i) marks[seenList[i] >> 6] &= ~(std::uint64_t(1) << (seenList[i] & 63));
        s.nSeen = 0;
    }

    // A batch taken: its gap, and its n rows to examine at seenList[first]
    // onwards, their vectors in the collected slot it was taken into.
    struct Batch {
        double gap;
        int first;
        int n;
    };

    // Takes the batch at the top of the frontier (which is not empty) into
    // vectors.
    template <bool Forward> Batch takeBatch(int& nSeen, const float** __restrict vectors) {
        std::uint64_t* __restrict marks = s.marks;
        int* __restrict seenList = s.seenList;
        const int queryRow = row;
        const int rawEnd = this->rawEnd;
        const double gap = s.frontierGap[0];
        const int cursor = s.frontierCursor[0];
        const int a = cursor >> 1;
        const auto alive = axes.on(a);
        const int* sorted = index.sortedRowsOn(a);
        const float* coord = index.sortedCoordOn(a);
        const float q = s.queryCoord[a];
        const int c = s.cursors[cursor];
        int pos = s.cursorAt[cursor];
        const int first = nSeen;
        if ((cursor & 1) == 0) {
            const int count = c <= batchSize ? c : batchSize;
            if constexpr (std::is_same_v<Axes, AllAlive>) {
                for (int i = 0; i < count; ++i) {
                    pos = alive.down(pos - 1);
                    if ((i & 15) == 0 && pos >= sortedAhead) prefetchSorted(sorted + pos - sortedAhead);
                    if (pos >= farAhead) prefetchMark(marks, sorted[pos - farAhead]);
                    collect<Forward>(marks, seenList, rows, sorted[pos], queryRow, nSeen);
                }
            } else {
                int* __restrict at = positions;
                pos = alive.downRun(pos, count, at);
                collectAt<Forward>(at, count, sorted, nSeen);
            }
            if (c <= batchSize) {
                heapPopTop(s);
            } else {
                s.cursors[cursor] = c - batchSize;
                s.cursorAt[cursor] = pos;
                heapSinkTop(s, q - coord[alive.down(pos - 1)], cursor);
            }
        } else {
            const bool stays = c + batchSize < index.nAlive;
            const int count = stays ? batchSize : index.nAlive - c;
            if constexpr (std::is_same_v<Axes, AllAlive>) {
                for (int i = 0; i < count; ++i, pos = alive.up(pos + 1)) {
                    if ((i & 15) == 0 && pos + sortedAhead < rawEnd) prefetchSorted(sorted + pos + sortedAhead);
                    if (pos + farAhead < rawEnd) prefetchMark(marks, sorted[pos + farAhead]);
                    collect<Forward>(marks, seenList, rows, sorted[pos], queryRow, nSeen);
                }
            } else {
                int* __restrict at = positions;
                pos = count > 0 ? alive.upRun(pos, count, at) : pos;
                collectAt<Forward>(at, count, sorted, nSeen);
            }
            if (stays) {
                s.cursors[cursor] = c + batchSize;
                s.cursorAt[cursor] = pos;
                heapSinkTop(s, coord[pos] - q, cursor);
            } else {
                heapPopTop(s);
            }
        }
        for (int j = first; j < nSeen; ++j) {
            const float* v = rows[seenList[j]];
            prefetchNear(v, lastByte);
            vectors[j - first] = v;
        }
        return {gap, first, nSeen - first};
    }

    // The candidate test of each row of batch b in order; true when the
    // search must end.
    bool examineBatch(const Batch& b, const float* const* __restrict vectors) {
        const int* list = s.seenList + b.first;
        for (int j = 0; j < b.n; ++j)
            if (examineDistance(list[j], distance(nVars, vectors[j], query), b.gap)) return true;
        return false;
    }

    // The row numbers of an axis, sortedAhead positions ahead of a batch's
    // scan: a batch starts at a place of its own on its axis, too far from
    // the last one for the processor's own read-ahead to have begun.
    static constexpr int sortedAhead = 128;
    static __attribute__((always_inline)) void prefetchSorted(const int* at) {
        _mm_prefetch(reinterpret_cast<const char*>(at), _MM_HINT_T0);
    }
    static __attribute__((always_inline)) void prefetchMark(const std::uint64_t* marks, int r) {
        _mm_prefetch(reinterpret_cast<const char*>(marks + (r >> 6)), _MM_HINT_T0);
    }

    // Appends r to list (and marks it) when the search would examine it,
    // and fetches the row's vector address, which the batch reads after the
    // scan.
    template <bool Forward>
    static __attribute__((always_inline)) void collect(std::uint64_t* __restrict marks, int* __restrict list,
                                                       const float* const* rowTable, int r, int queryRow, int& n) {
        const std::uint64_t bit = std::uint64_t(1) << (r & 63);
        bool keep = !(marks[r >> 6] & bit);
        if constexpr (Forward) keep &= r > queryRow;
        if (keep) {
            marks[r >> 6] |= bit;
            list[n++] = r;
            _mm_prefetch(reinterpret_cast<const char*>(rowTable + r), _MM_HINT_T0);
        }
    }

    // collect for the rows at raw positions at[0 .. count - 1] of an axis
    // after removals. The positions are found first, from the alive bits
    // alone, so that the row numbers and then the marks at them can be
    // fetched a fixed number of alive entries ahead, however many raw
    // positions around them are gone.
    template <bool Forward>
    __attribute__((always_inline)) void collectAt(const int* __restrict at, int count, const int* sorted, int& nSeen) {
        std::uint64_t* __restrict marks = s.marks;
        int* __restrict seenList = s.seenList;
        const int queryRow = row;
        const int ahead = count < sortedLead ? count : sortedLead;
        for (int i = 0; i < ahead; ++i) prefetchSorted(sorted + at[i]);
        if constexpr (Forward) {
            // A forward search keeps only rows above the query; late in a
            // walk the rows below it are often most of those a batch passes.
            // They are dropped first, from the row numbers alone, so that
            // only the higher rows have their marks read and written.
            int* __restrict higher = higherRows;
            int nHigher = 0;
            for (int i = 0; i < count; ++i) {
                if (i + sortedLead < count) prefetchSorted(sorted + at[i + sortedLead]);
                const int r = sorted[at[i]];
                higher[nHigher] = r;
                nHigher += r > queryRow;
            }
            const int marksAhead = nHigher < markLead ? nHigher : markLead;
            for (int j = 0; j < marksAhead; ++j) prefetchMark(marks, higher[j]);
            for (int j = 0; j < nHigher; ++j) {
                if (j + markLead < nHigher) prefetchMark(marks, higher[j + markLead]);
                // Without branches: whether a row is kept follows no pattern
                // (about half the higher rows were met on another axis), so
                // a branch on it is mispredicted often. Every row is written
                // at the list's end and counted only when kept.
                const int r = higher[j];
                const std::uint64_t bit = std::uint64_t(1) << (r & 63);
                std::uint64_t& word = marks[r >> 6];
                const std::uint64_t was = word;
                const bool keep = !(was & bit);
                word = was | bit;
                seenList[nSeen] = r;
                nSeen += keep;
                _mm_prefetch(reinterpret_cast<const char*>(rows + (keep ? r : queryRow)), _MM_HINT_T0);
            }
        } else {
            for (int i = 0; i < count; ++i) {
                if (i + sortedLead < count) prefetchSorted(sorted + at[i + sortedLead]);
                if (i + markLead < count) prefetchMark(marks, sorted[at[i + markLead]]);
                collect<Forward>(marks, seenList, rows, sorted[at[i]], queryRow, nSeen);
            }
        }
    }
    // How many alive entries ahead collectAt fetches row numbers and marks.
    static constexpr int sortedLead = 32;
    static constexpr int markLead = 12;

    // The query's position on every axis and the first gap of each side.
    void startFrontier() {
        s.frontierSize = 0;
        for (int a = 0; a < index.nAxes; ++a) {
            const auto alive = axes.on(a);
            const float* coord = index.sortedCoordOn(a);
            const int at = index.rowPositionsOn(a)[row];
            // Most batches after removals are the first of their cursor, and
            // each starts at the query's place on its axis: the row numbers
            // there are fetched for all axes at once.
            if constexpr (!std::is_same_v<Axes, AllAlive>) {
                const int* sorted = index.sortedRowsOn(a);
                if (at >= 16) prefetchSorted(sorted + at - 16);
                prefetchSorted(sorted + at);
                if (at + 16 < rawEnd) prefetchSorted(sorted + at + 16);
            }
            const int p = alive.rank(at);
            const float q = coord[at];
            s.queryPosition[a] = p;
            s.queryCoord[a] = q;
            // Without a lower side the upper one starts at the query itself,
            // which is marked.
            int u = 0;
            int uAt = at;
            if (p > 0) {
                s.cursors[2 * a] = p;
                s.cursorAt[2 * a] = at;
                heapPush(s, q - coord[alive.down(at - 1)], 2 * a);
                u = p + 1;
                uAt = alive.up(at + 1);
            }
            if (u < index.nAlive) {
                s.cursors[2 * a + 1] = u;
                s.cursorAt[2 * a + 1] = uAt;
                heapPush(s, coord[uAt] - q, 2 * a + 1);
            }
        }
    }
};

} // namespace

int findNeighbours(PivotSearch* search, int row, int k, int* neighbourRows, double* neighbourDistances, double minDist,
                   bool onlyHigherRows) {
    const PivotIndex& index = *search->index;
    assert(k >= 1 && row >= 0 && row < index.nRows && isRowInIndex(&index, row));
    if (!index.removals)
        return NeighbourSearch<AllAlive>(*search, AllAlive{}, index.nAlive, row, k, neighbourRows, neighbourDistances,
                                         minDist, onlyHigherRows)
            .run();
    const SomeRemoved someRemoved{index.removals};
    return NeighbourSearch<SomeRemoved>(*search, someRemoved, index.nRows, row, k, neighbourRows, neighbourDistances,
                                        minDist, onlyHigherRows)
        .run();
}
