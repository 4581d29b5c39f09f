#include "kernels/ExactNeighbours.h"

#include "TestRows.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace {

// The search may move the row vectors of t about: t is not read afterwards.
NeighbourLists exactLists(TestRows& t, int kind, int k, double minDist, const PagedArray<unsigned char>* from = nullptr,
                          const PagedArray<unsigned char>* to = nullptr) {
    NeighbourListOptions options;
    options.k = k;
    options.minDist = minDist;
    options.fromFlags = from;
    options.toFlags = to;
    std::vector<float*> rows;
    for (int r = 0; r < t.nRows(); ++r) rows.push_back(t[r]);
    return computeExactNeighbourLists(t.nRows(), t.nVars(), rows.data(), kind, options, RunSignal{});
}

enum class Shape {
    grid,     // small integer coordinates: many equal distances and duplicates
    clusters, // Gaussian clusters
    globe,    // (latitude, longitude) on both hemispheres, across the antimeridian, at the poles
};

void fill(TestRows& t, Shape shape, unsigned seed) {
    std::mt19937 engine(seed);
    // The floats after a row's last variable hold anything: large finite
    // values would show at once a search that reads them.
    const int stride = (t.nVars() + 3) / 4 * 4;
    for (int r = 0; r < t.nRows(); ++r)
        for (int v = t.nVars(); v < stride; ++v) t[r][v] = 1e18f;
    if (shape == Shape::clusters) {
        TestRows::fillClusters(t, seed);
        // Some exact duplicates among the clusters.
        for (int r = 5; r < t.nRows(); r += 7)
            for (int v = 0; v < t.nVars(); ++v) t[r][v] = t[r - 5][v];
    } else if (shape == Shape::grid) {
        for (int r = 0; r < t.nRows(); ++r)
            for (int v = 0; v < t.nVars(); ++v) t[r][v] = float(int(engine() % 6));
    } else {
        std::uniform_real_distribution<float> latitude(-90.0f, 90.0f);
        std::uniform_real_distribution<float> nearAntimeridian(-2.0f, 2.0f);
        for (int r = 0; r < t.nRows(); ++r) {
            t[r][0] = latitude(engine);
            float longitude = 178.0f + nearAntimeridian(engine);
            if (r % 3 == 0) longitude = -longitude;
            if (r % 3 == 2) longitude = std::uniform_real_distribution<float>(-180.0f, 180.0f)(engine);
            t[r][1] = longitude;
        }
        // Poles, duplicates and points on a common meridian (equal distances).
        t[0][0] = 90.0f;
        t[1][0] = -90.0f;
        for (int r = 10; r < t.nRows(); r += 11) {
            t[r][0] = t[r - 3][0];
            t[r][1] = t[r - 3][1];
        }
        for (int r = 4; r < 40 && r < t.nRows(); r += 4) {
            t[r][0] = float(r % 8 == 0 ? 10 : -10);
            t[r][1] = 179.5f;
        }
    }
}

struct ExactCase {
    const char* name;
    int kind;
    Shape shape;
    int nRows;
    int nVars;
    int k;
    double minDist;
    int fromEvery; // 0: no from flags; else every fromEvery-th row is not searched
    int toEvery;   // 0: no to flags; else every toEvery-th row may not be a neighbour
    bool isTree;   // the kd-tree searches (else the scan)
};

