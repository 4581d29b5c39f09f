// Weighted draws, one k-means iteration on hand-made centers, smart centers
// and whole k-means runs with retries and several threads.

#include "ReductionRun.h"

#include "common/Random.h"
#include "kernels/DistanceFunction.h"
#include "kernels/NearestCenters.h"
#include "reduction/KMeansReduction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

// One thread's k-means state over a few one- or two-variable rows.
struct Iteration {
    Iteration(const std::vector<std::vector<float>>& rowValues, const std::vector<std::vector<float>>& centerValues) {
        const int nVars = int(rowValues[0].size());
        const int K = int(centerValues.size());
        rowMatrix = allocateRowMatrix(int(rowValues.size()), nVars);
        for (std::size_t r = 0; r < rowValues.size(); ++r)
            for (int j = 0; j < nVars; ++j) rowMatrix[r][j] = rowValues[r][std::size_t(j)];
        centers = allocateRowMatrix(K, nVars);
        for (int c = 0; c < K; ++c)
            for (int j = 0; j < nVars; ++j) centers[c][j] = centerValues[std::size_t(c)][std::size_t(j)];
        accumulator = allocateRowMatrix(K, nVars);
        accumulators[0] = accumulator;
        counts.assign(std::size_t(K), 0);
        distance.assign(rowValues.size(), -1.0);
        segment.assign(rowValues.size(), 0);
        w.rows = rowMatrix;
        w.nRows = int(rowValues.size());
        w.nVars = nVars;
        w.capacity = K;
        w.nThreads = 1;
        w.distance = SquaredEuclidean;
        w.centers = centers;
        w.accumulators = accumulators;
        w.counts = counts.data();
        w.threadMaxima = &maximum;
        w.threadSums = &sum;
        w.rowDistance = distance.data();
        w.rowSegment = segment.data();
    }
    ~Iteration() {
        freeRowMatrix(rowMatrix);
        freeRowMatrix(centers);
        freeRowMatrix(accumulator);
    }
    float** rowMatrix;
    float** centers;
    float** accumulator;
    float** accumulators[1];
    std::vector<std::int32_t> counts;
    std::vector<double> distance;
    std::vector<std::int32_t> segment;
    double maximum = 0, sum = 0;
    KMeansWork w;
};

} // namespace

TEST(KMeansParts, RowMatrixRowsAreAlignedRowVectors) {
    float** m = allocateRowMatrix(3, 5);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m[r]) % 16, 0u);
    EXPECT_EQ(m[1] - m[0], 8);
    EXPECT_EQ(m[2] - m[1], 8);
    fillVector(5, 2.0f, m[1]);
    scaleVector(5, 1.5f, m[1]);
    fillVector(5, 1.0f, m[2]);
    addScaledVector(5, 2.0f, m[1], m[2]);
    EXPECT_EQ(m[2][4], 7.0f);
    freeRowMatrix(m);
    freeRowMatrix(nullptr);
}

TEST(KMeansParts, WeightedDrawFollowsTheRunningSum) {
    // Weights (0, 2, 0, 3): u below 2 draws row 1, u from 2 up to 5 row 3;
    // with a total of 6, u from 5 on runs past the end and also gives row 3,
    // the last row of non-zero weight. u is the first draw after seeding.
    alignas(16) const float values[4][4] = {{10}, {11}, {12}, {13}};
    const float* rows[4] = {values[0], values[1], values[2], values[3]};
    const double weights[4] = {0, 2, 0, 3};
    std::map<int, int> seen; // expected row by case
    for (int seedValue = 0; seedValue < 200; ++seedValue) {
        for (double total : {5.0, 6.0}) {
            seedRandom(seedValue);
            const double u = randomDouble() * total;
            const int want = u < 2 ? 1 : 3;
            seedRandom(seedValue);
            alignas(16) float destination[4] = {-1, -1, -1, -1};
            ASSERT_EQ(drawWeightedRow(4, 1, weights, rows, total, destination), want) << u;
            EXPECT_EQ(destination[0], 10.0f + float(want));
            EXPECT_EQ(destination[1], -1.0f); // only nVars values are copied
            ++seen[u < 2 ? 1 : u < 5 ? 3 : 5];
        }
    }
    EXPECT_GT(seen[1], 0);
    EXPECT_GT(seen[3], 0);
    EXPECT_GT(seen[5], 0); // the run past the end was exercised

    const double zeros[4] = {0, 0, 0, 0};
    alignas(16) float untouched[4] = {-1, -1, -1, -1};
    EXPECT_EQ(drawWeightedRow(4, 1, zeros, rows, 0.0, untouched), -1);
    EXPECT_EQ(untouched[0], -1.0f);
}

