#include "ExactNeighbours.h"

#include "kernels/NearestCenters.h"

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
#include <cstring>
#include <emmintrin.h>
#include <immintrin.h>
#include <limits>
#include <new>
#include <omp.h>

// The vector helpers of the tile search are always inlined: no vector
// crosses a call, so the ABI note about vector arguments does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

constexpr int progressStep = 10000;
constexpr double unbounded = std::numeric_limits<double>::infinity();
// The distance entries beyond a list's count.
constexpr double noDistance = 1e300;
constexpr double pi = 3.141592653589793;
// Candidate rows per leaf: at most this many, at least half as many.
constexpr int leafSize = 16;
// Above this many variables boxes prune too little for a tree to pay.
constexpr int largestTreeVars = 32;
// The tree is kept when a sample of its searches examines on average at
// most this share of the candidates; beyond it the scan is cheaper.
constexpr double largestExaminedShare = 0.3;
// The same for SquaredEuclidean on many candidates, whose scan measures
// sixteen candidates at once for four queries: there a tree that examines a
// tenth of the candidates already costs more than the scan. (On a few
// thousand rows the sample's share says little: a list of k rows is a large
// share of them.)
constexpr double largestExaminedShareBlocked = 0.1;
constexpr int fewestCandidatesBlocked = 8192;
constexpr int nSampleQueries = 64;
// Queries per block and candidates per tile of the scan: a tile's row
// vectors stay in cache while every query of the block passes over them.
constexpr int scanQueries = 16;
constexpr int scanTile = 512;

enum class Kind { squared, manhattan, blended, earth };

// By the setting's number, as selectDistanceFunction chooses: the bounds
// hold for the kind's definition whichever routine computes it.
Kind kindOf(int distanceDefinition) {
    switch (distanceDefinition) {
    case squaredEuclideanDefinition:
        return Kind::squared;
    case blendedMax90Definition:
    case blendedMax95Definition:
        return Kind::blended;
    case earthDefinition:
        return Kind::earth;
    default:
        return Kind::manhattan;
    }
}

[[noreturn]] void failAllocation() {
    abortOnAllocationFailure(neighbourAllocationFailureText);
}

// The scan's arrays; a failure ends the run with the neighbour message.
template <typename T> T* neighbourArray(std::size_t n) {
    return allocateArray<T>(n, neighbourAllocationFailureText);
}

// The k best so far of one query, held in the query's own lists, ascending by
// (distance, row number).
struct Best {
    double* distance;
    int* row;
    int k;
    int found = 0;

    Best(double* d, int* r, int kWanted) : distance(d), row(r), k(kWanted) {
        for (int j = 0; j < k; ++j) distance[j] = noDistance;
    }
    // A list that already holds its first kept entries (from another index).
    Best(double* d, int* r, int kWanted, int kept) : distance(d), row(r), k(kWanted), found(kept) {}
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

// Per-lane sums of non-negative differences (squared for kinds 0 and 4) and
// their largest, four coordinates at a time in single precision.
struct LaneSums {
    __m128 sum = _mm_setzero_ps();
    __m128 largest = _mm_setzero_ps();