// Small tables (a scan) and larger ones (the kd-tree, or the scan for many
// variables); ties and duplicates in each; every distance kind.
const ExactCase exactCases[] = {
    {"squaredGridTree", 0, Shape::grid, 600, 3, 10, -1.0, 0, 0, true},
    {"squaredGridDuplicatesOut", 0, Shape::grid, 600, 3, 8, 0.0, 3, 5, true},
    {"squaredClustersMinDist", 0, Shape::clusters, 700, 5, 12, 1.5, 4, 0, true},
    {"squaredManyVariables", 0, Shape::clusters, 300, 40, 6, -1.0, 0, 3, false},
    {"squaredKAboveRows", 0, Shape::grid, 20, 2, 30, -1.0, 0, 0, false},
    // The scan's blocks: a tile and a part, ties, every remainder of fours.
    {"squaredManyVariablesGrid", 0, Shape::grid, 530, 37, 9, 0.0, 3, 4, false},
    {"squaredSixtyFourVariables", 0, Shape::clusters, 531, 64, 10, -1.0, 0, 0, false},
    {"squaredManyVariablesTail", 0, Shape::clusters, 300, 35, 7, -1.0, 2, 0, false},
    // Many leaves, searched a leaf of queries at a time: lists longer than a
    // leaf, queries that are no candidates, ties and duplicates.
    {"squaredEightVariablesTree", 0, Shape::clusters, 2000, 8, 10, -1.0, 0, 0, true},
    {"squaredEightVariablesLongLists", 0, Shape::clusters, 1200, 8, 40, 0.0, 0, 0, true},
    {"squaredEightVariablesFlags", 0, Shape::clusters, 1800, 8, 7, 0.0, 3, 4, true},
    {"squaredThirteenVariablesFlags", 0, Shape::clusters, 1500, 13, 5, 1.0, 4, 3, true},
    {"manhattanGrid", 1, Shape::grid, 600, 4, 10, -1.0, 5, 2, true},
    {"manhattanClusters", 1, Shape::clusters, 500, 7, 5, 0.0, 0, 0, true},
    {"otherKindIsManhattan", 9, Shape::grid, 200, 2, 4, -1.0, 0, 0, true},
    {"blended90Grid", 2, Shape::grid, 600, 3, 10, -1.0, 0, 4, true},
    {"blended90KAboveRows", 2, Shape::clusters, 15, 3, 20, 0.0, 2, 0, false},
    {"blended95Clusters", 3, Shape::clusters, 600, 6, 7, 0.5, 3, 0, true},
    {"earthGlobe", 4, Shape::globe, 800, 2, 10, -1.0, 0, 0, true},
    {"earthGlobeFlagsMinDist", 4, Shape::globe, 800, 2, 6, 0.0, 5, 3, true},
    {"earthKAboveRows", 4, Shape::globe, 25, 2, 40, 100.0, 0, 0, false},
};

class ExactNeighboursMatch : public testing::TestWithParam<ExactCase> {};

// Every searched row's list is the brute force's: the k smallest (distance,
// row number) pairs, bit for bit the routine's distances (square-rooted for
// kind 0), on each thread count.
void expectBruteForceLists(const ExactCase& c, std::initializer_list<int> threadCounts) {
    TestRows reference(c.nRows, c.nVars);
    fill(reference, c.shape, 17);
    PagedArray<unsigned char> fromFlags, toFlags;
    for (int r = 0; r < c.nRows; ++r) {
        if (c.fromEvery) fromFlags.append(r % c.fromEvery != 1);
        if (c.toEvery) toFlags.append(r % c.toEvery != 2);
    }
    const PagedArray<unsigned char>* from = c.fromEvery ? &fromFlags : nullptr;
    const PagedArray<unsigned char>* to = c.toEvery ? &toFlags : nullptr;
    const DistanceFunction distance = selectDistanceFunction(c.kind);

    for (int nThreads : threadCounts) {
        SCOPED_TRACE(nThreads);
        ThreadCountGuard threads(nThreads);
        TestRows t(c.nRows, c.nVars);
        fill(t, c.shape, 17);
        LogCapture log;
        const NeighbourLists lists = exactLists(t, c.kind, c.k, c.minDist, from, to);
        ASSERT_GE(log.texts(3).size(), 2);
        EXPECT_EQ(log.texts(3)[1].startsWith("Exact neighbours: kd-tree"), c.isTree) << log.texts(3)[1].toStdString();
        for (int q = 0; q < c.nRows; ++q) {
            if (from && !fromFlags[std::size_t(q)]) {
                EXPECT_EQ(lists.counts[q], 0) << "row " << q;
                continue;
            }
            const auto expected = bruteForceNeighbours(reference, distance, q, c.k, c.minDist,
                                                       [&](int r) { return !to || toFlags[std::size_t(r)]; });
            ASSERT_EQ(lists.counts[q], int(expected.size())) << "row " << q;
            for (std::size_t j = 0; j < expected.size(); ++j) {
                const double d = c.kind == 0 ? std::sqrt(expected[j].first) : expected[j].first;
                EXPECT_EQ(lists.neighbourRows[q][j], expected[j].second) << "row " << q << " entry " << j;
                EXPECT_EQ(lists.distances[q][j], d) << "row " << q << " entry " << j;
            }
            for (int j = int(expected.size()); j < c.k; ++j) EXPECT_EQ(lists.distances[q][j], 1e300);
        }
    }
}

} // namespace

TEST_P(ExactNeighboursMatch, BruteForceOnEveryKind) {
    expectBruteForceLists(GetParam(), {1, 4});
}