namespace {

// The running value u -= weights[r] from row 0; the first row below 0.
int serialFirstRowBelowZero(const std::vector<double>& weights, double u) {
    for (std::size_t r = 0; r < weights.size(); ++r) {
        u -= weights[r];
        if (u < 0) return int(r);
    }
    return -1;
}

// Blocks of 1 to maxRows rows (several lengths), each summed backwards.
struct Blocks {
    Blocks(const std::vector<double>& weights, int maxRows, unsigned seed) {
        std::mt19937 gen(seed);
        firstRow.push_back(0);
        while (firstRow.back() < int(weights.size())) {
            const int rows = std::min(1 + int(gen() % unsigned(maxRows)), int(weights.size()) - firstRow.back());
            double sum = 0;
            for (int r = firstRow.back() + rows - 1; r >= firstRow.back(); --r) sum += weights[std::size_t(r)];
            sums.push_back(sum);
            firstRow.push_back(firstRow.back() + rows);
            view.largestBlock = std::max(view.largestBlock, rows);
        }
        view.count = int(sums.size());
        view.firstRow = firstRow.data();
        view.sums = sums.data();
    }
    std::vector<int> firstRow;
    std::vector<double> sums;
    WeightBlocks view;
};

} // namespace

TEST(KMeansParts, BlockSumsFindTheRowOfTheSerialScan) {
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    struct Table {
        const char* name;
        std::vector<double> weights;
        std::vector<double> us; // besides fractions of the sum
    };
    std::vector<Table> tables;
    {
        std::vector<double> w(5000);
        for (double& x : w) x = unit(gen) * unit(gen);
        tables.push_back({"uniform", w, {}});
    }
    {
        // Long runs of zeros, and a few rows that hold nearly everything.
        std::vector<double> w(3000, 0.0);
        for (std::size_t r = 0; r < w.size(); r += 1 + gen() % 200) w[r] = unit(gen);
        w[1234] = 1e6;
        w[2999] = 0;
        tables.push_back({"sparse", w, {0.0}});
    }
    {
        // Magnitudes from 1e-300 to 1e300: most subtractions change nothing.
        std::vector<double> w(2000);
        for (double& x : w) x = std::pow(10.0, double(int(gen() % 601) - 300));
        tables.push_back({"wide", w, {}});
    }
    {
        // 100,000 weights of 5e-17 are each lost against a running value
        // of 1, so after the next row the serial scan is still 2.5e-12
        // above 0 where the exact sum is 2.5e-12 below it: only the row
        // after takes it below 0.
        std::vector<double> w(100000, 5e-17);
        w.push_back(1.0 - 2.5e-12);
        w.push_back(1e-11);
        w.push_back(0.25);
        tables.push_back({"lost", w, {1.0}});
    }
    {
        // Weights of 7e-17 each take a whole unit of the last place
        // (1.1e-16) off a running value just below 1: the serial scan falls
        // below 0 at the next row, where the exact sum is still 2e-12 above.
        std::vector<double> w(100000, 7e-17);
        w.push_back(1.0 - 9e-12);
        w.push_back(0.25);
        tables.push_back({"rounded down", w, {1.0}});
    }
    {
        // Whole numbers: the running value reaches exactly 0 at block ends.
        std::vector<double> w(4000);
        for (double& x : w) x = double(gen() % 4);
        double prefix = 0;
        std::vector<double> us;
        for (std::size_t r = 0; r < w.size(); ++r) {
            prefix += w[r];
            if (r % 97 == 0) us.push_back(prefix);
        }
        tables.push_back({"whole", w, us});
    }
    tables.push_back({"zeros", std::vector<double>(700, 0.0), {0.0, 1.0}});
    for (const Table& t : tables) {
        SCOPED_TRACE(t.name);
        double sum = 0;
        for (double x : t.weights) sum += x;
        std::vector<double> us = t.us;
        for (int i = 0; i < 300; ++i) us.push_back(unit(gen) * sum);
        us.push_back(sum);
        us.push_back(sum * (1 + 1e-15));
        us.push_back(sum * 1.5);
        for (int maxRows : {1, 7, 512, 100000}) {
            const Blocks blocks(t.weights, maxRows, unsigned(maxRows));
            const int n = int(t.weights.size());
            for (double u : us)
                ASSERT_EQ(firstRowBelowZero(n, t.weights.data(), u, &blocks.view), serialFirstRowBelowZero(t.weights, u))
                    << "u " << u << ", blocks of up to " << maxRows;
        }
    }
    // Without blocks the serial scan itself answers.
    const std::vector<double> w{0, 2, 0, 3};
    EXPECT_EQ(firstRowBelowZero(4, w.data(), 1.5, nullptr), 1);
    EXPECT_EQ(firstRowBelowZero(4, w.data(), 5.0, nullptr), -1);
}

