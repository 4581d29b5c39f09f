#pragma once
// The nearest of many centers for many rows under SquaredEuclidean, sixteen
// centers at a time: the centers are copied into blocks of sixteen, each
// variable's sixteen values side by side, and one pass over a row's
// variables gives its distances to a whole block, the lanes of the vector
// registers holding the centers. Four rows share each load of a block.
//
// Each lane repeats SquaredEuclidean's arithmetic on its own pair in the same
// order and precision (variable v into partial sum v % 8 while v is below
// the last multiple of four, the partial sums joined as
// ((0 + 4) + (1 + 5)) + ((2 + 6) + (3 + 7)), then the tail), so every
// distance is bit for bit the one SquaredEuclidean(row, center) returns. The
// kernels library is compiled without contracting a multiply and an add
// into a fused one, which would round differently. The routine is chosen
// once from the processor: AVX-512 where it has it, else AVX2, else SSE2,
// which every x86-64 has.
//
// The search keeps the rule of a scan from the highest center down that
// moves to a center only when it is strictly closer: of equal distances the
// highest center wins, and a center whose distance is not below 1e300 (an
// overflow, or not a number) is never nearest.

#include <cstddef>

struct CenterBlocks {
    static constexpr int lanes = 16;

    // Floats of a layout of nCenters centers of nVars variables.
    static std::size_t floatsFor(int nCenters, int nVars) {
        return std::size_t((nCenters + lanes - 1) / lanes) * lanes * std::size_t(nVars > 0 ? nVars : 1);
    }

    int nVars = 0;
    int nCenters = 0;
    // floatsFor(nCenters, nVars) floats on a 64-byte boundary, the caller's:
    // value v of center c at (c / lanes) * lanes * nVars + v * lanes +
    // c % lanes. The lanes after the last center hold a NaN, which is never
    // nearer than anything.
    float* values = nullptr;
};

// Lays centers[0 .. nCenters - 1] out in blocks.values (nCenters and nVars
// already set).
void layCenterBlocks(const float* const* centers, CenterBlocks& blocks);

// For rows[which[i]], i < n: nearest[i] receives the nearest center (-1 when
// none is below 1e300) and distance[i] its SquaredEuclidean distance (1e300
// for none). secondDistance, when given: secondDistance[i] receives the
// smallest distance of the other centers that is not a NaN (infinity when
// there is none, -infinity when no center was nearest). Reads only; any
// number of threads may call it at once. Allocates nothing.
void findNearestCenters(const CenterBlocks& blocks, const float* const* rows, const int* which, int n, int* nearest,
                        double* distance, double* secondDistance = nullptr);

// Every center's SquaredEuclidean distance from row, as SquaredEuclidean
// (row, center) gives it, in single precision: distances[c] for c <
// nCenters; the floats up to the end of the last block (a multiple of
// lanes) receive NaN. Reads only; allocates nothing.
void measureCenters(const CenterBlocks& blocks, const float* row, float* distances);

// The same for rows[0 .. n - 1] against the centers of blocks firstBlock ..
// endBlock - 1, four rows sharing each block's values: row i's distance to
// center c at distances[i * stride + c - lanes * firstBlock].
void measureCenterBlocks(const CenterBlocks& blocks, const float* const* rows, int n, int firstBlock, int endBlock,
                         float* distances, std::size_t stride);

// The instruction set findNearestCenters uses on this processor: "avx512",
// "avx2" or "sse2".
const char* nearestCentersInstructionSet();

// findNearestCenters on one instruction set ("avx512", "avx2", "sse2"); null
// when this processor lacks it or the name is none of these.
using NearestCentersRoutine = void (*)(const CenterBlocks& blocks, const float* const* rows, const int* which, int n,
                                       int* nearest, double* distance, double* secondDistance);
NearestCentersRoutine nearestCentersRoutineFor(const char* set);
