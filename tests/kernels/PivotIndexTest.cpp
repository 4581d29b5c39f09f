#include "kernels/PivotIndex.h"

#include "TestRows.h"
#include "common/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <vector>

namespace {

struct IndexDeleter {
    void operator()(PivotIndex* index) const {
        releasePivotIndex(index);
        delete index;
    }
};
using IndexPtr = std::unique_ptr<PivotIndex, IndexDeleter>;

struct SearchDeleter {
    void operator()(PivotSearch* search) const { releasePivotSearch(search); }
};
using SearchPtr = std::unique_ptr<PivotSearch, SearchDeleter>;

IndexPtr build(const TestRows& t, int nAxes, int maxNeighbour, int kind, double optimisticStop, unsigned seed = 7) {
    seedRandom(std::int32_t(seed));
    return IndexPtr(buildPivotIndex(t.nVars(), t.nRows(), t.rows(), nAxes, maxNeighbour, selectDistanceFunction(kind),
                                    optimisticStop));
}

// Every axis lists the live rows once, by ascending coordinate, with the
// positions pointing back; removed rows have position -1 on every axis.
void expectConsistent(const PivotIndex& index) {
    for (int a = 0; a < index.nAxes; ++a) {
        SCOPED_TRACE(testing::Message() << "axis " << a);
        const int* sorted = index.sortedRowsOn(a);
        const int* position = index.rowPositionsOn(a);
        const float* coord = index.sortedCoordOn(a);
        std::set<int> listed;
        for (int p = 0; p < index.nAlive; ++p) {
            ASSERT_TRUE(std::isfinite(coord[p])) << p;
            if (p > 0) {
                EXPECT_LE(coord[p - 1], coord[p]) << p;
            }
            EXPECT_EQ(position[sorted[p]], p) << p;
            listed.insert(sorted[p]);
        }
        EXPECT_EQ(int(listed.size()), index.nAlive);
        int nAlive = 0;
        for (int r = 0; r < index.nRows; ++r) {
            if (position[r] >= 0) ++nAlive;
            EXPECT_EQ(position[r] >= 0, isRowInIndex(&index, r)) << r;
        }
        EXPECT_EQ(nAlive, index.nAlive);
    }
}

// Coordinates of every row on every axis, by row number.
std::vector<float> coordinatesByRow(const PivotIndex& index) {
    std::vector<float> byRow(std::size_t(index.nAxes) * std::size_t(index.nRows), NAN);
    for (int a = 0; a < index.nAxes; ++a)
        for (int p = 0; p < index.nAlive; ++p)
            byRow[std::size_t(a) * std::size_t(index.nRows) + std::size_t(index.sortedRowsOn(a)[p])] =
                index.sortedCoordOn(a)[p];
    return byRow;
}

struct Found {
    int count;
    std::vector<int> rows;
    std::vector<double> distances;
};

Found search(PivotSearch* s, int row, int k, double minDist, bool onlyHigherRows) {
    Found f{0, std::vector<int>(std::size_t(k), -1), std::vector<double>(std::size_t(k), 0.0)};
    f.count = findNeighbours(s, row, k, f.rows.data(), f.distances.data(), minDist, onlyHigherRows);
    return f;
}

// Distances rank by rank; row numbers only where the distance is not tied
// with another candidate (want: every candidate, sorted).
void expectSameNeighbours(const Found& got, const std::vector<std::pair<double, int>>& want, int k) {
    const int n = std::min(k, int(want.size()));
    ASSERT_EQ(got.count, n);
    for (int j = 0; j < n; ++j) {
        const double d = want[std::size_t(j)].first;
        EXPECT_EQ(got.distances[std::size_t(j)], d) << "rank " << j;
        const bool tied = (j > 0 && want[std::size_t(j - 1)].first == d) ||
                          (j + 1 < int(want.size()) && want[std::size_t(j + 1)].first == d);
        if (!tied) {
            EXPECT_EQ(got.rows[std::size_t(j)], want[std::size_t(j)].second) << "rank " << j;
        }
    }
    for (int j = n; j < k; ++j) EXPECT_EQ(got.distances[std::size_t(j)], 1e300) << "rank " << j;
}

constexpr int allRows = 1 << 30;

} // namespace

