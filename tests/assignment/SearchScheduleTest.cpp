// The search schedule of a whole run: its log lines in order, the emptying of
// leftover stock, and the starting penalty weight.

#include "assignment/SearchSchedule.h"
#include "AssignmentRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

// Level-3 lines of the schedule, without the per-minor-iteration lines of the
// complex phases.
QStringList scheduleLines(const MemoryRun& r) {
    QStringList out;
    for (const QString& line : r.texts(3))
        if (!line.startsWith("     Best solution after Minor Iteration")) out << line;
    return out;
}

// Two customers, two products of one unit each, one ad: the regret greedy
// already finds the best assignment (k1 gets B, k2 gets A: 0.8 + 0.7).
const TextTable twoByTwo = TextTable::fromRows({"key", "A", "B"}, {{"k1", "0.9", "0.8"}, {"k2", "0.7", "0.1"}});
const TextTable oneUnitEach = productTable({{"A", "1", "1"}, {"B", "1", "1"}});

struct ScheduleCase {
    const char* name;
    const char* settings; // attributes besides nAds, primaryKey and useNameFromList='0'
    int nAds;
    TextTable customers;
    TextTable products;
    QStringList lines;      // scheduleLines of the run
    QStringList shown;      // shownFlags of the result rows
    double watchdogSeconds; // 0: none
    std::function<void(const MemoryRun&)> alsoCheck;
};

