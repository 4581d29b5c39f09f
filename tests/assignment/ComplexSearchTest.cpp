// The complex tabu search: the product pools and their resume points, the
// transfer and drop moves, and whole phases (rho schedule, phase ends).

#include "assignment/ComplexSearch.h"
#include "SearchFixture.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace {

using Entries = std::vector<std::pair<float, int>>;

// Everything a pool read returns from a restart, to its end.
Entries readAll(ProductPool& pool) {
    Entries out;
    float key = 0.0f;
    int c = -1;
    pool.restart();
    while (pool.next(key, c)) out.push_back({key, c});
    return out;
}

// One logged minor iteration.
struct MinorLine {
    int minorIteration;
    double er;
    int nViolations;
    int totalAds;
    double rho;
};

std::vector<MinorLine> minorLines(const LogCapture& log) {
    static const QRegularExpression pattern(
        "^     Best solution after Minor Iteration (\\d+): ER=(\\S+)  nViolations=(\\d+)  nAds=(\\d+)  rho=(\\S+)$");
    std::vector<MinorLine> out;
    for (const QString& text : log.texts(3)) {
        const QRegularExpressionMatch match = pattern.match(text);
        if (match.hasMatch())
            out.push_back({match.captured(1).toInt(), match.captured(2).toDouble(), match.captured(3).toInt(),
                           match.captured(4).toInt(), match.captured(5).toDouble()});
    }
    return out;
}

// rho as the log shows it (six significant digits).
double shown(double rho) {
    return QString::number(rho, 'g', 6).toDouble();
}

// rho after one update: times rhoBase ^ (positive / (n - 1) - 1).
float updated(float rho, double rhoBase, int positive, int n) {
    return float(double(rho) * std::pow(rhoBase, double(positive) / double(n - 1) - 1.0));
}

} // namespace

// Ascending keys, the later of equal keys first, holders of the product
// skipped, an impossible customer index logged and passed, and a removal only
// of the entry with exactly the given key.
TEST(ComplexSearch, PoolReadsAscendingWithLatestOfEqualKeysFirst) {
    AssignmentModel m;
    auto search = setUpSearch(m, 1, {4}, {0.1f, 0.2f, 0.3f, 0.4f}, {{}, {0}});
    ProductPool& pool = *search->productPool[0];
    pool.insert(0.5f, 0);
    pool.insert(0.2f, 1); // holds the product
    pool.insert(0.5f, 2);
    pool.insert(0.1f, 3);
    pool.insert(0.3f, 7);
    LogCapture log;
    EXPECT_EQ(readAll(pool), (Entries{{0.1f, 3}, {0.5f, 2}, {0.5f, 0}}));
    EXPECT_EQ(log.texts(3), QStringList{"warning: invalid index=7"});

    pool.remove(0.4f, 2); // not its key
    pool.remove(0.5f, 0);
    EXPECT_EQ(readAll(pool), (Entries{{0.1f, 3}, {0.5f, 2}}));
    EXPECT_EQ(pool.size(), 4u);
}

