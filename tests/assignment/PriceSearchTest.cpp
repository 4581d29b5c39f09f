// The price method (algo 1): its bound against exhaustive optima, the
// feasibility of its assignment, and the action's algo setting.

#include "assignment/PriceSearch.h"
#include "AssignmentRun.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

namespace {

// values: pair revenues, customer-major; the cells get the 0.00001 the intake
// adds.
void setUpProblem(AssignmentModel& m, int nAds, const std::vector<int>& maxQuantity,
                  const std::vector<double>& values) {
    m.nAds = nAds;
    m.nProducts = int(maxQuantity.size());
    m.nCustomers = int(values.size()) / m.nProducts;
    m.maxQuantity = maxQuantity;
    m.minQuantity.assign(maxQuantity.size(), 0);
    m.erMatrix = static_cast<float*>(std::calloc(std::size_t(m.nCustomers + 1) * std::size_t(m.nProducts), 4));
    for (std::size_t i = 0; i < values.size(); ++i) m.erMatrix[i] = float(values[i] + 0.00001);
}

double pairValue(const AssignmentModel& m, int c, int p) {
    return double(m.er(c, p)) - 0.00001;
}

// The best ER over every assignment of nAds distinct products or none per
// customer within the quantities, by enumeration (tiny problems only).
double exhaustiveOptimum(const AssignmentModel& m) {
    std::vector<std::vector<int>> sets{{}};
    for (int mask = 0; mask < (1 << m.nProducts); ++mask) {
        if (__builtin_popcount(unsigned(mask)) != m.nAds) continue;
        std::vector<int> set;
        for (int p = 0; p < m.nProducts; ++p)
            if (mask & (1 << p)) set.push_back(p);
        sets.push_back(set);
    }
    std::vector<int> left(m.maxQuantity);
    double best = 0.0;
    auto search = [&](auto& self, int c, double er) -> void {
        if (c == m.nCustomers) {
            best = std::max(best, er);
            return;
        }
        for (const std::vector<int>& set : sets) {
            bool fits = true;
            for (int p : set) fits = fits && left[std::size_t(p)] > 0;
            if (!fits) continue;
            double gain = 0.0;
            for (int p : set) {
                --left[std::size_t(p)];
                gain += pairValue(m, c, p);
            }
            self(self, c + 1, er + gain);
            for (int p : set) ++left[std::size_t(p)];
        }
    };
    search(search, 0, 0.0);
    return best;
}

// Every customer nAds distinct products or none, no product above its
// quantity (none at all at 0 or below); returns the holders per product.
std::vector<int> expectFeasible(const AssignmentModel& m) {
    std::vector<int> holders(std::size_t(m.nProducts), 0);
    EXPECT_EQ(int(m.bestAssignment.size()), m.nCustomers);
    for (const CustomerList& list : m.bestAssignment) {
        EXPECT_TRUE(list.empty() || int(list.size()) == m.nAds) << list.size();
        for (int p : list) {
            EXPECT_EQ(std::count(list.begin(), list.end(), p), 1);
            ++holders[std::size_t(p)];
        }
    }
    for (int p = 0; p < m.nProducts; ++p)
        EXPECT_LE(holders[std::size_t(p)], std::max(0, m.maxQuantity[std::size_t(p)])) << "product " << p;
    return holders;
}

// Rounded to 0.001 unless told otherwise: ties then occur.
std::vector<double> randomValues(int nCustomers, int nProducts, unsigned seed, double low = 0.0, bool round = true) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> draw(low, 1.0);
    std::vector<double> v(std::size_t(nCustomers) * std::size_t(nProducts));
    for (double& x : v) x = round ? std::round(draw(generator) * 1000.0) / 1000.0 : draw(generator);
    return v;
}

