// A run the host stops (runStatus moved away from Running while the action reads,
// computes or writes) ends as stopped, and the same action object then runs
// again to exactly the rows a fresh object gives: a stopped run leaves
// nothing behind that the next run could trip over.
#include "assignment/AssignmentSolver.h"
#include "common/Random.h"
#include "knn/KNN.h"
#include "reduction/DatasetReduction.h"
#include "testsupport/MemoryRun.h"

#include <QString>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Points on a small integer grid: many equal distances.
TextTable gridPoints(int nRows) {
    TextTable t;
    t.columns = {"id", "x", "y", "z"};
    unsigned state = 12345;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return QString::number((state >> 16) % 31);
    };
    for (int r = 0; r < nRows; ++r) t.rows.push_back({QString("r%1").arg(r), next(), next(), next()});
    return t;
}

TextTable products() {
    TextTable t;
    t.columns = {"ProductName", "Margin", "MaxQuantity"};
    for (int p = 0; p < 8; ++p) t.rows.push_back({QString("P%1").arg(p), QString::number(1 + p % 5), "70"});
    return t;
}

TextTable customers() {
    TextTable t;
    t.columns = {"CustomerId"};
    for (int p = 0; p < 8; ++p) t.columns << QString("P%1").arg(p);
    unsigned state = 777;
    for (int c = 0; c < 300; ++c) {
        std::vector<std::optional<QString>> row{QString("C%1").arg(c)};
        for (int p = 0; p < 8; ++p) {
            state = state * 1103515245u + 12345u;
            row.emplace_back(QString::number(double((state >> 16) % 1000) / 1000.0));
        }
        t.rows.push_back(std::move(row));
    }
    return t;
}

ActionItem* makeAction(const QString& xml) {
    const XMLNode node = XMLNode::parseString(xml);
    const QString tag = node.getName();
    if (tag == QLatin1String("KNN")) return new KNN(node, nullptr);
    if (tag == QLatin1String("DatasetReduction")) return new DatasetReduction(node, nullptr);
    return new AssignmentSolver(node, nullptr);
}

struct StopCase {
    const char* name;
    QString xml;
    // Stop when a log line holding this text is written (from whichever
    // thread writes it) ...
    const char* logLine;
    // ... or from the host's hook after a compute call: after that many
    // calls, or once that many result rows are out (0: not used).
    int afterCalls;
    int afterRows;
};

struct Outcome {
    RunOutcome outcome = RunOutcome::Finished;
    CollectingSink out;
    bool triggered = false;
};

Outcome runOnce(ActionItem& action, const TextTable& pin0, const TextTable* pin1, const StopCase* stop) {
    // KNN's pivot index draws its start row before the run seeds the shared
    // generator, so its ties follow from whatever the previous run left:
    // every run here starts from the same generator state.
    seedRandom(77);
    std::atomic<bool> triggered{false};
    const auto stopNow = [&] {
        if (!triggered.exchange(true)) action.runStatus.store(RunStatus::Stopped);
    };
    MemoryRunOptions options;
    if (stop && stop->logLine)
        options.onLog = [&](int, const QString& text) {
            if (text.contains(QLatin1String(stop->logLine))) stopNow();
        };
    int calls = 0;
    options.afterCall = [&](const CollectingSink& out) {
        ++calls;
        if (!stop) return;
        if ((stop->afterCalls > 0 && calls == stop->afterCalls) ||
            (stop->afterRows > 0 && int(out.rows.size()) == stop->afterRows))
            stopNow();
    };
    MemoryRun run = pin1 ? runInMemory(action, {&pin0, pin1}, options) : runInMemory(action, {&pin0}, options);
    return {run.outcome, std::move(run.out), triggered.load()};
}

} // namespace