// 2000 customers, keys c / 10 (ten per key), customers below 1500 holding the
// product. The first read walks past 1500 holders and leaves a checkpoint at
// the 1000th entry (key 99). Customer 5 then stops holding the product and
// comes back with key 99: its entry goes before every other entry of key 99,
// the checkpoint's included, so a read resuming at the checkpoint would miss
// it. The next read must return it first.
TEST(ComplexSearch, PoolReadFindsAnEntryInsertedAtACheckpointsKey) {
    const int n = 2000;
    AssignmentModel m;
    auto search = setUpSearch(m, 1, {n}, std::vector<float>(std::size_t(n), 0.5f), {});
    for (int c = 0; c < 1500; ++c) m.flagsRow(c)[0] = 1;
    std::vector<float> keys(static_cast<std::size_t>(n));
    for (int c = 0; c < n; ++c) keys[std::size_t(c)] = float(c / 10);
    ProductPool& pool = *search->productPool[0];
    pool.rebuild(keys.data());

    float key = 0.0f;
    int c = -1;
    pool.restart();
    ASSERT_TRUE(pool.next(key, c));
    EXPECT_EQ(c, 1509); // the last inserted of key 150
    EXPECT_EQ(pool.checkpointCount(), 1);

    pool.remove(0.0f, 5);
    m.flagsRow(5)[0] = 0;
    pool.insert(99.0f, 5);
    pool.restart();
    ASSERT_TRUE(pool.next(key, c));
    EXPECT_EQ(c, 5);
    EXPECT_EQ(key, 99.0f);

    // A key above the checkpoint's resumes there and is found as well.
    pool.remove(99.0f, 5);
    m.flagsRow(5)[0] = 1;
    pool.insert(0.0f, 5);
    pool.remove(1.0f, 12);
    m.flagsRow(12)[0] = 0;
    pool.insert(120.0f, 12);
    pool.restart();
    ASSERT_TRUE(pool.next(key, c));
    EXPECT_EQ(c, 12);
}

// Against a plain sorted list: episodes that rebuild a pool whose low keys all
// belong to customers a read passes over, read far (leaving checkpoints and a
// distant resume entry), then move customers (remove, change holding, insert)
// with reads in between. Every read must return what a read from the first
// entry returns. Without a filter reads pass over holders; with one (as a
// minor iteration sets it) also over receivers that are tabu or at the
// frequency limit, whose marks change only together with a re-insert.
TEST(ComplexSearch, PoolReadsMatchAFullScan) {
    const int n = 3000;
    for (const bool filtered : {false, true}) {
        SCOPED_TRACE(filtered ? "filtered" : "holders only");
        AssignmentModel m;
        auto search = setUpSearch(m, 1, {n}, std::vector<float>(std::size_t(n), 0.5f), {});
        ProductPool& pool = *search->productPool[0];
        const PoolFilter filter{100, 2, true, search->tabuUntil, search->assignmentFrequency};
        pool.setFilter(filtered ? &filter : nullptr);
        std::mt19937 random(17);
        const auto uniform = [&random](int limit) { return int(random() % unsigned(limit)); };
        std::vector<float> keys(static_cast<std::size_t>(n));
        Entries reference;
        const auto passedOver = [&](int c) {
            return m.flagsRow(c)[0] != 0 || (filtered && (search->frequencyRow(c)[0] >= filter.frequencyLimit ||
                                                          search->tabuRow(c)[0] >= filter.tabuClock));
        };
        // Low keys mostly go to customers a read passes over.
        const auto setBlocked = [&](int c, bool blocked) {
            m.flagsRow(c)[0] = 0;
            search->tabuRow(c)[0] = 0;
            if (!blocked) return;
            if (!filtered || uniform(2) == 0)
                m.flagsRow(c)[0] = 1;
            else
                search->tabuRow(c)[0] = 100 + uniform(3);
        };
        const auto referenceRead = [&](std::size_t count) {
            Entries out;
            for (const auto& e : reference)
                if (out.size() < count && !passedOver(e.second)) out.push_back(e);
            return out;
        };

        for (int episode = 0; episode < 60; ++episode) {
            for (int c = 0; c < n; ++c) {
                keys[std::size_t(c)] = float(uniform(50));
                setBlocked(c, keys[std::size_t(c)] < 30.0f || uniform(5) == 0);
                search->frequencyRow(c)[0] = uniform(40) == 0 ? 2 : 0; // fixed for the episode
            }
            pool.rebuild(keys.data());
            reference.clear();
            for (int c = 0; c < n; ++c) reference.push_back({keys[std::size_t(c)], c});
            std::stable_sort(reference.begin(), reference.end(), [](const auto& a, const auto& b) {
                return a.first < b.first || (a.first == b.first && a.second > b.second);
            });

            for (int step = 0; step < 80; ++step) {
                if (uniform(3) == 0) {
                    const std::size_t count = uniform(4) == 0 ? 2000 : std::size_t(1 + uniform(3));
                    Entries got;
                    float key = 0.0f;
                    int c = -1;
                    pool.restart();
                    while (got.size() < count && pool.next(key, c)) got.push_back({key, c});
                    ASSERT_EQ(got, referenceRead(count)) << "episode " << episode << " step " << step;
                } else {
                    const int c = uniform(n);
                    const float oldKey = keys[std::size_t(c)];
                    const float newKey = float(uniform(50));
                    pool.remove(oldKey, c);
                    reference.erase(std::find(reference.begin(), reference.end(), std::make_pair(oldKey, c)));
                    setBlocked(c, newKey < 30.0f ? uniform(10) != 0 : uniform(2) == 0);
                    pool.insert(newKey, c);
                    const auto at = std::find_if(reference.begin(), reference.end(),
                                                 [newKey](const auto& e) { return !(e.first < newKey); });
                    reference.insert(at, {newKey, c});
                    keys[std::size_t(c)] = newKey;
                }
            }
        }
    }
}