TEST(KMeansIteration, EqualDistancesGoToTheHigherCenterAndAnEmptyCenterMovesToZero) {
    // Row 0 (1) is 1 from both centers 0 (0) and 1 (2): it goes to center 1.
    // Rows 1 and 2 (5) sit on centers 2 and 3 (both 5): they go to center 3,
    // and center 2 keeps no row.
    Iteration it({{1}, {5}, {5}}, {{0}, {2}, {5}, {5}});
    double maxDistance = -1;
    const double potential = runKMeansIteration(it.w, 4, false, &maxDistance);
    EXPECT_EQ(it.segment, (std::vector<std::int32_t>{1, 3, 3}));
    EXPECT_EQ(it.distance, (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(potential, 1.0);
    EXPECT_EQ(maxDistance, 1.0);
    // The means are the current centers now; the old centers trade places.
    EXPECT_EQ(it.w.centers, it.accumulator);
    EXPECT_EQ(it.w.accumulators[0], it.centers);
    const float means[4] = {0, 1, 0, 5}; // center 0 had no row either
    for (int c = 0; c < 4; ++c) EXPECT_EQ(it.w.centers[c][0], means[c]) << c;
    EXPECT_EQ(it.w.accumulators[0][1][0], 2.0f); // the centers the rows went to
}

TEST(KMeansIteration, FastPathKeepsACenterThatDidNotMoveAway) {
    // The row sits 1 from its center 0 and its previous distance was 1: with
    // the fast path it stays, although center 1 is nearer; without, it moves.
    for (bool fastPath : {true, false}) {
        Iteration it({{1, 0}}, {{0, 0}, {1, 0.5f}});
        it.distance[0] = 1.0;
        it.segment[0] = 0;
        double maxDistance = 0;
        runKMeansIteration(it.w, 2, fastPath, &maxDistance);
        EXPECT_EQ(it.segment[0], fastPath ? 0 : 1) << fastPath;
        EXPECT_EQ(it.distance[0], fastPath ? 1.0 : 0.25) << fastPath;
    }
}

TEST(SmartCenters, IdenticalRowsGiveOneCenter) {
    auto a = reductionAction(2, {"x0", "x1"});
    a->newSize = 5;
    const auto run = runReduction(*a, numberTable({{3, 4}, {3, 4}, {3, 4}, {3, 4}}));
    ASSERT_EQ(run->outcome, RunOutcome::Finished);
    EXPECT_TRUE(run->progress.contains("Starting k-Means (Global Retry=0)(nRows in new dataset=1)"));
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(run->out.cell(r, 1), "0");
        EXPECT_EQ(run->out.cell(r, 2), "4");
        EXPECT_EQ(run->out.cell(r, 3), "0");
        EXPECT_EQ(run->out.cell(r, 4), "3");
    }
}

TEST(SmartCenters, ALargeMaxDistanceDropsTheSecondCenter) {
    auto a = reductionAction(2, {"x0"});
    a->newSize = 4;
    a->maxDistance = 1e9;
    const auto run = runReduction(*a, numberTable({{0}, {2}, {4}, {10}}));
    ASSERT_EQ(run->outcome, RunOutcome::Finished);
    EXPECT_TRUE(run->progress.contains("Starting k-Means (Global Retry=0)(nRows in new dataset=1)"));
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(run->out.cell(r, 1), "0");
        EXPECT_EQ(run->out.cell(r, 2), "4");
    }
    // The centers written are the ones the rows were assigned to: after the
    // first iteration center 0 is the mean 4 and stays there.
    EXPECT_EQ(run->out.cell(0, 4), "4");
    EXPECT_EQ(run->out.cell(0, 3), "4"); // sqrt of 16
}