    template <Kind kind> void add(__m128 gap) {
        if constexpr (kind == Kind::squared || kind == Kind::earth) {
            sum = _mm_add_ps(sum, _mm_mul_ps(gap, gap));
        } else {
            sum = _mm_add_ps(sum, gap);
            if constexpr (kind == Kind::blended) largest = _mm_max_ps(largest, gap);
        }
    }
    // The kind's value from the sums: for the blended kinds
    // (sum * w) / nVars + largest * wLargest.
    template <Kind kind> double value(int nVars, double w, double wLargest) const {
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, sum);
        const double total = double((lanes[0] + lanes[1]) + (lanes[2] + lanes[3]));
        if constexpr (kind != Kind::blended) return total;
        _mm_store_ps(lanes, largest);
        const float m = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
        return (total * w) / nVars + double(m) * wLargest;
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
    LaneSums sums;
    for (int i = 0; i < nPadded; i += 4) {
        const __m128 x = _mm_load_ps(q + i);
        const __m128 below = _mm_sub_ps(_mm_load_ps(low + i), x);
        const __m128 above = _mm_sub_ps(x, _mm_load_ps(high + i));
        sums.add<kind>(_mm_max_ps(_mm_max_ps(below, above), zero));
    }
    return sums.value<kind>(nVars, w, wLargest);
}

// The kind's value between the query coordinates q (zero beyond the
// variables) and the row vector c, with the routine's differences but summed
// four lanes at a time in single precision: within Limits::relative of the
// routine's value, so it can turn away a candidate that cannot enter the
// list without calling the routine. tailMask clears the lanes of the last
// four that lie beyond the variables, where c holds anything.
template <Kind kind>
inline double quickDistance(int nPadded, int nVars, double w, double wLargest, const float* __restrict q,
                            const float* __restrict c, __m128 tailMask) {
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    LaneSums sums;
    for (int i = 0; i < nPadded; i += 4) {
        __m128 d = _mm_and_ps(_mm_sub_ps(_mm_load_ps(q + i), _mm_load_ps(c + i)), magnitude);
        if (i + 4 == nPadded) d = _mm_and_ps(d, tailMask);
        sums.add<kind>(d);
    }
    return sums.value<kind>(nVars, w, wLargest);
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
    // The one block that holds box, points, range and order, box first.
    Aligned16Handle<float> block;

    float* low(int node) const { return box + std::size_t(node) * 2 * std::size_t(nPadded); }
    float* high(int node) const { return low(node) + nPadded; }
};

struct KeyedRow {
    float key;
    int row;
};

// Subtrees above this many rows are split as tasks of their own.
constexpr int taskRows = 32768;
// The split coordinate is the one of largest spread among this many rows of
// the node (spread evenly over it): the tree stays exact whatever is chosen.
constexpr int splitSample = 64;

// Splits the rows of node at their median on the chosen coordinate, and its
// children likewise down to the leaves; ties in the coordinate go by row
// number, so the tree depends on nothing but the rows.
void splitNode(KdTree& t, const float* const* coords, KeyedRow* keyed, int node, int level) {
    if (level == t.depth) return;
    const int first = t.range[2 * node];
    const int end = t.range[2 * node + 1];
    const int nDims = t.nDims;
    float low[largestTreeVars], high[largestTreeVars];
    for (int i = 0; i < nDims; ++i) low[i] = high[i] = coords[t.order[first]][i];
    const int step = std::max(1, (end - first) / splitSample);
    for (int p = first + step; p < end; p += step) {
        const float* c = coords[t.order[p]];
        for (int i = 0; i < nDims; ++i) {
            low[i] = std::min(low[i], c[i]);
            high[i] = std::max(high[i], c[i]);
        }
    }
    int dim = 0;
    for (int i = 1; i < nDims; ++i)
        if (high[i] - low[i] > high[dim] - low[dim]) dim = i;
    for (int p = first; p < end; ++p) keyed[p] = {coords[t.order[p]][dim], t.order[p]};
    const int mid = first + (end - first) / 2;
    std::nth_element(keyed + first, keyed + mid, keyed + end, [](const KeyedRow& a, const KeyedRow& b) {
        return a.key < b.key || (a.key == b.key && a.row < b.row);
    });
    for (int p = first; p < end; ++p) t.order[p] = keyed[p].row;
    const int left = 2 * node + 1;
    t.range[2 * left] = first;
    t.range[2 * left + 1] = mid;
    t.range[2 * left + 2] = mid;
    t.range[2 * left + 3] = end;
    if (end - first > taskRows) {
#pragma omp task default(shared) firstprivate(left, level)
        splitNode(t, coords, keyed, left, level + 1);
#pragma omp task default(shared) firstprivate(left, level)
        splitNode(t, coords, keyed, left + 1, level + 1);
#pragma omp taskwait
    } else {
        splitNode(t, coords, keyed, left, level + 1);
        splitNode(t, coords, keyed, left + 1, level + 1);
    }
}

// The tight box of every node: the leaves' from their rows' coordinates
// (t.points), each parent's from its children's.
void fillBoxes(KdTree& t) {
    const int nPadded = t.nPadded;
    const int nLeaves = t.firstLeaf + 1;
#pragma omp parallel for schedule(static)
    for (int leaf = 0; leaf < nLeaves; ++leaf) {
        const int node = t.firstLeaf + leaf;
        float* low = t.low(node);
        float* high = t.high(node);
        const int first = t.range[2 * node];
        for (int i = 0; i < nPadded; ++i) low[i] = high[i] = i < t.nDims ? t.points[first][i] : 0.0f;
        for (int p = first + 1; p < t.range[2 * node + 1]; ++p)
            for (int i = 0; i < t.nDims; ++i) {
                low[i] = std::min(low[i], t.points[p][i]);
                high[i] = std::max(high[i], t.points[p][i]);
            }
    }
    for (int node = t.firstLeaf - 1; node >= 0; --node)
        for (int i = 0; i < nPadded; ++i) {
            t.low(node)[i] = std::min(t.low(2 * node + 1)[i], t.low(2 * node + 2)[i]);
            t.high(node)[i] = std::max(t.high(2 * node + 1)[i], t.high(2 * node + 2)[i]);
        }
}

// Orders the candidates (rows numbered in coords) into a tree with every
// leaf at one depth (split false: one leaf); boxes and points are left to
// the caller.
void buildTree(KdTree& t, const int* candidates, int nCandidates, int nDims, const float* const* coords, bool split) {
    t.nPoints = nCandidates;
    t.nDims = nDims;
    t.nPadded = (nDims + 3) / 4 * 4;
    t.depth = 0;
    while (split && (std::int64_t(leafSize) << t.depth) < nCandidates) ++t.depth;
    const std::size_t nNodes = (std::size_t(2) << t.depth) - 1;
    t.firstLeaf = int((std::size_t(1) << t.depth) - 1);
    const std::size_t n = std::size_t(nCandidates);
    // Boxes first, so that they start on the allocation's 16-byte boundary.
    const std::size_t bytes = nNodes * 2 * std::size_t(t.nPadded) * sizeof(float) + n * sizeof(const float*) +
                              nNodes * 2 * sizeof(int) + n * sizeof(int);
    t.block.reset(static_cast<float*>(allocateAligned16(bytes)));
    if (!t.block) failAllocation();
    t.box = t.block.get();
    t.points = reinterpret_cast<const float**>(t.box + nNodes * 2 * std::size_t(t.nPadded));
    t.range = reinterpret_cast<int*>(t.points + n);
    t.order = t.range + nNodes * 2;
    std::copy(candidates, candidates + nCandidates, t.order);
    t.range[0] = 0;
    t.range[1] = nCandidates;
    const MallocHandle<KeyedRow> keyed(neighbourArray<KeyedRow>(n));
#pragma omp parallel
#pragma omp single
    splitNode(t, coords, keyed.get(), 0, 0);
}

// Moves the candidates' row vectors (nFloats each) among the candidates'
// own slots into tree order, so that every leaf's rows lie side by side:
// the p-th candidate slot by row number receives the vector of row
// t.order[p]. One pass along the cycles of the permutation.
void moveIntoTreeOrder(float* const* rows, int nRows, const int* candidates, const KdTree& t, int nFloats) {
    const int n = t.nPoints;
    // The candidate index of a candidate row.
    const MallocHandle<int> slotOfCells(neighbourArray<int>(std::size_t(nRows)));
    int* const slotOf = slotOfCells.get();
    for (int i = 0; i < n; ++i) slotOf[candidates[i]] = i;
    const MallocHandle<unsigned char> doneCells(
        allocateZeroedArray<unsigned char>(std::size_t(n), neighbourAllocationFailureText));
    unsigned char* const done = doneCells.get();
    const MallocHandle<float> heldCells(neighbourArray<float>(std::size_t(nFloats)));
    float* const held = heldCells.get();
    const std::size_t bytes = std::size_t(nFloats) * sizeof(float);
    for (int p = 0; p < n; ++p) {
        if (done[p]) continue;
        std::memcpy(held, rows[candidates[p]], bytes);
        int q = p;
        for (;;) {
            done[q] = 1;
            const int from = slotOf[t.order[q]];
            if (from == p) {
                std::memcpy(rows[candidates[q]], held, bytes);
                break;
            }
            std::memcpy(rows[candidates[q]], rows[candidates[from]], bytes);
            q = from;
        }
    }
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
    const float* const* rows = nullptr;    // as the caller holds them (candidates' vectors moved for the tree)
    const float* const* vectors = nullptr; // the row vector of each tree position
    Limits limits{Kind::manhattan};
    KdTree tree; // its order and points list the candidates also when the tree is not used
};

// One query: its row number, its row vector and its tree coordinates.
struct Query {
    int row;
    const float* vector;
    const float* coords;
};

// Candidate row r at distance d. A distance that is not below 1e300 (an
// overflowing single-precision difference gives an infinity) makes no
// neighbour, as in the pivot search.
inline void offer(const Search& s, Best& best, double d, int r, double& limit) {
    if (!(d > s.minDist) || !(d < noDistance) || !best.admits(d, r)) return;
    best.insert(d, r);
    if (best.found == best.k) limit = s.limits.of(best.distance[best.k - 1]);
}

// Nearest box first, depth first; returns the number of rows examined.
template <Kind kind> long searchTree(const Search& s, const Query& query, Best& best, Pending* stack) {
    const KdTree& t = s.tree;
    alignas(16) float q[largestTreeVars];
    const int nPadded = t.nPadded;
    for (int i = 0; i < nPadded; ++i) q[i] = i < t.nDims ? query.coords[i] : 0.0f;
    // The lanes of the last four coordinates that hold variables.
    const int nTail = t.nDims - (nPadded - 4);
    const __m128 tailMask =
        _mm_castsi128_ps(_mm_set_epi32(nTail > 3 ? -1 : 0, nTail > 2 ? -1 : 0, nTail > 1 ? -1 : 0, -1));
    // A list carried in full from another index bounds the search at once.
    double limit = best.found == best.k ? s.limits.of(best.distance[best.k - 1]) : unbounded;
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
            const double boundLeft = boxBound<kind>(nPadded, s.nVars, s.w, s.wLargest, q, t.low(left), t.high(left));
            const double boundRight =
                boxBound<kind>(nPadded, s.nVars, s.w, s.wLargest, q, t.low(left + 1), t.high(left + 1));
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
            if (r == query.row) continue;
            if constexpr (kind == Kind::earth) {
                const float* c = t.points[p];
                const double d0 = double(q[0]) - c[0], d1 = double(q[1]) - c[1], d2 = double(q[2]) - c[2];
                if (d0 * d0 + d1 * d1 + d2 * d2 > limit) continue;
                offer(s, best, s.distance(2, query.vector, s.vectors[p]), r, limit);
            } else {
                const float* c = t.points[p];
                if (quickDistance<kind>(nPadded, s.nVars, s.w, s.wLargest, q, c, tailMask) > limit) continue;
                offer(s, best, s.distance(s.nVars, query.vector, c), r, limit);
            }
        }
    }
    return examined;
}