TEST(PivotIndex, BuildGivesSortedPairedAxesWithinEuclideanDistance) {
    TestRows t(700, 5);
    TestRows::fillClusters(t, 3);
    const IndexPtr index = build(t, 4, 50, 1, 0.9);
    EXPECT_EQ(index->nRows, 700);
    EXPECT_EQ(index->nAlive, 700);
    EXPECT_EQ(index->maxCandidates, 50);
    expectConsistent(*index);

    // A coordinate is a projection: two rows' coordinates differ by no more
    // than the rows' Euclidean distance.
    const std::vector<float> coord = coordinatesByRow(*index);
    for (int a = 0; a < 4; ++a)
        for (int i = 0; i < 700; i += 7)
            for (int j = 1; j < 700; j += 13) {
                const double gap = std::abs(double(coord[std::size_t(a * 700 + i)]) - coord[std::size_t(a * 700 + j)]);
                const double d = std::sqrt(SquaredEuclidean(5, t.rows()[i], t.rows()[j]));
                EXPECT_LE(gap, d * (1 + 1e-4) + 1e-4) << a << ' ' << i << ' ' << j;
            }
}

TEST(PivotIndex, MaxCandidatesIsClampedByAxesAndRows) {
    TestRows t(40, 2);
    TestRows::fillClusters(t, 5);
    EXPECT_EQ(build(t, 3, 1, 0, 0.9)->maxCandidates, 6);    // at least 2 * nAxes
    EXPECT_EQ(build(t, 3, 500, 0, 0.9)->maxCandidates, 40); // at most nRows
    EXPECT_EQ(build(t, 0, 500, 0, 0.9)->nAxes, 1);          // no axis counts as one
}

TEST(PivotIndex, ExactSearchMatchesBruteForce) {
    // With every row allowed as a candidate and no optimism, the bound is a
    // true lower bound on the remaining distances for these kinds.
    TestRows t(600, 6);
    TestRows::fillClusters(t, 11, 4);
    // Some exact duplicates, so ties and zero distances occur.
    for (int r = 590; r < 600; ++r)
        for (int v = 0; v < 6; ++v) t[r][v] = t[r - 300][v];
    struct Case {
        int nAxes, kind, k;
    };
    for (const Case c : {Case{2, 0, 1}, Case{2, 0, 10}, Case{5, 0, 12}, Case{3, 1, 7}, Case{10, 1, 3}}) {
        SCOPED_TRACE(testing::Message() << "axes " << c.nAxes << " kind " << c.kind << " k " << c.k);
        const IndexPtr index = build(t, c.nAxes, 600, c.kind, 1.0);
        const SearchPtr s(createPivotSearch(index.get()));
        for (int row = 0; row < 600; row += 17) {
            SCOPED_TRACE(row);
            expectSameNeighbours(search(s.get(), row, c.k, -1.0, false),
                                 bruteForceNeighbours(t, index->distance, row, allRows, -1.0, [](int) { return true; }),
                                 c.k);
        }
        for (int r = 0; r < 600; ++r) ASSERT_EQ(s->seen[r], 0) << "left marked: " << r;
    }
}

TEST(PivotIndex, MinDistAndOnlyHigherRows) {
    TestRows t(300, 3);
    TestRows::fillClusters(t, 21, 3);
    // Rows 1 and 2 duplicate row 0.
    for (int v = 0; v < 3; ++v) t[1][v] = t[2][v] = t[0][v];
    const IndexPtr index = build(t, 3, 300, 0, 1.0);
    const SearchPtr s(createPivotSearch(index.get()));
    const auto all = [](int) { return true; };
    const DistanceFunction d = index->distance;

    const Found withDuplicates = search(s.get(), 0, 4, -1.0, false);
    ASSERT_EQ(withDuplicates.count, 4);
    EXPECT_EQ(withDuplicates.distances[0], 0.0);
    EXPECT_EQ(withDuplicates.distances[1], 0.0);
    expectSameNeighbours(withDuplicates, bruteForceNeighbours(t, d, 0, allRows, -1.0, all), 4);

    const Found withoutDuplicates = search(s.get(), 0, 4, 0.0, false);
    expectSameNeighbours(withoutDuplicates, bruteForceNeighbours(t, d, 0, allRows, 0.0, all), 4);
    EXPECT_GT(withoutDuplicates.distances[0], 0.0);

    // A larger minDist is a strict lower limit.
    const double limit = withoutDuplicates.distances[1];
    const Found beyond = search(s.get(), 0, 4, limit, false);
    EXPECT_GT(beyond.distances[0], limit);
    expectSameNeighbours(beyond, bruteForceNeighbours(t, d, 0, allRows, limit, all), 4);

    for (int row : {0, 1, 150, 298}) {
        SCOPED_TRACE(row);
        const Found higher = search(s.get(), row, 5, -1.0, true);
        for (int j = 0; j < higher.count; ++j) EXPECT_GT(higher.rows[std::size_t(j)], row);
        expectSameNeighbours(higher, bruteForceNeighbours(t, d, row, allRows, -1.0, [row](int c) { return c > row; }),
                             5);
    }
    EXPECT_EQ(search(s.get(), 299, 5, -1.0, true).count, 0);
}