TEST(SmartCenters, ProgressLineEveryHundredCenters) {
    std::vector<std::vector<double>> rows;
    for (int r = 0; r < 300; ++r) rows.push_back({double(r) * 3.0});
    auto a = reductionAction(2, {"x0"});
    a->newSize = 250;
    a->maxDistance = 0;
    a->nIter = 1;
    a->ncpu = 4; // 250 short parallel regions: a few threads suffice
    const auto run = runReduction(*a, numberTable(rows));
    ASSERT_EQ(run->outcome, RunOutcome::Finished);
    const QStringList lines = run->progress.filter("placed - Potential: ");
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("   Center 100/250 placed - Potential: ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("   Center 200/250 placed - Potential: ")) << lines[1].toStdString();
    EXPECT_TRUE(lines[0].contains(" - Max_My_Dist="));
    EXPECT_EQ(run->progress.filter("K-Means Iteration=").size(), 1); // nIter 1
}

TEST(KMeansRun, FirstRetryStopsAtTheFirstIterationWithoutATenthOfAPercentGain) {
    auto a = reductionAction(1, {"x0", "x1"});
    a->newSize = 12;
    const auto run = runReduction(*a, numberTable(gaussianRows(600, 2, 6, 3)));
    ASSERT_EQ(run->outcome, RunOutcome::Finished);
    const QStringList lines = run->progress.filter("  K-Means Iteration=");
    ASSERT_GE(lines.size(), 2);
    std::vector<double> potentials;
    for (const QString& line : lines) potentials.push_back(lastLoggedNumber({line}, " - Potential="));
    for (std::size_t k = 1; k + 1 < potentials.size(); ++k) EXPECT_LT(potentials[k] * 1.001, potentials[k - 1]) << k;
    EXPECT_GE(potentials.back() * 1.001, potentials[potentials.size() - 2]);
    EXPECT_TRUE(lines[0].startsWith("  K-Means Iteration=0 - Potential="));
    EXPECT_TRUE(run->progress.last().contains("\nGlobal Retry 0 complete  - BestPotential="));
}

namespace {

// Certificate of a k-means result: each row's distance is the square root of
// its squared Euclidean distance to the center written beside it, and each
// weight counts the rows of its segment. Returns the potential (sum of the
// squared distances).
double checkKMeansRows(const CollectingSink& out, const std::vector<std::vector<double>>& rows) {
    const int nVars = int(rows[0].size());
    std::map<QString, int> weights;
    for (std::size_t r = 0; r < rows.size(); ++r) ++weights[out.cell(int(r), 1)];
    double potential = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const int row = int(r);
        EXPECT_EQ(out.cell(row, 2).toInt(), weights[out.cell(row, 1)]) << r;
        double squared = 0;
        for (int j = 0; j < nVars; ++j) {
            const double d = float(rows[r][std::size_t(j)]) - out.cell(row, 4 + j).toDouble();
            squared += d * d;
        }
        const double written = out.cell(row, 3).toDouble();
        EXPECT_NEAR(written * written, squared, 1e-4 * (1 + squared)) << r;
        potential += written * written;
    }
    return potential;
}

std::vector<double> retryPotentials(const QStringList& progress) {
    std::vector<double> list;
    for (const QString& line : progress)
        if (line.contains("\nGlobal Retry ")) list.push_back(lastLoggedNumber({line}, "   Potential="));
    return list;
}

} // namespace