const ScheduleCase scheduleCases[] = {
    // A complete first assignment: one simple round, logged twice with the
    // same number, and no complex search by default.
    {"simple search only by default",
     "",
     1,
     twoByTwo,
     oneUnitEach,
     {
         "Computing Initial solution (seed=5)",
         "Initial solution: ER=1.5   nViolations=0  nAds=2",
         "Starting simple tabu-search algo. based on swap",
         "  Tabu-swap round 1: ER=1.5  nViolations=0  nAds=2",
         "  Tabu-swap round 1: ER=1.5  nViolations=0  nAds=2",
         "Free-up Tabu temporary working memory space",
     },
     {"01", "10"},
     0.0,
     [](const MemoryRun& r) {
         EXPECT_EQ(r.texts(3), scheduleLines(r));
         EXPECT_TRUE(r.texts(1).isEmpty());
         EXPECT_TRUE(r.texts(2).isEmpty());
     }},
    // highLevelIteration 1 with intensification: major iterations 0 and 1,
    // each a normal and an intensification phase, one diversification phase
    // between.
    {"complex search phases in order",
     "highLevelIteration='1' intensification='1'",
     1,
     twoByTwo,
     oneUnitEach,
     {
         "Computing Initial solution (seed=5)",
         "Initial solution: ER=1.5   nViolations=0  nAds=2",
         "Starting simple tabu-search algo. based on swap",
         "  Tabu-swap round 1: ER=1.5  nViolations=0  nAds=2",
         "  Tabu-swap round 1: ER=1.5  nViolations=0  nAds=2",
         "Starting complex tabu-search algo. based on swap & different kind of shifts",
         "  Normal Combinatorial Optimization phase:",
         "  Intensification Phase:",
         "Best solution at    Major Iteration 0:   ER=1.5   nViolations=0   nAds=2",
         "Best solution after Major Iteration 0:   ER=1.5",
         "  Diversification Phase:",
         "  Normal Combinatorial Optimization phase:",
         "  Intensification Phase:",
         "Best solution at    Major Iteration 1:   ER=1.5   nViolations=0   nAds=2",
         "Best solution after Major Iteration 1:   ER=1.5",
         "Free-up Tabu temporary working memory space",
     },
     {"01", "10"},
     0.0,
     // Every phase logs its minor iterations.
     [](const MemoryRun& r) { EXPECT_GT(r.texts(3).size(), scheduleLines(r).size() + 4); }},
    // The greedy fills k1 with Y and Z and leaves k2 with X alone: the last
    // unit of X has nowhere to go, since k2 already holds X. The fill changes
    // nothing, so the stock is emptied: k1 trades Z for X, then k2 takes Z,
    // and a second simple round follows.
    {"leftover stock is emptied in a second round",
     "",
     2,
     TextTable::fromRows({"key", "X", "Y", "Z"}, {{"k1", "0.1", "0.9", "0.8"}, {"k2", "0.5", "0.1", "0.1"}}),
     productTable({{"X", "1", "2"}, {"Y", "1", "1"}, {"Z", "1", "1"}}),
     {
         "Computing Initial solution (seed=5)",
         "Initial solution: ER=2.2   nViolations=1  nAds=3",
         "Starting simple tabu-search algo. based on swap",
         "  Tabu-swap round 1: ER=2.2  nViolations=1  nAds=3",
         "  Emptying product pool",
         "  Tabu-swap round 2: ER=1.6  nViolations=0  nAds=4",
         "Free-up Tabu temporary working memory space",
     },
     {"110", "101"},
     0.0,
     nullptr},
    // The greedy gives E (three ads) S and X and F Y, Z and X; the unit of S
    // left has nowhere to go, since E already holds S and X. While the stock
    // is emptied, F trades its least valuable product X for S, then S for X
    // again; trading for S a second time is refused, and the emptying ends
    // once F's tabu marks are out of force. Those trades passed the two units
    // back and forth for as long as the run went on. E, left with two
    // products, is shown nothing; F keeps X, Y and Z.
    {"stock passed back and forth ends the emptying",
     "",
     3,
     TextTable::fromRows({"key", "S", "X", "Y", "Z"},
                         {{"E", "0.9", "0.8", "0.1", "0.1"}, {"F", "0.2", "0.3", "0.9", "0.9"}}),
     productTable({{"S", "1", "2"}, {"X", "1", "2"}, {"Y", "1", "1"}, {"Z", "1", "1"}}),
     {
         "Computing Initial solution (seed=5)",
         "Initial solution: ER=3.8   nViolations=1  nAds=5",
         "Starting simple tabu-search algo. based on swap",
         "  Tabu-swap round 1: ER=3.8  nViolations=1  nAds=5",
         "  Emptying product pool",
         "  Tabu-swap round 2: ER=3.8  nViolations=1  nAds=5",
         "  Best feasible solution: ER=2.1  nViolations=0  nAds=3",
         "Free-up Tabu temporary working memory space",
     },
     {"0000", "0111"},
     10.0,
     nullptr},
    // W (margin 1e18) is worth 5e17 to both customers, L 0.9 to R and 0.5 to
    // F; one ad each, no tabu tenure. The greedy already gives L to R and W
    // to F. Summed in double precision, o - W + W is 0 whatever the small
    // cell o was, so exchanging W and L looked like a gain both ways (of 0.5,
    // then of 0.9): the passes swapped them back and forth for as long as the
    // run went on. Only an exchange that truly gains is made, so none is.
    {"exchanges that undo each other end the sweep",
     "tabuListSize='0'",
     1,
     TextTable::fromRows({"key", "W", "L"}, {{"R", "0.5", "0.9"}, {"F", "0.5", "0.5"}}),
     productTable({{"W", "1e18", "1"}, {"L", "1", "1"}}),
     {
         "Computing Initial solution (seed=5)",
         "Initial solution: ER=5e+17   nViolations=0  nAds=2",
         "Starting simple tabu-search algo. based on swap",
         "  Tabu-swap round 1: ER=5e+17  nViolations=0  nAds=2",
         "  Tabu-swap round 1: ER=5e+17  nViolations=0  nAds=2",
         "Free-up Tabu temporary working memory space",
     },
     {"01", "10"},
     10.0,
     nullptr}, // R: L, F: W
    // One unit of X and two ads each: k1 keeps X alone, which no result may
    // show. The best solution kept for the results shows k1 nothing instead.
    {"partly filled customer is not shown",
     "",
     2,
     TextTable::fromRows({"key", "X"}, {{"k1", "0.5"}, {"k2", "0.3"}}),
     productTable({{"X", "1", "1"}}),
     {
         "Computing Initial solution (seed=5)",
         "Initial solution: ER=0.5   nViolations=1  nAds=1",
         "Starting simple tabu-search algo. based on swap",
         "  Tabu-swap round 1: ER=0.5  nViolations=1  nAds=1",
         "  Tabu-swap round 1: ER=0.5  nViolations=1  nAds=1",
         "  Best feasible solution: ER=0  nViolations=0  nAds=0",
         "Free-up Tabu temporary working memory space",
     },
     {"0", "0"},
     0.0,
     [](const MemoryRun& r) {
         for (int row = 0; row < 2; ++row) EXPECT_EQ(r.out.cell(row, r.out.columnIndex("ER")).toDouble(), 0.0);
     }},
};

} // namespace

