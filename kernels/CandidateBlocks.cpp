#include "CandidateBlocks.h"

#include "common/Allocation.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

// The vector helpers below are always inlined: no vector crosses a call, so
// the ABI note about AVX vector arguments does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

typedef float Floats __attribute__((vector_size(32)));
typedef std::int32_t Ints __attribute__((vector_size(32)));
typedef float HalfFloats __attribute__((vector_size(16)));
typedef double Doubles __attribute__((vector_size(32)));

constexpr int lanes = CandidateBlocks::lanes;
constexpr int rowsBetweenLooks = 1 << 14; // rows copied between two looks at the signal

// Blocks are 32 * nVars bytes from a 64-byte boundary: every variable's
// eight values are one aligned 32-byte load.
__attribute__((always_inline)) inline Floats load(const float* p) {
    return *reinterpret_cast<const Floats*>(p);
}

__attribute__((always_inline)) inline Floats absolute(Floats x) {
    return reinterpret_cast<Floats>(reinterpret_cast<Ints>(x) & 0x7fffffff);
}

// Eight single-precision lanes widened to double, as distances[0 .. 7].
__attribute__((always_inline)) inline void store(double* out, Floats x) {
    const Doubles low = __builtin_convertvector(__builtin_shufflevector(x, x, 0, 1, 2, 3), Doubles);
    const Doubles high = __builtin_convertvector(__builtin_shufflevector(x, x, 4, 5, 6, 7), Doubles);
    std::memcpy(out, &low, sizeof low);
    std::memcpy(out + 4, &high, sizeof high);
}

// Sums of eight lanes in double, as two halves.
struct DoubleLanes {
    Doubles low{}, high{};
    __attribute__((always_inline)) void add(Floats x) {
        low += __builtin_convertvector(__builtin_shufflevector(x, x, 0, 1, 2, 3), Doubles);
        high += __builtin_convertvector(__builtin_shufflevector(x, x, 4, 5, 6, 7), Doubles);
    }
    __attribute__((always_inline)) void store(double* out) const {
        std::memcpy(out, &low, sizeof low);
        std::memcpy(out + 4, &high, sizeof high);
    }
};

// SquaredEuclidean sums variable v into lane v % 4 of one of two four-float
// sums, the first for v % 8 < 4, in ascending v, and the variables after the
// last multiple of four into a scalar tail; then adds the two sums lane by
// lane, the lanes as (0 + 1) + (2 + 3), and the tail. p0 .. p7 are those
// eight lanes, for eight candidates at once.
__attribute__((always_inline)) inline void
squaredEuclideanBlock(const float* __restrict block, const float* __restrict query, int nVars, double* distances) {
    const int nFours = nVars & ~3;
    Floats p0{}, p1{}, p2{}, p3{}, p4{}, p5{}, p6{}, p7{};
    int v = 0;
    auto square = [&](int variable) __attribute__((always_inline)) {
        const Floats d = load(block + variable * lanes) - load(query + variable * lanes);
        return d * d;
    };
    for (; v + 8 <= nFours; v += 8) {
        p0 += square(v);
        p1 += square(v + 1);
        p2 += square(v + 2);
        p3 += square(v + 3);
        p4 += square(v + 4);
        p5 += square(v + 5);
        p6 += square(v + 6);
        p7 += square(v + 7);
    }
    if (v < nFours) {
        p0 += square(v);
        p1 += square(v + 1);
        p2 += square(v + 2);
        p3 += square(v + 3);
        v += 4;
    }
    Floats tail{};
    for (; v < nVars; ++v) tail += square(v);
    const Floats sum = (((p0 + p4) + (p1 + p5)) + ((p2 + p6) + (p3 + p7))) + tail;
    store(distances, sum);
}

// Manhattan: each absolute difference in single precision, summed in double
// in ascending v.
__attribute__((always_inline)) inline void manhattanBlock(const float* __restrict block, const float* __restrict query,
                                                          int nVars, double* distances) {
    DoubleLanes sum;
    for (int v = 0; v < nVars; ++v) sum.add(absolute(load(block + v * lanes) - load(query + v * lanes)));
    sum.store(distances);
}

// The blended kinds: the Manhattan sum and the largest absolute difference
// (from 0), then (sum * w) / nVars + largest * wLargest.
__attribute__((always_inline)) inline void blendedBlock(const float* __restrict block, const float* __restrict query,
                                                        int nVars, double* distances, double w, double wLargest) {
    if (nVars <= 0) {
        store(distances, Floats{});
        return;
    }
    DoubleLanes sum;
    // The largest difference of lanes 0-3 and 4-7: GCC compares eight-lane
    // vectors lane by lane without AVX, four-lane ones in one instruction.
    HalfFloats largestLow{}, largestHigh{};
    for (int v = 0; v < nVars; ++v) {
        const Floats c = absolute(load(block + v * lanes) - load(query + v * lanes));
        sum.add(c);
        // c where c > largest, as the row routine's "if (c > largest)".
        const HalfFloats cLow = __builtin_shufflevector(c, c, 0, 1, 2, 3);
        const HalfFloats cHigh = __builtin_shufflevector(c, c, 4, 5, 6, 7);
        largestLow = cLow > largestLow ? cLow : largestLow;
        largestHigh = cHigh > largestHigh ? cHigh : largestHigh;
    }
    const double n = double(nVars);
    const Doubles low = (sum.low * w) / n + __builtin_convertvector(largestLow, Doubles) * wLargest;
    const Doubles high = (sum.high * w) / n + __builtin_convertvector(largestHigh, Doubles) * wLargest;
    std::memcpy(distances, &low, sizeof low);
    std::memcpy(distances + 4, &high, sizeof high);
}