TEST(KMeansRun, RetriesKeepTheFirstStrictlyBestRetryWithItsOwnCenters) {
    // Random starts on six blobs with K = 4 end in different local optima.
    // The test needs a seed whose first retry is not the best one, whose
    // best is met again later and whose last retry is worse; it takes the
    // first such seed rather than resting on one seed's draws.
    // One thread: the runs are short, and a team would mostly wait.
    ThreadCountGuard guard;
    const auto rows = gaussianRows(240, 2, 6, 17);
    const auto runWith = [&rows](int nRetry, int seed) {
        auto a = reductionAction(1, {"x0", "x1"});
        a->ncpu = 1;
        a->newSize = 4;
        a->nRetry = nRetry;
        a->seed = seed;
        auto run = runReduction(*a, numberTable(rows));
        EXPECT_EQ(run->outcome, RunOutcome::Finished);
        return run;
    };
    const auto isBest = [](double potential, double best) { return std::fabs(potential - best) <= 1e-6 * best; };
    int seed = -1;
    std::unique_ptr<ReductionRun> full;
    std::vector<double> potentials;
    double best = 0;
    for (int candidate = 1; candidate <= 100 && seed < 0; ++candidate) {
        full = runWith(12, candidate);
        potentials = retryPotentials(full->progress);
        ASSERT_EQ(potentials.size(), 12u);
        best = *std::min_element(potentials.begin(), potentials.end());
        const auto firstBest =
            std::find_if(potentials.begin(), potentials.end(), [&](double p) { return isBest(p, best); });
        const bool metAgain = std::any_of(firstBest + 1, potentials.end(), [&](double p) { return isBest(p, best); });
        if (potentials.front() > best * 1.01 && potentials.back() > best * 1.01 && metAgain) seed = candidate;
    }
    ASSERT_GE(seed, 1) << "no seed up to 100 gives retries of that kind";
    SCOPED_TRACE(seed);
    // The rows written belong to their centers, although the last retry's
    // centers are elsewhere.
    const double written = checkKMeansRows(full->out, rows);
    EXPECT_NEAR(written, best, 1e-4 * best);

    // The same seed replays the same first retries: the shortest run that
    // reaches the same result is the one that ends with the first best
    // retry, and it writes exactly the same rows; the equal retries after it
    // did not replace it.
    int first = -1;
    for (int n = 1; n <= 12 && first < 0; ++n) {
        const auto replay = runWith(n, seed);
        if (replay->out.rows == full->out.rows) first = n - 1;
    }
    ASSERT_GE(first, 1);
    EXPECT_TRUE(isBest(potentials[std::size_t(first)], best));
    for (int r = 0; r < first; ++r) EXPECT_FALSE(isBest(potentials[std::size_t(r)], best)) << r;
}

