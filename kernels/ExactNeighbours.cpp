#include "ExactNeighbours.h"

#include "common/Allocation.h"
#include "common/Random.h"
#include "host/MainUI.h"
#include "kernels/DistanceFunction.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <omp.h>
#include <xmmintrin.h>

namespace {

constexpr int progressStep = 10000;
constexpr double unbounded = std::numeric_limits<double>::infinity();
constexpr double pi = 3.141592653589793;
// Candidate rows per leaf: at most this many, at least half as many.
constexpr int leafSize = 16;
// Above this many variables boxes prune too little for a tree to pay.
constexpr int largestTreeVars = 32;
// The tree is kept when a sample of its searches examines on average at
// most this share of the candidates; beyond it the scan is cheaper.
constexpr double largestExaminedShare = 0.3;
constexpr int nSampleQueries = 64;
// Queries per block and candidates per tile of the scan: a tile's row
// vectors stay in cache while every query of the block passes over them.
constexpr int scanQueries = 16;
constexpr int scanTile = 512;

enum class Kind { squared, manhattan, blended, earth };

Kind kindOf(DistanceFunction distance) {
    if (distance == &SquaredEuclidean) return Kind::squared;
    if (distance == &Earth) return Kind::earth;
    if (distance == &BlendedMax90 || distance == &BlendedMax95) return Kind::blended;
    return Kind::manhattan;
}

[[noreturn]] void failAllocation() {
    abortOnAllocationFailure(neighbourAllocationFailureText);
}

template <typename T> T* allocateArray(std::size_t n) {
    T* p = static_cast<T*>(std::malloc(sizeof(T) * (n > 0 ? n : 1)));
    if (!p) failAllocation();
    return p;
}

// The k best so far of one query, held in the query's own lists, ascending by
// (distance, row number).
struct Best {
    double* distance;
    int* row;
    int k;
    int found = 0;

    Best(double* d, int* r, int kWanted) : distance(d), row(r), k(kWanted) {
        for (int j = 0; j < k; ++j) distance[j] = 1e300;
    }
    bool admits(double d, int r) const {
        return found < k || d < distance[k - 1] || (d == distance[k - 1] && r < row[k - 1]);
    }
    void insert(double d, int r) {
        int j = found < k ? found++ : k - 1;
        while (j > 0 && (distance[j - 1] > d || (distance[j - 1] == d && row[j - 1] > r))) {
            distance[j] = distance[j - 1];
            row[j] = row[j - 1];
            --j;
        }
        distance[j] = d;
        row[j] = r;
    }
};

// What a box's lower bound is compared with: the k-th distance so far,
// widened by the rounding of the routines, in the units of the bound.
struct Limits {
    Kind kind;
    double relative = 0;   // kinds 0-3: share by which a routine's value may fall below the exact one
    double earthSlack = 0; // Earth: kilometres by which the routine may fall below the exact distance

    double of(double kth) const {
        if (kind != Kind::earth) return kth * (1.0 + relative);
        // d >= 2 R asin(chord / 2) with R >= the polar radius: a row closer
        // than kth has an angle below alpha, a chord below 2 sin(alpha).
        const double alpha = (kth * (1.0 + 1e-6) + earthSlack) / (2.0 * earthRadius(90.0) * (1.0 - 1e-9));
        if (alpha >= pi / 2) return unbounded;
        // The unit vectors are single precision: their chords may be off by
        // a few units of 1e-7.
        const double chord = 2.0 * std::sin(alpha) + 1e-6;
        return chord * chord * (1.0 + 1e-6);
    }
};

// A lower bound of the kind's value between the query coordinates q and any
// point of the box [low, high] (for Earth: of the squared chord), over
// nPadded coordinates (a multiple of four; the padding is 0 in all three).
// Each gap is computed in single precision like the routines' differences,
// so it is no larger than the difference to any point in the box; the sums
// are single precision too, which Limits::relative allows for.
template <Kind kind>
inline double boxBound(int nPadded, int nVars, double w, double wLargest, const float* __restrict q,
                       const float* __restrict low, const float* __restrict high) {
    const __m128 zero = _mm_setzero_ps();
    __m128 sum = zero;
    __m128 largest = zero;
    for (int i = 0; i < nPadded; i += 4) {
        const __m128 x = _mm_load_ps(q + i);
        const __m128 below = _mm_sub_ps(_mm_load_ps(low + i), x);
        const __m128 above = _mm_sub_ps(x, _mm_load_ps(high + i));
        const __m128 gap = _mm_max_ps(_mm_max_ps(below, above), zero);
        if constexpr (kind == Kind::squared || kind == Kind::earth) {
            sum = _mm_add_ps(sum, _mm_mul_ps(gap, gap));
        } else {
            sum = _mm_add_ps(sum, gap);
            if constexpr (kind == Kind::blended) largest = _mm_max_ps(largest, gap);
        }
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, sum);
    const double total = double((lanes[0] + lanes[1]) + (lanes[2] + lanes[3]));
    if constexpr (kind == Kind::blended) {
        _mm_store_ps(lanes, largest);
        const float m = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
        return (total * w) / nVars + double(m) * wLargest;
    }
    return total;
}

struct KdTree {
    int nPoints = 0;
    int nDims = 0;
    int nPadded = 0;                // nDims rounded up to a multiple of four
    int depth = 0;                  // every leaf at this depth; node i has children 2i + 1, 2i + 2
    int firstLeaf = 0;              // 2^depth - 1
    int* order = nullptr;           // nPoints candidate row numbers, in tree order
    const float** points = nullptr; // their coordinate vectors, in tree order
    int* range = nullptr;           // per node: first and end position in order
    float* box = nullptr;           // per node: nPadded low then nPadded high coordinates, 16-byte aligned