TEST(StopAndRerun, StoppedRunEndsAsStoppedAndTheSameActionThenGivesAFreshRunsRows) {
    const QString knn = "<KNN k='4' m='2' primaryKey='id'><StringList><S>x</S><S>y</S><S>z</S></StringList></KNN>";
    const QString graph = "<DatasetReduction primaryKey='id' reductionFactor='4' seed='3'>"
                          "<StringList><S>x</S><S>y</S><S>z</S></StringList></DatasetReduction>";
    const QString random =
        "<DatasetReduction primaryKey='id' algo='1' newSize='40' nRetry='2' nIter='12' ncpu='3' seed='3'>"
        "<StringList><S>x</S><S>y</S><S>z</S></StringList></DatasetReduction>";
    const QString smart =
        "<DatasetReduction primaryKey='id' algo='2' newSize='40' nIter='12' ncpu='3' maxDistance='0' seed='3'>"
        "<StringList><S>x</S><S>y</S><S>z</S></StringList></DatasetReduction>";
    const QString assignment = "<AssignmentSolver nAds='2' primaryKey='CustomerId' useNameFromList='0' "
                               "highLevelIteration='1' stopInnerLoop='30' seed='4'/>";
    const StopCase cases[] = {
        {"assignment, reading customers", assignment, nullptr, 120, 0},
        {"assignment, initial solution", assignment, "Computing Initial solution", 0, 0},
        {"assignment, simple search", assignment, "Tabu-swap round 1", 0, 0},
        {"assignment, complex search", assignment, "Best solution after Minor Iteration 3:", 0, 0},
        {"assignment, writing", assignment, nullptr, 0, 10},
        {"KNN, reading", knn, nullptr, 500, 0},
        {"KNN, search", knn, "Starting Distance Computations", 0, 0},
        {"KNN, writing", knn, nullptr, 0, 10},
        {"graph grouping, neighbour lists", graph, "Starting Distance Computations", 0, 0},
        {"graph grouping, arc walk", graph, "Potential=", 0, 0},
        {"graph grouping, writing", graph, nullptr, 0, 10},
        {"random k-means, reading", random, nullptr, 500, 0},
        {"random k-means, iterations", random, "K-Means Iteration=1 ", 0, 0},
        {"random k-means, second retry", random, "Global Retry 0 complete", 0, 0},
        {"smart k-means, centers", smart, "Starting Smart Centers", 0, 0},
        {"smart k-means, writing", smart, nullptr, 0, 10},
    };
    const TextTable points = gridPoints(3000);
    const TextTable customerTable = customers();
    const TextTable productTable = products();
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool isAssignment = c.xml.startsWith(QLatin1String("<AssignmentSolver"));
        const TextTable& pin0 = isAssignment ? customerTable : points;
        const TextTable* pin1 = isAssignment ? &productTable : nullptr;

        std::unique_ptr<ActionItem> fresh(makeAction(c.xml));
        const Outcome reference = runOnce(*fresh, pin0, pin1, nullptr);
        ASSERT_EQ(reference.outcome, RunOutcome::Finished);
        ASSERT_EQ(reference.out.rows.size(), pin0.rows.size());

        std::unique_ptr<ActionItem> action(makeAction(c.xml));
        const Outcome stopped = runOnce(*action, pin0, pin1, &c);
        ASSERT_TRUE(stopped.triggered) << "the stop point was never reached";
        EXPECT_EQ(stopped.outcome, RunOutcome::Stopped);
        EXPECT_EQ(action->hasError, 0);
        // Rows come out only once the compute step is over.
        if (c.afterRows > 0)
            EXPECT_EQ(int(stopped.out.rows.size()), c.afterRows);
        else
            EXPECT_TRUE(stopped.out.rows.empty()) << stopped.out.rows.size();

        const Outcome again = runOnce(*action, pin0, pin1, nullptr);
        EXPECT_EQ(again.outcome, RunOutcome::Finished);
        EXPECT_EQ(action->runStatus.load(), RunStatus::Running);
        EXPECT_EQ(again.out.columns, reference.out.columns);
        EXPECT_TRUE(again.out.rows == reference.out.rows);
    }
}
