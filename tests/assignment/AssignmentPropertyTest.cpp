// Whole runs on many random small instances, checked by certificate: what any
// valid answer must satisfy, with the objective recomputed from the rows.

#include "AssignmentRun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

struct Instance {
    int nAds = 1;
    TextTable customers;
    TextTable products;
    std::vector<int> maxQuantity; // per product row, 0 for dropped ones
};

Instance randomInstance(std::mt19937& rng) {
    auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Instance in;
    const int nCustomers = uniform(1, 14);
    const int nProducts = uniform(1, 6);
    in.nAds = uniform(1, std::min(3, nProducts));
    QList<QStringList> productRows;
    QStringList columns = {"key"};
    for (int p = 0; p < nProducts; ++p) {
        const QString name = QString("P%1").arg(p);
        columns << name;
        // Scarce and plentiful products, now and then a dropped one.
        const int q = uniform(0, 9) == 0 ? 0 : uniform(1, nCustomers + 1);
        in.maxQuantity.push_back(q);
        productRows << QStringList{name, QString::number(uniform(1, 40) / 10.0), QString::number(q)};
    }
    in.products = productTable(productRows);
    QList<QStringList> customerRows;
    for (int c = 0; c < nCustomers; ++c) {
        QStringList row = {QString("c%1").arg(c)};
        // Ties are frequent on purpose: values of two decimals.
        for (int p = 0; p < nProducts; ++p) row << QString::number(uniform(0, 100) / 100.0);
        customerRows << row;
    }
    in.customers = TextTable::fromRows(columns, customerRows);
    return in;
}

// Checks the certificate of one run and returns its total ER.
double checkRun(const Instance& in, const MemoryRun& r) {
    EXPECT_FALSE(r.timedOut) << "the search did not end by itself";
    EXPECT_EQ(r.outcome, RunOutcome::Finished);
    EXPECT_TRUE(r.texts(1).isEmpty());
    EXPECT_EQ(int(r.out.rows.size()), int(in.customers.rows.size()));
    std::vector<int> shownCount(in.maxQuantity.size(), 0);
    double total = 0.0;
    for (int c = 0; c < int(r.out.rows.size()); ++c) {
        int shown = 0;
        double sum = 0.0;
        for (int p = 0; p < int(in.maxQuantity.size()); ++p) {
            const QString name = QString("P%1").arg(p);
            if (r.out.cell(c, r.out.columnIndex(name)) != "1") continue;
            EXPECT_GT(in.maxQuantity[std::size_t(p)], 0) << name.toStdString();
            ++shown;
            ++shownCount[std::size_t(p)];
            sum += r.out.cell(c, r.out.columnIndex("ER_" + name)).toDouble();
        }
        EXPECT_TRUE(shown == 0 || shown == in.nAds) << "customer " << c << " shown " << shown;
        const double er = r.out.cell(c, r.out.columnIndex("ER")).toDouble();
        EXPECT_NEAR(er, sum, 1e-9) << "customer " << c;
        total += er;
    }
    for (std::size_t p = 0; p < shownCount.size(); ++p)
        EXPECT_LE(shownCount[p], std::max(in.maxQuantity[p], 0)) << "product " << p;
    return total;
}

} // namespace

TEST(AssignmentProperties, RandomInstancesGiveValidAnswers) {
    // Each of these runs takes milliseconds; the watchdog only catches a
    // search that never ends.
    const double watchdog = 5.0;
    std::mt19937 rng(20240611);
    for (int trial = 0; trial < 150; ++trial) {
        SCOPED_TRACE(trial);
        const Instance in = randomInstance(rng);
        const QString base = QString("<AssignmentSolver nAds='%1' primaryKey='key' useNameFromList='0' seed='%2' "
                                     "stopInnerLoop='60' stoppinCriteriaNIterWithoutImprovements='10'")
                                 .arg(in.nAds)
                                 .arg(trial);
        auto simple = solverFromXml(base + "/>");
        const double simpleER = checkRun(in, runSolver(*simple, in.customers, in.products, true, watchdog));

        const bool intensify = trial % 2 == 1;
        auto complex = solverFromXml(base + QString(" highLevelIteration='2' nIterDiversification='2'%1/>")
                                                .arg(intensify ? " intensification='1'" : ""));
        const MemoryRun complexRun = runSolver(*complex, in.customers, in.products, true, watchdog);
        const double complexER = checkRun(in, complexRun);
        if (complexRun.timedOut) break; // one such instance is enough to show
        // The complex search starts from the simple one's best and keeps it
        // unless it finds a better one.
        EXPECT_GE(complexER, simpleER - 1e-9);

        // The same seed gives the same rows.
        auto again = solverFromXml(base + QString(" highLevelIteration='2' nIterDiversification='2'%1/>")
                                              .arg(intensify ? " intensification='1'" : ""));
        EXPECT_EQ(runSolver(*again, in.customers, in.products, true, watchdog).out.rows, complexRun.out.rows);
    }
}

// Found by the random runs (seed 1087): the intensification phase starts
// feasible, and emptyStock renews its cooldown every few minor iterations
// because one unit of stock can never be placed; the phase must still end by
// stopInnerLoop.
TEST(AssignmentProperties, PhaseWithUnplaceableStockEnds) {
    const TextTable products = productTable(
        {{"P0", "1.7", "3"}, {"P1", "3.6", "0"}, {"P2", "0.3", "14"}, {"P3", "3.1", "10"}, {"P4", "1.4", "14"}});
    const TextTable customers =
        TextTable::fromRows({"key", "P0", "P1", "P2", "P3", "P4"}, {{"c0", "0.58", "0.57", "0.03", "0.7", "0.79"},
                                                                    {"c1", "0.89", "0.88", "0.22", "0.29", "0.82"},
                                                                    {"c2", "0.54", "0.79", "0.16", "0.68", "0.82"},
                                                                    {"c3", "0.61", "0.82", "0.52", "0.04", "0.98"},
                                                                    {"c4", "0.17", "0.51", "0.62", "0.58", "0.28"},
                                                                    {"c5", "0.19", "0.14", "0.85", "0.03", "0.5"},
                                                                    {"c6", "0.08", "0.44", "0.17", "0.78", "0.48"},
                                                                    {"c7", "0.4", "0.59", "0.03", "0.03", "0.38"},
                                                                    {"c8", "0.53", "0.82", "0.32", "0.59", "0.69"},
                                                                    {"c9", "0.12", "0.52", "0.56", "0.33", "0.96"},
                                                                    {"c10", "0.46", "0.92", "0.03", "0.07", "0.98"},
                                                                    {"c11", "0.92", "0.25", "0.71", "0.26", "0.41"},
                                                                    {"c12", "0.94", "0.64", "0.17", "0.07", "0.77"}});
    auto solver = solverFromXml("<AssignmentSolver nAds='3' primaryKey='key' useNameFromList='0' seed='1087' "
                                "stopInnerLoop='60' stoppinCriteriaNIterWithoutImprovements='10' "
                                "highLevelIteration='2' nIterDiversification='2' intensification='1'/>");
    Instance in;
    in.nAds = 3;
    in.customers = customers;
    in.products = products;
    in.maxQuantity = {3, 0, 14, 10, 14};
    checkRun(in, runSolver(*solver, customers, products, true, 5.0));
}
