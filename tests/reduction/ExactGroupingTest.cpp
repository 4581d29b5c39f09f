// Graph grouping from exact neighbour lists in rounds (algo 3): groups within
// the factor, the same bytes whatever the thread count, and the tables on
// which the default walk is slow handled in a few rounds.

#include "ReductionRun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

std::vector<int> segmentsOf(const CollectingSink& out) {
    std::vector<int> list;
    for (std::size_t r = 0; r < out.rows.size(); ++r) list.push_back(out.cell(int(r), 1).toInt());
    return list;
}

// Few distinct rows, each repeated many times, one column on a scale far
// above the others.
std::vector<std::vector<double>> repeatedRawRows(int nRows) {
    std::vector<std::vector<double>> rows;
    for (int r = 0; r < nRows; ++r) rows.push_back({double(40000 + 1000 * (r % 7)), double(r % 3), double(r % 5)});
    return rows;
}

} // namespace

TEST(ExactGrouping, GroupsWithinTheFactorNumberedInRowOrderAndTheSameOnAnyThreadCount) {
    ThreadCountGuard guard;
    struct Case {
        const char* name;
        std::vector<std::vector<double>> rows;
        int distanceDefinition;
        int reductionFactor;
    };
    const Case cases[] = {
        {"blobs, factor 2", gaussianRows(3000, 3, 12, 5), 0, 2},
        {"blobs, Manhattan, factor 7", gaussianRows(3000, 3, 12, 6), 1, 7},
        {"repeated raw-scale rows, factor 10", repeatedRawRows(2000), 0, 10},
        {"one row repeated, factor 255", std::vector<std::vector<double>>(600, {1.5, -2.0}), 0, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> first;
        for (int ncpu : {1, 6}) {
            auto a = reductionAction(3, variableNames(int(c.rows[0].size())));
            a->reductionFactor = c.reductionFactor;
            a->distanceDefinition = std::int8_t(c.distanceDefinition);
            a->ncpu = ncpu;
            const auto run = runReduction(*a, numberTable(c.rows));
            ASSERT_EQ(run->outcome, RunOutcome::Finished);
            ASSERT_EQ(run->out.columns.size(), 2);
            const std::vector<int> s = segmentsOf(run->out);
            ASSERT_EQ(s.size(), c.rows.size());
            if (!first.empty()) {
                EXPECT_EQ(s, first);
                continue;
            }
            first = s;
            std::map<int, int> sizes;
            int nextNew = 0;
            for (int v : s) {
                // A segment's first row comes after every earlier segment's.
                if (!sizes.count(v)) {
                    EXPECT_EQ(v, nextNew++);
                }
                ++sizes[v];
            }
            for (const auto& [segment, n] : sizes) EXPECT_LE(n, c.reductionFactor) << "segment " << segment;
            // At least half the rows end in full groups.
            int inFull = 0;
            for (const auto& [segment, n] : sizes) inFull += n == c.reductionFactor ? n : 0;
            EXPECT_GE(inFull * 2, int(s.size()));
            EXPECT_FALSE(run->progress.filter(" - Mean Error=").isEmpty());
            EXPECT_FALSE(run->progress.filter("   Round 1: ").isEmpty());
        }
    }
}

TEST(ExactGrouping, TwoRowsJoinAndTheLengthIsThePotential) {
    for (int definition : {0, 1}) {
        SCOPED_TRACE(definition);
        auto a = reductionAction(3, variableNames(2));
        a->reductionFactor = 2;
        a->distanceDefinition = std::int8_t(definition);
        const auto run = runReduction(*a, numberTable({{0, 0}, {3, 4}, {100, 100}}));
        ASSERT_EQ(run->outcome, RunOutcome::Finished);
        EXPECT_EQ(segmentsOf(run->out), (std::vector<int>{0, 0, 1}));
        const QStringList last = run->progress.filter(" - Mean Error=");
        ASSERT_FALSE(last.isEmpty());
        EXPECT_EQ(last.back().toStdString(),
                  definition == 0 ? "Potential=5 - Mean Error=1.66667" : "Potential=7 - Mean Error=2.33333");
    }
}
