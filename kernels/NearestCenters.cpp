#include "NearestCenters.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

// The vector helpers below are always inlined: no vector crosses a call, so
// the ABI note about vector arguments does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#define BRIX_INLINE __attribute__((always_inline)) inline

namespace {

constexpr int lanes = CenterBlocks::lanes;
constexpr float infinity = std::numeric_limits<float>::infinity();

// Rows whose running minima are kept while the center groups pass by.
constexpr int tileRows = 64;
// Bytes of center blocks that one group of the search keeps in cache while
// every row of a tile is measured against them.
constexpr std::size_t groupBytes = 96 * 1024;

// W lanes of a block at once: 16 with AVX-512, 8 with AVX2, 4 with SSE2.
template <int W> struct Lanes {
    typedef float Floats __attribute__((vector_size(W * sizeof(float))));
    typedef std::int32_t Ints __attribute__((vector_size(W * sizeof(float))));
};

// Each variable's sixteen values start on a 64-byte boundary.
template <int W> BRIX_INLINE typename Lanes<W>::Floats load(const float* p) {
    return *reinterpret_cast<const typename Lanes<W>::Floats*>(p);
}

// Partial sum s of SquaredEuclidean for R rows against W lanes of a block:
// the squared differences of variables s, s + 8, s + 16, ... below nFours,
// in ascending order from 0. The first square is taken as it is: 0 plus a
// square is that square.
template <int W, int R>
BRIX_INLINE void partialSum(const float* lane, const float* const* x, int s, int nFours,
                            typename Lanes<W>::Floats* acc) {
    using Floats = typename Lanes<W>::Floats;
    int v = s;
    if (v >= nFours) {
        #pragma GCC unroll 8
        for (int r = 0; r < R; ++r) acc[r] = Floats{};
        return;
    }
    {
        const Floats c = load<W>(lane + v * lanes);
        #pragma GCC unroll 8
        for (int r = 0; r < R; ++r) {
            const Floats d = x[r][v] - c;
            acc[r] = d * d;
        }
    }
    for (v += 8; v < nFours; v += 8) {
        const Floats c = load<W>(lane + v * lanes);
        #pragma GCC unroll 8
        for (int r = 0; r < R; ++r) {
            const Floats d = x[r][v] - c;
            acc[r] += d * d;
        }
    }
}

// SquaredEuclidean of R rows against W lanes of a block: the partial sums
// joined as ((0 + 4) + (1 + 5)) + ((2 + 6) + (3 + 7)), then the tail of the
// variables from nFours on, summed from 0 in ascending order (none: the sum
// as it is, since adding 0 to it changes nothing).
template <int W, int R>
BRIX_INLINE void distances(const float* lane, const float* const* x, int nVars, int nFours,
                           typename Lanes<W>::Floats* sum) {
    using Floats = typename Lanes<W>::Floats;
    Floats b[R], q[R], u[R];
    partialSum<W, R>(lane, x, 0, nFours, sum);
    partialSum<W, R>(lane, x, 4, nFours, b);
    #pragma GCC unroll 8
    for (int r = 0; r < R; ++r) sum[r] += b[r];
    partialSum<W, R>(lane, x, 1, nFours, q);
    partialSum<W, R>(lane, x, 5, nFours, b);
    #pragma GCC unroll 8
    for (int r = 0; r < R; ++r) sum[r] += q[r] + b[r];
    partialSum<W, R>(lane, x, 2, nFours, q);
    partialSum<W, R>(lane, x, 6, nFours, b);
    #pragma GCC unroll 8
    for (int r = 0; r < R; ++r) q[r] += b[r];
    partialSum<W, R>(lane, x, 3, nFours, u);
    partialSum<W, R>(lane, x, 7, nFours, b);
    #pragma GCC unroll 8
    for (int r = 0; r < R; ++r) sum[r] += q[r] + (u[r] + b[r]);
    if (nFours == nVars) return;
    #pragma GCC unroll 8
    for (int r = 0; r < R; ++r) b[r] = Floats{};
    for (int v = nFours; v < nVars; ++v) {
        const Floats c = load<W>(lane + v * lanes);
        #pragma GCC unroll 8
        for (int r = 0; r < R; ++r) {
            const Floats d = x[r][v] - c;
            b[r] += d * d;
        }
    }
    #pragma GCC unroll 8
    for (int r = 0; r < R; ++r) sum[r] += b[r];
}

// R rows against blocks end - 1 down to begin, lanes h .. h + W - 1 of
// each: a lane moves to a block only when strictly closer, so it keeps the
// highest of equal distances. bestValue and bestBlock: the rows' running
// minima, lanes floats and ints per row; secondValue: the smallest distance
// of each lane's other blocks.
template <int W, int R, int NV>
BRIX_INLINE void searchBlocks(const CenterBlocks& blocks, const float* const* x, int begin, int end, int h,
                              float* bestValue, std::int32_t* bestBlock, float* secondValue) {
    using Floats = typename Lanes<W>::Floats;
    using Ints = typename Lanes<W>::Ints;
    const int nVars = NV ? NV : blocks.nVars, nFours = nVars & ~3;
    const std::size_t step = std::size_t(lanes) * std::size_t(nVars);
    Floats value[R], second[R];
    Ints block[R];
    #pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
        std::memcpy(&value[r], bestValue + r * lanes + h, sizeof(Floats));
        std::memcpy(&second[r], secondValue + r * lanes + h, sizeof(Floats));
        std::memcpy(&block[r], bestBlock + r * lanes + h, sizeof(Ints));
    }
    for (int b = end - 1; b >= begin; --b) {
        Floats sum[R];
        distances<W, R>(blocks.values + std::size_t(b) * step + h, x, nVars, nFours, sum);
        const Ints here = Ints{} + b;
        #pragma GCC unroll 8
        for (int r = 0; r < R; ++r) {
            const Ints closer = sum[r] < value[r];
            const Floats other = closer ? value[r] : sum[r];
            second[r] = other < second[r] ? other : second[r];
            value[r] = closer ? sum[r] : value[r];
            block[r] = closer ? here : block[r];
        }
    }
    #pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
        std::memcpy(bestValue + r * lanes + h, &value[r], sizeof(Floats));
        std::memcpy(secondValue + r * lanes + h, &second[r], sizeof(Floats));
        std::memcpy(bestBlock + r * lanes + h, &block[r], sizeof(Ints));
    }
}

