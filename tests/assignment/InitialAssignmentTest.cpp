// The regret greedy of the first assignment and its log lines.

#include "assignment/InitialAssignment.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Runs the construction on values given customer-major (nProducts per customer).
QStringList build(AssignmentModel& m, int nAds, const std::vector<int>& maxQuantity, const std::vector<float>& values) {
    m.nAds = nAds;
    m.settings.seed = 5;
    m.maxQuantity = maxQuantity;
    m.minQuantity.assign(maxQuantity.size(), 0);
    PagedArray<float> buffer;
    for (float v : values) buffer.append(v);
    LogCapture log;
    prepareInitialAssignment(m, buffer);
    SearchState search(m);
    buildInitialAssignment(search);
    EXPECT_TRUE(buffer.isEmpty());
    QStringList lines;
    for (const LogCapture::Line& l : log.lines()) lines << QString("%1 %2").arg(l.level).arg(l.text);
    return lines;
}

} // namespace

// One product for two of four customers: its two most valuable customers.
TEST(InitialAssignment, ProductGoesToItsMostValuableCustomers) {
    AssignmentModel m;
    build(m, 1, {2}, {0.9f, 0.5f, 0.7f, 0.1f});
    EXPECT_EQ(m.assignment, (Assignment{{0}, {}, {0}, {}}));
    EXPECT_EQ(m.remainingQuantity, (std::vector<int>{0}));
    EXPECT_EQ(m.targetAds, 2);
    // The rankings end with the sentinel.
    EXPECT_EQ(std::vector<int>(m.sortedList(0), m.sortedList(0) + 5), (std::vector<int>{0, 2, 1, 3, 4}));
}

// A single customer has only the sentinel as its second open customer, so
// every regret is the full value: it gets its two best products.
TEST(InitialAssignment, LoneCustomerGetsItsBestProducts) {
    AssignmentModel m;
    build(m, 2, {1, 1, 1}, {0.4f, 0.8f, 0.6f});
    EXPECT_EQ(m.assignment, (Assignment{{1, 2}}));
    EXPECT_EQ(m.flagsRow(0)[0], 0);
    EXPECT_EQ(m.flagsRow(0)[1], 1);
    EXPECT_EQ(m.flagsRow(0)[2], 1);
}

// Regret, not value, decides: product B (0.8 vs 0.1, regret 0.7) goes first
// to customer 0, although A is worth more to it (0.9 vs 0.7, regret 0.2);
// then A's only open customer is customer 1.
TEST(InitialAssignment, LargestRegretIsServedFirst) {
    AssignmentModel m;
    // The cells carry the intake's added 0.00001 each.
    const QStringList log = build(m, 1, {1, 1}, {0.90001f, 0.80001f, 0.70001f, 0.10001f});
    EXPECT_EQ(m.assignment, (Assignment{{1}, {0}}));
    EXPECT_EQ(log, (QStringList{"3 Computing Initial solution (seed=5)",
                                "3 Initial solution: ER=1.5   nViolations=0  nAds=2"}));
}

// Equal regrets: the product met first, the one nearest the end of the
// queue, wins; each list is then sorted by decreasing value.
TEST(InitialAssignment, TiesGoToTheHighestQueuedProduct) {
    AssignmentModel m;
    // Two customers, nAds 2, three products of one unit each with equal
    // regrets 0.5; customer 0 values them 0.5, 0.75, 1.0 against 0.
    build(m, 2, {1, 1, 1}, {0.5f, 0.75f, 1.0f, 0.0f, 0.25f, 0.5f});
    // Round 1: regrets 0.5, 0.5, 0.5: product 2 to customer 0. Round 2:
    // regrets 0.5, 0.5: product 1 to customer 0, now full. Round 3: product 0
    // to customer 1 (regret 0 against the sentinel, above -1).
    EXPECT_EQ(m.assignment, (Assignment{{2, 1}, {0}}));
}

// The warning compares the products' quantities plus their count with the
// room of all customers; targetAds is the smaller of quantities and room.
TEST(InitialAssignment, WarnsWhenProductsCannotFillEveryCustomer) {
    const std::vector<float> values(12, 0.5f); // four customers, three products
    {
        AssignmentModel m;
        const QStringList log = build(m, 3, {4, 3, 3}, values); // 10 + 3 is not below 12
        EXPECT_EQ(log.filter("WARNING").size(), 0);
        EXPECT_EQ(m.targetAds, 10);
    }
    {
        AssignmentModel m;
        unsigned char warned = 0;
        m.hasWarning = &warned;
        const QStringList log = build(m, 3, {2, 2, 1}, values);
        EXPECT_EQ(log.filter("WARNING"),
                  QStringList{"2 Assignment WARNING: There will be some customers without any products: Total Number "
                              "of products=5, Total Number of \"space\"=12"});
        EXPECT_EQ(warned, 1);
        EXPECT_EQ(m.targetAds, 5);
    }
    {
        AssignmentModel m;
        build(m, 1, {40, 30}, std::vector<float>(8, 0.5f)); // quantities beyond the room of 4 customers x 1 ad
        EXPECT_EQ(m.targetAds, 4);
    }
}

// A product kept with a negative maximum quantity is shown to nobody.
TEST(InitialAssignment, NegativeQuantityIsNeverShown) {
    AssignmentModel m;
    build(m, 1, {-3, 1}, {0.9f, 0.1f, 0.8f, 0.2f});
    EXPECT_EQ(m.assignment, (Assignment{{}, {1}}));
    EXPECT_EQ(m.remainingQuantity, (std::vector<int>{-3, 0}));
}

// The seed of -1 comes from the clock and is logged as used.
TEST(InitialAssignment, ClockSeedIsLogged) {
    AssignmentModel m;
    m.settings.seed = -1;
    m.nAds = 1;
    m.maxQuantity = {1};
    PagedArray<float> buffer;
    buffer.append(0.5f);
    LogCapture log;
    prepareInitialAssignment(m, buffer);
    SearchState search(m);
    buildInitialAssignment(search);
    const QString first = log.texts(3).value(0);
    ASSERT_TRUE(first.startsWith("Computing Initial solution (seed=")) << first.toStdString();
    const int seed = first.mid(33).chopped(1).toInt();
    EXPECT_GE(seed, 0);
    EXPECT_LE(seed, 999);
}
