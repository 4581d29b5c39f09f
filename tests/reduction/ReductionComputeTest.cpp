// Row intake, its error messages, the thread count and the result rows of
// every algorithm.

#include "ReductionRun.h"

#include "kernels/RunThreads.h"
#include "reduction/ReductionCompute.h"

#include <gtest/gtest.h>

#include <cmath>

// Drives DatasetReduction on small tables held in memory and compares its state, log and output
// cells with values worked out by hand. Six tests use runReduction, which performs a whole run and
// returns its outcome, errors and rows. The other two step the action themselves: attach a source,
// prepareCompute, installComputeFunction, then one computeFunction call per input row and, in the
// output test, one more per result row. There the source is declared after the action and dies
// first, so it is detached from the pin at the end.
TEST(ReductionIntake, BlocksOfBlockSizeRowsWithARoundedStride) {
    // 7 variables: a stride of 8 floats; blockSize 2 and 5 rows: 3 blocks.
    std::vector<std::vector<double>> rows;
    // The first and the last variable carry the row number (r and 10 * r), so the checks on
    // elements 0 and 6 show that both ends of a row landed in place: row 3 starts with 3 and ends
    // with 30.
    for (int r = 0; r < 5; ++r) rows.push_back({double(r), 1, 2, 3, 4, 5, double(10 * r)});
    const TextTable table = numberTable(rows);
    auto a = reductionAction(0, variableNames(7));
    a->blockSize = 2;
    TableSource source(table);
    a->attachInputPin(0, &source);
    ASSERT_FALSE(a->prepareCompute());
    a->installComputeFunction();
    // One call per row and no more: the run is still in its intake, so the blocks can be
    // inspected. The next call would begin on the results, and the blocks are gone once the last
    // result row is out.
    for (int r = 0; r < 5; ++r) ASSERT_FALSE(a->computeFunction(a.get())) << r;
    EXPECT_EQ(a->rowBlocks.blockCount(), 3);
    EXPECT_EQ(a->rowBlocks.rowCount(), 5);
    // Seven floats rounded up to eight take 8 * 4 = 32 bytes, a multiple of 16, so if a block
    // starts on a 16-byte boundary each row in it does too. The alignment check below relies on
    // it.
    EXPECT_EQ(a->rowBlocks.stride(), 8);
    EXPECT_EQ(a->rowBlocks.strideBytes(), 32);
    EXPECT_EQ(a->keyTexts, (QStringList{"r0", "r1", "r2", "r3", "r4"}));

    const float* pointers[5];
    collectRowPointers(*a, pointers);
    for (int r = 0; r < 5; ++r) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pointers[r]) % 16, 0u) << r;
        EXPECT_EQ(pointers[r][0], float(r));
        EXPECT_EQ(pointers[r][6], float(10 * r));
    }
    EXPECT_EQ(pointers[1], pointers[0] + 8); // two rows in one block
    a->releaseComputeMemory();
    a->attachInputPin(0, nullptr);

    // Eight variables already fill the stride, so it must stay 8. prepareCompute alone settles it:
    // no source is attached and no row is read.
    auto eight = reductionAction(0, variableNames(8));
    ASSERT_FALSE(eight->prepareCompute());
    EXPECT_EQ(eight->rowBlocks.stride(), 8);
}

TEST(ReductionIntake, EmptyInputEndsAtOnceWithoutOutputOrError) {
    for (int algo : {0, 1, 2}) {
        auto a = reductionAction(algo, {"x0"});
        // With no rows numberTable writes the id column alone, so x0 is missing from this table
        // too; an empty input must still finish without the missing-column error.
        const auto run = runReduction(*a, numberTable({}));
        EXPECT_EQ(run->outcome, RunOutcome::Finished) << algo;
        EXPECT_TRUE(run->out.rows.empty()) << algo;
        EXPECT_TRUE(run->errors.isEmpty()) << algo;
    }
}

TEST(ReductionIntake, EveryMissingColumnIsReportedInOrderAndTheRunEnds) {
    auto a = reductionAction(1, {"x0", "gone1", "x1", "gone2"});
    // The key is looked up after the variables: its message is expected last, behind those of both
    // missing variables, so the search does not stop at the first miss.
    a->primaryKey = "nokey";
    const auto run = runReduction(*a, numberTable({{1, 2}, {3, 4}}));
    EXPECT_EQ(run->outcome, RunOutcome::Failed);
    EXPECT_EQ(run->errors,
              (QStringList{"\nERROR cannot find column 'gone1' on pin 0", "\nERROR cannot find column 'gone2' on pin 0",
                           "\nERROR cannot find column 'nokey' on pin 0"}));
    EXPECT_TRUE(run->out.rows.empty());
    EXPECT_EQ(a->hasError, 1);
    EXPECT_EQ(a->runStatus.load(), RunStatus::Failed);
}