__attribute__((always_inline)) inline void earthBlock(const float* __restrict block, const float* __restrict query, int,
                                                      double* distances) {
    for (int l = 0; l < lanes; ++l) distances[l] = earthDistance(block[l], block[lanes + l], query[0], query[lanes]);
}

// One routine per kind for each instruction set; the AVX2 ones differ only
// in the registers the compiler may use.
#define BRIX_BLOCK_ROUTINE(name, suffix, attributes, call)                                                             \
    attributes void name##suffix(const float* b, int nBlocks, const float* q, int n, double* d) {                      \
        const std::size_t step = std::size_t(lanes) * std::size_t(n);                                                  \
        for (int i = 0; i < nBlocks; ++i, b += step, d += lanes) call;                                                 \
    }
#define BRIX_BLOCK_ROUTINES(suffix, attributes)                                                                        \
    BRIX_BLOCK_ROUTINE(squaredEuclidean, suffix, attributes, squaredEuclideanBlock(b, q, n, d))                        \
    BRIX_BLOCK_ROUTINE(manhattan, suffix, attributes, manhattanBlock(b, q, n, d))                                      \
    BRIX_BLOCK_ROUTINE(blended90, suffix, attributes, blendedBlock(b, q, n, d, 0.1, 0.9))                              \
    BRIX_BLOCK_ROUTINE(blended95, suffix, attributes, blendedBlock(b, q, n, d, 0.05, 0.95))                            \
    BRIX_BLOCK_ROUTINE(earth, suffix, attributes, earthBlock(b, q, n, d))

BRIX_BLOCK_ROUTINES(Sse2, )
BRIX_BLOCK_ROUTINES(Avx2, __attribute__((target("avx2"))))
#undef BRIX_BLOCK_ROUTINES
#undef BRIX_BLOCK_ROUTINE

} // namespace

BlockDistances blockDistancesFor(DistanceFunction distance, int nVars, bool avx2) {
    if (distance == &SquaredEuclidean) return avx2 ? &squaredEuclideanAvx2 : &squaredEuclideanSse2;
    if (distance == &Manhattan) return avx2 ? &manhattanAvx2 : &manhattanSse2;
    if (distance == &BlendedMax90) return avx2 ? &blended90Avx2 : &blended90Sse2;
    if (distance == &BlendedMax95) return avx2 ? &blended95Avx2 : &blended95Sse2;
    if (distance == &Earth && nVars >= 2) return avx2 ? &earthAvx2 : &earthSse2;
    return nullptr;
}

void spreadQuery(const float* row, int nVars, float* spread) {
    for (int v = 0; v < nVars; ++v)
        for (int l = 0; l < lanes; ++l) spread[v * lanes + l] = row[v];
}

CandidateBlocks::~CandidateBlocks() {
    std::free(values);
}

std::unique_ptr<CandidateBlocks> makeCandidateBlocks(int nVars, int nRows, const float* const* rows, const int* order,
                                                     DistanceFunction distance, const RunSignal& signal) {
    const BlockDistances routine = blockDistancesFor(distance, nVars, __builtin_cpu_supports("avx2"));
    if (!routine || nRows <= 0) return nullptr;
    std::unique_ptr<CandidateBlocks> blocks(new (std::nothrow) CandidateBlocks);
    checkAllocation(blocks.get(), neighbourAllocationFailureText);
    blocks->nVars = nVars;
    blocks->nBlocks = (nRows + lanes - 1) / lanes;
    blocks->distances = routine;
    const std::size_t floats = std::size_t(blocks->nBlocks) * lanes * std::size_t(nVars > 0 ? nVars : 1);
    blocks->values = static_cast<float*>(std::aligned_alloc(64, (floats * sizeof(float) + 63) / 64 * 64));
    checkAllocation(blocks->values, neighbourAllocationFailureText);
    std::memset(blocks->values, 0, floats * sizeof(float));
    for (int p = 0; p < nRows; ++p) {
        // A gather from every row: long enough on millions of them.
        if (p % rowsBetweenLooks == 0 && !signal.isRunning()) return nullptr;
        float* block = blocks->values + std::size_t(p / lanes) * lanes * std::size_t(nVars);
        const float* row = rows[order[p]];
        for (int v = 0; v < nVars; ++v) block[v * lanes + p % lanes] = row[v];
    }
    return blocks;
}
