#include "kernels/PivotIndex.h"

#include "TestRows.h"
#include "common/Allocation.h"
#include "common/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace {

PivotIndexHandle build(const TestRows& t, int nAxes, int maxNeighbour, int kind, double optimisticStop,
                       unsigned seed = 7) {
    seedRandom(std::int32_t(seed));
    return buildPivotIndex(t.nVars(), t.nRows(), t.rows(), nAxes, maxNeighbour, selectDistanceFunction(kind),
                           optimisticStop);
}

// Every axis lists every row once, by ascending coordinate, whatever has
// been removed; the rows in the index point back to their positions, removed
// rows have position -1 on every axis.
void expectConsistent(const PivotIndex& index) {
    int nAlive = 0;
    for (int r = 0; r < index.nRows; ++r) nAlive += isRowInIndex(&index, r);
    EXPECT_EQ(nAlive, index.nAlive);
    for (int a = 0; a < index.nAxes; ++a) {
        SCOPED_TRACE(testing::Message() << "axis " << a);
        const int* sorted = index.sortedRowsOn(a);
        const int* position = index.rowPositionsOn(a);
        const float* coord = index.sortedCoordOn(a);
        std::set<int> listed;
        for (int p = 0; p < index.nRows; ++p) {
            ASSERT_TRUE(std::isfinite(coord[p])) << p;
            if (p > 0) {
                EXPECT_LE(coord[p - 1], coord[p]) << p;
            }
            EXPECT_EQ(position[sorted[p]], isRowInIndex(&index, sorted[p]) ? p : -1) << p;
            listed.insert(sorted[p]);
        }
        EXPECT_EQ(int(listed.size()), index.nRows);
    }
}

// Coordinates of every row on every axis, by row number.
std::vector<float> coordinatesByRow(const PivotIndex& index) {
    std::vector<float> byRow(std::size_t(index.nAxes) * std::size_t(index.nRows), NAN);
    for (int a = 0; a < index.nAxes; ++a)
        for (int p = 0; p < index.nRows; ++p)
            byRow[std::size_t(a) * std::size_t(index.nRows) + std::size_t(index.sortedRowsOn(a)[p])] =
                index.sortedCoordOn(a)[p];
    return byRow;
}

// The index as removals that cut every removed entry out of the axes would
// leave it: per axis the entries of the rows still in, in order, at
// positions 0 .. nAlive - 1, each row's position its rank there, and the
// positions above nAlive unusable. Without removal structures, it is
// searched over those positions as they are.
PivotIndexHandle compactedCopy(const PivotIndex& index) {
    PivotIndexHandle copy(new PivotIndex);
    copy->nVars = index.nVars;
    copy->nRows = index.nRows;
    copy->nAlive = index.nAlive;
    copy->nAxes = index.nAxes;
    copy->maxCandidates = index.maxCandidates;
    copy->distance = index.distance;
    copy->rows = index.rows;
    copy->optimisticStop = index.optimisticStop;
    const std::size_t n = std::size_t(index.nRows);
    const std::size_t perAxis = std::size_t(index.nAxes) * n;
    copy->sortedRows = static_cast<int*>(allocateAligned16(perAxis * (2 * sizeof(int) + sizeof(float))));
    copy->rowPosition = copy->sortedRows + perAxis;
    copy->sortedCoord = reinterpret_cast<float*>(copy->rowPosition + perAxis);
    std::fill_n(copy->sortedRows, perAxis, -1);
    std::fill_n(copy->rowPosition, perAxis, -1);
    std::fill_n(copy->sortedCoord, perAxis, NAN);
    for (int a = 0; a < index.nAxes; ++a) {
        const std::size_t offset = std::size_t(a) * n;
        int q = 0;
        for (std::size_t p = 0; p < n; ++p) {
            const int r = index.sortedRows[offset + p];
            if (!isRowInIndex(&index, r)) continue;
            copy->sortedRows[offset + std::size_t(q)] = r;
            copy->sortedCoord[offset + std::size_t(q)] = index.sortedCoord[offset + p];
            copy->rowPosition[offset + std::size_t(r)] = q++;
        }
        EXPECT_EQ(q, index.nAlive);
    }
    return copy;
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

// One search with s (on an index after removals) and with rs (on its
// compactedCopy); excluded, unless -1, is marked in both seen arrays for this
// search only. Besides the results, a several-axes search leaves its
// frontier behind: the same gaps and cursor ranks in both, or a batch or a
// gap was taken at a wrong place.
testing::AssertionResult sameSearch(PivotSearch* s, PivotSearch* rs, int row, int k, double minDist,
                                    bool onlyHigherRows, int excluded, Found* found) {
    if (excluded >= 0) {
        setRowExcluded(s, excluded, true);
        setRowExcluded(rs, excluded, true);
    }
    const Found got = search(s, row, k, minDist, onlyHigherRows);
    const Found want = search(rs, row, k, minDist, onlyHigherRows);
    if (excluded >= 0) {
        setRowExcluded(s, excluded, false);
        setRowExcluded(rs, excluded, false);
    }
    if (found) *found = want;
    if (got.count != want.count) return testing::AssertionFailure() << "count " << got.count << " not " << want.count;
    for (int j = 0; j < k; ++j) {
        const std::size_t i = std::size_t(j);
        if (got.distances[i] != want.distances[i] || (j < want.count && got.rows[i] != want.rows[i]))
            return testing::AssertionFailure() << "rank " << j << ": row " << got.rows[i] << " at " << got.distances[i]
                                               << ", not row " << want.rows[i] << " at " << want.distances[i];
    }
    const int nAxes = s->index->nAxes;
    if (nAxes > 1) {
        for (int a = 0; a < nAxes; ++a)
            if (s->queryPosition[a] != rs->queryPosition[a])
                return testing::AssertionFailure() << "query position on axis " << a;
        if (s->frontierSize != rs->frontierSize) return testing::AssertionFailure() << "frontier size";
        for (int j = 0; j < s->frontierSize; ++j) {
            const int cursor = s->frontierCursor[j];
            if (s->frontierGap[j] != rs->frontierGap[j] || cursor != rs->frontierCursor[j] ||
                s->cursors[cursor] != rs->cursors[cursor])
                return testing::AssertionFailure() << "frontier entry " << j;
        }
    }
    return testing::AssertionSuccess();
}

constexpr int allRows = 1 << 30;

} // namespace