// The table in three uneven parts, each part's index built once over its
// candidates and every searched row's list carried through all three: the
// brute force's lists over the whole table, the distances the routine's
// until the caller takes the roots.
TEST_P(ExactNeighboursMatch, PartIndexesCarryTheWholeTablesLists) {
    const ExactCase& c = GetParam();
    TestRows t(c.nRows, c.nVars);
    fill(t, c.shape, 17);
    auto isQuery = [&](int r) { return !c.fromEvery || r % c.fromEvery != 1; };
    auto isCandidate = [&](int r) { return !c.toEvery || r % c.toEvery != 2; };
    const int bounds[] = {0, c.nRows / 5, c.nRows / 2, c.nRows};
    std::vector<ExactIndexHandle> parts;
    for (int part = 0; part < 3; ++part) {
        std::vector<const float*> rows;
        std::vector<int> numbers;
        for (int r = bounds[part]; r < bounds[part + 1]; ++r)
            if (isCandidate(r)) rows.push_back(t[r]), numbers.push_back(r);
        parts.push_back(buildExactIndex(int(rows.size()), c.nVars, rows.data(), numbers.data(), c.kind));
    }
    std::vector<const float*> queries;
    std::vector<int> queryRows;
    for (int r = 0; r < c.nRows; ++r)
        if (isQuery(r)) queries.push_back(t[r]), queryRows.push_back(r);
    const int nQueries = int(queries.size());
    std::vector<double> distances(std::size_t(nQueries) * std::size_t(c.k));
    std::vector<int> rows(distances.size());
    std::vector<unsigned char> counts(std::size_t(nQueries), 0);
    ThreadCountGuard threads(4);
    for (int part : {1, 2, 0})
        searchExactIndex(*parts[std::size_t(part)], nQueries, queries.data(), queryRows.data(), c.k, c.minDist,
                         distances.data(), rows.data(), counts.data());

    const DistanceFunction distance = selectDistanceFunction(c.kind);
    for (int i = 0; i < nQueries; ++i) {
        const int q = queryRows[std::size_t(i)];
        const auto expected = bruteForceNeighbours(t, distance, q, c.k, c.minDist, isCandidate);
        ASSERT_EQ(counts[std::size_t(i)], int(expected.size())) << "row " << q;
        for (std::size_t j = 0; j < expected.size(); ++j) {
            const std::size_t at = std::size_t(i) * std::size_t(c.k) + j;
            EXPECT_EQ(rows[at], expected[j].second) << "row " << q << " entry " << j;
            EXPECT_EQ(distances[at], expected[j].first) << "row " << q << " entry " << j;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExactNeighboursMatch, testing::ValuesIn(exactCases),
                         [](const testing::TestParamInfo<ExactCase>& info) { return std::string(info.param.name); });

// The tree's SquaredEuclidean search a leaf of queries at a time, on every
// instruction set this processor has: the same lists.
TEST(ExactNeighbours, EveryInstructionSetOfTheLeafTilesGivesTheLists) {
    const std::string best = exactTileInstructionSet();
    for (const char* set : {"avx512", "avx2", "sse2"}) {
        if (!useExactTileInstructionSet(set)) continue;
        SCOPED_TRACE(set);
        for (const ExactCase& c : exactCases) {
            if (c.kind != 0 || !c.isTree) continue;
            SCOPED_TRACE(c.name);
            expectBruteForceLists(c, {3});
        }
    }
    ASSERT_TRUE(useExactTileInstructionSet(best.c_str()));
}

// The method is logged, and the summary is the sum of the nearest distances.
TEST(ExactNeighbours, LogsTheMethodAndThePotential) {
    TestRows t(3, 1);
    t[0][0] = 0.0f;
    t[1][0] = 3.0f;
    t[2][0] = 7.0f;
    LogCapture log;
    const NeighbourLists lists = exactLists(t, 0, 1, -1.0);
    EXPECT_EQ(log.texts(3),
              QStringList({"Starting Distance Computations", "Exact neighbours: scan of 3 rows", "Potential=10"}));
}

// Single-precision differences of values near the float range overflow to
// an infinite distance: such a row is no neighbour, as in the pivot search.
TEST(ExactNeighbours, RowsAtAnInfiniteDistanceAreNoNeighbours) {
    TestRows t(3, 1);
    t[0][0] = 3e38f;
    t[1][0] = -3e38f;
    t[2][0] = 2.9e38f;
    LogCapture log;
    const NeighbourLists lists = exactLists(t, 1, 2, -1.0);
    ASSERT_EQ(lists.counts[0], 1);
    EXPECT_EQ(lists.neighbourRows[0][0], 2);
    EXPECT_EQ(lists.counts[1], 0);
    ASSERT_EQ(lists.counts[2], 1);
    EXPECT_EQ(lists.neighbourRows[2][0], 0);
    EXPECT_EQ(lists.distances[2][0], double(3e38f - 2.9e38f));
}