long searchTreeOf(const Search& s, const Query& query, Best& best, Pending* stack) {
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
void scanBlock(const Search& s, const Query* queries, int nQueries, Best* bests) {
    const DistanceFunction distance = s.distance;
    const KdTree& t = s.tree;
    for (int t0 = 0; t0 < t.nPoints; t0 += scanTile) {
        const int t1 = std::min(t.nPoints, t0 + scanTile);
        for (int i = 0; i < nQueries; ++i) {
            const Query& query = queries[i];
            Best& best = bests[i];
            double limit = unbounded;
            for (int p = t0; p < t1; ++p) {
                const int r = t.order[p];
                if (r == query.row) continue;
                offer(s, best, distance(s.nVars, query.vector, s.vectors[p]), r, limit);
            }
        }
    }
}

// scanBlock for SquaredEuclidean through the candidates' blocks of sixteen:
// the distances of a tile (the bits of the routine) come from the blocks,
// four queries sharing each block's values, and only those that can enter a
// list are offered. distances: scanQueries * scanTile floats.
void scanBlockInBlocks(const Search& s, const CenterBlocks& blocks, const Query* queries, int nQueries, Best* bests,
                       float* distances) {
    const KdTree& t = s.tree;
    const float* vectors[scanQueries];
    for (int i = 0; i < nQueries; ++i) vectors[i] = queries[i].vector;
    for (int t0 = 0; t0 < t.nPoints; t0 += scanTile) {
        const int t1 = std::min(t.nPoints, t0 + scanTile);
        measureCenterBlocks(blocks, vectors, nQueries, t0 / CenterBlocks::lanes,
                            (t1 + CenterBlocks::lanes - 1) / CenterBlocks::lanes, distances, scanTile);
        for (int i = 0; i < nQueries; ++i) {
            const Query& query = queries[i];
            Best& best = bests[i];
            const float* d = distances + std::size_t(i) * scanTile - t0;
            double limit = unbounded;
            for (int p0 = t0; p0 < t1; p0 += CenterBlocks::lanes) {
                const int n = std::min(CenterBlocks::lanes, t1 - p0);
                // A full list admits nothing beyond its last distance, a
                // single-precision value widened: the lanes not above it.
                std::uint32_t open = (1u << n) - 1;
                if (best.found == best.k) {
                    const float last = float(best.distance[best.k - 1]);
                    const __m128 bound = _mm_set1_ps(last);
                    std::uint32_t within = 0;
                    for (int l = 0; l < CenterBlocks::lanes; l += 4)
                        within |= std::uint32_t(_mm_movemask_ps(_mm_cmple_ps(_mm_loadu_ps(d + p0 + l), bound))) << l;
                    open &= within;
                }
                for (; open; open &= open - 1) {
                    const int p = p0 + __builtin_ctz(open);
                    const int r = t.order[p];
                    if (r == query.row) continue;
                    offer(s, best, d[p], r, limit);
                }
            }
        }
    }
}

// The tree's search for SquaredEuclidean a leaf of queries at a time: the
// queries of one leaf (at most sixteen, neighbours of one another) walk the
// tree together, the lanes of one vector holding their box bounds, so that
// a node is opened once for all of them and skipped when none of them can
// find a closer row in it; each leaf reached is measured for the queries
// that may find one there through its own block of sixteen candidates
// (NearestCenters.h: the routine's bits), and only the distances that can
// enter a list are offered. The lists are those of the search one query at
// a time: a bound turns a node away only when no row in it can enter the
// list, whatever order the rows are offered in.

// Sixteen single-precision lanes, one query each.
typedef float TileFloats __attribute__((vector_size(64)));
typedef std::int32_t TileInts __attribute__((vector_size(64)));
constexpr int tileLanes = 16;
static_assert(tileLanes == CenterBlocks::lanes, "a leaf is one block of candidates");
static_assert(leafSize <= tileLanes, "a leaf's rows fit one block");

#define BRIX_TILE_INLINE __attribute__((always_inline)) inline

struct TileEntry {
    TileFloats bounds; // per query lane
    int node;
};

// The lanes where a <= b (false where either is not a number), as bits,
// W lanes to an instruction.
template <int W> inline unsigned lanesAtMost(const TileFloats& a, const TileFloats& b);

template <>
__attribute__((target("avx512f"))) inline unsigned lanesAtMost<16>(const TileFloats& a, const TileFloats& b) {
    return _mm512_cmp_ps_mask(a, b, _CMP_LE_OQ);
}

template <> __attribute__((target("avx2"))) inline unsigned lanesAtMost<8>(const TileFloats& a, const TileFloats& b) {
    const float* x = reinterpret_cast<const float*>(&a);
    const float* y = reinterpret_cast<const float*>(&b);
    const unsigned low =
        unsigned(_mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(x), _mm256_loadu_ps(y), _CMP_LE_OQ)));
    const unsigned high =
        unsigned(_mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(x + 8), _mm256_loadu_ps(y + 8), _CMP_LE_OQ)));
    return low | high << 8;
}

template <> inline unsigned lanesAtMost<4>(const TileFloats& a, const TileFloats& b) {
    const float* x = reinterpret_cast<const float*>(&a);
    const float* y = reinterpret_cast<const float*>(&b);
    unsigned bits = 0;
    for (int l = 0; l < tileLanes; l += 4)
        bits |= unsigned(_mm_movemask_ps(_mm_cmple_ps(_mm_loadu_ps(x + l), _mm_loadu_ps(y + l)))) << l;
    return bits;
}