TEST(PivotIndex, BuildGivesSortedPairedAxesWithinEuclideanDistance) {
    TestRows t(700, 5);
    TestRows::fillClusters(t, 3);
    const PivotIndexHandle index = build(t, 4, 50, 1, 0.9);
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
        const PivotIndexHandle index = build(t, c.nAxes, 600, c.kind, 1.0);
        const PivotSearchHandle s(createPivotSearch(index.get()));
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
    const PivotIndexHandle index = build(t, 3, 300, 0, 1.0);
    const PivotSearchHandle s(createPivotSearch(index.get()));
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
        const PivotIndexHandle index = build(t, nAxes, 100, 1, 0.9);
        const PivotSearchHandle s(createPivotSearch(index.get()));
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
        const PivotIndexHandle index = build(t, nAxes, 400, 0, 1.0);
        const PivotSearchHandle s(createPivotSearch(index.get()));
        std::vector<char> excluded(400, 0);
        for (int r = 0; r < 400; r += 3) {
            excluded[std::size_t(r)] = 1;
            setRowExcluded(s.get(), r, true);
        }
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
    const PivotIndexHandle index = build(t, 3, 500, 0, 1.0);
    const std::vector<float> before = coordinatesByRow(*index);
    std::vector<char> removed(500, 0);
    // Both ends of the axes and rows in between, one of them twice.
    for (int a = 0; a < 3; ++a) {
        const int* sorted = index->sortedRowsOn(a);
        int first = 0, last = 499;
        while (!isRowInIndex(index.get(), sorted[first])) ++first;
        while (!isRowInIndex(index.get(), sorted[last])) --last;
        removeRowFromIndex(index.get(), sorted[first]);
        removeRowFromIndex(index.get(), sorted[last]);
        removed[std::size_t(sorted[first])] = removed[std::size_t(sorted[last])] = 1;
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

    // Every row keeps its own coordinates, and the axes their order.
    EXPECT_EQ(coordinatesByRow(*index), before);
    for (int r = 0; r < 500; ++r) EXPECT_EQ(isRowInIndex(index.get(), r), !removed[std::size_t(r)]) << r;

    const PivotSearchHandle s(createPivotSearch(index.get()));
    for (int row = 0; row < 500; row += 3) {
        if (removed[std::size_t(row)]) continue;
        SCOPED_TRACE(row);
        expectSameNeighbours(search(s.get(), row, 6, -1.0, false),
                             bruteForceNeighbours(t, index->distance, row, allRows, -1.0,
                                                  [&](int c) { return !removed[std::size_t(c)]; }),
                             6);
    }
}

// Searches after removals give exactly what the same searches give on the
// index with the removed entries cut out of every axis (compactedCopy): the
// same rows, distances and counts, which holds only if every batch of 500
// positions, every end of an axis and every query position is counted among
// the rows still in the index. Rows leave in random order, with searches in
// between; the comparison covers every query still in at each checkpoint,
// near and far neighbours (a large minDist makes the searches walk through
// many batches), onlyHigherRows and rows that the caller excludes.
TEST(PivotIndex, SearchesAfterRemovalsMatchTheCompactedIndex) {
    // Few candidates and a low optimisticStop make the results depend on
    // the order in which batches are taken, not only on which rows exist;
    // rows on an integer grid have many equal coordinates and so many equal
    // gaps, where any gap taken at a wrong position changes that order.
    struct Case {
        int nAxes, kind;
        unsigned seed;
        int maxNeighbour;
        double optimisticStop;
        bool grid;
    };
    const Case cases[] = {{1, 0, 1, 30, 0.5, false},  {1, 1, 2, 300, 0.9, true}, {2, 0, 3, 40, 0.6, true},
                          {2, 2, 4, 300, 1.0, false}, {5, 0, 5, 30, 0.5, true},  {5, 1, 6, 300, 0.9, false}};
    constexpr int nRows = 3000;
    // Rows still in the index at which every query is compared.
    const int checkpoints[] = {2995, 1900, 1000, 520, 480, 150, 20, 2, 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "axes " << c.nAxes << " kind " << c.kind << " seed " << c.seed);
        TestRows t(nRows, 6);
        TestRows::fillClusters(t, c.seed, 8);
        std::mt19937 engine(c.seed);
        if (c.grid)
            for (int r = 0; r < nRows; ++r)
                for (int v = 0; v < 6; ++v) t[r][v] = float(engine() % 4);
        const PivotIndexHandle index = build(t, c.nAxes, c.maxNeighbour, c.kind, c.optimisticStop, c.seed);
        const PivotSearchHandle s(createPivotSearch(index.get()));
        std::vector<int> order(nRows);
        for (int r = 0; r < nRows; ++r) order[std::size_t(r)] = r;
        std::shuffle(order.begin(), order.end(), engine);

        auto compareEveryQuery = [&]() {
            const PivotIndexHandle reference = compactedCopy(*index);
            const PivotSearchHandle rs(createPivotSearch(reference.get()));
            for (int row = 0; row < nRows; ++row) {
                if (!isRowInIndex(index.get(), row)) continue;
                SCOPED_TRACE(testing::Message() << "alive " << index->nAlive << " row " << row);
                Found near;
                ASSERT_TRUE(sameSearch(s.get(), rs.get(), row, 10, -1.0, false, -1, &near));
                const double far = near.count ? 2.0 * near.distances[std::size_t(near.count - 1)] : 0.0;
                ASSERT_TRUE(sameSearch(s.get(), rs.get(), row, 7, far, true, -1, nullptr));
                // Excluded: the nearest neighbour, or the query itself.
                const int excluded = near.count && row % 2 ? near.rows[0] : row;
                ASSERT_TRUE(sameSearch(s.get(), rs.get(), row, 10, 0.0, false, excluded, nullptr));
            }
        };

        compareEveryQuery();
        std::size_t next = 0;
        for (const int checkpoint : checkpoints) {
            while (index->nAlive > checkpoint) {
                // A few removals, then a search among the rows left.
                for (int j = 0; j < 37 && index->nAlive > checkpoint; ++j)
                    removeRowFromIndex(index.get(), order[next++]);
                const int row = order[next + engine() % std::size_t(nRows - int(next))];
                const PivotIndexHandle reference = compactedCopy(*index);
                const PivotSearchHandle rs(createPivotSearch(reference.get()));
                SCOPED_TRACE(testing::Message() << "alive " << index->nAlive << " row " << row);
                ASSERT_TRUE(sameSearch(s.get(), rs.get(), row, 10, -1.0, engine() % 2, -1, nullptr));
            }
            compareEveryQuery();
            if (HasFatalFailure()) return;
        }
        expectConsistent(*index);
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
        const PivotIndexHandle index = build(t, c.nAxes, 100, 0, c.optimisticStop);
        const PivotSearchHandle s(createPivotSearch(index.get()));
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
        const PivotIndexHandle index = build(same, nAxes, 100, 0, 0.9);
        expectConsistent(*index);
        for (int a = 0; a < nAxes; ++a)
            for (int p = 0; p < 6; ++p) EXPECT_EQ(index->sortedCoordOn(a)[p], 0.0f);
        const PivotSearchHandle s(createPivotSearch(index.get()));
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
        const PivotIndexHandle index = build(one, nAxes, 30000, 0, 0.9);
        EXPECT_EQ(index->sortedCoordOn(nAxes - 1)[0], 0.0f);
        EXPECT_EQ(index->maxCandidates, 1);
        const PivotSearchHandle s(createPivotSearch(index.get()));
        const Found f = search(s.get(), 0, 2, -1.0, false);
        EXPECT_EQ(f.count, 0);
        EXPECT_EQ(f.distances[0], 1e300);
    }

    // Most rows identical: the later axes' pivots fall on the duplicates, yet
    // the search stays exact.
    TestRows mostly(200, 2);
    TestRows::fillClusters(mostly, 51);
    for (int r = 20; r < 200; ++r) mostly[r][0] = mostly[r][1] = 4.0f;
    const PivotIndexHandle index = build(mostly, 4, 200, 1, 1.0);
    expectConsistent(*index);
    const PivotSearchHandle s(createPivotSearch(index.get()));
    for (int row : {0, 5, 19, 20, 100}) {
        SCOPED_TRACE(row);
        expectSameNeighbours(search(s.get(), row, 4, 0.0, false),
                             bruteForceNeighbours(mostly, index->distance, row, allRows, 0.0, [](int) { return true; }),
                             4);
    }
}

TEST(PivotIndex, EmptyIndex) {
    TestRows none(0, 3);
    const PivotIndexHandle index = build(none, 2, 10, 0, 0.9);
    EXPECT_EQ(index->nAlive, 0);
    EXPECT_EQ(index->maxCandidates, 0);
}