// NV: the variable count when the compiler is to know it (0: any).
template <int W, int R, int NV>
BRIX_INLINE void findNearest(const CenterBlocks& blocks, const float* const* rows, const int* which, int n,
                             int* nearest, double* distance, double* secondDistance) {
    const int nCenters = blocks.nCenters, nVars = blocks.nVars;
    if (nCenters <= 0 || nVars <= 0) {
        // No variables: every center is at 0, and the highest wins.
        for (int i = 0; i < n; ++i) {
            nearest[i] = nCenters > 0 ? nCenters - 1 : -1;
            distance[i] = nCenters > 0 ? 0.0 : 1e300;
            if (secondDistance) secondDistance[i] = nCenters > 1 ? 0.0 : infinity;
        }
        return;
    }
    const int nBlocks = (nCenters + lanes - 1) / lanes;
    const int groupBlocks =
        std::max<int>(1, int(groupBytes / (std::size_t(lanes) * std::size_t(nVars) * sizeof(float))));
    alignas(64) float bestValue[tileRows * lanes];
    alignas(64) float secondValue[tileRows * lanes];
    alignas(64) std::int32_t bestBlock[tileRows * lanes];
    for (int t0 = 0; t0 < n; t0 += tileRows) {
        const int m = std::min(tileRows, n - t0);
        std::fill_n(bestValue, m * lanes, infinity);
        std::fill_n(secondValue, m * lanes, infinity);
        std::fill_n(bestBlock, m * lanes, 0);
        for (int end = nBlocks; end > 0; end -= groupBlocks) {
            const int begin = std::max(0, end - groupBlocks);
            int i = 0;
            for (; i + R <= m; i += R) {
                const float* x[R];
                #pragma GCC unroll 8
                for (int r = 0; r < R; ++r) x[r] = rows[which[t0 + i + r]];
                for (int h = 0; h < lanes; h += W)
                    searchBlocks<W, R, NV>(blocks, x, begin, end, h, bestValue + i * lanes, bestBlock + i * lanes,
                                           secondValue + i * lanes);
            }
            for (; i < m; ++i) {
                const float* x[1] = {rows[which[t0 + i]]};
                for (int h = 0; h < lanes; h += W)
                    searchBlocks<W, 1, NV>(blocks, x, begin, end, h, bestValue + i * lanes, bestBlock + i * lanes,
                                           secondValue + i * lanes);
            }
        }
        // Across the lanes: the smallest distance, of equal ones the highest
        // center; infinite ones (and the lanes that never moved) do not count.
        for (int i = 0; i < m; ++i) {
            float best = infinity;
            int found = -1, foundLane = -1;
            for (int l = 0; l < lanes; ++l) {
                const float v = bestValue[i * lanes + l];
                const int c = bestBlock[i * lanes + l] * lanes + l;
                if (!(v < infinity) || c >= nCenters) continue;
                if (v < best || (v == best && c > found)) {
                    best = v;
                    found = c;
                    foundLane = l;
                }
            }
            nearest[t0 + i] = found;
            distance[t0 + i] = found >= 0 ? double(best) : 1e300;
            if (!secondDistance) continue;
            // The other lanes' minima and every lane's second.
            float second = infinity;
            for (int l = 0; l < lanes; ++l) {
                const float v = l == foundLane ? secondValue[i * lanes + l]
                                               : std::min(bestValue[i * lanes + l], secondValue[i * lanes + l]);
                if (v < second) second = v;
            }
            secondDistance[t0 + i] = found >= 0 ? double(second) : -infinity;
        }
    }
}