    const float* low(int node) const { return box + std::size_t(node) * 2 * std::size_t(nPadded); }
    const float* high(int node) const { return low(node) + nPadded; }
};

// Subtrees above this many rows are built as tasks of their own.
constexpr int taskRows = 32768;

void buildNode(KdTree& t, const float* const* coords, int node, int level) {
    const int first = t.range[2 * node];
    const int end = t.range[2 * node + 1];
    const int nDims = t.nDims;
    float* low = t.box + std::size_t(node) * 2 * std::size_t(t.nPadded);
    float* high = low + t.nPadded;
    for (int i = 0; i < t.nPadded; ++i) low[i] = high[i] = i < nDims ? coords[t.order[first]][i] : 0.0f;
    for (int p = first + 1; p < end; ++p) {
        const float* c = coords[t.order[p]];
        for (int i = 0; i < nDims; ++i) {
            low[i] = std::min(low[i], c[i]);
            high[i] = std::max(high[i], c[i]);
        }
    }
    if (level == t.depth) return;
    int dim = 0;
    for (int i = 1; i < nDims; ++i)
        if (high[i] - low[i] > high[dim] - low[dim]) dim = i;
    const int mid = first + (end - first) / 2;
    std::nth_element(t.order + first, t.order + mid, t.order + end, [coords, dim](int a, int b) {
        const float ca = coords[a][dim];
        const float cb = coords[b][dim];
        return ca < cb || (ca == cb && a < b);
    });
    const int left = 2 * node + 1;
    t.range[2 * left] = first;
    t.range[2 * left + 1] = mid;
    t.range[2 * left + 2] = mid;
    t.range[2 * left + 3] = end;
    if (end - first > taskRows) {
#pragma omp task default(shared) firstprivate(left, level)
        buildNode(t, coords, left, level + 1);
#pragma omp task default(shared) firstprivate(left, level)
        buildNode(t, coords, left + 1, level + 1);
#pragma omp taskwait
    } else {
        buildNode(t, coords, left, level + 1);
        buildNode(t, coords, left + 1, level + 1);
    }
}

void buildTree(KdTree& t, const int* candidates, int nCandidates, int nDims, const float* const* coords) {
    t.nPoints = nCandidates;
    t.nDims = nDims;
    t.nPadded = (nDims + 3) / 4 * 4;
    t.depth = 0;
    while ((std::int64_t(leafSize) << t.depth) < nCandidates) ++t.depth;
    const std::size_t nNodes = (std::size_t(2) << t.depth) - 1;
    t.firstLeaf = int((std::size_t(1) << t.depth) - 1);
    const std::size_t n = std::size_t(nCandidates);
    // Boxes first, so that they start on the allocation's 16-byte boundary.
    const std::size_t bytes = nNodes * 2 * std::size_t(t.nPadded) * sizeof(float) + n * sizeof(const float*) +
                              nNodes * 2 * sizeof(int) + n * sizeof(int);
    t.box = static_cast<float*>(allocateAligned16(bytes));
    if (!t.box) failAllocation();
    t.points = reinterpret_cast<const float**>(t.box + nNodes * 2 * std::size_t(t.nPadded));
    t.range = reinterpret_cast<int*>(t.points + n);
    t.order = t.range + nNodes * 2;
    std::copy(candidates, candidates + nCandidates, t.order);
    t.range[0] = 0;
    t.range[1] = nCandidates;
#pragma omp parallel
#pragma omp single
    buildNode(t, coords, 0, 0);
    for (int p = 0; p < nCandidates; ++p) t.points[p] = coords[t.order[p]];
}

void freeTree(KdTree& t) {
    freeAligned16(t.box);
    t = KdTree();
}

struct Pending {
    int node;
    double bound;
};

// The exact search context shared by every query of a run.
struct Search {
    int nVars = 0;
    int k = 0;
    double minDist = -1;
    double w = 0, wLargest = 0; // blended weights
    DistanceFunction distance = nullptr;
    const float* const* rows = nullptr;
    const float* const* coords = nullptr; // the tree's coordinates of every row
    Limits limits{Kind::manhattan};
    KdTree tree;
    const int* candidates = nullptr; // row numbers that may be neighbours, ascending
    int nCandidates = 0;
};

// Candidate row r at distance d (for Earth first checked by its chord).
inline void offer(const Search& s, Best& best, double d, int r, double& limit) {
    if (!(d > s.minDist) || !best.admits(d, r)) return;
    best.insert(d, r);
    if (best.found == best.k) limit = s.limits.of(best.distance[best.k - 1]);
}

// Nearest box first, depth first; returns the number of rows examined.
template <Kind kind> long searchTree(const Search& s, int query, Best& best, Pending* stack) {
    const KdTree& t = s.tree;
    const float* queryRow = s.rows[query];
    alignas(16) float q[largestTreeVars];
    const int nDims = t.nPadded;
    for (int i = 0; i < nDims; ++i) q[i] = i < t.nDims ? s.coords[query][i] : 0.0f;
    double limit = unbounded;
    long examined = 0;
    int top = 0;
    stack[top++] = {0, 0.0};
    while (top > 0) {
        const Pending next = stack[--top];
        if (next.bound > limit) continue;
        int node = next.node;
        bool reached = true;
        while (node < t.firstLeaf) {
            const int left = 2 * node + 1;
            const double boundLeft = boxBound<kind>(nDims, s.nVars, s.w, s.wLargest, q, t.low(left), t.high(left));
            const double boundRight =
                boxBound<kind>(nDims, s.nVars, s.w, s.wLargest, q, t.low(left + 1), t.high(left + 1));
            const bool leftFirst = boundLeft <= boundRight;
            const double nearBound = leftFirst ? boundLeft : boundRight;
            const double farBound = leftFirst ? boundRight : boundLeft;
            if (farBound <= limit) stack[top++] = {leftFirst ? left + 1 : left, farBound};
            if (nearBound > limit) {
                reached = false;
                break;
            }
            node = leftFirst ? left : left + 1;
        }
        if (!reached) continue;
        const int first = t.range[2 * node];
        const int end = t.range[2 * node + 1];
        examined += end - first;
        for (int p = first; p < end; ++p) _mm_prefetch(reinterpret_cast<const char*>(t.points[p]), _MM_HINT_T0);
        for (int p = first; p < end; ++p) {
            const int r = t.order[p];
            if (r == query) continue;
            if constexpr (kind == Kind::earth) {
                const float* c = t.points[p];
                const double d0 = double(q[0]) - c[0], d1 = double(q[1]) - c[1], d2 = double(q[2]) - c[2];
                if (d0 * d0 + d1 * d1 + d2 * d2 > limit) continue;
                offer(s, best, Earth(2, queryRow, s.rows[r]), r, limit);
            } else if constexpr (kind == Kind::squared) {
                offer(s, best, SquaredEuclidean(s.nVars, queryRow, t.points[p]), r, limit);
            } else {
                offer(s, best, s.distance(s.nVars, queryRow, t.points[p]), r, limit);
            }
        }
    }
    return examined;
}

long searchTreeOf(const Search& s, int query, Best& best, Pending* stack) {
    switch (s.limits.kind) {
    case Kind::squared:
        return searchTree<Kind::squared>(s, query, best, stack);
    case Kind::manhattan:
        return searchTree<Kind::manhattan>(s, query, best, stack);
    case Kind::blended:
        return searchTree<Kind::blended>(s, query, best, stack);
    case Kind::earth:
        return searchTree<Kind::earth>(s, query, best, stack);
    }
    return 0;
}

// Every query of queries[0 .. nQueries - 1] against every candidate, a tile
// of candidates at a time.
void scanBlock(const Search& s, const int* queries, int nQueries, Best* bests) {
    const DistanceFunction distance = s.distance;
    for (int t0 = 0; t0 < s.nCandidates; t0 += scanTile) {
        const int t1 = std::min(s.nCandidates, t0 + scanTile);
        for (int i = 0; i < nQueries; ++i) {
            const int query = queries[i];
            const float* __restrict q = s.rows[query];
            Best& best = bests[i];
            double limit = unbounded;
            for (int c = t0; c < t1; ++c) {
                const int r = s.candidates[c];
                if (r == query) continue;
                offer(s, best, distance(s.nVars, q, s.rows[r]), r, limit);
            }
        }
    }
}

// Unit vectors of the Earth kind's (latitude, longitude) rows, four floats
// per row (the fourth 0), and the kilometres by which Earth may fall below
// the exact distance of the same single-precision points: its
// single-precision differences of latitudes and of longitudes are rounded by
// up to 2^-24 of their size, and the distance moves by at most the radius
// per radian of either.
float* earthUnitVectors(int nRows, const float* const* rows, const float** coords, double& slack) {
    float* unit = static_cast<float*>(allocateAligned16(std::size_t(nRows) * 4 * sizeof(float)));
    if (!unit) failAllocation();
    double largestLatitude = 0, largestLongitude = 0;
    for (int r = 0; r < nRows; ++r) {
        const double latitude = double(rows[r][0]) * pi / 180.0;
        const double longitude = double(rows[r][1]) * pi / 180.0;
        float* u = unit + std::size_t(r) * 4;
        u[0] = float(std::cos(latitude) * std::cos(longitude));
        u[1] = float(std::cos(latitude) * std::sin(longitude));
        u[2] = float(std::sin(latitude));
        u[3] = 0.0f;
        coords[r] = u;
        largestLatitude = std::max(largestLatitude, double(std::fabs(rows[r][0])));
        largestLongitude = std::max(largestLongitude, double(std::fabs(rows[r][1])));
    }
    slack = earthRadius(0.0) * (largestLatitude + largestLongitude) * pi / 180.0 * std::ldexp(1.0, -22) + 1e-3;
    return unit;
}

} // namespace