// Few customers, many products, most of them in stock once: each customer's
// best products are scarce, so the repair and the trades do most of the
// work. Products of unequal margins (seeded), quantity 1 except every
// seventh product, which has 4.
void setUpScarceProducts(AssignmentModel& m, int nCustomers, int nProducts, int nAds, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> draw(0.0, 1.0);
    std::vector<double> margin(static_cast<std::size_t>(nProducts));
    for (double& x : margin) x = 1.0 + 49.0 * draw(generator);
    std::vector<int> quantity(static_cast<std::size_t>(nProducts));
    for (int p = 0; p < nProducts; ++p) quantity[std::size_t(p)] = p % 7 == 0 ? 4 : 1;
    std::vector<double> values(std::size_t(nCustomers) * std::size_t(nProducts));
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = draw(generator) * margin[i % std::size_t(nProducts)];
    setUpProblem(m, nAds, quantity, values);
}

} // namespace

TEST(PriceSearch, FewCustomersManyProductsStayFeasibleUnderTheBound) {
    struct Case {
        int nCustomers;
        int nProducts;
        int nAds;
    };
    // The first ones are enumerable; the last is the shape that once took
    // the trades half a minute.
    const Case cases[] = {{3, 10, 3}, {4, 9, 2}, {2, 12, 5}, {3, 14, 1}, {200, 100, 3}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.nCustomers << " x " << k.nProducts << ", nAds " << k.nAds);
        AssignmentModel m;
        setUpScarceProducts(m, k.nCustomers, k.nProducts, k.nAds, unsigned(k.nProducts * 31 + k.nAds));
        LogCapture log;
        const PriceSearchResult r = runPriceSearch(m, RunSignal());
        ASSERT_FALSE(r.stopped);
        expectFeasible(m);
        EXPECT_EQ(r.solution.nViolations, 0);
        EXPECT_GE(r.bound, r.solution.er - 1e-9);
        if (k.nCustomers < 10) {
            const double optimum = exhaustiveOptimum(m);
            EXPECT_GE(r.bound, optimum - 1e-9);
            EXPECT_GE(optimum, r.solution.er - 1e-9);
        } else {
            // Scarce products leave a gap the bound cannot close; the
            // assignment stays within a few per mille of it.
            EXPECT_LE(r.bound - r.solution.er, 2e-3 * r.bound);
        }
        // The search says where it stands and why it ended.
        const QStringList steps = log.texts(3);
        EXPECT_TRUE(steps.filter(QRegularExpression("^  Price step \\d+ \\(.*\\): bound=.*  best feasible=.*  gap=.* %$"))
                        .size() > 0)
            << steps.join("\n").toStdString();
        EXPECT_EQ(steps.filter(QRegularExpression("^  Price search ends \\(.+\\) after \\d+ steps$")).size(), 1);
        EXPECT_EQ(steps.filter(QRegularExpression("^  Polish ends \\(.+\\) after \\d+ passes$")).size(), 1);
    }
}

TEST(PriceSearch, StopDuringAnyStageEndsTheSearchAtOnce) {
    // The stop comes with the first line of each stage; no later stage may
    // begin, and no step line of the same stage may follow.
    const char* stages[] = {"  Price step 1 (", "  Price step", "(assignment of the prices)", "  Price search ends",
                            "  Polish pass 1:"};
    for (const char* stage : stages) {
        SCOPED_TRACE(stage);
        AssignmentModel m;
        setUpScarceProducts(m, 200, 100, 3, 7);
        std::atomic<int> status{RunStatus::Running};
        RunSignal signal;
        signal.runStatus = &status;
        int linesAfterStop = -1;
        LogCapture log([&](int, const QString& text) {
            if (linesAfterStop >= 0)
                ++linesAfterStop;
            else if (text.contains(QLatin1String(stage))) {
                status = RunStatus::Stopped;
                linesAfterStop = 0;
            }
        });
        const PriceSearchResult r = runPriceSearch(m, signal);
        EXPECT_TRUE(r.stopped);
        EXPECT_TRUE(m.bestAssignment.empty());
        EXPECT_EQ(linesAfterStop, 0) << log.texts(3).join("\n").toStdString();
    }
}

