// Whole runs of the KNN action through the host's run loop, on small tables
// held in memory.
//
// The fixtures use optimisticStop 1 and rows at least 10 apart: the search is
// then exact, so the expected neighbours can be worked out by hand.

#include "common/Random.h"
#include "host/ActionRun.h"
#include "host/HostVariables.h"
#include "knn/KNN.h"
#include "testsupport/MemoryRun.h"
#include "testsupport/ThreadCountGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <random>

namespace {

// Builds small text tables in memory, runs the KNN action on them and compares the written cells,
// column layout, outcome and error texts with values worked out by hand. A test takes an action
// from knnAction, changes the settings it is about, and passes it with a table to runKnn, which
// returns the outcome, messages and collected rows. The neighbours helper then turns one result
// row into short "index:distance" texts. Two tests depart from this path: the one with thousands
// of random rows recomputes distances instead of listing them, and the one that stops a run calls
// runInMemory itself because it needs a log hook.
std::unique_ptr<KNN> knnAction(const QStringList& variables, int k) {
    auto knn = std::make_unique<KNN>(XMLNode::emptyNode(), nullptr);
    knn->variables = variables;
    knn->k = k;
    knn->primaryKey = "id";
    knn->optimisticStop = 1.0;
    return knn;
}

// The run gets only a pointer to the table. A caller may still pass a temporary such as
// lineTable(), since it lives until the full expression holding this call has ended. With
// computeFull false the host asks for the column layout rather than the results.
std::unique_ptr<MemoryRun> runKnn(KNN& knn, const TextTable& table, bool computeFull = true) {
    MemoryRunOptions options;
    options.mustComputeFull = computeFull;
    return std::make_unique<MemoryRun>(runInMemory(knn, {&table}, options));
}

// The neighbour pairs of one result row as "index:distance" texts, up to the
// first null pair; the pairs after it must all be null.
QStringList neighbours(const CollectingSink& out, int row) {
    // Two leading columns, key and own index, come before the pairs, so k follows from the column
    // count: 8 columns give (8 - 2) / 2 = 3 pairs, at columns 2/3, 4/5 and 6/7. Only the index
    // cell of a pair decides where the list ends.
    QStringList list;
    const int k = (int(out.columns.size()) - 2) / 2;
    int j = 0;
    for (; j < k && out.rows[std::size_t(row)][std::size_t(2 + 2 * j)]; ++j)
        list << out.cell(row, 2 + 2 * j) + ":" + out.cell(row, 3 + 2 * j);
    // j carries on from the first null pair, so a filled pair behind a gap fails here instead of
    // being dropped from the returned list without notice.
    for (; j < k; ++j) {
        EXPECT_EQ(out.cell(row, 2 + 2 * j), "<null>") << "row " << row << " pair " << j;
        EXPECT_EQ(out.cell(row, 3 + 2 * j), "<null>") << "row " << row << " pair " << j;
    }
    return list;
}

// Five rows on a line (y = 0): x = 0, 10, 30, 70, 150.
TextTable lineTable() {
    return TextTable::fromRows(
        {"id", "x", "y"}, {{"a", "0", "0"}, {"b", "10", "0"}, {"c", "30", "0"}, {"d", "70", "0"}, {"e", "150", "0"}});
}

} // namespace

TEST(KNNRun, DeclaresKeyIndexAndNeighbourPairsAndFindsTheNearest) {
    auto knn = knnAction({"x", "y"}, 3);
    const auto run = runKnn(*knn, lineTable());
    ASSERT_EQ(run->outcome, RunOutcome::Finished) << run->errors.join("|").toStdString();
    EXPECT_EQ(run->out.columns, (QStringList{"id", "This_Idx", "NN_Idx_1", "NN_Dist_1", "NN_Idx_2", "NN_Dist_2",
                                             "NN_Idx_3", "NN_Dist_3"}));
    // The types repeat with the pairs: 75 for the row's own index and each neighbour index, 70 for
    // each distance, 0 for the key.
    const int metas[] = {0, 75, 75, 70, 75, 70, 75, 70};
    for (int c = 0; c < 8; ++c) EXPECT_EQ(run->out.metaTypes[std::size_t(c)].type, metas[c]) << c;

    ASSERT_EQ(run->out.rows.size(), 5u);
    const QStringList keys = {"a", "b", "c", "d", "e"};
    // Worked from x = 0, 10, 30, 70, 150. Row c at 30 has b at 20, a at 30 and d at 40; e at 120
    // would be fourth and falls outside k = 3. For row d, e at 80 loses to a at 70 in the same
    // way.
    const QStringList want[] = {{"1:10", "2:30", "3:70"},
                                {"0:10", "2:20", "3:60"},
                                {"1:20", "0:30", "3:40"},
                                {"2:40", "1:60", "0:70"},
                                {"3:80", "2:120", "1:140"}};
    for (int r = 0; r < 5; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(run->out.cell(r, 0), keys[r]);
        EXPECT_EQ(run->out.cell(r, 1), QString::number(r));
        EXPECT_EQ(neighbours(run->out, r), want[r]);
    }
}