TEST(ReductionIntake, CellsThatAreNotNumbers) {
    struct Case {
        const char* name;
        QStringList row; // id, a, b
        const char* error;
    };
    const Case cases[] = {
        // Variables are read from the last to the first: b is reported.
        {"two bad cells report the later variable", {"k", "abc", "x1"}, "\nERROR var b is not a number: 'x1'"},
        {"empty cell", {"k", "1", ""}, "\nERROR var b is not a number: ''"},
        {"infinity", {"k", "inf", "2"}, "\nERROR var a is not a number: 'inf'"},
        {"not a number", {"k", "1", "nan"}, "\nERROR var b is not a number: 'nan'"},
        {"trailing text", {"k", "1.5kg", "2"}, "\nERROR var a is not a number: '1.5kg'"},
        {"beyond single precision",
         {"k", "1e300", "2"},
         "\nERROR var a is beyond the single-precision range (3.40282e+38): '1e300'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int algo : {0, 2}) {
            auto a = reductionAction(algo, {"a", "b"});
            // The bad row stands between two good ones and the error list must hold one entry: the
            // run ends there and gives out nothing for k0 either.
            const TextTable table = TextTable::fromRows({"id", "a", "b"}, {{"k0", "1", "2"}, c.row, {"k2", "3", "4"}});
            const auto run = runReduction(*a, table);
            EXPECT_EQ(run->outcome, RunOutcome::Failed);
            EXPECT_EQ(run->errors, QStringList{c.error});
            EXPECT_TRUE(run->out.rows.empty());
            EXPECT_EQ(a->runStatus.load(), RunStatus::Failed);
        }
    }
    // A null cell is not a number either.
    TextTable table = TextTable::fromRows({"id", "a"}, {{"k0", "1"}});
    table.rows.push_back({QString("k1"), std::nullopt});
    auto a = reductionAction(1, {"a"});
    EXPECT_EQ(runReduction(*a, table)->errors, QStringList{"\nERROR var a is not a number: ''"});
}

TEST(ReductionIntake, ThreadCountFollowsNcpu) {
    struct Case {
        int ncpu, available, want;
    };
    // Zero and negative values mean all available threads, larger values are capped (9 of 8 gives
    // 8), and the rest are taken as they are (2 of 8 gives 2).
    const Case cases[] = {{0, 8, 8}, {-1, 8, 8}, {8, 8, 8}, {9, 8, 8}, {2, 8, 2}, {1, 8, 1}, {1, 1, 1}};
    for (const Case& c : cases) EXPECT_EQ(runThreadCount(c.ncpu, c.available), c.want) << c.ncpu;

    // A run sets the count of later regions and switches nesting off; what
    // an earlier run set does not limit a later one.
    ThreadCountGuard guard;
    // Raised first so that the 1 checked after the run can only come from the run itself.
    omp_set_max_active_levels(3);
    auto a = reductionAction(1, {"x0"});
    a->newSize = 1;
    a->ncpu = 1;
    ASSERT_EQ(runReduction(*a, numberTable({{1}, {2}}))->outcome, RunOutcome::Finished);
    EXPECT_EQ(omp_get_max_threads(), 1);
    EXPECT_EQ(omp_get_max_active_levels(), 1);
    a->ncpu = -1;
    ASSERT_EQ(runReduction(*a, numberTable({{1}, {2}}))->outcome, RunOutcome::Finished);
    EXPECT_EQ(omp_get_max_threads(), availableThreads());
    // With two threads or fewer, ncpu = 2 gives the same count as all threads, so the check would
    // show nothing.
    if (availableThreads() > 2) {
        a->ncpu = 2;
        ASSERT_EQ(runReduction(*a, numberTable({{1}, {2}}))->outcome, RunOutcome::Finished);
        EXPECT_EQ(omp_get_max_threads(), 2);
    }
}

TEST(ReductionOutput, GraphGroupingWritesKeyAndSegment) {
    auto a = reductionAction(0, {"x0", "x1"});
    a->reductionFactor = 2;
    // (0,0) and (1,1) are nearest and form a group; (3,3) is left alone.
    const auto run = runReduction(*a, numberTable({{0, 0}, {1, 1}, {3, 3}}));
    ASSERT_EQ(run->outcome, RunOutcome::Finished);
    EXPECT_EQ(run->out.columns, (QStringList{"id", "Segment"}));
    EXPECT_EQ(run->out.metaTypes[0].type, MetaInfo::None);
    EXPECT_EQ(run->out.metaTypes[1].type, MetaInfo::Key);
    ASSERT_EQ(run->out.rows.size(), 3u);
    const char* want[3][2] = {{"r0", "0"}, {"r1", "0"}, {"r2", "1"}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 2; ++c) EXPECT_EQ(run->out.cell(r, c), want[r][c]) << r << "," << c;
    EXPECT_TRUE(run->errors.isEmpty());
    EXPECT_EQ(a->resultBlock, nullptr); // released after the last row
    EXPECT_EQ(a->rowBlocks.blockCount(), 0);
}