TEST(PriceSearch, BoundHoldsTheOptimumAndTheAssignmentIsFeasible) {
    struct Case {
        const char* name;
        int nAds;
        std::vector<int> maxQuantity;
        std::vector<double> values; // empty: random, 5 customers
        unsigned seed;
        double low;
    };
    const Case cases[] = {
        {"one ad, scarce", 1, {2, 1, 1}, {}, 1, 0.0},
        {"two ads, scarce", 2, {3, 2, 1, 2}, {}, 2, 0.0},
        {"two ads, plenty", 2, {9, 9, 9, 9}, {}, 3, 0.0},
        {"three of four", 3, {4, 3, 2, 3}, {}, 4, 0.0},
        {"negative values", 2, {3, 3, 2, 2}, {}, 5, -1.0},
        {"zero and negative quantities", 2, {3, 0, 2, -4}, {}, 6, 0.0},
        {"all ties", 2, {2, 2, 1}, std::vector<double>(15, 0.5), 0, 0.0},
        {"ties across customers", 1, {1, 1}, {0.9, 0.9, 0.9, 0.9, 0.2, 0.3, 0.5, 0.5, 0.1, 0.1}, 0, 0.0},
        {"nAds above the products kept", 2, {5, 0, 0}, {}, 7, 0.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        AssignmentModel m;
        const std::vector<double> values =
            k.values.empty() ? randomValues(5, int(k.maxQuantity.size()), k.seed, k.low) : k.values;
        setUpProblem(m, k.nAds, k.maxQuantity, values);
        const PriceSearchResult r = runPriceSearch(m, RunSignal());
        ASSERT_FALSE(r.stopped);
        expectFeasible(m);
        const double optimum = exhaustiveOptimum(m);
        EXPECT_EQ(r.solution.er, m.evaluateAssignment(m.bestAssignment).er);
        EXPECT_EQ(r.solution.nViolations, 0);
        EXPECT_GE(r.bound, optimum - 1e-9);
        EXPECT_GE(optimum, r.solution.er - 1e-9);
        // The reported bound is L at the reported prices.
        EXPECT_NEAR(priceBound(m, r.prices), r.bound, 1e-9 * std::max(1.0, r.bound));
        // On these the assignment is the best one; the bound may stay above
        // it where no whole set of nAds products can use the last units.
        EXPECT_NEAR(r.solution.er, optimum, 1e-9);
    }
}

TEST(PriceSearch, LargerProblemsMeetTheBoundClosely) {
    // 7 x 4 is still enumerable; 3,000 x 8 and 20,000 x 6 (the latter runs
    // its first rounds on samples of the customers) are checked against the
    // bound alone. The bound counts leftover units that no whole set of nAds
    // products can use: on a 3,000 x 8 one the best assignment a MIP solver
    // found lies 1.5e-4 below the bound as well.
    struct Case {
        int nCustomers;
        std::vector<int> maxQuantity;
        int nAds;
        double tolerance; // (bound - ER) / bound at most
    };
    const Case cases[] = {
        {7, {3, 2, 4, 3}, 2, 0.05},
        {3000, {900, 400, 1500, 200, 700, 1000, 300, 600}, 3, 3e-4},
        {20000, {9000, 4000, 12000, 3000, 8000, 6000}, 2, 1e-4},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.nCustomers);
        AssignmentModel m;
        const int nP = int(k.maxQuantity.size());
        // Products of unequal appeal, customers of unequal propensity. Many
        // exact ties would leave a gap between the bound and the best
        // assignment itself.
        std::vector<double> values = randomValues(k.nCustomers, nP, 11, 0.0, false);
        for (int c = 0; c < k.nCustomers; ++c)
            for (int p = 0; p < nP; ++p) values[std::size_t(c * nP + p)] *= (1.0 + p % 3) * (1.0 + (c % 7) * 0.1);
        setUpProblem(m, k.nAds, k.maxQuantity, values);
        const PriceSearchResult r = runPriceSearch(m, RunSignal());
        expectFeasible(m);
        if (k.nCustomers < 10) {
            EXPECT_GE(r.bound, exhaustiveOptimum(m) - 1e-9);
        }
        EXPECT_GE(r.bound, r.solution.er - 1e-6);
        EXPECT_LE(r.bound - r.solution.er, k.tolerance * r.bound);
        // Scarce products are shown exactly as often as they may be.
        // The same problem gives the same assignment.
        const Assignment first = m.bestAssignment;
        runPriceSearch(m, RunSignal());
        EXPECT_EQ(m.bestAssignment, first);
    }
}