TEST(PivotIndex, FewerAcceptedRowsThanK) {
    TestRows t(4, 2);
    const float values[4][2] = {{0, 0}, {1, 0}, {0, 2}, {3, 3}};
    for (int r = 0; r < 4; ++r)
        for (int v = 0; v < 2; ++v) t[r][v] = values[r][v];
    for (int nAxes : {1, 2}) {
        SCOPED_TRACE(nAxes);
        const IndexPtr index = build(t, nAxes, 100, 1, 0.9);
        const SearchPtr s(createPivotSearch(index.get()));
        // Manhattan from row 0: 1, 2, 6.
        const Found f = search(s.get(), 0, 6, -1.0, false);
        ASSERT_EQ(f.count, 3);
        EXPECT_EQ(f.rows[0], 1);
        EXPECT_EQ(f.rows[1], 2);
        EXPECT_EQ(f.rows[2], 3);
        EXPECT_EQ(f.distances[2], 6.0);
        for (int j = 3; j < 6; ++j) EXPECT_EQ(f.distances[std::size_t(j)], 1e300);
        // Only row 3 lies beyond 2.
        const Found far = search(s.get(), 0, 6, 2.0, false);
        ASSERT_EQ(far.count, 1);
        EXPECT_EQ(far.rows[0], 3);
        EXPECT_EQ(far.distances[1], 1e300);
    }
}

TEST(PivotIndex, SeenRowsAreNeverResults) {
    TestRows t(400, 4);
    TestRows::fillClusters(t, 31);
    for (int nAxes : {1, 3}) {
        SCOPED_TRACE(nAxes);
        const IndexPtr index = build(t, nAxes, 400, 0, 1.0);
        const SearchPtr s(createPivotSearch(index.get()));
        std::vector<char> excluded(400, 0);
        for (int r = 0; r < 400; r += 3) excluded[std::size_t(r)] = s->seen[r] = 1;
        // Row 0 is excluded and is itself a query first: it stays excluded.
        for (int row : {0, 1, 2, 200, 399}) {
            SCOPED_TRACE(row);
            const Found f = search(s.get(), row, 8, -1.0, false);
            for (int j = 0; j < f.count; ++j) EXPECT_FALSE(excluded[std::size_t(f.rows[std::size_t(j)])]);
            if (nAxes > 1)
                expectSameNeighbours(f,
                                     bruteForceNeighbours(t, index->distance, row, allRows, -1.0,
                                                          [&](int c) { return !excluded[std::size_t(c)]; }),
                                     8);
        }
        for (int r = 0; r < 400; ++r) ASSERT_EQ(s->seen[r], excluded[std::size_t(r)]) << r;
    }
}

TEST(PivotIndex, RemovedRowsLeaveEveryAxisAndEverySearch) {
    TestRows t(500, 3);
    TestRows::fillClusters(t, 41);
    const IndexPtr index = build(t, 3, 500, 0, 1.0);
    const std::vector<float> before = coordinatesByRow(*index);
    std::vector<char> removed(500, 0);
    // Both ends of the axes and rows in between, one of them twice.
    for (int a = 0; a < 3; ++a) {
        const int first = index->sortedRowsOn(a)[0];
        const int last = index->sortedRowsOn(a)[index->nAlive - 1];
        removeRowFromIndex(index.get(), first);
        removeRowFromIndex(index.get(), last);
        removed[std::size_t(first)] = removed[std::size_t(last)] = 1;
    }
    for (int r = 5; r < 500; r += 4) {
        removeRowFromIndex(index.get(), r);
        removed[std::size_t(r)] = 1;
    }
    removeRowFromIndex(index.get(), 5);
    int nRemoved = 0;
    for (char x : removed) nRemoved += x;
    EXPECT_EQ(index->nAlive, 500 - nRemoved);
    expectConsistent(*index);

    // The rows that stay keep their own coordinates.
    for (int a = 0; a < 3; ++a)
        for (int p = 0; p < index->nAlive; ++p) {
            const int r = index->sortedRowsOn(a)[p];
            EXPECT_EQ(index->sortedCoordOn(a)[p], before[std::size_t(a * 500 + r)]) << a << ' ' << p;
        }
    for (int r = 0; r < 500; ++r) EXPECT_EQ(isRowInIndex(index.get(), r), !removed[std::size_t(r)]) << r;

    const SearchPtr s(createPivotSearch(index.get()));
    for (int row = 0; row < 500; row += 3) {
        if (removed[std::size_t(row)]) continue;
        SCOPED_TRACE(row);
        expectSameNeighbours(search(s.get(), row, 6, -1.0, false),
                             bruteForceNeighbours(t, index->distance, row, allRows, -1.0,
                                                  [&](int c) { return !removed[std::size_t(c)]; }),
                             6);
    }
}