// boxBound<Kind::squared> of every query lane (coordinates qT, variable v's
// sixteen lanes at qT + 16 v) against the box [low, high]: the same gaps,
// summed in another order, which Limits::relative allows for as well. NV:
// the variable count when the compiler is to know it (0: nDims).
template <int NV>
BRIX_TILE_INLINE TileFloats tileBounds(int nDims, const float* __restrict qT, const float* __restrict low,
                                       const float* __restrict high) {
    const int n = NV ? NV : nDims;
    const TileFloats zero = {};
    TileFloats sum = {};
#pragma GCC unroll 8
    for (int v = 0; v < n; ++v) {
        const TileFloats x = *reinterpret_cast<const TileFloats*>(qT + v * tileLanes);
        const TileFloats below = low[v] - x;
        const TileFloats above = x - high[v];
        // The maxima as the box bound's: a gap that is not a number counts 0.
        const TileFloats larger = below > above ? below : above;
        const TileFloats gap = larger > zero ? larger : zero;
        sum += gap * gap;
    }
    return sum;
}

// The smallest of the lanes in bits (not empty): which child a tile visits
// first, nothing more.
BRIX_TILE_INLINE float lowestOf(const TileFloats& v, unsigned bits) {
    const TileInts laneBit = {1 << 0, 1 << 1, 1 << 2,  1 << 3,  1 << 4,  1 << 5,  1 << 6,  1 << 7,
                              1 << 8, 1 << 9, 1 << 10, 1 << 11, 1 << 12, 1 << 13, 1 << 14, 1 << 15};
    const TileFloats none = TileFloats{} + float(unbounded);
    TileFloats x = ((TileInts{} + int(bits)) & laneBit) != 0 ? v : none;
    TileFloats y = __builtin_shufflevector(x, x, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
    x = y < x ? y : x;
    y = __builtin_shufflevector(x, x, 4, 5, 6, 7, 0, 1, 2, 3, 12, 13, 14, 15, 8, 9, 10, 11);
    x = y < x ? y : x;
    y = __builtin_shufflevector(x, x, 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    x = y < x ? y : x;
    return std::min(x[0], x[1]);
}

// The single-precision limit of a lane: the float next above a
// non-negative double limit unless it is that float itself.
inline float limitAbove(double limit) {
    float f = float(limit);
    if (double(f) < limit) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        ++bits;
        std::memcpy(&f, &bits, sizeof f);
    }
    return f;
}

// Queries [0, n) (n <= 16) of one tile, their lists in bests, through the
// tree whose leaf l's candidates lie in block l of leaves. stack: depth + 2
// entries; distances: 16 * 16 floats.
template <int W, int NV>
BRIX_TILE_INLINE void searchTileIn(const Search& s, const CenterBlocks& leaves, const Query* queries, int n,
                                   Best* bests, TileEntry* stack, float* distances) {
    const KdTree& t = s.tree;
    const int nDims = t.nDims;
    alignas(64) float qT[largestTreeVars * tileLanes];
    for (int v = 0; v < nDims; ++v)
        for (int i = 0; i < tileLanes; ++i) qT[v * tileLanes + i] = queries[i < n ? i : 0].coords[v];
    // Lanes without a query admit nothing.
    alignas(64) float limitCells[tileLanes];
    for (int i = 0; i < tileLanes; ++i)
        limitCells[i] = i < n ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    for (int i = 0; i < n; ++i)
        if (bests[i].found == bests[i].k) limitCells[i] = limitAbove(s.limits.of(bests[i].distance[bests[i].k - 1]));
    TileFloats limit = *reinterpret_cast<const TileFloats*>(limitCells);
    const float* vectors[tileLanes];
    int laneOf[tileLanes];
    int top = 0;
    stack[top].bounds = TileFloats{};
    stack[top++].node = 0;
    while (top > 0) {
        --top;
        int node = stack[top].node;
        TileFloats bounds = stack[top].bounds;
        unsigned open = lanesAtMost<W>(bounds, limit);
        while (open && node < t.firstLeaf) {
            const int left = 2 * node + 1;
            const TileFloats boundsLeft = tileBounds<NV>(nDims, qT, t.low(left), t.high(left));
            const TileFloats boundsRight = tileBounds<NV>(nDims, qT, t.low(left + 1), t.high(left + 1));
            const unsigned openLeft = lanesAtMost<W>(boundsLeft, limit);
            const unsigned openRight = lanesAtMost<W>(boundsRight, limit);
            const bool leftFirst =
                openLeft && (!openRight || lowestOf(boundsLeft, openLeft) <= lowestOf(boundsRight, openRight));
            if (leftFirst ? openRight : openLeft) {
                stack[top].bounds = leftFirst ? boundsRight : boundsLeft;
                stack[top++].node = leftFirst ? left + 1 : left;
            }
            node = leftFirst ? left : left + 1;
            bounds = leftFirst ? boundsLeft : boundsRight;
            open = leftFirst ? openLeft : openRight;
        }
        if (!open) continue;
        int nOpen = 0;
        for (unsigned bits = open; bits; bits &= bits - 1) {
            const int i = __builtin_ctz(bits);
            vectors[nOpen] = queries[i].vector;
            laneOf[nOpen++] = i;
        }
        const int leaf = node - t.firstLeaf;
        measureCenterBlocks(leaves, vectors, nOpen, leaf, leaf + 1, distances, tileLanes);
        const int first = t.range[2 * node];
        const int count = t.range[2 * node + 1] - first;
        for (int j = 0; j < nOpen; ++j) {
            const int i = laneOf[j];
            Best& best = bests[i];
            const float* d = distances + j * tileLanes;
            std::uint32_t admitted = (1u << count) - 1;
            if (best.found == best.k) {
                const __m128 last = _mm_set1_ps(float(best.distance[best.k - 1]));
                std::uint32_t within = 0;
                for (int l = 0; l < tileLanes; l += 4)
                    within |= std::uint32_t(_mm_movemask_ps(_mm_cmple_ps(_mm_loadu_ps(d + l), last))) << l;
                admitted &= within;
            }
            bool changed = false;
            for (; admitted; admitted &= admitted - 1) {
                const int l = __builtin_ctz(admitted);
                const int r = t.order[first + l];
                const double dl = d[l];
                // As offer, without its limit: the lane's follows below.
                if (r == queries[i].row || !(dl > s.minDist) || !(dl < noDistance) || !best.admits(dl, r)) continue;
                best.insert(dl, r);
                changed = true;
            }
            if (changed && best.found == best.k) limitCells[i] = limitAbove(s.limits.of(best.distance[best.k - 1]));
        }
        limit = *reinterpret_cast<const TileFloats*>(limitCells);
    }
}

#define BRIX_TILE_SEARCH(suffix, attributes, W)                                                                        \
    attributes void searchTile##suffix(const Search& s, const CenterBlocks& leaves, const Query* queries, int n,       \
                                       Best* bests, TileEntry* stack, float* distances) {                              \
        switch (s.tree.nDims) {                                                                                        \
        case 8:                                                                                                        \
            return searchTileIn<W, 8>(s, leaves, queries, n, bests, stack, distances);                                 \
        case 16:                                                                                                       \
            return searchTileIn<W, 16>(s, leaves, queries, n, bests, stack, distances);                                \
        default:                                                                                                       \
            return searchTileIn<W, 0>(s, leaves, queries, n, bests, stack, distances);                                 \
        }                                                                                                              \
    }