// rebuildPools against its definition: every customer inserted in index
// order with poolKey for its current number of products, i.e. ascending
// keys, equal keys by descending customer. Values of one decimal and a rho
// of 1e6 (which rounds keys together) or 1e8 (which makes them all equal)
// make many ties; list lengths 0 to 4 give several addCosts; diversification
// adds the frequencies.
TEST(ComplexSearch, RebuiltPoolsHoldEveryCustomerInKeyOrder) {
    const int nCustomers = 300, nProducts = 4;
    std::mt19937 random(5);
    std::vector<float> values;
    for (int i = 0; i < nCustomers * nProducts; ++i) values.push_back(float(random() % 10) / 10.0f);
    Assignment lists(static_cast<std::size_t>(nCustomers));
    for (CustomerList& list : lists)
        for (int p = 0; p < nProducts; ++p)
            if (random() % 2) list.push_back(p);
    for (const float rho : {0.3f, 1e6f, 1e8f}) {
        for (const Diversification diversification : {Diversification::none(), Diversification::over(1)}) {
            SCOPED_TRACE(testing::Message() << "rho " << rho << " diversification " << diversification.active());
            AssignmentModel m;
            auto search = setUpSearch(m, 3, std::vector<int>(std::size_t(nProducts), nCustomers), values, lists);
            for (int c = 0; c < nCustomers; ++c)
                for (int p = 0; p < nProducts; ++p) search->frequencyRow(c)[p] = int(random() % 3);
            rebuildPools(*search, rho, diversification);
            std::memset(m.assignedFlags, 0, m.cellCount()); // read every entry
            for (int p = 0; p < nProducts; ++p) {
                Entries expected;
                for (int c = 0; c < nCustomers; ++c)
                    expected.push_back(
                        {poolKey(*search, c, p, int(lists[std::size_t(c)].size()), rho, diversification), c});
                std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
                    return a.first < b.first || (a.first == b.first && a.second > b.second);
                });
                EXPECT_EQ(readAll(*search->productPool[std::size_t(p)]), expected) << "product " << p;
            }
        }
    }
}