NeighbourLists computeExactNeighbourLists(int nRows, int nVars, const float* const* rows, int distanceDefinition,
                                          const NeighbourListOptions& options, const RunSignal& signal) {
    const int k = options.k;
    const PagedArray<unsigned char>* const fromFlags = options.fromFlags;
    const PagedArray<unsigned char>* const toFlags = options.toFlags;
    assert(k >= 1 && k <= 255 && !options.forwardOnly);
    seedRandom(options.seed);
    Search s;
    s.distance = selectDistanceFunction(distanceDefinition);
    const Kind kind = kindOf(s.distance);
    s.nVars = nVars;
    s.k = k;
    s.minDist = options.minDist;
    s.rows = rows;
    s.limits.kind = kind;
    // Float sums of n non-negative terms, in any order, stay within n units
    // of 2^-24 of the exact sum: the routine's and the bound's sums each.
    s.limits.relative = double(nVars + 2) * std::ldexp(1.0, -22);
    if (s.distance == &BlendedMax90) s.w = 0.1, s.wLargest = 0.9;
    if (s.distance == &BlendedMax95) s.w = 0.05, s.wLargest = 0.95;

    NeighbourLists lists;
    if (nRows > 0) allocateNeighbourLists(lists, nRows, k);
    MainUI::addLog(3, QStringLiteral("Starting Distance Computations"));
    if (nRows <= 0) {
        MainUI::addLog(3, QStringLiteral("Potential=%1").arg(0.0));
        return lists;
    }

    int* candidates = allocateArray<int>(std::size_t(nRows));
    int nCandidates = 0;
    for (int r = 0; r < nRows; ++r)
        if (!toFlags || (*toFlags)[std::size_t(r)]) candidates[nCandidates++] = r;
    s.candidates = candidates;
    s.nCandidates = nCandidates;
    int* queries = allocateArray<int>(std::size_t(nRows));
    int nQueries = 0;

    float* unit = nullptr;
    const float** unitCoords = nullptr;
    bool useTree = nCandidates > 4 * leafSize && (kind == Kind::earth || nVars <= largestTreeVars);
    if (useTree) {
        int nDims = nVars;
        s.coords = rows;
        if (kind == Kind::earth) {
            unitCoords = allocateArray<const float*>(std::size_t(nRows));
            unit = earthUnitVectors(nRows, rows, unitCoords, s.limits.earthSlack);
            s.coords = unitCoords;
            nDims = 3;
        }
        buildTree(s.tree, candidates, nCandidates, nDims, s.coords);
        // Queries in tree order, so that neighbouring queries meet the same
        // leaves in cache; then the queries that are not candidates.
        for (int p = 0; p < nCandidates; ++p) {
            const int r = s.tree.order[p];
            if (!fromFlags || (*fromFlags)[std::size_t(r)]) queries[nQueries++] = r;
        }
        if (toFlags)
            for (int r = 0; r < nRows; ++r)
                if (!(*toFlags)[std::size_t(r)] && (!fromFlags || (*fromFlags)[std::size_t(r)]))
                    queries[nQueries++] = r;

        // A sample of searches, spread over the queries, tells whether the
        // boxes prune enough. The lists they fill are exact either way.
        const int nSample = std::min(nQueries, nSampleQueries);
        long examined = 0;
#pragma omp parallel
        {
            Pending* stack = allocateArray<Pending>(std::size_t(s.tree.depth) + 2);
#pragma omp for schedule(static, 1) reduction(+ : examined)
            for (int i = 0; i < nSample; ++i) {
                const int query = queries[std::size_t(i) * std::size_t(nQueries) / std::size_t(nSample)];
                Best best(lists.distances[query], lists.neighbourRows[query], k);
                examined += searchTreeOf(s, query, best, stack);
            }
            std::free(stack);
        }
        if (nSample > 0 && double(examined) / nSample > largestExaminedShare * nCandidates) useTree = false;
    }
    if (!useTree) {
        nQueries = 0;
        for (int r = 0; r < nRows; ++r)
            if (!fromFlags || (*fromFlags)[std::size_t(r)]) queries[nQueries++] = r;
    }
    MainUI::addLog(3, (useTree ? QStringLiteral("Exact neighbours: kd-tree over %1 rows")
                               : QStringLiteral("Exact neighbours: scan of %1 rows"))
                          .arg(nCandidates));

    std::atomic<int> progress{0};
    std::atomic<bool> stop{false};
    const QString progressText = QStringLiteral("   Distances %1/%2 computed");
    // Whether to go on with the next query; rows already begun finish whole.
    auto keepGoing = [&](int count) {
        if (stop.load(std::memory_order_relaxed)) return false;
        if (!signal.isRunning()) stop.store(true, std::memory_order_relaxed);
        const int before = progress.fetch_add(count, std::memory_order_relaxed);
        for (int done = (before / progressStep + 1) * progressStep; done <= before + count; done += progressStep) {
            MainUI::addLog(3, progressText.arg(done).arg(nRows));
            signal.markBusy();
        }
        return true;
    };

    if (useTree) {
#pragma omp parallel
        {
            Pending* stack = allocateArray<Pending>(std::size_t(s.tree.depth) + 2);
            // Small interleaved chunks even out the dense and sparse regions.
#pragma omp for schedule(static, 64)
            for (int i = 0; i < nQueries; ++i) {
                const int query = queries[i];
                if (!keepGoing(1)) continue;
                Best best(lists.distances[query], lists.neighbourRows[query], k);
                searchTreeOf(s, query, best, stack);
                lists.counts[query] = static_cast<unsigned char>(best.found);
            }
            std::free(stack);
        }
    } else {
        const int nBlocks = (nQueries + scanQueries - 1) / scanQueries;
#pragma omp parallel
        {
            Best* bests = static_cast<Best*>(std::malloc(sizeof(Best) * scanQueries));
            if (!bests) failAllocation();
#pragma omp for schedule(static, 1)
            for (int b = 0; b < nBlocks; ++b) {
                const int* block = queries + std::size_t(b) * scanQueries;
                const int n = std::min(scanQueries, nQueries - b * scanQueries);
                if (!keepGoing(n)) continue;
                for (int i = 0; i < n; ++i)
                    new (bests + i) Best(lists.distances[block[i]], lists.neighbourRows[block[i]], k);
                scanBlock(s, block, n, bests);
                for (int i = 0; i < n; ++i) lists.counts[block[i]] = static_cast<unsigned char>(bests[i].found);
            }
            std::free(bests);
        }
    }

    const bool rooted = kind == Kind::squared;
    double potential = 0.0;
    for (int r = 0; r < nRows; ++r) {
        double* d = lists.distances[r];
        const int found = lists.counts[r];
        if (rooted)
            for (int j = 0; j < found; ++j) d[j] = std::sqrt(d[j]);
        if (found > 0) potential += d[0];
    }
    MainUI::addLog(3, QStringLiteral("Potential=%1").arg(potential));

    if (s.tree.box) freeTree(s.tree);
    freeAligned16(unit);
    std::free(unitCoords);
    std::free(queries);
    std::free(candidates);
    return lists;
}