TEST(ReductionOutput, KMeansWritesWeightDistanceAndCenter) {
    // Two pairs on a line, K = 2: the centers settle on 0.5 and 10.5, every
    // row is 0.5 from its center (squared 0.25) and each segment holds 2 rows.
    struct Case {
        const char* name;
        int algo;
        int distanceDefinition;
        const char* distance; // the written DistanceToClosestCenter
    };
    // The written distance is the square root whatever the definition: each row lies 0.5 from its
    // center on x0 and 0 on x1, so squared Euclidean gives sqrt(0.25) = 0.5 and Manhattan
    // sqrt(0.5) = 0.7071.
    const Case cases[] = {
        {"random centers, squared Euclidean: its square root", 1, squaredEuclideanDefinition, "0.5"},
        {"smart centers, squared Euclidean", 2, squaredEuclideanDefinition, "0.5"},
        {"smart centers, Manhattan: still the square root", 2, manhattanDefinition, "0.7071067811865476"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = reductionAction(c.algo, {"x0", "x1"});
        a->newSize = 2;
        a->maxDistance = 0;
        a->distanceDefinition = std::int8_t(c.distanceDefinition);
        a->primaryKey = "name";
        TextTable table = numberTable({{0, 7}, {10, 7}, {1, 7}, {11, 7}});
        table.columns[0] = "name";
        const auto run = runReduction(*a, table);
        ASSERT_EQ(run->outcome, RunOutcome::Finished);
        ASSERT_TRUE(run->errors.isEmpty());
        EXPECT_EQ(run->out.columns,
                  (QStringList{"name", "Segment", "Segment_Weight", "DistanceToClosestCenter", "x0", "x1"}));
        const int metas[] = {MetaInfo::None, 75, 75, 70, 70, 70};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(run->out.metaTypes[std::size_t(i)].type, metas[i]) << i;
        ASSERT_EQ(run->out.rows.size(), 4u);
        // Which pair gets which segment number is left open; only the grouping is compared.
        EXPECT_EQ(run->out.cell(0, 1), run->out.cell(2, 1));
        EXPECT_EQ(run->out.cell(1, 1), run->out.cell(3, 1));
        EXPECT_NE(run->out.cell(0, 1), run->out.cell(1, 1));
        for (int r = 0; r < 4; ++r) {
            EXPECT_EQ(run->out.cell(r, 0), QString("r%1").arg(r));
            EXPECT_EQ(run->out.cell(r, 2), "2");
            EXPECT_EQ(run->out.cell(r, 3), c.distance);
            EXPECT_EQ(run->out.cell(r, 4), r % 2 == 0 ? "0.5" : "10.5");
            EXPECT_EQ(run->out.cell(r, 5), "7");
        }
    }
}

TEST(ReductionOutput, OneRowPerCallInInputOrderAndTheLastCallEnds) {
    const std::vector<std::vector<double>> rows = {{5}, {1}, {4}};
    const TextTable table = numberTable(rows);
    auto a = reductionAction(2, {"x0"});
    a->newSize = 3;
    a->maxDistance = 0; // keep the third center, whose placing leaves every distance 0
    TableSource source(table);
    a->attachInputPin(0, &source);
    ASSERT_FALSE(a->prepareCompute());
    a->installComputeFunction();
    for (int r = 0; r < 3; ++r) ASSERT_FALSE(a->computeFunction(a.get())); // intake
    for (int r = 0; r < 3; ++r) {
        const bool done = a->computeFunction(a.get());
        EXPECT_EQ(done, r == 2) << r;
        // The call that returns true also delivers a row, so a caller has to look for output
        // before it stops. Clearing the flag makes the check on the next pass prove a new row.
        ASSERT_TRUE(a->isRowReadyForOutput(0));
        a->clearRowReady(0);
        const OneRow* out = a->getOutputRowForOutputPin(0);
        EXPECT_EQ(out->formatCell(0), QString("r%1").arg(r));
        // Every row is its own center.
        EXPECT_EQ(out->formatCell(4), QString::number(rows[std::size_t(r)][0]));
        EXPECT_EQ(out->formatCell(3), "0");
    }
    EXPECT_EQ(a->centers, nullptr); // the last call released the run memory
    a->attachInputPin(0, nullptr);
}