// S holds A (0.1), T does not (0.9); nAds 1, rho 0.1. Giving A to T costs
// (rho - 0.9) + 0.1 - rho = -0.8, a drop 0.1: the transfer is made unless T
// may not take A (tabu while tabu is respected, or A's frequency for T at
// the limit). The same whether the pools pass over such receivers themselves
// (filtered, as a minor iteration fills them) or leave that to the move.
TEST(ComplexSearch, TransferToTheCheapestAllowedReceiver) {
    struct Case {
        const char* name;
        bool tabu;
        bool tabuRespected;
        int frequencyLimit;
        bool moved;
    };
    const Case cases[] = {
        {"free receiver", false, true, noFrequencyLimit, true},
        {"tabu receiver", true, true, noFrequencyLimit, false},
        {"tabu waived", true, false, noFrequencyLimit, true},
        {"receiver at the frequency limit", false, true, 3, false},
    };
    for (const Case& c : cases)
        for (const bool filtered : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (filtered ? ", pools filtered" : ""));
            AssignmentModel m;
            auto search = setUpSearch(m, 1, {1}, {0.1f, 0.9f}, {{0}});
            search->frequencyRow(1)[0] = 3;
            ComplexMoveState s;
            s.rho = 0.1f;
            s.tabuClock = 10;
            s.frequencyLimit = c.frequencyLimit;
            s.tabuRespected = c.tabuRespected;
            s.totalAds = 1;
            s.er = 0.5;
            if (c.tabu) search->tabuRow(1)[0] = 10;
            const PoolFilter filter{s.tabuClock, s.frequencyLimit, s.tabuRespected, search->tabuUntil,
                                    search->assignmentFrequency};
            rebuildPools(*search, s.rho, Diversification::none(), filtered ? &filter : nullptr);
            EXPECT_EQ(moveCustomerProduct(*search, s, 0), c.moved ? 1 : 0);
            EXPECT_EQ(m.assignment, c.moved ? (Assignment{{}, {0}}) : (Assignment{{0}, {}}));
            EXPECT_EQ(m.remainingQuantity, std::vector<int>{0});
            EXPECT_EQ(s.totalAds, 1);
            if (c.moved) {
                EXPECT_DOUBLE_EQ(s.er, 0.5 + double(0.9f - 0.1f));
                EXPECT_EQ(search->tabuRow(0)[0], 10 + m.settings.tabuListSize);
                // Both customers were re-keyed: S, now without products, is the
                // one candidate left, unless the filter passes over it as tabu.
                const Entries left =
                    filtered && c.tabuRespected ? Entries{} : Entries{{poolKey(*search, 0, 0, 0, s.rho, Diversification::none()), 0}};
                EXPECT_EQ(readAll(*search->productPool[0]), left);
            }
            expectConsistent(m);
        }
}

// A product worth less than nothing (a negative margin) is dropped when no
// customer can take it; in diversification, where the frequencies lower its
// worth below zero as well, a drop is never made.
TEST(ComplexSearch, DropOnlyOutsideDiversification) {
    {
        AssignmentModel m;
        auto search = setUpSearch(m, 1, {1}, {-0.5f}, {{0}});
        ComplexMoveState s;
        s.rho = 0.1f;
        s.totalAds = 1;
        s.er = -0.5;
        rebuildPools(*search, s.rho, Diversification::none());
        EXPECT_EQ(moveCustomerProduct(*search, s, 0), 1);
        EXPECT_EQ(m.assignment[0], CustomerList{});
        EXPECT_EQ(m.remainingQuantity, std::vector<int>{1});
        EXPECT_EQ(s.totalAds, 0);
        EXPECT_DOUBLE_EQ(s.er, -0.5 - (double(-0.5f) - 0.00001));
        expectConsistent(m);
    }
    {
        AssignmentModel m;
        auto search = setUpSearch(m, 1, {1}, {0.1f}, {{0}});
        search->frequencyRow(0)[0] = 5;
        ComplexMoveState s;
        s.rho = 1.0f;
        s.diversification = Diversification::over(1);
        s.totalAds = 1;
        rebuildPools(*search, s.rho, Diversification::over(1));
        EXPECT_EQ(moveCustomerProduct(*search, s, 0), 0);
        EXPECT_EQ(m.assignment[0], CustomerList{0});
        EXPECT_EQ(m.remainingQuantity, std::vector<int>{0});
    }
}

