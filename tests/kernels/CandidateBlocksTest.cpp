/*
 * Checks that the block routines, which compute the distances of eight candidates at a time,
 * return the same bits as the one-pair distance functions. makeCandidateBlocks packs the rows in
 * the given order, spreadQuery lays out the query for the lanes, and the routine from
 * blockDistancesFor writes one double per lane. Result p therefore belongs to row order[p], not to
 * row p.
 */
#include "kernels/CandidateBlocks.h"

#include "TestRows.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// Comparing with == would take 0.0 and -0.0 for equal and a NaN for different from itself.
bool sameBits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

struct Spread {
    // Each variable takes 32 bytes, eight floats. The size is rounded up to a multiple of the
    // alignment, and 64 more bytes keep it above zero for no variables: 3 variables need 96 bytes,
    // rounded to 128, plus 64 gives 192.
    explicit Spread(int nVars)
        : lanes(static_cast<float*>(std::aligned_alloc(64, (std::size_t(nVars) * 32 + 63) / 64 * 64 + 64))) {}
    ~Spread() { std::free(lanes); }
    float* lanes;
};

} // namespace

// Every lane of every block routine, SSE2 and (where the processor has it)
// AVX2, gives the bits of the kind's DistanceFunction: variable counts
// through several sums of eight, tails of one to three, and values from
// tiny to near the largest the intake lets through.
TEST(CandidateBlocks, EveryLaneIsTheDistanceFunctionBitForBit) {
    const bool avx2 = __builtin_cpu_supports("avx2");
    std::mt19937 engine(41);
    for (int kind = 0; kind <= 4; ++kind) {
        const DistanceFunction distance = selectDistanceFunction(kind);
        // Kind 4, the earth distance, runs with exactly two variables, the other kinds with 0 to
        // 37.
        for (int nVars = kind == 4 ? 2 : 0; nVars <= (kind == 4 ? 2 : 37); ++nVars) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << ", " << nVars << " variables");
            const int nRows = 21; // three blocks, the last one partly padding
            TestRows t(nRows, nVars);
            const double scale[] = {1e-30, 1.0, 1e3, largestSquaredEuclideanInput(nVars > 0 ? nVars : 1)};
            for (int r = 0; r < nRows; ++r) {
                // Rows take the four scales in turn, so one block mixes tiny and huge values. For
                // kind 4 the scale is divided out again, leaving latitudes within 89 degrees and
                // longitudes within 180.
                std::uniform_real_distribution<double> value(-scale[r % 4], scale[r % 4]);
                for (int v = 0; v < nVars; ++v)
                    t[r][v] = kind == 4 ? float(v == 0 ? value(engine) * 89.0 / scale[r % 4]
                                                       : value(engine) * 180.0 / scale[r % 4])
                                        : float(value(engine));
            }
            if (nRows > 5 && nVars > 0) std::memcpy(t[5], t[3], sizeof(float) * std::size_t(nVars)); // a duplicate
            std::vector<int> order(nRows);
            // 8 and 21 share no factor, so this visits each row once: 0, 8, 16, 3, 11 and so on.
            for (int p = 0; p < nRows; ++p) order[std::size_t(p)] = (p * 8) % nRows;
            const std::unique_ptr<CandidateBlocks> blocks =
                makeCandidateBlocks(nVars, nRows, t.rows(), order.data(), distance);
            ASSERT_NE(blocks, nullptr);
            ASSERT_EQ(blocks->nBlocks, 3);
            Spread query(nVars);
            for (int q : {0, 3, 20}) {
                spreadQuery(t.rows()[q], nVars, query.lanes);
                for (bool useAvx2 : {false, true}) {
                    if (useAvx2 && !avx2) continue;
                    const BlockDistances routine = blockDistancesFor(distance, nVars, useAvx2);
                    // There is room for 24 results, but only the first 21 are compared, since the
                    // last three lanes are padding.
                    double d[3 * CandidateBlocks::lanes];
                    routine(blocks->block(0), 3, query.lanes, nVars, d);
                    for (int p = 0; p < nRows; ++p) {
                        const double want = distance(nVars, t.rows()[order[std::size_t(p)]], t.rows()[q]);
                        EXPECT_TRUE(sameBits(d[p], want))
                            << "query " << q << ", position " << p << (useAvx2 ? " (AVX2): " : " (SSE2): ") << d[p]
                            << " not " << want;
                    }
                }
            }
        }
    }
}

TEST(CandidateBlocks, NoneForOtherRoutinesOrEarthWithoutTwoVariables) {
    TestRows t(4, 1);
    const int order[] = {0, 1, 2, 3};
    // This has the right signature but is none of the known kinds, so no blocks can be made for
    // it.
    const DistanceFunction other = [](int, const float*, const float*) { return 1.0; };
    EXPECT_EQ(makeCandidateBlocks(1, 4, t.rows(), order, other), nullptr);
    EXPECT_EQ(makeCandidateBlocks(1, 4, t.rows(), order, &Earth), nullptr);
    EXPECT_NE(makeCandidateBlocks(1, 4, t.rows(), order, &Manhattan), nullptr);
}
