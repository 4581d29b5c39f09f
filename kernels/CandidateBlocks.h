#pragma once
// The row vectors of a pivot index copied once in the order of its first
// axis, eight positions to a block, each variable's eight values side by
// side: the candidates of a one-axis search are then read as one contiguous
// run, and one pass over the variables gives eight candidates' distances,
// the lanes of the vector registers holding the candidates.
//
// Each lane repeats, on its own candidate, the arithmetic of the kind's
// DistanceFunction in the same order (the same partial sums, the same
// widening to double), so every distance is bit for bit the one the
// DistanceFunction returns. The kernels library is compiled without
// contracting a multiply and an add into a fused one, which would round
// differently. The routine is chosen when the blocks are made: AVX2 where
// the processor has it, otherwise SSE2, which every x86-64 has.

#include "host/RunSignal.h"
#include "kernels/DistanceFunction.h"

#include <cstddef>
#include <memory>

// Writes the distances from the query to the positions of nBlocks
// consecutive blocks from block to distances[0 .. 8 * nBlocks - 1], as the
// DistanceFunction (candidate, query) would give them. query is laid out as
// one block holding the query's row vector in all eight lanes
// (spreadQuery).
using BlockDistances = void (*)(const float* block, int nBlocks, const float* query, int nVars, double* distances);

struct CandidateBlocks {
    static constexpr int lanes = 8;

    int nVars = 0;
    int nBlocks = 0;
    // nBlocks * lanes * nVars floats on a 64-byte boundary: value v of
    // position p at (p / lanes) * lanes * nVars + v * lanes + p % lanes. The
    // positions after the last row hold 0.
    float* values = nullptr;
    BlockDistances distances = nullptr;

    const float* block(int b) const { return values + std::size_t(b) * lanes * std::size_t(nVars); }
    std::size_t blockBytes() const { return std::size_t(lanes) * std::size_t(nVars) * sizeof(float); }

    CandidateBlocks() = default;
    ~CandidateBlocks();
    CandidateBlocks(const CandidateBlocks&) = delete;
    CandidateBlocks& operator=(const CandidateBlocks&) = delete;
};

// The blocks of rows[order[0]], rows[order[1]], ... rows[order[nRows - 1]]
// for distance, or null when distance has no block routine (a routine other
// than the five kinds, or Earth with fewer than two variables), or when a
// stop was seen while they were copied (signal, looked at every few
// thousand rows). Allocation failures log neighbourAllocationFailureText and
// end the process with exit code 99.
std::unique_ptr<CandidateBlocks> makeCandidateBlocks(int nVars, int nRows, const float* const* rows, const int* order,
                                                     DistanceFunction distance, const RunSignal& signal = RunSignal{});

// Writes row (nVars values) to lanes (8 * nVars floats on a 32-byte
// boundary) as the block of eight copies of it.
void spreadQuery(const float* row, int nVars, float* lanes);

// The block routine of distance for nVars variables with AVX2 (avx2 true,
// only where the processor has it) or SSE2; null as for makeCandidateBlocks.
BlockDistances blockDistancesFor(DistanceFunction distance, int nVars, bool avx2);
