#include "kernels/NearestCenters.h"

#include "TestRows.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

namespace {

// The scan the blocks stand for: from the highest center down, moving only
// to a strictly closer center below 1e300.
// The second distance: the smallest of the other centers' that is no NaN.
void scanNearest(const TestRows& centers, const float* row, int nVars, int* nearest, double* distance, double* second) {
    double best = 1e300;
    int found = -1;
    for (int j = centers.nRows() - 1; j >= 0; --j) {
        const double d = SquaredEuclidean(nVars, row, centers.rows()[j]);
        if (d < best) {
            best = d;
            found = j;
        }
    }
    *nearest = found;
    *distance = best;
    *second = found < 0 ? -INFINITY : INFINITY;
    for (int j = 0; j < centers.nRows() && found >= 0; ++j) {
        const double d = SquaredEuclidean(nVars, row, centers.rows()[j]);
        if (j != found && d < *second) *second = d;
    }
}

struct Layout {
    Layout(int nCenters, int nVars)
        : values(static_cast<float*>(
              std::aligned_alloc(64, (CenterBlocks::floatsFor(nCenters, nVars) * sizeof(float) + 63) / 64 * 64))) {
        blocks.nCenters = nCenters;
        blocks.nVars = nVars;
        blocks.values = values;
    }
    ~Layout() { std::free(values); }
    float* values;
    CenterBlocks blocks;
};

} // namespace

// Every instruction set the processor has finds the scan's center and its
// bits: variable counts through several sums of eight with every tail,
// center counts that leave the last block partly empty and that need
// several cache groups, grid values where many centers are equally far, and
// centers that overflow or hold a NaN.
TEST(NearestCenters, EveryInstructionSetFindsTheScansCenterAndDistance) {
    std::mt19937 engine(7);
    struct Shape {
        int nVars, nCenters;
        bool grid;
    };
    const Shape shapes[] = {{1, 5, true},    {2, 16, false}, {3, 33, true},   {4, 17, false},    {7, 40, false},
                            {8, 64, true},   {9, 31, false}, {12, 50, true},  {16, 1000, false}, {16, 200, true},
                            {19, 77, false}, {37, 90, true}, {64, 450, false}};
    for (const Shape& s : shapes) {
        SCOPED_TRACE(testing::Message() << s.nVars << " variables, " << s.nCenters << " centers, grid " << s.grid);
        const int nRows = 37;
        TestRows rows(nRows, s.nVars), centers(s.nCenters, s.nVars);
        std::uniform_int_distribution<int> level(0, 2);
        std::uniform_real_distribution<float> value(-3.0f, 3.0f);
        for (TestRows* t : {&rows, &centers})
            for (int r = 0; r < t->nRows(); ++r)
                for (int v = 0; v < s.nVars; ++v) (*t)[r][v] = s.grid ? float(level(engine)) : value(engine);
        if (s.nCenters > 3) {
            centers[1][0] = std::numeric_limits<float>::quiet_NaN();
            centers[2][0] = 3e38f; // every distance to it overflows
        }
        Layout layout(s.nCenters, s.nVars);
        layCenterBlocks(centers.rows(), layout.blocks);
        std::vector<int> which(nRows);
        for (int i = 0; i < nRows; ++i) which[std::size_t(i)] = (i * 5) % nRows;
        for (const char* set : {"sse2", "avx2", "avx512"}) {
            const NearestCentersRoutine routine = nearestCentersRoutineFor(set);
            if (!routine) continue;
            SCOPED_TRACE(set);
            std::vector<int> nearest(nRows, -7);
            std::vector<double> distance(nRows, -7.0), second(nRows, -7.0);
            routine(layout.blocks, rows.rows(), which.data(), nRows, nearest.data(), distance.data(), second.data());
            for (int i = 0; i < nRows; ++i) {
                int want = 0;
                double wantDistance = 0, wantSecond = 0;
                scanNearest(centers, rows.rows()[which[std::size_t(i)]], s.nVars, &want, &wantDistance, &wantSecond);
                EXPECT_EQ(second[std::size_t(i)], wantSecond) << "row " << which[std::size_t(i)];
                EXPECT_EQ(nearest[std::size_t(i)], want) << "row " << which[std::size_t(i)];
                EXPECT_EQ(std::bit_cast<std::uint64_t>(distance[std::size_t(i)]),
                          std::bit_cast<std::uint64_t>(wantDistance))
                    << "row " << which[std::size_t(i)] << ": " << distance[std::size_t(i)] << " not " << wantDistance;
            }
        }
    }
}

// No center below 1e300: none is nearest, as in the scan.
TEST(NearestCenters, NoneWhenEveryDistanceOverflows) {
    TestRows rows(3, 2), centers(20, 2);
    for (int r = 0; r < 3; ++r) rows[r][0] = rows[r][1] = -3e38f;
    for (int c = 0; c < 20; ++c) centers[c][0] = centers[c][1] = 3e38f;
    Layout layout(20, 2);
    layCenterBlocks(centers.rows(), layout.blocks);
    const int which[] = {0, 1, 2};
    int nearest[3];
    double distance[3], second[3];
    findNearestCenters(layout.blocks, rows.rows(), which, 3, nearest, distance, second);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(nearest[i], -1);
        EXPECT_EQ(distance[i], 1e300);
        EXPECT_EQ(second[i], -INFINITY);
    }
}