BRIX_TILE_SEARCH(Avx512, __attribute__((target("avx512f"))), 16)
BRIX_TILE_SEARCH(Avx2, __attribute__((target("avx2"))), 8)
BRIX_TILE_SEARCH(Sse2, , 4)
#undef BRIX_TILE_SEARCH

using TileSearch = void (*)(const Search&, const CenterBlocks&, const Query*, int, Best*, TileEntry*, float*);

struct TileChoice {
    TileSearch routine;
    const char* name;
};

// The tile search for an instruction set this processor has (null routine
// when it lacks it or the name is none of them; null name: the best).
TileChoice tileSearchFor(const char* set) {
    __builtin_cpu_init();
    const bool any = !set;
    const bool avx512 = __builtin_cpu_supports("avx512f"), avx2 = __builtin_cpu_supports("avx2");
    if ((any && avx512) || (set && !std::strcmp(set, "avx512") && avx512)) return {&searchTileAvx512, "avx512"};
    if ((any && avx2) || (set && !std::strcmp(set, "avx2") && avx2)) return {&searchTileAvx2, "avx2"};
    if (any || !std::strcmp(set, "sse2")) return {&searchTileSse2, "sse2"};
    return {nullptr, nullptr};
}

TileChoice tileSearch = tileSearchFor(nullptr);

// The candidates of leaf l in block l of leaves (16 centers per leaf, the
// lanes after a leaf's last row NaN), in values made here. False, leaves
// without values, where there is no room for them.
bool layLeafBlocks(const KdTree& t, const float* const* vectors, int nVars, CenterBlocks& leaves,
                   MallocHandle<float>& values) {
    const int nLeaves = t.firstLeaf + 1;
    leaves.nVars = nVars;
    leaves.nCenters = nLeaves * tileLanes;
    const std::size_t bytes = CenterBlocks::floatsFor(leaves.nCenters, nVars) * sizeof(float);
    values.reset(static_cast<float*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64)));
    leaves.values = values.get();
    if (!leaves.values) return false;
    const std::size_t step = std::size_t(tileLanes) * std::size_t(nVars);
#pragma omp parallel for schedule(static)
    for (int leaf = 0; leaf < nLeaves; ++leaf) {
        float* block = leaves.values + std::size_t(leaf) * step;
        std::fill_n(block, step, std::numeric_limits<float>::quiet_NaN());
        const int node = t.firstLeaf + leaf;
        const int first = t.range[2 * node];
        for (int p = first; p < t.range[2 * node + 1]; ++p)
            for (int v = 0; v < nVars; ++v) block[v * tileLanes + (p - first)] = vectors[p][v];
    }
    return true;
}

#undef BRIX_TILE_INLINE

inline void earthUnitVector(const float* row, float* u) {
    const double latitude = double(row[0]) * pi / 180.0;
    const double longitude = double(row[1]) * pi / 180.0;
    u[0] = float(std::cos(latitude) * std::cos(longitude));
    u[1] = float(std::cos(latitude) * std::sin(longitude));
    u[2] = float(std::sin(latitude));
    u[3] = 0.0f;
}

// The kilometres by which Earth may fall below the exact distance of the
// same single-precision points: its single-precision differences of
// latitudes and of longitudes are rounded by up to 2^-24 of their size, and
// the distance moves by at most the radius per radian of either.
double earthSlackOf(double largestLatitude, double largestLongitude) {
    return earthRadius(0.0) * (largestLatitude + largestLongitude) * pi / 180.0 * std::ldexp(1.0, -22) + 1e-3;
}

// The largest magnitudes of the latitudes and of the longitudes.
void largestAngles(int nRows, const float* const* rows, double& largestLatitude, double& largestLongitude) {
    for (int r = 0; r < nRows; ++r) {
        largestLatitude = std::max(largestLatitude, double(std::fabs(rows[r][0])));
        largestLongitude = std::max(largestLongitude, double(std::fabs(rows[r][1])));
    }
}

double earthSlack(int nRows, const float* const* rows) {
    double largestLatitude = 0, largestLongitude = 0;
    largestAngles(nRows, rows, largestLatitude, largestLongitude);
    return earthSlackOf(largestLatitude, largestLongitude);
}

// The routine, the bounds' kind and their rounding for nVars variables.
void setUpSearch(Search& s, int nVars, int distanceDefinition) {
    s.distance = selectDistanceFunction(distanceDefinition);
    s.nVars = nVars;
    s.limits.kind = kindOf(distanceDefinition);
    // Float sums of n non-negative terms, in any order, stay within n units
    // of 2^-24 of the exact sum: the routine's and the bound's sums each.
    s.limits.relative = double(nVars + 2) * std::ldexp(1.0, -22);
    if (distanceDefinition == blendedMax90Definition) s.w = 0.1, s.wLargest = 0.9;
    if (distanceDefinition == blendedMax95Definition) s.w = 0.05, s.wLargest = 0.95;
}

} // namespace