// The schedule's log lines and the rows shown, run by run.
TEST(SearchSchedule, LogLinesAndResultsOfWholeRuns) {
    for (const ScheduleCase& c : scheduleCases) {
        SCOPED_TRACE(c.name);
        auto solver = tableSolver(c.nAds, "key", c.settings);
        const MemoryRun r = runSolver(*solver, c.customers, c.products, true, c.watchdogSeconds);
        ASSERT_FALSE(r.timedOut);
        ASSERT_EQ(r.outcome, RunOutcome::Finished);
        EXPECT_EQ(scheduleLines(r), c.lines);
        EXPECT_EQ(shownFlags(r, int(c.products.rows.size())), c.shown);
        if (c.alsoCheck) c.alsoCheck(r);
    }
}

// Maximum quantities of -1 and -2147483648 (the int limit) keep M and N,
// which nobody can be shown, and bring the quantities' sum to the int
// minimum; the target of ads to place is 0, not that sum. Below 0 it made
// the ads still missing overflow, and every minor iteration counted
// 2147483647 violations for k1 shown X alone.
TEST(SearchSchedule, QuantitiesSummingFarBelowZeroGiveATargetOfNoAds) {
    auto solver = solverFromXml(
        "<AssignmentSolver nAds='1' primaryKey='key' useNameFromList='0' highLevelIteration='1' stopInnerLoop='12'/>");
    const TextTable customers =
        TextTable::fromRows({"key", "X", "M", "N"}, {{"k1", "0.5", "0.9", "0.9"}, {"k2", "0.25", "0.1", "0.1"}});
    const TextTable products = productTable({{"X", "1", "1"}, {"M", "1", "-1"}, {"N", "1", "-2147483648"}});
    const MemoryRun r = runSolver(*solver, customers, products);
    ASSERT_EQ(r.outcome, RunOutcome::Finished);
    int minorIterations = 0;
    for (const QString& line : r.texts(3))
        if (line.startsWith("     Best solution after Minor Iteration")) {
            ++minorIterations;
            EXPECT_TRUE(line.contains("nViolations=0  nAds=1")) << line.toStdString();
        }
    EXPECT_GT(minorIterations, 0);
    EXPECT_EQ(shownFlags(r, 3), (QStringList{"100", "000"}));
}

TEST(SearchSchedule, RhoPercentilePicksFromTheAssignedPairs) {
    AssignmentModel m;
    m.nCustomers = 2;
    m.nProducts = 3;
    m.nAds = 2;
    const float values[] = {0.8f, 0.2f, 0.5f, 0.4f, 0.6f, 0.9f, 0, 0, 0};
    m.erMatrix = static_cast<float*>(std::malloc(sizeof(values)));
    std::memcpy(m.erMatrix, values, sizeof(values));
    m.allocateSolution();
    SearchState search(m);
    m.assignment = {{0, 1}, {0, 1}}; // 0.8, 0.2, 0.4, 0.6 assigned; 0.5 and 0.9 not
    m.settings.rhoStartPercentile = 0.5;
    EXPECT_EQ(rhoPercentile(search, noFrequencyLimit), 0.6f); // place 2 of 0.2, 0.4, 0.6, 0.8

    // Pairs used as often as the limit are left out: 0.2 and 0.6 remain.
    search.frequencyRow(0)[0] = 5;
    search.frequencyRow(1)[0] = 7;
    EXPECT_EQ(rhoPercentile(search, 5), 0.6f);
    m.settings.rhoStartPercentile = 0.0;
    EXPECT_EQ(rhoPercentile(search, 5), 0.2f);
    m.settings.rhoStartPercentile = 1.0; // place 2 of 2 is held at the last one
    EXPECT_EQ(rhoPercentile(search, 5), 0.6f);
    m.settings.rhoStartPercentile = -0.5;
    EXPECT_EQ(rhoPercentile(search, 5), 0.2f);

    // Nothing to pick: a weight of 1.
    search.frequencyRow(0)[1] = 9;
    search.frequencyRow(1)[1] = 9;
    EXPECT_EQ(rhoPercentile(search, 5), 1.0f);
}