// Rows x[0 .. R - 1] against blocks first .. end - 1: out[i * stride + (b -
// first) * lanes + l] is row i's distance to center b * lanes + l (a NaN for
// the lanes after the last center).
template <int W, int R, int NV>
BRIX_INLINE void measureRows(const CenterBlocks& blocks, const float* const* x, int first, int end, float* out,
                             std::size_t stride) {
    using Floats = typename Lanes<W>::Floats;
    const int nVars = NV ? NV : blocks.nVars, nFours = nVars & ~3;
    const std::size_t step = std::size_t(lanes) * std::size_t(nVars > 0 ? nVars : 1);
    for (int b = first; b < end; ++b)
        for (int h = 0; h < lanes; h += W) {
            Floats sum[R];
            if (nVars > 0)
                distances<W, R>(blocks.values + std::size_t(b) * step + h, x, nVars, nFours, sum);
            else
                #pragma GCC unroll 8
                for (int r = 0; r < R; ++r) sum[r] = Floats{};
            #pragma GCC unroll 8
            for (int r = 0; r < R; ++r)
                std::memcpy(out + std::size_t(r) * stride + std::size_t(b - first) * lanes + h, &sum[r],
                            sizeof(Floats));
        }
}

// Up to four rows: the missing ones repeat the first and write to scratch.
template <int W, int NV>
BRIX_INLINE void measureUpToFour(const CenterBlocks& blocks, const float* const* rows, int n, int first, int end,
                                 float* out, std::size_t stride) {
    if (n == 1) return measureRows<W, 1, NV>(blocks, rows, first, end, out, stride);
    if (n == 4) return measureRows<W, 4, NV>(blocks, rows, first, end, out, stride);
    // Two or three rows: one pair, then the third alone.
    measureRows<W, 2, NV>(blocks, rows, first, end, out, stride);
    if (n == 3) measureRows<W, 1, NV>(blocks, rows + 2, first, end, out + 2 * stride, stride);
}

#define BRIX_MEASURE(suffix, attributes, W)                                                                            \
    attributes void measure##suffix(const CenterBlocks& blocks, const float* const* rows, int n, int first, int end,  \
                                    float* out, std::size_t stride) {                                                 \
        switch (blocks.nVars) {                                                                                        \
        case 8:                                                                                                        \
            return measureUpToFour<W, 8>(blocks, rows, n, first, end, out, stride);                                    \
        case 16:                                                                                                       \
            return measureUpToFour<W, 16>(blocks, rows, n, first, end, out, stride);                                   \
        case 32:                                                                                                       \
            return measureUpToFour<W, 32>(blocks, rows, n, first, end, out, stride);                                   \
        case 64:                                                                                                       \
            return measureUpToFour<W, 64>(blocks, rows, n, first, end, out, stride);                                   \
        default:                                                                                                       \
            return measureUpToFour<W, 0>(blocks, rows, n, first, end, out, stride);                                    \
        }                                                                                                              \
    }
BRIX_MEASURE(Avx512, __attribute__((target("avx512f"))), 16)
BRIX_MEASURE(Avx2, __attribute__((target("avx2"))), 8)
BRIX_MEASURE(Sse2, , 4)
#undef BRIX_MEASURE