NeighbourLists computeExactNeighbourLists(int nRows, int nVars, float* const* rows, int distanceDefinition,
                                          const NeighbourListOptions& options, const RunSignal& signal) {
    const int k = options.k;
    const PagedArray<unsigned char>* const fromFlags = options.fromFlags;
    const PagedArray<unsigned char>* const toFlags = options.toFlags;
    assert(k >= 1 && k <= 255 && !options.forwardOnly);
    seedRandom(options.seed);
    Search s;
    setUpSearch(s, nVars, distanceDefinition);
    const Kind kind = s.limits.kind;
    s.k = k;
    s.minDist = options.minDist;
    s.rows = rows;

    NeighbourLists lists;
    if (nRows > 0) allocateNeighbourLists(lists, nRows, k);
    MainUI::addLog(LogLevel::progress, QStringLiteral("Starting Distance Computations"));
    if (nRows <= 0) {
        MainUI::addLog(LogLevel::progress, QStringLiteral("Potential=%1").arg(0.0));
        return lists;
    }
    auto isQuery = [fromFlags](int r) { return !fromFlags || (*fromFlags)[std::size_t(r)]; };
    auto isCandidate = [toFlags](int r) { return !toFlags || (*toFlags)[std::size_t(r)]; };

    const MallocHandle<int> candidates(neighbourArray<int>(std::size_t(nRows)));
    int nCandidates = 0;
    for (int r = 0; r < nRows; ++r)
        if (isCandidate(r)) candidates.get()[nCandidates++] = r;

    // Earth: the tree's unit vectors in tree order, then those of the queries
    // that are not candidates.
    Aligned16Handle<float> unitCells;
    float* unit = nullptr;
    MallocHandle<const float*> vectorCells; // Earth: the row vector of each tree position
    const float** vectors = nullptr;
    KdTree& t = s.tree;
    bool useTree = nCandidates > 4 * leafSize && (kind == Kind::earth || nVars <= largestTreeVars);
    if (useTree && kind == Kind::earth) {
        s.limits.earthSlack = earthSlack(nRows, rows);
        const Aligned16Handle<float> rowUnitCells(
            static_cast<float*>(allocateAligned16(std::size_t(nRows) * 4 * sizeof(float))));
        if (!rowUnitCells) failAllocation();
        float* const rowUnit = rowUnitCells.get();
        const MallocHandle<const float*> rowUnitAtCells(neighbourArray<const float*>(std::size_t(nRows)));
        const float** const rowUnitAt = rowUnitAtCells.get();
#pragma omp parallel for schedule(static)
        for (int r = 0; r < nRows; ++r) {
            earthUnitVector(rows[r], rowUnit + std::size_t(r) * 4);
            rowUnitAt[r] = rowUnit + std::size_t(r) * 4;
        }
        buildTree(t, candidates.get(), nCandidates, 3, rowUnitAt, true);
        unitCells.reset(static_cast<float*>(allocateAligned16(std::size_t(nRows) * 4 * sizeof(float))));
        unit = unitCells.get();
        vectorCells.reset(neighbourArray<const float*>(std::size_t(nCandidates)));
        vectors = vectorCells.get();
        if (!unit) failAllocation();
        for (int p = 0; p < nCandidates; ++p) {
            std::memcpy(unit + std::size_t(p) * 4, rowUnit + std::size_t(t.order[p]) * 4, 4 * sizeof(float));
            t.points[p] = unit + std::size_t(p) * 4;
            vectors[p] = rows[t.order[p]];
        }
        fillBoxes(t);
    } else if (useTree && kind == Kind::squared) {
        // The search a leaf of queries at a time reads the candidates from
        // a copy of their own (below): their vectors stay where they are.
        buildTree(t, candidates.get(), nCandidates, nVars, rows, true);
        for (int p = 0; p < nCandidates; ++p) t.points[p] = rows[t.order[p]];
        fillBoxes(t);
    } else if (useTree) {
        buildTree(t, candidates.get(), nCandidates, nVars, rows, true);
        moveIntoTreeOrder(rows, nRows, candidates.get(), t, nVars);
        for (int p = 0; p < nCandidates; ++p) t.points[p] = rows[candidates.get()[p]];
        fillBoxes(t);
    } else {
        buildTree(t, candidates.get(), nCandidates, nVars, rows, false);
        for (int p = 0; p < nCandidates; ++p) t.points[p] = rows[t.order[p]];
    }
    s.vectors = vectors ? vectors : t.points;

    // Queries in tree order, so that neighbouring queries meet the same
    // leaves in cache; then the queries that are not candidates.
    const MallocHandle<Query> queries(neighbourArray<Query>(std::size_t(nRows)));
    int nQueries = 0;
    for (int p = 0; p < nCandidates; ++p) {
        const int r = t.order[p];
        if (isQuery(r)) queries.get()[nQueries++] = {r, s.vectors[p], t.points[p]};
    }
    for (int r = 0; r < nRows; ++r) {
        if (isCandidate(r) || !isQuery(r)) continue;
        queries.get()[nQueries++] = {r, rows[r], rows[r]};
    }
    if (unit) {
        // Unit vectors of the non-candidate queries, in the unit array's free
        // end (it holds nRows vectors, nCandidates of them the tree's).
        int next = nCandidates;
        for (int i = 0; i < nQueries; ++i) {
            Query& query = queries.get()[i];
            if (isCandidate(query.row)) continue;
            float* u = unit + std::size_t(next++) * 4;
            earthUnitVector(rows[query.row], u);
            query.coords = u;
        }
    }

    if (useTree) {
        // A sample of searches, spread over the queries, tells whether the
        // boxes prune enough. The lists they fill are exact either way.
        const int nSample = std::min(nQueries, nSampleQueries);
        long examined = 0;
#pragma omp parallel
        {
            const MallocHandle<Pending> stack(neighbourArray<Pending>(std::size_t(t.depth) + 2));
#pragma omp for schedule(static, 1) reduction(+ : examined)
            for (int i = 0; i < nSample; ++i) {
                const Query& query = queries.get()[std::size_t(i) * std::size_t(nQueries) / std::size_t(nSample)];
                Best best(lists.distances[query.row], lists.neighbourRows[query.row], k);
                examined += searchTreeOf(s, query, best, stack.get());
            }
        }
        const double largestShare =
            isSquaredEuclidean(s.distance) && nVars > 0 && nCandidates >= fewestCandidatesBlocked
                ? largestExaminedShareBlocked
                : largestExaminedShare;
        if (nSample > 0 && double(examined) / nSample > largestShare * nCandidates) useTree = false;
    }
    MainUI::addLog(LogLevel::progress, (useTree ? QStringLiteral("Exact neighbours: kd-tree over %1 rows")
                                                : QStringLiteral("Exact neighbours: scan of %1 rows"))
                                           .arg(nCandidates));

    signal.progress(RunPhase::lists, 0, nRows);
    std::atomic<int> progress{0};
    std::atomic<bool> stop{false};
    const QString progressText = QStringLiteral("   Distances %1/%2 computed");
    // Whether to go on with the next count queries; rows already begun
    // finish whole.
    auto keepGoing = [&](int count) {
        if (stop.load(std::memory_order_relaxed)) return false;
        if (!signal.isRunning()) stop.store(true, std::memory_order_relaxed);
        const int before = progress.fetch_add(count, std::memory_order_relaxed);
        for (int done = (before / progressStep + 1) * progressStep; done <= before + count; done += progressStep) {
            MainUI::addLog(LogLevel::progress, progressText.arg(done).arg(nRows));
            signal.progress(RunPhase::lists, done, nRows);
            signal.markBusy();
        }
        return true;
    };

    if (useTree) {
        // SquaredEuclidean: the candidates once more, a leaf to a block of
        // sixteen, so that the queries of a leaf search together (the
        // candidates' queries, in tree order: tileStart[l] is leaf l's first).
        // Without room for the blocks the queries go one at a time, to the
        // same lists.
        CenterBlocks leaves;
        MallocHandle<float> leafValues;
        MallocHandle<int> tileStart;
        int nTiled = 0;
        const int nLeaves = t.firstLeaf + 1;
        if (kind == Kind::squared && nVars > 0) {
            tileStart.reset(static_cast<int*>(std::malloc(sizeof(int) * (std::size_t(nLeaves) + 1))));
            if (tileStart.get() && layLeafBlocks(t, s.vectors, nVars, leaves, leafValues)) {
                for (int leaf = 0; leaf < nLeaves; ++leaf) {
                    tileStart.get()[leaf] = nTiled;
                    const int node = t.firstLeaf + leaf;
                    for (int p = t.range[2 * node]; p < t.range[2 * node + 1]; ++p) nTiled += isQuery(t.order[p]);
                }
                tileStart.get()[nLeaves] = nTiled;
            }
        }
        const TileSearch searchTile = tileSearch.routine;
#pragma omp parallel
        {
            const MallocHandle<Pending> stack(neighbourArray<Pending>(std::size_t(t.depth) + 2));
            if (leaves.values) {
                const std::size_t stackBytes = sizeof(TileEntry) * (std::size_t(t.depth) + 2);
                const MallocHandle<TileEntry> tileStack(
                    static_cast<TileEntry*>(std::aligned_alloc(64, (stackBytes + 63) / 64 * 64)));
                const MallocHandle<float> distances(
                    static_cast<float*>(std::aligned_alloc(64, sizeof(float) * tileLanes * tileLanes)));
                const MallocHandle<Best> bests(static_cast<Best*>(std::malloc(sizeof(Best) * tileLanes)));
                if (!tileStack.get() || !distances.get() || !bests.get()) failAllocation();
                    // Leaves taken as they come: dense and sparse regions cost
                    // differently, and a thread put aside holds none up.
#pragma omp for schedule(dynamic, 16) nowait
                for (int leaf = 0; leaf < nLeaves; ++leaf) {
                    const int first = tileStart.get()[leaf];
                    const int n = tileStart.get()[leaf + 1] - first;
                    if (n == 0 || !keepGoing(n)) continue;
                    const Query* tile = queries.get() + first;
                    for (int i = 0; i < n; ++i)
                        new (bests.get() + i) Best(lists.distances[tile[i].row], lists.neighbourRows[tile[i].row], k);
                    searchTile(s, leaves, tile, n, bests.get(), tileStack.get(), distances.get());
                    for (int i = 0; i < n; ++i)
                        lists.counts[tile[i].row] = static_cast<unsigned char>(bests.get()[i].found);
                }
            }
            // Runs of neighbouring queries share their leaves in cache;
            // interleaved among the threads, they even out dense and sparse
            // regions.
#pragma omp for schedule(static, 256)
            for (int i = nTiled; i < nQueries; ++i) {
                const Query& query = queries.get()[i];
                if (!keepGoing(1)) continue;
                Best best(lists.distances[query.row], lists.neighbourRows[query.row], k);
                searchTreeOf(s, query, best, stack.get());
                lists.counts[query.row] = static_cast<unsigned char>(best.found);
            }
        }
    } else {
        const int nBlocks = (nQueries + scanQueries - 1) / scanQueries;
        // SquaredEuclidean: the candidates once more, in blocks of sixteen.
        CenterBlocks blocks;
        MallocHandle<float> blockValues;
        if (isSquaredEuclidean(s.distance) && nVars > 0 && t.nPoints > 0) {
            blocks.nVars = nVars;
            blocks.nCenters = t.nPoints;
            const std::size_t bytes = CenterBlocks::floatsFor(t.nPoints, nVars) * sizeof(float);
            blockValues.reset(static_cast<float*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64)));
            if (!blockValues.get()) failAllocation();
            blocks.values = blockValues.get();
            layCenterBlocks(s.vectors, blocks);
        }