// One customer, one product of 5 units, nAds 2: the customer can never hold
// two distinct products, so no minor iteration is feasible (its one ad is a
// violation, the missing one another). rho (rho0 1, nIter 3) is updated
// after minor iterations 2, 5, 8, 11, 14 from a history of 2 then 4 positive
// entries: times 2 ^ (2/1 - 1), then times rhoBase ^ (1/3), rhoBase rising
// by 0.005 when minorIteration reaches 7 and 13. From minor iteration 5 on
// the violations have stopped falling, tabu is waived, the fill finds
// nothing, and emptyStock runs at 5 and 15 (every 30 / 3 iterations),
// putting rho back to rho0. The phase ends at stopInnerLoop (16).
TEST(ComplexSearch, NeverFeasiblePhaseEndsAtStopInnerLoop) {
    AssignmentModel m;
    auto search = setUpSearch(m, 2, {5}, {0.4f}, {{0}});
    m.settings.stopInnerLoop = 16;
    LogCapture log;
    const ComplexPhaseResult result = complexSearchPhase(*search, 1.0f, noFrequencyLimit, Diversification::none());
    const std::vector<MinorLine> lines = minorLines(log);

    const float a = updated(1.0f, 2.0, 4, 4);
    const float b = updated(a, 2.005, 4, 4);
    const float c = updated(b, 2.005, 4, 4);
    const std::vector<float> rho = {1, 1, 2, 2, 1, a, a, a, b, b, b, c, c, c, 1, 1};
    ASSERT_EQ(lines.size(), rho.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i].minorIteration, int(i) + 1);
        EXPECT_EQ(lines[i].nViolations, 2);
        EXPECT_EQ(lines[i].totalAds, 1);
        EXPECT_EQ(lines[i].rho, shown(rho[i]));
    }
    EXPECT_EQ(result.minorIteration, 16);
    EXPECT_EQ(result.bestMinorIteration, -1);
    EXPECT_FALSE(result.stopped);
    EXPECT_EQ(search->totalMinorIterations, 16);
    EXPECT_EQ(search->violationHistory, (std::vector<int>{2, 2, 2, 2}));
    EXPECT_TRUE(search->searchBestAssignment.empty());
    EXPECT_EQ(m.assignment, (Assignment{{0}}));
}

// Each of two customers holds its best product (nAds 1, one unit each): every
// minor iteration is feasible and nothing moves. The phase starts at minor
// iteration 2; the first rho update (at 3) finds one history entry and is
// left out; then rho is divided by rhoBase (2.1, feasible; 2.105 at 9) after
// 5, 8, 11, 14. The best is recorded from minor iteration 10 (above 3 *
// nIter) on, and with ER unchanged every later one is as good, so the phase
// runs to stopInnerLoop (15).
TEST(ComplexSearch, FeasiblePhaseDividesRhoAndRecordsBestLate) {
    AssignmentModel m;
    auto search = setUpSearch(m, 1, {1, 1}, {0.9f, 0.1f, 0.1f, 0.9f}, {{0}, {1}});
    m.settings.stopInnerLoop = 15;
    LogCapture log;
    const ComplexPhaseResult result = complexSearchPhase(*search, 1.0f, noFrequencyLimit, Diversification::none());
    const std::vector<MinorLine> lines = minorLines(log);

    const float a = updated(1.0f, 2.1, 0, 4);
    const float b = updated(a, 2.105, 0, 4);
    const float c = updated(b, 2.1, 0, 4);
    const float d = updated(c, 2.1, 0, 4);
    const std::vector<float> rho = {1, 1, 1, 1, a, a, a, b, b, b, c, c, c, d};
    ASSERT_EQ(lines.size(), rho.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i].minorIteration, int(i) + 2);
        EXPECT_EQ(lines[i].nViolations, 0);
        EXPECT_EQ(lines[i].rho, shown(rho[i]));
    }
    EXPECT_EQ(result.minorIteration, 15);
    EXPECT_EQ(result.bestMinorIteration, 15);
    EXPECT_EQ(search->searchBestAssignment, (Assignment{{0}, {1}}));
    EXPECT_EQ(search->searchBestRemaining, (std::vector<int>{0, 0}));
    EXPECT_EQ(search->totalMinorIterations, 15);
}

