/*
 * Runs computeNeighbourLists on pivot indexes over small generated tables and checks the lists,
 * the memory block holding them, the log lines and the run signals. A test fills a TestRows table,
 * builds an index through build, opens a LogCapture and then computes the lists, so the captured
 * lines come from the list computation alone. Where lists are compared with bruteForceNeighbours,
 * the index gets a candidate limit equal to the row count and an optimisticStop of 1.0. The other
 * tests build with 0.9 and check properties that hold for approximate lists too.
 */
#include "kernels/NeighbourLists.h"

#include "TestRows.h"
#include "common/Random.h"
#include "host/ActionItem.h"
#include "testsupport/LogCapture.h"
#include "host/MainUI.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

PivotIndexHandle build(const TestRows& t, int nAxes, int maxNeighbour, int kind, double optimisticStop) {
    // Reseeding before each build keeps an index independent of the tests and builds that ran
    // earlier in the process.
    seedRandom(3);
    return buildPivotIndex(t.nVars(), t.nRows(), t.rows(), nAxes, maxNeighbour, selectDistanceFunction(kind),
                           optimisticStop);
}

// Clears the flag of rows 0, every, 2 * every and so on, and sets the rest: with every = 4, rows
// 0, 4 and 8 get 0. The array must be grown first, as the loop assigns by index; every must not be
// 0, being a divisor.
void fillFlags(PagedArray<unsigned char>& flags, int n, int every) {
    flags.grow(std::size_t(n));
    for (int r = 0; r < n; ++r) flags[std::size_t(r)] = (r % every) != 0;
}

// Counts are stored in one byte, as the layout test shows. Widened to int, they compare with int
// expectations and print as numbers in a failure message.
int countOf(const NeighbourLists& lists, int r) {
    return lists.counts[r];
}

} // namespace

// With 50 rows and k = 3 the block holds 1200 bytes of distances, two tables of 50 row pointers at
// 1200 and 1600, the row numbers at 2000 and the counts at 2600, ending at 2650. The offsets
// assume 8-byte pointers.
TEST(NeighbourLists, OneAllocationInTheDocumentedLayout) {
    TestRows t(50, 2);
    TestRows::fillClusters(t, 1);
    const PivotIndexHandle index = build(t, 2, 100, 0, 0.9);
    LogCapture log;
    const int k = 3;
    NeighbourLists lists = computeNeighbourLists(*index, {.k = k, .seed = 1}, RunSignal{});
    const char* start = reinterpret_cast<const char*>(lists.distances[0]);
    EXPECT_EQ(reinterpret_cast<const char*>(lists.distances), start + 50 * k * 8);
    EXPECT_EQ(reinterpret_cast<const char*>(lists.neighbourRows), start + 50 * k * 8 + 50 * 8);
    EXPECT_EQ(reinterpret_cast<const char*>(lists.neighbourRows[0]), start + 50 * k * 8 + 50 * 16);
    EXPECT_EQ(reinterpret_cast<const char*>(lists.counts), start + 50 * k * 12 + 50 * 16);
    for (int r = 0; r < 50; ++r) {
        // Row slices lie k entries apart however many neighbours were found, so row r starts at
        // entry r * k.
        EXPECT_EQ(lists.distances[r], lists.distances[0] + r * k);
        EXPECT_EQ(lists.neighbourRows[r], lists.neighbourRows[0] + r * k);
    }
    // 50 * 17 + 50 * k * 12 bytes in all.
    EXPECT_EQ(reinterpret_cast<const char*>(lists.counts + 50), start + 50 * 17 + 50 * k * 12);
    EXPECT_EQ(log.texts(3).first(), "Starting Distance Computations");
}