// Row "b" (from 0, to 0) is dropped and the indexes close up; "d" (from 0)
// gets no neighbours but is one; "e" (to 0) gets neighbours but is none.
// The same with the pivot index and with the exact search.
TEST(KNNRun, FromAndToFlagsChooseQueriesAndCandidates) {
    for (int algo : {int(KnnMethod::pivot), int(KnnMethod::exact)}) {
        SCOPED_TRACE(algo);
        auto knn = knnAction({"x"}, 3);
        knn->algo = algo;
        knn->from = "isQuery";
        knn->to = "isTarget";
        // The 2 in the isQuery column of row "e" checks that a flag other than 1 also counts as
        // set.
        const TextTable table = TextTable::fromRows({"id", "x", "isQuery", "isTarget"}, {{"a", "0", "1", "1"},
                                                                                         {"b", "10", "0", "0"},
                                                                                         {"c", "30", "1", "1"},
                                                                                         {"d", "70", "0", "1"},
                                                                                         {"e", "150", "2", "0"}});
        const auto run = runKnn(*knn, table);
        ASSERT_EQ(run->outcome, RunOutcome::Finished) << run->errors.join("|").toStdString();
        ASSERT_EQ(run->out.rows.size(), 4u);
        const QStringList keys = {"a", "c", "d", "e"};
        // Indexes are those left after "b" is gone: a 0, c 1, d 2, e 3. Row e at x = 150 therefore
        // gets d as 2:80, c as 1:120 and a as 0:150. Rows a and c have only two candidates each,
        // so their third pair stays null.
        const QStringList want[] = {{"1:30", "2:70"}, {"0:30", "2:40"}, {}, {"2:80", "1:120", "0:150"}};
        for (int r = 0; r < 4; ++r) {
            SCOPED_TRACE(r);
            EXPECT_EQ(run->out.cell(r, 0), keys[r]);
            EXPECT_EQ(run->out.cell(r, 1), QString::number(r));
            EXPECT_EQ(neighbours(run->out, r), want[r]);
        }
        // Lists shorter than k, even the empty one of "d", are ordinary results and raise no
        // warning.
        EXPECT_TRUE(run->warnings.isEmpty());
    }
}

// Both flags are 0 in all three rows, so nothing is left to search. That counts as a finished run
// with an empty result, not as an error.
TEST(KNNRun, RowsDroppedByTheFlagsLeaveNoResultRows) {
    auto knn = knnAction({"x"}, 2);
    knn->from = "f";
    knn->to = "t";
    const TextTable table =
        TextTable::fromRows({"id", "x", "f", "t"}, {{"a", "0", "0", "0"}, {"b", "1", "0", "0"}, {"c", "2", "0", "0"}});
    const auto run = runKnn(*knn, table);
    EXPECT_EQ(run->outcome, RunOutcome::Finished);
    EXPECT_TRUE(run->out.rows.empty());
    EXPECT_TRUE(run->errors.isEmpty());
}