TEST(KMeansRun, SmartCentersWithCandidatesAndRetries) {
    const auto rows = gaussianRows(500, 3, 5, 23);
    auto a = reductionAction(2, {"x0", "x1", "x2"});
    a->newSize = 5;
    a->smartRetry = 4;
    a->nRetry = 3;
    a->maxDistance = 0;
    const auto run = runReduction(*a, numberTable(rows));
    ASSERT_EQ(run->outcome, RunOutcome::Finished);
    const std::vector<double> potentials = retryPotentials(run->progress);
    ASSERT_EQ(potentials.size(), 3u);
    const double best = *std::min_element(potentials.begin(), potentials.end());
    EXPECT_NEAR(checkKMeansRows(run->out, rows), best, 1e-4 * best);
    // Five well separated blobs, five centers: about one unit of noise per
    // variable and row, far below a blob spacing.
    EXPECT_LT(best, 3.0 * 500 * 2);
}

TEST(KMeansRun, ThreadCountChangesThePotentialOnlyBySinglePrecisionRounding) {
    ThreadCountGuard guard;
    const auto rows = gaussianRows(4000, 4, 9, 41);
    std::vector<double> potentials;
    for (int ncpu : {1, 3, 8}) {
        for (int algo : {1, 2}) {
            auto a = reductionAction(algo, variableNames(4));
            a->newSize = 30;
            a->ncpu = ncpu;
            a->seed = 9;
            const auto run = runReduction(*a, numberTable(rows));
            ASSERT_EQ(run->outcome, RunOutcome::Finished);
            potentials.push_back(lastLoggedNumber(run->progress, "BestPotential="));
        }
    }
    for (std::size_t i = 2; i < potentials.size(); ++i)
        EXPECT_NEAR(potentials[i], potentials[i % 2], 1e-5 * potentials[i % 2]) << i;
}

TEST(ReductionRun, StopRequestBeforeTheReductionEndsTheRunWithoutRows) {
    std::vector<std::vector<double>> rows;
    for (int r = 0; r < 100; ++r) rows.push_back({double(r), double(r % 7)});
    const TextTable table = numberTable(rows);
    for (int algo : {0, 1, 2}) {
        SCOPED_TRACE(algo);
        auto a = reductionAction(algo, {"x0", "x1"});
        a->newSize = 50;
        a->maxDistance = 0;
        a->reductionFactor = 3;
        TableSource source(table);
        a->attachInputPin(0, &source);
        LogCapture log;
        a->runStatus = RunStatus::Running;
        ASSERT_FALSE(a->prepareCompute());
        a->installComputeFunction();
        for (int r = 0; r < 100; ++r) ASSERT_FALSE(a->computeFunction(a.get()));
        a->runStatus = 1; // the host ends the run
        EXPECT_TRUE(a->computeFunction(a.get()));
        EXPECT_FALSE(a->isRowReadyForOutput(0));
        EXPECT_EQ(a->getOutputRowForOutputPin(0)->getNumberOfColumns(), 0);
        EXPECT_TRUE(log.texts(1).isEmpty());
        a->releaseComputeMemory();
        a->attachInputPin(0, nullptr);
    }
}

