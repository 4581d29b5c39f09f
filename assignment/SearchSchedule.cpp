#include "SearchSchedule.h"

#include "ComplexSearch.h"
#include "FillTrimSweeps.h"
#include "InitialAssignment.h"
#include "PriceSearch.h"
#include "SwapMoves.h"

#include "host/MainUI.h"
#include "host/Sort.h"

#include <QString>
#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace {

void logRound(int round, const AssignmentEvaluation& e) {
    MainUI::addLog(LogLevel::progress, QStringLiteral("  Tabu-swap round %1: ER=%2  nViolations=%3  nAds=%4")
                                           .arg(round)
                                           .arg(e.er, 0, 'g', 6)
                                           .arg(e.nViolations)
                                           .arg(e.totalAds));
}

// Simple tabu search, then the emptying of leftover stock. Returns the
// evaluation after both.
AssignmentEvaluation simpleSearch(SearchState& search, double er) {
    AssignmentModel& m = search.model;
    MainUI::addLog(LogLevel::progress, QStringLiteral("Starting simple tabu-search algo. based on swap"));
    int tabuClock = m.settings.tabuListSize + 1;
    int round = 0;
    int totalAds = 0;
    for (;;) {
        search.clearTabu();
        swapExchangeSweep(search, tabuClock, er, noFrequencyLimit, 1);
        // A stopped sweep returns at once, and the rounds would go on
        // filling and trimming until nothing changes.
        if (!m.isRunning()) return AssignmentEvaluation();
        tabuClock += m.settings.tabuListSize + 1;
        ++round;
        stockSwapSweep(search, tabuClock, er, 1);
        const AssignmentEvaluation e = m.evaluateAssignment(m.assignment);
        er = e.er;
        totalAds = e.totalAds;
        logRound(round, e);
        reportPoint(m.signal.observer, "erByStep", e.er);
        // A round whose fill changed nobody is the last one.
        if (fillTrimSweep(search, er, noFrequencyLimit, true, false, totalAds) == 0) break;
    }
    if (!m.isRunning()) return AssignmentEvaluation();
    if (totalAds < m.targetAds) {
        MainUI::addLog(LogLevel::progress, QStringLiteral("  Emptying product pool"));
        emptyStock(search, tabuClock, totalAds);
        search.clearTabu();
        swapExchangeSweep(search, tabuClock, er, noFrequencyLimit, 1);
        tabuClock += m.settings.tabuListSize + 1;
        ++round;
        stockSwapSweep(search, tabuClock, er, 1);
    }
    const AssignmentEvaluation e = m.evaluateAssignment(m.assignment);
    logRound(round, e);
    reportPoint(m.signal.observer, "erByStep", e.er);
    return e;
}

// Takes the best assignment of the complex search into bestAssignment when it
// beats bestER strictly. Until a phase has recorded a feasible one it is
// still the simple search's result, which may break the nAds rule: the
// results only ever show feasible assignments.
AssignmentEvaluation keepBetterSearchBest(SearchState& search, double& bestER) {
    AssignmentModel& m = search.model;
    const AssignmentEvaluation e = m.evaluateAssignment(search.searchBestAssignment);
    if (e.nViolations == 0 && e.er > bestER) {
        m.bestAssignment = search.searchBestAssignment;
        bestER = e.er;
    }
    return e;
}

void complexSearch(SearchState& search, double bestER) {
    AssignmentModel& m = search.model;
    MainUI::addLog(LogLevel::progress,
                   QStringLiteral("Starting complex tabu-search algo. based on swap & different kind of shifts"));
    const float rhoStart = rhoPercentile(search, noFrequencyLimit);
    search.totalMinorIterations = 0;
    search.referenceRho = rhoStart;
    int majorIteration = 0;
    for (;;) {
        MainUI::addLog(LogLevel::progress, QStringLiteral("  Normal Combinatorial Optimization phase:"));
        complexSearchPhase(search, rhoStart, noFrequencyLimit, Diversification::none());

        if (m.settings.intensification) {
            MainUI::addLog(LogLevel::progress, QStringLiteral("  Intensification Phase:"));
            m.assignment = search.searchBestAssignment;
            m.remainingQuantity = search.searchBestRemaining;
            m.syncFlagsWithAssignment();
            keepBetterSearchBest(search, bestER);
            // Leave out the pairs used in more than 85 % of all minor
            // iterations so far.
            const int limit = int(double(search.totalMinorIterations) * 0.85);
            search.referenceRho = (double(rhoPercentile(search, limit)) + search.referenceRho) * 0.5;
            complexSearchPhase(search, float(search.referenceRho), limit, Diversification::none());
            if (!m.isRunning()) return;
        }

        const AssignmentEvaluation e = keepBetterSearchBest(search, bestER);
        MainUI::addLog(LogLevel::progress,
                       QStringLiteral("Best solution at    Major Iteration %1:   ER=%2   nViolations=%3   nAds=%4")
                           .arg(majorIteration)
                           .arg(e.er, 0, 'g', 6)
                           .arg(e.nViolations)
                           .arg(e.totalAds));
        reportPoint(m.signal.observer, "erByStep", bestER);
        MainUI::addLog(LogLevel::progress, QStringLiteral("Best solution after Major Iteration %1:   ER=%2")
                                               .arg(majorIteration)
                                               .arg(bestER, 0, 'g', 6));
        if (!m.isRunning()) return;
        if (++majorIteration > m.settings.highLevelIteration) return;

        MainUI::addLog(LogLevel::progress, QStringLiteral("  Diversification Phase:"));
        complexSearchPhase(search, 1.0f, noFrequencyLimit, Diversification::over(m.settings.nIterDiversification));
        if (!m.isRunning()) return;
    }
}