// a = (0, 0), b = (30, 32), c = (50, 0). Euclidean: |ab| = 43.86, |bc| = 37.74,
// |ac| = 50; Manhattan: 62, 52, 50. The nearest neighbour of a and of c
// changes with the kind, and the written distance is the kind's own.
TEST(KNNRun, WrittenDistancesAreThoseOfTheChosenKind) {
    const TextTable table =
        TextTable::fromRows({"id", "x", "y"}, {{"a", "0", "0"}, {"b", "30", "32"}, {"c", "50", "0"}});
    struct Case {
        const char* name;
        int kind;
        int nearest[3];
        // The squares come from the coordinate differences: 30² + 32² = 1924 for a and b, 20² +
        // 32² = 1424 for b and c. The root is what must be written, although the constant chosen
        // for this case is named for the squared distance.
        double distance[3];
    } cases[] = {
        {"euclidean, square-rooted",
         squaredEuclideanDefinition,
         {1, 2, 1},
         {std::sqrt(1924.0), std::sqrt(1424.0), std::sqrt(1424.0)}},
        {"manhattan", manhattanDefinition, {2, 2, 0}, {50, 52, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto knn = knnAction({"x", "y"}, 1);
        knn->distanceDefinition = std::int8_t(c.kind);
        const auto run = runKnn(*knn, table);
        ASSERT_EQ(run->out.rows.size(), 3u);
        for (int r = 0; r < 3; ++r) {
            EXPECT_EQ(run->out.cell(r, 2), QString::number(c.nearest[r])) << r;
            // EXPECT_DOUBLE_EQ allows only four units in the last place, so the cell text has to
            // carry nearly all digits of a double; a root rounded to float precision would fail.
            EXPECT_DOUBLE_EQ(run->out.cell(r, 3).toDouble(), c.distance[r]) << r;
        }
    }
}

TEST(KNNRun, MinDistZeroKeepsDuplicatesOut) {
    const TextTable table = TextTable::fromRows({"id", "x"}, {{"a", "0"}, {"b", "0"}, {"c", "10"}, {"d", "25"}});
    struct Case {
        const char* minDist;
        // Expected list of row "a", whose distances are 0 to b, 10 to c and 25 to d. The bound is
        // strict: -1 lets the duplicate at 0 in, while 0 shuts it out and d moves up into the
        // second pair.
        QStringList wantA;
    } cases[] = {{"-1", {"1:0", "2:10"}}, {"0", {"2:10", "3:25"}}, {"${KNN_TEST_MIN}", {"2:10", "3:25"}}};
    // minDist is a text that may name a host variable, so the value has to be set before the runs.
    // A bound of 5 lies between 0 and 10 and gives the same list as a bound of 0.
    setHostVariable("KNN_TEST_MIN", "5");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minDist);
        auto knn = knnAction({"x"}, 2);
        knn->minDist = c.minDist;
        const auto run = runKnn(*knn, table);
        ASSERT_EQ(run->out.rows.size(), 4u);
        EXPECT_EQ(neighbours(run->out, 0), c.wantA);
    }
    clearHostVariables();
}