namespace {

// A k-means state of several threads over a table, with or without the
// blocked search, its bounds and the center neighbour lists.
struct Team {
    Team(const std::vector<std::vector<float>>& table, int K, int nThreads, bool blocked)
        : nRows(int(table.size())), nVars(int(table[0].size())), K(K), t(nThreads) {
        rows = allocateRowMatrix(nRows, nVars);
        for (int r = 0; r < nRows; ++r)
            for (int v = 0; v < nVars; ++v) rows[r][v] = table[std::size_t(r)][std::size_t(v)];
        centers = allocateRowMatrix(K, nVars);
        // The first K rows, spread over the table.
        for (int c = 0; c < K; ++c)
            for (int v = 0; v < nVars; ++v) centers[c][v] = rows[(c * 7) % nRows][v];
        for (int i = 0; i < t; ++i) accumulators.push_back(allocateRowMatrix(K, nVars));
        counts.assign(std::size_t(t) * std::size_t(K), 0);
        maxima.assign(std::size_t(t), 0.0);
        sums.assign(std::size_t(t), 0.0);
        distance.assign(std::size_t(nRows), -1.0);
        segment.assign(std::size_t(nRows), 0);
        w.rows = rows;
        w.nRows = nRows;
        w.nVars = nVars;
        w.capacity = K;
        w.nThreads = t;
        w.distance = SquaredEuclidean;
        w.centers = centers;
        w.accumulators = accumulators.data();
        w.counts = counts.data();
        w.threadMaxima = maxima.data();
        w.threadSums = sums.data();
        w.rowDistance = distance.data();
        w.rowSegment = segment.data();
        if (blocked) {
            blocks = static_cast<float*>(std::aligned_alloc(64, CenterBlocks::floatsFor(K, nVars) * sizeof(float)));
            bounds.assign(std::size_t(nRows), 0.0);
            neighbours.resize(std::size_t(K) * (centerNeighbourCount + 1));
            scratch = static_cast<char*>(std::aligned_alloc(64, std::size_t(t) * neighbourScratchBytes(K)));
            w.centerBlocks = blocks;
            w.lowerBound = bounds.data();
            w.neighbours = neighbours.data();
            w.neighbourScratch = scratch;
        }
    }
    ~Team() {
        freeRowMatrix(rows);
        // The matrices have traded places; each is freed once.
        std::vector<float**> all = accumulators;
        all.push_back(centers);
        for (float** m : all) freeRowMatrix(m);
        std::free(blocks);
        std::free(scratch);
    }
    int nRows, nVars, K, t;
    float** rows;
    float** centers;
    std::vector<float**> accumulators;
    std::vector<std::int32_t> counts;
    std::vector<double> maxima, sums, distance, bounds;
    std::vector<std::int32_t> segment;
    std::vector<CenterNeighbour> neighbours;
    float* blocks = nullptr;
    char* scratch = nullptr;
    KMeansWork w;
};

} // namespace

// Iteration after iteration, the blocked search with its bounds and
// neighbour lists assigns every row to the center and distance of the
// search of every center one by one, and so gives the same means: grid
// values where many centers are equally far, several threads, the fast path
// on and off, more centers than fit one block.
TEST(KMeansIteration, BlockedSearchWithBoundsGivesTheOneByOneSearchsRows) {
    ThreadCountGuard guard;
    std::mt19937 engine(3);
    for (int nVars : {3, 16, 21}) {
        for (bool grid : {false, true}) {
            SCOPED_TRACE(testing::Message() << nVars << " variables, grid " << grid);
            std::uniform_int_distribution<int> level(0, 3);
            std::normal_distribution<float> noise(0.0f, 1.0f);
            std::vector<std::vector<float>> table(900, std::vector<float>(std::size_t(nVars)));
            for (std::size_t r = 0; r < table.size(); ++r)
                for (int v = 0; v < nVars; ++v)
                    table[r][std::size_t(v)] = grid ? float(level(engine)) : float(r % 6) * 4.0f + noise(engine);
            Team plain(table, 70, 3, false), blocked(table, 70, 3, true);
            for (int k = 0; k < 8; ++k) {
                const bool fastPath = k % 3 != 2;
                double maxPlain = 0, maxBlocked = 0;
                const double potentialPlain = runKMeansIteration(plain.w, 70, fastPath, &maxPlain);
                const double potentialBlocked = runKMeansIteration(blocked.w, 70, fastPath, &maxBlocked);
                ASSERT_EQ(blocked.segment, plain.segment) << "iteration " << k;
                ASSERT_EQ(blocked.distance, plain.distance) << "iteration " << k;
                EXPECT_EQ(potentialBlocked, potentialPlain);
                EXPECT_EQ(maxBlocked, maxPlain);
                for (int c = 0; c < 70; ++c)
                    for (int v = 0; v < nVars; ++v)
                        ASSERT_EQ(blocked.w.centers[c][v], plain.w.centers[c][v]) << "center " << c;
            }
            EXPECT_TRUE(blocked.w.boundsValid);
        }
    }
}