TEST(PriceSearch, ProductWantedByAllIsShownExactlyItsQuantity) {
    // Product 0 is worth far more to everybody; it may be shown 3 times.
    AssignmentModel m;
    std::vector<double> values;
    for (int c = 0; c < 8; ++c) values.insert(values.end(), {5.0 + c * 0.1, 0.2, 0.1 + c * 0.01});
    setUpProblem(m, 1, {3, 2, 10}, values);
    const PriceSearchResult r = runPriceSearch(m, RunSignal());
    const std::vector<int> holders = expectFeasible(m);
    EXPECT_EQ(holders, (std::vector<int>{3, 2, 3}));
    // The three who value it most get it.
    for (int c = 5; c < 8; ++c) EXPECT_EQ(m.bestAssignment[std::size_t(c)], CustomerList{0}) << c;
    EXPECT_NEAR(r.bound, exhaustiveOptimum(m), 1e-6);
    EXPECT_NEAR(r.solution.er, r.bound, 1e-6);
}

TEST(PriceSearch, SmallTableReachesTheExactOptimum) {
    // The example tables of data/ (20 customers, 2 ads, 5 products kept):
    // the best assignment needs an empty customer to take a shown one's
    // place and trades after it. scipy's MIP solver gives 157.718499.
    auto solver = solverFromXml("<AssignmentSolver nAds='2' primaryKey='id' useNameFromList='0' algo='1'/>");
    QList<QStringList> rows;
    const char* cells[][7] = {{"C001", "0.201", "0.099", "0.394", "0.053", "0.326", "0.226"},
                              {"C002", "0.044", "0.309", "0.032", "0.266", "0.051", "0.064"},
                              {"C003", "0.260", "0.498", "0.083", "0.142", "0.380", "0.569"},
                              {"C004", "0.350", "0.244", "0.586", "0.037", "0.516", "0.181"},
                              {"C005", "0.095", "0.079", "0.192", "0.492", "0.117", "0.353"},
                              {"C006", "0.387", "0.230", "0.333", "0.047", "0.045", "0.132"},
                              {"C007", "0.411", "0.262", "0.195", "0.355", "0.277", "0.187"},
                              {"C008", "0.479", "0.422", "0.154", "0.349", "0.320", "0.526"},
                              {"C009", "0.440", "0.180", "0.588", "0.080", "0.257", "0.457"},
                              {"C010", "0.100", "0.298", "0.033", "0.404", "0.461", "0.348"},
                              {"C011", "0.527", "0.195", "0.420", "0.361", "0.352", "0.279"},
                              {"C012", "0.506", "0.567", "0.290", "0.402", "0.046", "0.424"},
                              {"C013", "0.392", "0.596", "0.495", "0.178", "0.238", "0.405"},
                              {"C014", "0.023", "0.282", "0.109", "0.079", "0.045", "0.463"},
                              {"C015", "0.086", "0.156", "0.241", "0.524", "0.058", "0.275"},
                              {"C016", "0.334", "0.531", "0.493", "0.520", "0.174", "0.255"},
                              {"C017", "0.222", "0.532", "0.575", "0.099", "0.114", "0.147"},
                              {"C018", "0.148", "0.296", "0.358", "0.165", "0.012", "0.257"},
                              {"C019", "0.228", "0.344", "0.572", "0.417", "0.314", "0.374"},
                              {"C020", "0.409", "0.042", "0.541", "0.470", "0.526", "0.481"}};
    for (const auto& row : cells) {
        QStringList r;
        for (const char* cell : row) r << cell;
        rows << r;
    }
    const TextTable customers = TextTable::fromRows({"id", "P1", "P2", "P3", "P4", "P5", "P6"}, rows);
    const TextTable products = productTable({{"P1", "12", "6"},
                                             {"P2", "8.5", "8"},
                                             {"P3", "20", "4"},
                                             {"P4", "5", "12"},
                                             {"P5", "15", "0"},
                                             {"P6", "9", "7"}});
    const MemoryRun r = runSolver(*solver, customers, products);
    ASSERT_EQ(r.outcome, RunOutcome::Finished);
    double total = 0.0;
    for (int row = 0; row < 20; ++row) total += r.out.cell(row, r.out.columnIndex("ER")).toDouble();
    EXPECT_NEAR(total, 157.718499, 1e-5);
}