// The simple search fills customers partly when stock runs short, so its
// result may show a customer fewer (or more) than nAds products, which no
// result row may do. The copy kept as the run's best is repaired: a customer
// above nAds loses its least valuable products; one below nAds is completed
// with its most valuable stock products when the stock has enough of them,
// else it is shown nothing. Customers are repaired in index order. Returns
// true when anything changed.
bool repairToFeasible(const AssignmentModel& m, Assignment& a) {
    std::vector<int> remaining = m.remainingQuantity;
    bool changed = false;
    std::vector<int> candidates;
    auto byValue = [&m](int c) {
        return [&m, c](int x, int y) { return m.er(c, x) > m.er(c, y) || (m.er(c, x) == m.er(c, y) && x < y); };
    };
    for (int c = 0; c < m.nCustomers; ++c) {
        CustomerList& list = a[std::size_t(c)];
        const int k = int(list.size());
        if (k == 0 || k == m.nAds) continue;
        changed = true;
        if (k > m.nAds) {
            std::stable_sort(list.begin(), list.end(), byValue(c));
            for (int i = m.nAds; i < k; ++i) ++remaining[std::size_t(list[std::size_t(i)])];
            list.resize(std::size_t(m.nAds));
            continue;
        }
        candidates.clear();
        for (int p = 0; p < m.nProducts; ++p)
            if (remaining[std::size_t(p)] > 0 && std::find(list.begin(), list.end(), p) == list.end())
                candidates.push_back(p);
        const int missing = m.nAds - k;
        if (int(candidates.size()) >= missing) {
            std::sort(candidates.begin(), candidates.end(), byValue(c));
            for (int i = 0; i < missing; ++i) {
                list.push_back(candidates[std::size_t(i)]);
                --remaining[std::size_t(candidates[std::size_t(i)])];
            }
        } else {
            for (int p : list) ++remaining[std::size_t(p)];
            list.clear();
        }
    }
    return changed;
}

} // namespace

float rhoPercentile(const SearchState& search, int limit) {
    const AssignmentModel& m = search.model;
    std::vector<float> values;
    for (int c = 0; c < m.nCustomers; ++c) {
        const CustomerList& list = m.assignment[std::size_t(c)];
        const int* frequency = search.frequencyRow(c);
        for (int i = int(list.size()) - 1; i >= 0; --i) {
            const int p = list[std::size_t(i)];
            if (frequency[p] < limit) values.push_back(m.er(c, p));
        }
    }
    const int count = int(values.size());
    // With nothing to pick, a neutral weight of one revenue unit.
    if (count == 0) return 1.0f;
    sortFloat(values.data(), 0, count);
    const double wanted = std::floor(double(count) * m.settings.rhoStartPercentile);
    const int place = !(wanted > 0.0) ? 0 : wanted >= double(count - 1) ? count - 1 : int(wanted);
    return values[std::size_t(place)];
}

namespace {

// The default method: the initial assignment, the simple search and, when
// asked for, the complex search, on one search state that goes with the
// scope. A stop between the steps ends the run without its result (the
// caller writes nothing then).
void runTabuSchedule(AssignmentModel& m, PagedArray<float>& valueBuffer) {
    m.signal.progress(RunPhase::greedy);
    prepareInitialAssignment(m, valueBuffer);
    SearchState search(m);
    const AssignmentEvaluation initial = buildInitialAssignment(search);
    if (!m.isRunning()) return;
    m.signal.progress(RunPhase::search);
    const AssignmentEvaluation simple = simpleSearch(search, initial.er);
    if (!m.isRunning()) return;
    // The copies of the assignment below take about as much memory as the
    // index the sweeps keep, which the complex search builds again.
    search.holderIndex.reset();

    search.searchBestAssignment = m.assignment;
    m.bestAssignment = search.searchBestAssignment;
    search.searchBestRemaining = m.remainingQuantity;
    double bestER = simple.er;
    if (simple.nViolations > 0 && repairToFeasible(m, m.bestAssignment)) {
        const AssignmentEvaluation e = m.evaluateAssignment(m.bestAssignment);
        bestER = e.er;
        MainUI::addLog(LogLevel::progress, QStringLiteral("  Best feasible solution: ER=%1  nViolations=%2  nAds=%3")
                                               .arg(e.er, 0, 'g', 6)
                                               .arg(e.nViolations)
                                               .arg(e.totalAds));
    }
    if (m.isRunning() && m.settings.highLevelIteration != 0) complexSearch(search, bestER);

    MainUI::addLog(LogLevel::progress, QStringLiteral("Free-up Tabu temporary working memory space"));
}

} // namespace

void runAssignmentSolver(AssignmentModel& m, PagedArray<float>& valueBuffer) {
    if (m.settings.method() == AssignmentMethod::prices)
        runPriceSchedule(m, valueBuffer);
    else
        runTabuSchedule(m, valueBuffer);
}