// nIter 1: the history holds one entry, which gives no rate to steer rho by,
// so rho stays at rho0 (instead of a division by zero).
TEST(ComplexSearch, SingleEntryHistoryLeavesRho) {
    AssignmentModel m;
    auto search = setUpSearch(m, 1, {1, 1}, {0.9f, 0.1f, 0.1f, 0.9f}, {{0}, {1}});
    m.settings.nIter = 1;
    m.settings.stopInnerLoop = 6;
    LogCapture log;
    const ComplexPhaseResult result = complexSearchPhase(*search, 0.75f, noFrequencyLimit, Diversification::none());
    const std::vector<MinorLine> lines = minorLines(log);
    ASSERT_EQ(lines.size(), 5u); // minor iterations 2 to 6
    for (const MinorLine& line : lines) EXPECT_EQ(line.rho, 0.75);
    EXPECT_EQ(result.minorIteration, 6);
    EXPECT_EQ(search->violationHistory.size(), 1u);
}

// The same customers holding each other's best product: the first sweep
// exchanges them, so the first minor iteration is 3.
TEST(ComplexSearch, ImprovingFirstSweepStartsAtMinorIterationThree) {
    AssignmentModel m;
    auto search = setUpSearch(m, 1, {1, 1}, {0.9f, 0.1f, 0.1f, 0.9f}, {{1}, {0}});
    m.settings.stopInnerLoop = 12;
    LogCapture log;
    complexSearchPhase(*search, 1.0f, noFrequencyLimit, Diversification::none());
    const std::vector<MinorLine> lines = minorLines(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().minorIteration, 3);
    EXPECT_EQ(m.assignment, (Assignment{{0}, {1}}));
}

// Diversification: frequencies of 10 make each held product worth less than
// nothing, so customers hand them over, but the 20 % cap (0.4 customers)
// ends each minor iteration's moves after the first; no drop, so stock and
// ads stay; exactly two minor iterations.
TEST(ComplexSearch, DiversificationRunsItsMinorIterationsOnly) {
    AssignmentModel m;
    auto search = setUpSearch(m, 1, {1, 1}, {0.9f, 0.1f, 0.1f, 0.9f}, {{0}, {1}});
    search->frequencyRow(0)[0] = 10;
    search->frequencyRow(1)[1] = 10;
    search->totalMinorIterations = 4;
    LogCapture log;
    const ComplexPhaseResult result = complexSearchPhase(*search, 1.0f, noFrequencyLimit, Diversification::over(2));
    const std::vector<MinorLine> lines = minorLines(log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].nViolations, 1); // one customer with both products
    for (const MinorLine& line : lines) EXPECT_EQ(line.totalAds, 2);
    EXPECT_EQ(result.minorIteration, 2);
    EXPECT_EQ(search->totalMinorIterations, 6);
    EXPECT_EQ(m.remainingQuantity, (std::vector<int>{0, 0}));
    EXPECT_TRUE(search->searchBestAssignment.empty());
    expectConsistent(m);
}

// A stop request ends the phase before its first moves, without counting.
TEST(ComplexSearch, StoppedPhaseEndsBeforeItsMoves) {
    AssignmentModel m;
    auto search = setUpSearch(m, 1, {1, 1}, {0.9f, 0.1f, 0.1f, 0.9f}, {{1}, {0}});
    std::atomic<int> runStatus{RunStatus::Failed};
    m.signal.runStatus = &runStatus;
    LogCapture log;
    const ComplexPhaseResult result = complexSearchPhase(*search, 1.0f, noFrequencyLimit, Diversification::none());
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(search->totalMinorIterations, 0);
    EXPECT_TRUE(minorLines(log).empty());
    EXPECT_EQ(m.assignment, (Assignment{{1}, {0}}));
}