// One run reports each missing column with a message of its own, variables in their given order
// first and the key last. The column "x" in the third case exists and so appears in no message.
TEST(KNNRun, MissingColumnsAreAllReported) {
    const QString missing = QStringLiteral("\nERROR cannot find column '%1' on pin 0");
    struct Case {
        const char* name;
        QStringList variables;
        const char* key;
        QStringList errors;
    } cases[] = {
        {"two variables", {"x", "nope", "zip"}, "id", {missing.arg("nope"), missing.arg("zip")}},
        {"key", {"x"}, "code", {missing.arg("code")}},
        {"variable and key", {"w", "x"}, "code", {missing.arg("w"), missing.arg("code")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto knn = knnAction(c.variables, 2);
        knn->primaryKey = c.key;
        const auto run = runKnn(*knn, lineTable());
        EXPECT_EQ(run->outcome, RunOutcome::Failed);
        EXPECT_EQ(run->errors, c.errors);
        EXPECT_EQ(knn->runStatus.load(), RunStatus::Failed);
        EXPECT_TRUE(run->out.rows.empty());
    }
}

// A filter that cannot be applied fails the run: every row taking part
// would be a result for rows the user kept out.
TEST(KNNRun, MissingFromOrToColumnFailsTheRun) {
    auto knn = knnAction({"x"}, 1);
    knn->from = "isQuery";
    knn->to = "isTarget";
    const auto run = runKnn(*knn, lineTable());
    EXPECT_EQ(run->outcome, RunOutcome::Failed);
    EXPECT_EQ(run->errors, (QStringList{"\nERROR cannot find column 'isQuery' on pin 0 (the from setting)",
                                        "\nERROR cannot find column 'isTarget' on pin 0 (the to setting)"}));
    EXPECT_TRUE(run->out.rows.empty());
}

// A cell must be a finite number as a whole. The cases cover plain text, spellings of infinity and
// not-a-number, a value too large for a double, a number followed by other text, and an empty
// cell. The message quotes the cell unchanged.
TEST(KNNRun, ValueThatIsNotANumberStopsTheRun) {
    struct Case {
        const char* cell;
        const char* quoted;
    } cases[] = {{"abc", "abc"},     {"inf", "inf"},           {"nan", "nan"}, {"-Infinity", "-Infinity"},
                 {"1e999", "1e999"}, {"3 apples", "3 apples"}, {"", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cell);
        auto knn = knnAction({"x", "y"}, 1);
        // The bad cell sits in the second row, after a valid one, and still no result row may
        // appear for the first.
        const TextTable table =
            TextTable::fromRows({"id", "x", "y"}, {{"a", "0", "0"}, {"b", "1", QString::fromUtf8(c.cell)}});
        const auto run = runKnn(*knn, table);
        EXPECT_EQ(run->outcome, RunOutcome::Failed);
        EXPECT_EQ(run->errors, QStringList{QStringLiteral("\nERROR var y is not a number: '%1'").arg(c.quoted)});
        EXPECT_TRUE(run->out.rows.empty());
    }
}

TEST(KNNRun, NullVariableCellIsNotANumber) {
    auto knn = knnAction({"x"}, 1);
    TextTable table = TextTable::fromRows({"id", "x"}, {{"a", "0"}});
    // std::nullopt makes a null cell, as opposed to an empty text. The error shows both the same
    // way, as ''.
    table.rows.push_back({QString("b"), std::nullopt});
    const auto run = runKnn(*knn, table);
    EXPECT_EQ(run->outcome, RunOutcome::Failed);
    EXPECT_EQ(run->errors, QStringList{"\nERROR var x is not a number: ''"});
}

// The sample row has the real key and index of the first input row, but its pairs are null even
// though the table holds enough rows to fill them. With k = 2 the layout is 2 + 2 * 2 = 6 columns.
TEST(KNNRun, LayoutOnlyRunWritesOneSampleRow) {
    auto knn = knnAction({"x", "y"}, 2);
    const auto run = runKnn(*knn, lineTable(), /*computeFull*/ false);
    EXPECT_EQ(run->outcome, RunOutcome::Finished);
    EXPECT_EQ(run->out.columns, (QStringList{"id", "This_Idx", "NN_Idx_1", "NN_Dist_1", "NN_Idx_2", "NN_Dist_2"}));
    ASSERT_EQ(run->out.rows.size(), 1u);
    EXPECT_EQ(run->out.cell(0, 0), "a");
    EXPECT_EQ(run->out.cell(0, 1), "0");
    for (int c = 2; c < 6; ++c) EXPECT_EQ(run->out.cell(0, c), "<null>") << c;
}

// Unlike the layout-only run there is no sample row, and the output pin does not even get its
// columns.
TEST(KNNRun, EmptyInputGivesNoOutputAtAll) {
    auto knn = knnAction({"x"}, 2);
    const auto run = runKnn(*knn, TextTable::fromRows({"id", "x"}, {}));
    EXPECT_EQ(run->outcome, RunOutcome::Finished);
    EXPECT_TRUE(run->out.rows.empty());
    EXPECT_EQ(knn->getOutputRowForOutputPin(0)->getNumberOfColumns(), 0);
}

// Clustered random rows, several blocks: every written distance must be the
// true distance of the pair it names, the lists ascend, and the result does
// not depend on the thread count or the block size. The generator is seeded
// before each run because the index draws its start row from it.
TEST(KNNRun, SameResultOnOneThreadAndOnManyAndForAnyBlockSize) {
    const int nRows = 3000, nVars = 5;
    std::mt19937 generator(17);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<std::vector<float>> values(nRows, std::vector<float>(nVars));
    QList<QStringList> rows;
    for (int r = 0; r < nRows; ++r) {
        QStringList row{QStringLiteral("r%1").arg(r)};
        // Seven clusters whose centres lie 6 apart in each variable, with noise of deviation 1
        // around them.
        const float center = float(r % 7) * 6.0f;
        for (int v = 0; v < nVars; ++v) {
            values[r][v] = center + noise(generator);
            // Nine significant digits are enough to restore any float exactly, so the distances
            // recomputed below start from the same numbers as the table's text.
            row << QString::number(values[r][v], 'g', 9);
        }
        rows << row;
    }
    const TextTable table = TextTable::fromRows({"id", "v1", "v2", "v3", "v4", "v5"}, rows);

    struct Config {
        int ncpu;
        // The first entry is the reference for all the others. With 3000 rows, a block size of
        // 1000 makes three blocks and a block size of 7 makes 429, the last one partly filled.
        int blockSize;
    } configs[] = {{1, 1000}, {4, 1000}, {-1, 1000}, {-1, KNN::Defaults::blockSize}, {1, 7}};
    const ThreadCountGuard threads; // the action sets the count for its run
    std::vector<std::vector<std::optional<QString>>> first;
    for (const Config& config : configs) {
        SCOPED_TRACE(testing::Message() << "ncpu " << config.ncpu << " blockSize " << config.blockSize);
        auto knn = knnAction({"v1", "v2", "v3", "v4", "v5"}, 6);
        // The default stop replaces the exact setting of knnAction, so a list need not hold the
        // true nearest rows. That is why the checks below cover the distance and order of the
        // pairs and not which rows were picked.
        knn->optimisticStop = KNN::Defaults::optimisticStop;
        knn->m = 2;
        knn->ncpu = config.ncpu;
        knn->blockSize = config.blockSize;
        seedRandom(3);
        const auto run = runKnn(*knn, table);
        ASSERT_EQ(run->outcome, RunOutcome::Finished);
        ASSERT_EQ(int(run->out.rows.size()), nRows);
        // Only the first run is checked against the input values. Later runs are held to its rows,
        // which carries the same guarantees over to them.
        if (first.empty()) {
            first = run->out.rows;
            for (int r = 0; r < nRows; ++r) {
                double previous = 0;
                for (int j = 0; j < 6; ++j) {
                    ASSERT_TRUE(run->out.rows[r][2 + 2 * j]) << r;
                    const int other = run->out.cell(r, 2 + 2 * j).toInt();
                    const double written = run->out.cell(r, 3 + 2 * j).toDouble();
                    double sum = 0;
                    for (int v = 0; v < nVars; ++v)
                        sum += double(values[r][v] - values[other][v]) * (values[r][v] - values[other][v]);
                    EXPECT_NE(other, r);
                    // The tolerance grows with the distance, about 0.0011 at a distance of 10, to
                    // leave room for single-precision rounding in the search.
                    EXPECT_NEAR(written, std::sqrt(sum), 1e-4 * (1 + std::sqrt(sum))) << r << " " << j;
                    EXPECT_GE(written, previous) << r << " " << j;
                    previous = written;
                }
            }
        } else {
            // Rows are compared as texts, cell by cell, so a difference in the last written digit
            // or in the order of two neighbours already fails.
            EXPECT_TRUE(run->out.rows == first);
        }
    }
}

// The host ends the run while the lists are computed: the partial lists are
// discarded and no result row is written.
TEST(KNNRun, RunStoppedDuringTheSearchWritesNoRows) {
    for (int algo : {int(KnnMethod::pivot), int(KnnMethod::exact)}) {
        SCOPED_TRACE(algo);
        auto knn = knnAction({"x", "y"}, 2);
        knn->algo = algo;
        MemoryRunOptions options;
        // The hook recognises the moment by the exact log text. If that message is reworded the
        // hook never fires, the run is not stopped and the outcome check below fails. The raw
        // pointer it captures stays valid because knn outlives the run.
        options.onLog = [action = knn.get()](int, const QString& text) {
            if (text == QLatin1String("Starting Distance Computations")) action->runStatus = RunStatus::Stopped;
        };
        const TextTable table = lineTable();
        const MemoryRun run = runInMemory(*knn, {&table}, options);
        EXPECT_EQ(run.outcome, RunOutcome::Stopped);
        EXPECT_TRUE(run.out.rows.empty());
        // A stop asked for by the host is not an error of the action.
        EXPECT_EQ(knn->hasError, 0);
    }
}
