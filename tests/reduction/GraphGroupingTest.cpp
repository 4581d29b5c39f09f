// Graph grouping on hand-worked rows, and on generated rows with one and
// with many threads.
//
// With at most 10 rows and the default maxNeighbour every row's list holds
// all higher rows, so the arcs (and their order) can be worked out by hand.

#include "ReductionRun.h"

#include <gtest/gtest.h>

#include <QSet>
#include <cmath>
#include <map>

namespace {

std::vector<int> segments(const CollectingSink& out) {
    std::vector<int> list;
    for (std::size_t r = 0; r < out.rows.size(); ++r) list.push_back(out.cell(int(r), 1).toInt());
    return list;
}

} // namespace

TEST(GraphGrouping, ThreeRowsFirstArcClosesAGroupAndTheLoopEnds) {
    // Arcs, shortest first: 0-1, 1-2, 0-2. With reductionFactor 2 arc 0-1
    // closes {0, 1}; one row is left in the index, and row 2 stays alone.
    // The potential is the length of arc 0-1: sqrt(2) with SquaredEuclidean
    // (its stored length is 2), 2 with Manhattan.
    struct Case {
        const char* name;
        int distanceDefinition;
        const char* potential;
    };
    const Case cases[] = {
        {"squared Euclidean: the square root", squaredEuclideanDefinition, "Potential=1.41421 - Mean Error=0.471405"},
        {"Manhattan: as it is", manhattanDefinition, "Potential=2 - Mean Error=0.666667"},
        {"blended: as it is", blendedMax90Definition, "Potential=1 - Mean Error=0.333333"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = reductionAction(0, {"x0", "x1"});
        a->reductionFactor = 2;
        a->distanceDefinition = std::int8_t(c.distanceDefinition);
        const auto run = runReduction(*a, numberTable({{0, 0}, {1, 1}, {3, 3}}));
        ASSERT_EQ(run->outcome, RunOutcome::Finished);
        EXPECT_EQ(segments(run->out), (std::vector<int>{0, 0, 1}));
        EXPECT_TRUE(run->progress.contains(c.potential)) << run->progress.join("|").toStdString();
    }
}

TEST(GraphGrouping, ReductionFactorOneLeavesEveryRowInTheCommonGroup) {
    auto a = reductionAction(0, {"x0"});
    const auto run = runReduction(*a, numberTable({{0}, {1}, {5}, {6}, {20}}));
    ASSERT_EQ(run->outcome, RunOutcome::Finished);
    EXPECT_EQ(segments(run->out), (std::vector<int>(5, 0)));
    EXPECT_TRUE(run->progress.contains("Potential=0 - Mean Error=0"));
}

TEST(GraphGrouping, SegmentsFollowTheOrderOfTheRootRows) {
    // Rows 0 (0), 4 (0.1), 2 (1), 3 (1.15) form one cluster, rows 1 (100)
    // and 5 (100.2) another. Arcs in order: 0-4 joins {0, 4} (root 0), 2-3
    // joins {2, 3} (root 2), 1-5 joins {1, 5} (root 1), then 2-4 joins the
    // two groups under the root of its source row, 2, and closes the group of
    // 4 = reductionFactor. Root 1 is numbered before root 2, so row 0 is in
    // segment 1 although it is the lowest row.
    auto a = reductionAction(0, {"x0"});
    a->reductionFactor = 4;
    a->distanceDefinition = manhattanDefinition;
    const auto run = runReduction(*a, numberTable({{0}, {100}, {1}, {1.15}, {0.1}, {100.2}}));
    ASSERT_EQ(run->outcome, RunOutcome::Finished);
    EXPECT_EQ(segments(run->out), (std::vector<int>{1, 0, 1, 1, 1, 0}));
    // 0.1 + 0.15 + 0.2 + 0.9, each narrowed to single precision.
    const double potential = lastLoggedNumber(run->progress, "Potential=");
    EXPECT_NEAR(potential, 1.35, 1e-6);
}

TEST(GraphGrouping, AnArcInsideOneGroupIsRefused) {
    // Rows 0 (0), 1 (1), 2 (2.5), 3 (12.5) and a chain 4 (1010), 5 (2000),
    // 6 (2900), 7 (3700), 8 (4400); reductionFactor 6, Manhattan. Arcs in
    // order: 0-1 and 1-2 make {0, 1, 2}; 0-2 has both rows in that group
    // (3 + 3 would fit in 6) and is refused; 2-3 makes {0, 1, 2, 3}; 1-3 and
    // 0-3 are refused the same way; 7-8, 6-7, 5-6 and 4-5 make {4, ..., 8};
    // every later arc would join 4 and 5 rows. The potential counts the
    // joining arcs only: 1 + 1.5 + 10 + 700 + 800 + 900 + 990 = 3402.5.
    auto a = reductionAction(0, {"x0"});
    a->reductionFactor = 6;
    a->distanceDefinition = manhattanDefinition;
    const auto run = runReduction(*a, numberTable({{0}, {1}, {2.5}, {12.5}, {1010}, {2000}, {2900}, {3700}, {4400}}));
    ASSERT_EQ(run->outcome, RunOutcome::Finished);
    EXPECT_EQ(segments(run->out), (std::vector<int>{0, 0, 0, 0, 1, 1, 1, 1, 1}));
    EXPECT_TRUE(run->progress.contains("Potential=3402.5 - Mean Error=378.056"))
        << run->progress.join("|").toStdString();
}

TEST(GraphGrouping, SameSegmentsWithOneAndManyThreadsAndGroupsWithinTheLimit) {
    ThreadCountGuard guard;
    const auto rows = gaussianRows(25000, 3, 40, 7);
    std::vector<int> first;
    for (int ncpu : {1, 8}) {
        SCOPED_TRACE(ncpu);
        auto a = reductionAction(0, variableNames(3));
        a->reductionFactor = 2;
        a->ncpu = ncpu;
        const auto run = runReduction(*a, numberTable(rows));
        ASSERT_EQ(run->outcome, RunOutcome::Finished);
        const std::vector<int> s = segments(run->out);
        if (first.empty()) {
            first = s;
            std::map<int, int> sizes;
            for (int v : s) ++sizes[v];
            // Segments are numbered 0, 1, ... without a gap; only the common
            // group of lone rows may exceed reductionFactor.
            EXPECT_EQ(sizes.rbegin()->first, int(sizes.size()) - 1);
            int oversized = 0;
            for (const auto& [segment, n] : sizes) oversized += n > 2;
            EXPECT_LE(oversized, 1);
            // The progress line comes with every 10000 closed groups.
            const QStringList lines = run->progress.filter("   Groups ");
            ASSERT_FALSE(lines.isEmpty());
            EXPECT_TRUE(lines[0].startsWith("   Groups 10000/12500 created - Potential: ")) << lines[0].toStdString();
            EXPECT_TRUE(lines[0].contains(QRegularExpression(R"( - Processed Arcs: [ 0-9.e+]{5} %$)")))
                << lines[0].toStdString();
        } else {
            EXPECT_EQ(s, first);
        }
    }
}

TEST(GraphGrouping, ARowRefusedAgainAtTheSameLengthSearchesBeyondIt) {
    // Rows 0, 1, 2 at one point, rows 3, 4, 5 at another; reductionFactor 5.
    // The arcs of length 0 make {0, 1, 2} and {3, 4, 5}; every arc between
    // the two groups would make 6 rows and is refused. Row 2's arcs all lead
    // to the other group, so it searches beyond their length. The distance
    // between the points, as computed, lies just above its single-precision
    // arc length, so the search finds rows 3, 4 and 5 again, as arcs of that
    // same length, and they are refused again. Nothing can change any more:
    // searching beyond the same length once more found them again, for
    // ever. That search now looks beyond every distance stored as that
    // length, finds nothing, and the loop ends.
    struct Case {
        const char* name;
        int distanceDefinition;
        std::vector<double> near, far;
    };
    const Case cases[] = {
        {"blended 90, one variable: 0.1 * 331 + 0.9 * 331 > 331", blendedMax90Definition, {0}, {331}},
        {"blended 95, two variables: 0.05 * 3 / 2 + 0.95 * 3 > 2.925f", blendedMax95Definition, {0, 0}, {0, 3}},
        {"Manhattan, two variables: 1 + 0.3f > 1.3f", manhattanDefinition, {0, 0}, {1, 0.3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = reductionAction(0, variableNames(int(c.near.size())));
        a->reductionFactor = 5;
        a->distanceDefinition = std::int8_t(c.distanceDefinition);
        const auto run = runReduction(*a, numberTable({c.near, c.near, c.near, c.far, c.far, c.far}));
        ASSERT_EQ(run->outcome, RunOutcome::Finished);
        EXPECT_EQ(segments(run->out), (std::vector<int>{0, 0, 0, 1, 1, 1}));
        EXPECT_TRUE(run->progress.contains("Potential=0 - Mean Error=0")) << run->progress.join("|").toStdString();
    }
}