#pragma omp parallel
        {
            const MallocHandle<Best> bests(static_cast<Best*>(std::malloc(sizeof(Best) * scanQueries)));
            if (!bests.get()) failAllocation();
            MallocHandle<float> tile;
            if (blocks.values) {
                tile.reset(static_cast<float*>(std::malloc(sizeof(float) * scanQueries * scanTile)));
                if (!tile.get()) failAllocation();
            }
            // Each block writes its own queries' lists only: blocks taken as
            // they come, so that a thread put aside holds none up.
#pragma omp for schedule(dynamic, 1)
            for (int b = 0; b < nBlocks; ++b) {
                const Query* block = queries.get() + std::size_t(b) * scanQueries;
                const int n = std::min(scanQueries, nQueries - b * scanQueries);
                if (!keepGoing(n)) continue;
                for (int i = 0; i < n; ++i)
                    new (bests.get() + i) Best(lists.distances[block[i].row], lists.neighbourRows[block[i].row], k);
                if (blocks.values)
                    scanBlockInBlocks(s, blocks, block, n, bests.get(), tile.get());
                else
                    scanBlock(s, block, n, bests.get());
                for (int i = 0; i < n; ++i)
                    lists.counts[block[i].row] = static_cast<unsigned char>(bests.get()[i].found);
            }
        }
    }

    const bool rooted = isSquaredEuclidean(s.distance);
    double potential = 0.0;
    for (int r = 0; r < nRows; ++r) {
        double* d = lists.distances[r];
        const int found = lists.counts[r];
        if (rooted)
            for (int j = 0; j < found; ++j) d[j] = std::sqrt(d[j]);
        if (found > 0) potential += d[0];
    }
    MainUI::addLog(LogLevel::progress, QStringLiteral("Potential=%1").arg(potential));
    return lists;
}

// The tree and its own copy of the vectors: kinds 0-3 the row vectors in
// tree order (nPadded floats each), Earth the unit vectors in tree order
// and beside them the (latitude, longitude) of each position.
struct ExactIndex {
    Search search; // k and minDist are set by each search
    bool useTree = false;
    Aligned16Handle<float> values;
    Aligned16Handle<float> angles;
    MallocHandle<const float*> vectors;
    double largestLatitude = 0, largestLongitude = 0;
    // SquaredEuclidean: every leaf's rows as a block of sixteen, so that
    // sixteen queries in a row search the tree together (searchTile).
    CenterBlocks leaves;
    MallocHandle<float> leafValues;
};

void ExactIndexDeleter::operator()(ExactIndex* index) const {
    delete index;
}

namespace {

Aligned16Handle<float> alignedFloats(std::size_t n) {
    Aligned16Handle<float> p(static_cast<float*>(allocateAligned16((n > 0 ? n : 1) * sizeof(float))));
    if (!p) failAllocation();
    return p;
}

// The tree's arrays without their ownership: a search of its own over them.
KdTree viewOf(const KdTree& t) {
    KdTree view;
    view.nPoints = t.nPoints;
    view.nDims = t.nDims;
    view.nPadded = t.nPadded;
    view.depth = t.depth;
    view.firstLeaf = t.firstLeaf;
    view.order = t.order;
    view.points = t.points;
    view.range = t.range;
    view.box = t.box;
    return view;
}

} // namespace