TEST(PriceSearch, StoppedRunHasNoResult) {
    AssignmentModel m;
    setUpProblem(m, 2, {3, 3, 3}, randomValues(6, 3, 9));
    std::atomic<int> status{RunStatus::Stopped};
    RunSignal signal;
    signal.runStatus = &status;
    const PriceSearchResult r = runPriceSearch(m, signal);
    EXPECT_TRUE(r.stopped);
    EXPECT_TRUE(m.bestAssignment.empty());
}

TEST(PriceSearch, ActionRunLogsTheBoundAfterTheSolution) {
    auto solver = solverFromXml("<AssignmentSolver nAds='1' primaryKey='key' useNameFromList='0' algo='1'/>");
    const TextTable customers =
        TextTable::fromRows({"key", "A", "B", "Z"},
                            {{"k1", "0.9", "0.1", "0.5"}, {"k2", "0.8", "0.7", "0.5"}, {"k3", "0.1", "0.2", "0.5"}});
    const TextTable products = productTable({{"A", "1", "1"}, {"B", "1", "2"}, {"Z", "1", "0"}});
    const MemoryRun r = runSolver(*solver, customers, products);
    ASSERT_EQ(r.outcome, RunOutcome::Finished);
    ASSERT_EQ(r.out.rows.size(), 3u);
    EXPECT_EQ(shownFlags(r, 2), (QStringList{"10", "01", "01"}));
    const QStringList progress = r.texts(3);
    ASSERT_GE(progress.size(), 2);
    EXPECT_TRUE(progress[progress.size() - 2].startsWith("Price solution: ER=1.8   nViolations=0  nAds=3"))
        << progress.join("|").toStdString();
    EXPECT_EQ(progress.back(), "Upper bound: ER=1.8  gap=0 %");
    EXPECT_TRUE(r.texts(1).isEmpty());
}

TEST(PriceSearch, AlgoIsSavedWhenSetAndOnlyZeroOrOneRun) {
    AssignmentSolver solver(XMLNode::emptyNode(), nullptr);
    auto saved = [&solver] {
        std::wostringstream stream;
        solver.saveToXML(stream, QString());
        return QString::fromStdWString(stream.str());
    };
    EXPECT_FALSE(saved().contains("algo"));
    solver.search.algo = 1;
    EXPECT_TRUE(saved().contains("stopInnerLoop='1000' algo='1'>")) << saved().toStdString();
    const std::unique_ptr<AssignmentSolver> back = solverFromXml(saved());
    EXPECT_EQ(back->search.algo, 1);
    for (int algo : {-1, 2}) {
        AssignmentSolver bad(XMLNode::emptyNode(), nullptr);
        bad.search.algo = algo;
        bad.productList << "A"
                        << "B"
                        << "C";
        LogCapture log;
        EXPECT_TRUE(bad.prepareCompute());
        EXPECT_EQ(
            log.texts(1),
            QStringList{
                QString("\nERROR invalid algo=%1: 0 (tabu searches) or 1 (capacity prices) is needed.").arg(algo)});
        EXPECT_EQ(bad.runStatus.load(), RunStatus::Failed);
    }
}