TEST(PivotIndex, SingleAxisComparesTheRootOfTheGapWithTheBound) {
    // One variable, so the axis is the number line itself (in one direction
    // or the other). Query 0; on one side -0.04 and -0.4, on the other 0.25.
    // With k = 2 the near side comes first and fills the list with
    // distances 0.04 and 0.4 (squared: 0.0016 and 0.16), so the bound is
    // optimisticStop * 0.4. Row 3 (gap 0.25, the true second neighbour) is
    // examined with one axis only while sqrt(0.25) = 0.5 <= bound, with
    // several axes while 0.25 <= bound.
    TestRows t(4, 1);
    t[0][0] = 0.0f;
    t[1][0] = -0.04f;
    t[2][0] = -0.4f;
    t[3][0] = 0.25f;
    struct Case {
        int nAxes;
        double optimisticStop;
        bool findsRow3;
    };
    const Case cases[] = {{1, 0.9, false}, {1, 1.2, false}, {1, 1.3, true}, {2, 0.9, true}, {2, 0.6, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "axes " << c.nAxes << " stop " << c.optimisticStop);
        const IndexPtr index = build(t, c.nAxes, 100, 0, c.optimisticStop);
        const SearchPtr s(createPivotSearch(index.get()));
        const Found f = search(s.get(), 0, 2, -1.0, false);
        ASSERT_EQ(f.count, 2);
        EXPECT_EQ(f.rows[0], 1);
        EXPECT_EQ(f.rows[1], c.findsRow3 ? 3 : 2);
    }
}

TEST(PivotIndex, CoincidingPivotsGiveZeroCoordinates) {
    // Identical rows: every pivot pair coincides.
    TestRows same(6, 3);
    for (int r = 0; r < 6; ++r)
        for (int v = 0; v < 3; ++v) same[r][v] = float(v) - 1.5f;
    for (int nAxes : {1, 3}) {
        SCOPED_TRACE(nAxes);
        const IndexPtr index = build(same, nAxes, 100, 0, 0.9);
        expectConsistent(*index);
        for (int a = 0; a < nAxes; ++a)
            for (int p = 0; p < 6; ++p) EXPECT_EQ(index->sortedCoordOn(a)[p], 0.0f);
        const SearchPtr s(createPivotSearch(index.get()));
        const Found f = search(s.get(), 2, 3, -1.0, false);
        ASSERT_EQ(f.count, 3);
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(f.distances[std::size_t(j)], 0.0);
            EXPECT_NE(f.rows[std::size_t(j)], 2);
        }
        EXPECT_EQ(search(s.get(), 2, 3, 0.0, false).count, 0);
    }

    // A single row has no neighbour.
    TestRows one(1, 2);
    one[0][0] = 1.0f;
    one[0][1] = 2.0f;
    for (int nAxes : {1, 4}) {
        const IndexPtr index = build(one, nAxes, 30000, 0, 0.9);
        EXPECT_EQ(index->sortedCoordOn(nAxes - 1)[0], 0.0f);
        EXPECT_EQ(index->maxCandidates, 1);
        const SearchPtr s(createPivotSearch(index.get()));
        const Found f = search(s.get(), 0, 2, -1.0, false);
        EXPECT_EQ(f.count, 0);
        EXPECT_EQ(f.distances[0], 1e300);
    }

    // Most rows identical: the later axes' pivots fall on the duplicates, yet
    // the search stays exact.
    TestRows mostly(200, 2);
    TestRows::fillClusters(mostly, 51);
    for (int r = 20; r < 200; ++r) mostly[r][0] = mostly[r][1] = 4.0f;
    const IndexPtr index = build(mostly, 4, 200, 1, 1.0);
    expectConsistent(*index);
    const SearchPtr s(createPivotSearch(index.get()));
    for (int row : {0, 5, 19, 20, 100}) {
        SCOPED_TRACE(row);
        expectSameNeighbours(search(s.get(), row, 4, 0.0, false),
                             bruteForceNeighbours(mostly, index->distance, row, allRows, 0.0, [](int) { return true; }),
                             4);
    }
}

TEST(PivotIndex, EmptyIndex) {
    TestRows none(0, 3);
    const IndexPtr index = build(none, 2, 10, 0, 0.9);
    EXPECT_EQ(index->nAlive, 0);
    EXPECT_EQ(index->maxCandidates, 0);
}