TEST(NeighbourLists, FlagsSelectQueriesAndCandidates) {
    // Exact settings (several axes, no optimism, no candidate cap), so every
    // list can be checked against an exhaustive search.
    TestRows t(900, 4);
    TestRows::fillClusters(t, 9);
    PagedArray<unsigned char> from, to;
    fillFlags(from, 900, 4); // every fourth row is not searched
    fillFlags(to, 900, 3);   // every third row is no neighbour
    struct Case {
        const char* name;
        int kind;
        const PagedArray<unsigned char>* from;
        const PagedArray<unsigned char>* to;
        double minDist;
    };
    // The two flag arrays act independently: row 4 is not searched but may be a neighbour, row 3
    // is the reverse, and row 12 is neither. A minDist of -1 also admits neighbours at distance 0.
    const Case cases[] = {{"euclidean, all rows", 0, nullptr, nullptr, -1.0},
                          {"euclidean, from and to", 0, &from, &to, -1.0},
                          {"manhattan, to only, minDist", 1, nullptr, &to, 1.5},
                          {"manhattan, from only", 1, &from, nullptr, -1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PivotIndexHandle index = build(t, 3, 900, c.kind, 1.0);
        LogCapture log;
        NeighbourLists lists = computeNeighbourLists(
            *index, {.k = 6, .minDist = c.minDist, .seed = 5, .fromFlags = c.from, .toFlags = c.to}, RunSignal{});
        // Kind 0 yields squared distances, which the finished lists hold as square roots; kind 1
        // is listed unchanged.
        const bool rooted = c.kind == 0;
        for (int r = 0; r < 900; ++r) {
            SCOPED_TRACE(r);
            if (c.from && !(*c.from)[std::size_t(r)]) {
                EXPECT_EQ(countOf(lists, r), 0);
                continue;
            }
            // minDist applies to the distances as the routine gives them.
            auto want = bruteForceNeighbours(t, index->distance, r, 6, c.minDist,
                                             [&](int x) { return !c.to || (*c.to)[std::size_t(x)]; });
            // Must be an ASSERT: the loop below indexes want by the list's count and would run
            // past its end if the list were longer.
            ASSERT_EQ(countOf(lists, r), int(want.size()));
            for (int j = 0; j < countOf(lists, r); ++j) {
                const double d = rooted ? std::sqrt(want[std::size_t(j)].first) : want[std::size_t(j)].first;
                EXPECT_EQ(lists.distances[r][j], d) << j;
                const int n = lists.neighbourRows[r][j];
                if (c.to) {
                    EXPECT_TRUE((*c.to)[std::size_t(n)]);
                }
                // Recomputing the distance from the listed row shows that row and distance belong
                // together, while still accepting a different row at an equal distance.
                EXPECT_EQ(index->distance(4, t.rows()[n], t.rows()[r]), want[std::size_t(j)].first) << j;
            }
        }
    }
}

TEST(NeighbourLists, ForwardOnlyKeepsSquaresAndLogsRootedPotential) {
    ThreadCountGuard one(1); // the potential is then summed in row order
    TestRows t(300, 3);
    TestRows::fillClusters(t, 17);
    const PivotIndexHandle index = build(t, 2, 300, 0, 1.0);
    LogCapture log;
    NeighbourLists lists = computeNeighbourLists(*index, {.k = 10, .seed = 5, .forwardOnly = true}, RunSignal{});
    double potential = 0.0;
    for (int r = 0; r < 300; ++r) {
        SCOPED_TRACE(r);
        const auto want = bruteForceNeighbours(t, index->distance, r, 10, -1.0, [r](int x) { return x > r; });
        ASSERT_EQ(countOf(lists, r), int(want.size()));
        for (int j = 0; j < countOf(lists, r); ++j) {
            EXPECT_GT(lists.neighbourRows[r][j], r);
            EXPECT_EQ(lists.distances[r][j], want[std::size_t(j)].first); // still squared
        }
        // Slots beyond the count hold 1e300, so a short list can be told from its distances too.
        for (int j = countOf(lists, r); j < 10; ++j) EXPECT_EQ(lists.distances[r][j], 1e300);
        // Just the nearest distance of a row enters the potential, rooted although the list keeps
        // squares. A row without neighbours adds nothing.
        if (!want.empty()) potential += std::sqrt(want[0].first);
    }
    EXPECT_EQ(countOf(lists, 299), 0);
    // Rows 296 to 299 are the four higher rows left for row 295; row 299 has none.
    EXPECT_EQ(countOf(lists, 295), 4);
    EXPECT_EQ(log.texts(3).last(), QString("Potential=%1").arg(potential));
}

TEST(NeighbourLists, NoAcceptableNeighbourGivesPotentialZero) {
    TestRows t(30, 2);
    TestRows::fillClusters(t, 2);
    PagedArray<unsigned char> to;
    to.grow(30);
    // With all candidates barred, the lists come out empty and the sum stays 0 instead of picking
    // up the 1e300 filler.
    for (int r = 0; r < 30; ++r) to[std::size_t(r)] = 0;
    const PivotIndexHandle index = build(t, 2, 100, 1, 0.9);
    LogCapture log;
    NeighbourLists lists = computeNeighbourLists(*index, {.k = 4, .seed = 5, .toFlags = &to}, RunSignal{});
    for (int r = 0; r < 30; ++r) EXPECT_EQ(countOf(lists, r), 0);
    EXPECT_EQ(log.texts(3), QStringList({"Starting Distance Computations", "Potential=0"}));
}

TEST(NeighbourLists, ProgressCountsSearchedRowsOnly) {
    // 25000 of 30000 rows are searched: two progress lines, with the total.
    TestRows t(30000, 2);
    TestRows::fillClusters(t, 23);
    PagedArray<unsigned char> from;
    from.grow(30000);
    for (int r = 0; r < 30000; ++r) from[std::size_t(r)] = r % 6 != 0 ? 1 : 0;
    int nSearched = 0;
    for (int r = 0; r < 30000; ++r) nSearched += from[std::size_t(r)];
    ASSERT_EQ(nSearched, 25000);
    const PivotIndexHandle index = build(t, 2, 30, 0, 0.9);
    ActionItem action(XMLNode(), nullptr);
    LogCapture log;
    NeighbourLists lists = computeNeighbourLists(*index, {.k = 1, .seed = 5, .fromFlags = &from},
                                                 RunSignal{&action.runStatus, &action.busyMark});
    const QStringList lines = log.texts(3);
    // Start line, two progress lines and potential. If skipped rows counted as progress, the count
    // would reach 30000 and add a third progress line.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], "Starting Distance Computations");
    EXPECT_EQ(lines[1], "   Distances 10000/30000 computed");
    EXPECT_EQ(lines[2], "   Distances 20000/30000 computed");
    EXPECT_TRUE(lines[3].startsWith("Potential="));
    EXPECT_EQ(action.busyMark.load(), BusyMark::Computing);
    EXPECT_EQ(action.runStatus.load(), RunStatus::Running);
}

TEST(NeighbourLists, StopFromOutsideSkipsTheRowsNotStarted) {
    TestRows t(40000, 2);
    TestRows::fillClusters(t, 29);
    const PivotIndexHandle index = build(t, 2, 30, 0, 0.9);
    for (int nThreads : {1, 4}) {
        SCOPED_TRACE(nThreads);
        ThreadCountGuard threads(nThreads);
        // A non-zero count can stand for "searched" here because no flags, minDist or forward-only
        // limit would leave a searched row without neighbours.
        const auto searched = [](const NeighbourLists& lists) {
            int n = 0;
            for (int r = 0; r < 40000; ++r) n += lists.counts[r] > 0;
            return n;
        };

        // Stopped before the start: each thread still finishes the row it
        // was on when it noticed, and no other.
        {
            ActionItem action(XMLNode(), nullptr);
            action.runStatus = RunStatus::Failed;
            LogCapture log;
            NeighbourLists lists =
                computeNeighbourLists(*index, {.k = 3, .seed = 5}, RunSignal{&action.runStatus, &action.busyMark});
            EXPECT_GE(searched(lists), 1);
            EXPECT_LE(searched(lists), nThreads);
            // The rows begun were finished whole. (Which rows they are
            // depends on the order the threads take their rows in.)
            for (int r = 0; r < 40000; ++r) {
                if (lists.counts[r] > 0) {
                    EXPECT_EQ(countOf(lists, r), 3) << r;
                }
            }
            // A stopped run still ends with its summary line.
            EXPECT_TRUE(log.texts(3).last().startsWith("Potential="));
        }
        // Stopped by the host while the first progress line is written.
        {
            ActionItem action(XMLNode(), nullptr);
            LogCapture log;
            // This sink replaces the one installed before it, which is kept in capture. It refers
            // to action, so it has to be taken out again before action goes out of scope.
            const MainUI::LogSink capture = MainUI::setLogSink([&](int level, const QString& text) {
                if (text.startsWith("   Distances")) action.runStatus = RunStatus::Failed;
                (void)level;
            });
            NeighbourLists lists =
                computeNeighbourLists(*index, {.k = 3, .seed = 5}, RunSignal{&action.runStatus, &action.busyMark});
            MainUI::setLogSink(capture);
            // The first progress line comes after 10000 searched rows, so at least that many lists
            // are filled. Other threads may finish more rows before they notice the stop, hence a
            // range and no exact count.
            EXPECT_GE(searched(lists), 10000);
            EXPECT_LT(searched(lists), 40000);
            EXPECT_EQ(action.busyMark.load(), BusyMark::Computing);
        }
    }
}

TEST(NeighbourLists, SameListsOnOneThreadAndOnMany) {
    TestRows t(5000, 5);
    TestRows::fillClusters(t, 37, 8);
    PagedArray<unsigned char> to;
    fillFlags(to, 5000, 5);
    for (int kind : {0, 2}) {
        SCOPED_TRACE(kind);
        // Approximate settings: the lists depend on the search order, which
        // must not depend on the threads.
        const PivotIndexHandle index = build(t, 1, 200, kind, 0.9);
        // One axis and several axes are searched in different ways, so both are compared.
        const PivotIndexHandle several = build(t, 4, 200, kind, 0.9);
        for (const PivotIndex* ix : {index.get(), several.get()}) {
            LogCapture log;
            const NeighbourListOptions options{.k = 8, .seed = 5, .toFlags = &to};
            // Declared outside the guards' scopes so that both results outlive the thread settings
            // they were computed under.
            NeighbourLists single, many;
            {
                ThreadCountGuard threads(1);
                single = computeNeighbourLists(*ix, options, RunSignal{});
            }
            {
                ThreadCountGuard threads(7);
                many = computeNeighbourLists(*ix, options, RunSignal{});
            }
            for (int r = 0; r < 5000; ++r) {
                // Equal counts are required before the entries are compared, and ASSERT ends the
                // test at the first difference instead of reporting thousands.
                ASSERT_EQ(single.counts[r], many.counts[r]) << r;
                for (int j = 0; j < single.counts[r]; ++j) {
                    ASSERT_EQ(single.neighbourRows[r][j], many.neighbourRows[r][j]) << r << ' ' << j;
                    ASSERT_EQ(single.distances[r][j], many.distances[r][j]) << r << ' ' << j;
                }
            }
        }
    }
}

// An empty table leaves the list pointers null, so callers must not read distances[0]. The start
// and potential lines are logged all the same.
TEST(NeighbourLists, NoRowsAllocatesNothing) {
    TestRows t(0, 2);
    const PivotIndexHandle index = build(t, 2, 100, 0, 0.9);
    LogCapture log;
    NeighbourLists lists = computeNeighbourLists(*index, {.k = 4, .seed = 5}, RunSignal{});
    EXPECT_EQ(lists.distances, nullptr);
    EXPECT_EQ(lists.counts, nullptr);
    EXPECT_EQ(log.texts(3), QStringList({"Starting Distance Computations", "Potential=0"}));
}