__attribute__((target("avx512f"))) void findNearestAvx512(const CenterBlocks& blocks, const float* const* rows,
                                                          const int* which, int n, int* nearest, double* distance,
                                                          double* secondDistance) {
    switch (blocks.nVars) {
    case 8:
        return findNearest<16, 4, 8>(blocks, rows, which, n, nearest, distance, secondDistance);
    case 16:
        return findNearest<16, 4, 16>(blocks, rows, which, n, nearest, distance, secondDistance);
    default:
        return findNearest<16, 4, 0>(blocks, rows, which, n, nearest, distance, secondDistance);
    }
}

__attribute__((target("avx2"))) void findNearestAvx2(const CenterBlocks& blocks, const float* const* rows,
                                                     const int* which, int n, int* nearest, double* distance,
                                                     double* secondDistance) {
    switch (blocks.nVars) {
    case 8:
        return findNearest<8, 2, 8>(blocks, rows, which, n, nearest, distance, secondDistance);
    case 16:
        return findNearest<8, 2, 16>(blocks, rows, which, n, nearest, distance, secondDistance);
    default:
        return findNearest<8, 2, 0>(blocks, rows, which, n, nearest, distance, secondDistance);
    }
}

void findNearestSse2(const CenterBlocks& blocks, const float* const* rows, const int* which, int n, int* nearest,
                     double* distance, double* secondDistance) {
    switch (blocks.nVars) {
    case 8:
        return findNearest<4, 2, 8>(blocks, rows, which, n, nearest, distance, secondDistance);
    case 16:
        return findNearest<4, 2, 16>(blocks, rows, which, n, nearest, distance, secondDistance);
    default:
        return findNearest<4, 2, 0>(blocks, rows, which, n, nearest, distance, secondDistance);
    }
}

struct Choice {
    NearestCentersRoutine routine;
    void (*measure)(const CenterBlocks&, const float* const*, int, int, int, float*, std::size_t);
    const char* name;
};

Choice choose() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return {&findNearestAvx512, &measureAvx512, "avx512"};
    if (__builtin_cpu_supports("avx2")) return {&findNearestAvx2, &measureAvx2, "avx2"};
    return {&findNearestSse2, &measureSse2, "sse2"};
}

const Choice chosen = choose();

} // namespace

NearestCentersRoutine nearestCentersRoutineFor(const char* set) {
    __builtin_cpu_init();
    const std::string name(set);
    if (name == "avx512") return __builtin_cpu_supports("avx512f") ? &findNearestAvx512 : nullptr;
    if (name == "avx2") return __builtin_cpu_supports("avx2") ? &findNearestAvx2 : nullptr;
    if (name == "sse2") return &findNearestSse2;
    return nullptr;
}

void layCenterBlocks(const float* const* centers, CenterBlocks& blocks) {
    const int nVars = blocks.nVars, nCenters = blocks.nCenters;
    const std::size_t floats = CenterBlocks::floatsFor(nCenters, nVars);
    std::fill_n(blocks.values, floats, std::numeric_limits<float>::quiet_NaN());
    for (int c = 0; c < nCenters; ++c) {
        float* block = blocks.values + std::size_t(c / lanes) * lanes * std::size_t(nVars);
        const float* center = centers[c];
        for (int v = 0; v < nVars; ++v) block[v * lanes + c % lanes] = center[v];
    }
}

void findNearestCenters(const CenterBlocks& blocks, const float* const* rows, const int* which, int n, int* nearest,
                        double* distance, double* secondDistance) {
    chosen.routine(blocks, rows, which, n, nearest, distance, secondDistance);
}

void measureCenters(const CenterBlocks& blocks, const float* row, float* distances) {
    const float* rows[1] = {row};
    chosen.measure(blocks, rows, 1, 0, (blocks.nCenters + lanes - 1) / lanes, distances, 0);
}

void measureCenterBlocks(const CenterBlocks& blocks, const float* const* rows, int n, int firstBlock, int endBlock,
                         float* distances, std::size_t stride) {
    for (int i = 0; i < n; i += 4)
        chosen.measure(blocks, rows + i, std::min(4, n - i), firstBlock, endBlock, distances + std::size_t(i) * stride,
                       stride);
}

const char* nearestCentersInstructionSet() {
    return chosen.name;
}