ExactIndexHandle buildExactIndex(int nRows, int nVars, const float* const* rows, const int* rowNumbers,
                                 int distanceDefinition) {
    ExactIndexHandle index(new (std::nothrow) ExactIndex);
    if (!index) failAllocation();
    Search& s = index->search;
    setUpSearch(s, nVars, distanceDefinition);
    const Kind kind = s.limits.kind;
    KdTree& t = s.tree;
    const std::size_t n = std::size_t(nRows > 0 ? nRows : 0);
    const MallocHandle<int> all(neighbourArray<int>(n));
    for (int r = 0; r < nRows; ++r) all.get()[r] = r;
    index->useTree = kind == Kind::earth || nVars <= largestTreeVars;
    if (kind == Kind::earth) {
        largestAngles(nRows, rows, index->largestLatitude, index->largestLongitude);
        const Aligned16Handle<float> rowUnitCells = alignedFloats(n * 4);
        float* rowUnit = rowUnitCells.get();
        const MallocHandle<const float*> rowUnitAt(neighbourArray<const float*>(n));
#pragma omp parallel for schedule(static)
        for (int r = 0; r < nRows; ++r) {
            earthUnitVector(rows[r], rowUnit + std::size_t(r) * 4);
            rowUnitAt.get()[r] = rowUnit + std::size_t(r) * 4;
        }
        buildTree(t, all.get(), nRows, 3, rowUnitAt.get(), true);
        index->values = alignedFloats(n * 4);
        index->angles = alignedFloats(n * 4);
        index->vectors.reset(neighbourArray<const float*>(n));
        for (int p = 0; p < nRows; ++p) {
            const int r = t.order[p];
            std::memcpy(index->values.get() + std::size_t(p) * 4, rowUnit + std::size_t(r) * 4, 4 * sizeof(float));
            float* angle = index->angles.get() + std::size_t(p) * 4;
            angle[0] = rows[r][0];
            angle[1] = rows[r][1];
            angle[2] = angle[3] = 0.0f;
            t.points[p] = index->values.get() + std::size_t(p) * 4;
            index->vectors[p] = angle;
        }
    } else {
        buildTree(t, all.get(), nRows, nVars, rows, index->useTree);
        const std::size_t stride = std::size_t(t.nPadded);
        index->values = alignedFloats(n * stride);
#pragma omp parallel for schedule(static)
        for (int p = 0; p < nRows; ++p) {
            float* slot = index->values.get() + std::size_t(p) * stride;
            std::memcpy(slot, rows[t.order[p]], std::size_t(nVars) * sizeof(float));
            std::fill(slot + nVars, slot + stride, 0.0f);
            t.points[p] = slot;
        }
    }
    s.vectors = index->vectors ? index->vectors.get() : t.points;
    if (index->useTree && nRows > 0) fillBoxes(t);
    if (index->useTree && kind == Kind::squared && nRows > 0 && nVars > 0) {
        if (!layLeafBlocks(t, t.points, nVars, index->leaves, index->leafValues)) failAllocation();
    }
    // From here on the tree's rows are known by the caller's numbers.
    for (int p = 0; p < nRows; ++p) t.order[p] = rowNumbers[t.order[p]];
    return index;
}

void searchExactIndex(const ExactIndex& index, int nQueries, const float* const* queries, const int* queryRows,
                      int k, double minDist, double* distances, int* rows, unsigned char* counts) {
    assert(k >= 1 && k <= 255);
    if (nQueries <= 0 || index.search.tree.nPoints == 0) return;
    const Search& built = index.search;
    Search s; // over the index's arrays, with this search's k and minDist
    s.nVars = built.nVars;
    s.w = built.w;
    s.wLargest = built.wLargest;
    s.distance = built.distance;
    s.vectors = built.vectors;
    s.limits = built.limits;
    s.tree = viewOf(built.tree);
    s.k = k;
    s.minDist = minDist;
    const bool earth = s.limits.kind == Kind::earth;
    if (earth) {
        double largestLatitude = index.largestLatitude, largestLongitude = index.largestLongitude;
        largestAngles(nQueries, queries, largestLatitude, largestLongitude);
        s.limits.earthSlack = earthSlackOf(largestLatitude, largestLongitude);
    }
    const std::size_t width = std::size_t(k);
    if (index.leaves.values) {
        // Sixteen queries in the order given at a time: the caller's order
        // keeps neighbouring queries together.
        const TileSearch searchTile = tileSearch.routine;
        const int nTiles = (nQueries + tileLanes - 1) / tileLanes;
#pragma omp parallel
        {
            const std::size_t stackBytes = sizeof(TileEntry) * (std::size_t(s.tree.depth) + 2);
            const MallocHandle<TileEntry> tileStack(
                static_cast<TileEntry*>(std::aligned_alloc(64, (stackBytes + 63) / 64 * 64)));
            const MallocHandle<float> tileDistances(
                static_cast<float*>(std::aligned_alloc(64, sizeof(float) * tileLanes * tileLanes)));
            const MallocHandle<Best> bests(static_cast<Best*>(std::malloc(sizeof(Best) * tileLanes)));
            if (!tileStack || !tileDistances || !bests) failAllocation();
            Query tile[tileLanes];
#pragma omp for schedule(dynamic, 16)
            for (int b = 0; b < nTiles; ++b) {
                const int first = b * tileLanes;
                const int n = std::min(tileLanes, nQueries - first);
                for (int i = 0; i < n; ++i) {
                    const int q = first + i;
                    tile[i] = {queryRows[q], queries[q], queries[q]};
                    new (bests.get() + i) Best(distances + std::size_t(q) * width, rows + std::size_t(q) * width, k,
                                               counts[q]);
                }
                searchTile(s, index.leaves, tile, n, bests.get(), tileStack.get(), tileDistances.get());
                for (int i = 0; i < n; ++i) counts[first + i] = static_cast<unsigned char>(bests.get()[i].found);
            }
        }
        return;
    }
    if (index.useTree) {
#pragma omp parallel
        {
            const MallocHandle<Pending> stack(neighbourArray<Pending>(std::size_t(s.tree.depth) + 2));
            alignas(16) float unit[4];
#pragma omp for schedule(static, 256)
            for (int i = 0; i < nQueries; ++i) {
                Query query{queryRows[i], queries[i], queries[i]};
                if (earth) {
                    earthUnitVector(queries[i], unit);
                    query.coords = unit;
                }
                Best best(distances + std::size_t(i) * width, rows + std::size_t(i) * width, k, counts[i]);
                searchTreeOf(s, query, best, stack.get());
                counts[i] = static_cast<unsigned char>(best.found);
            }
        }
        return;
    }
    const int nBlocks = (nQueries + scanQueries - 1) / scanQueries;
#pragma omp parallel
    {
        const MallocHandle<Best> bests(static_cast<Best*>(std::malloc(sizeof(Best) * scanQueries)));
        const MallocHandle<Query> block(static_cast<Query*>(std::malloc(sizeof(Query) * scanQueries)));
        if (!bests.get() || !block.get()) failAllocation();
#pragma omp for schedule(dynamic, 1)
        for (int b = 0; b < nBlocks; ++b) {
            const int first = b * scanQueries;
            const int nBlock = std::min(scanQueries, nQueries - first);
            for (int i = 0; i < nBlock; ++i) {
                const int q = first + i;
                block.get()[i] = {queryRows[q], queries[q], queries[q]};
                new (bests.get() + i) Best(distances + std::size_t(q) * width, rows + std::size_t(q) * width, k,
                                           counts[q]);
            }
            scanBlock(s, block.get(), nBlock, bests.get());
            for (int i = 0; i < nBlock; ++i) counts[first + i] = static_cast<unsigned char>(bests.get()[i].found);
        }
    }
}

const char* exactTileInstructionSet() {
    return tileSearch.name;
}

bool useExactTileInstructionSet(const char* set) {
    const TileChoice choice = tileSearchFor(set);
    if (!choice.routine) return false;
    tileSearch = choice;
    return true;
}

const int* exactIndexOrder(const ExactIndex& index) {
    return index.search.tree.order;
}

int exactIndexRows(const ExactIndex& index) {
    return index.search.tree.nPoints;
}
