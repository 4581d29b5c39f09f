// The moves that change customers' numbers of ads: fill and trim, and the
// placing of leftover stock.

#include "assignment/FillTrimSweeps.h"
#include "SearchFixture.h"
#include "assignment/SwapMoves.h"
#include "common/Random.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

double evaluatedER(const AssignmentModel& m) {
    return m.evaluateAssignment(m.assignment).er;
}

} // namespace

// One customer with P0 (0.2) and room for two more; P1 (0.9) and P2 (0.5) are
// in stock, and a frequency limit of 9 takes P2 out of the candidates. Two
// candidates fill the room even without fillAny (after P0, most valuable
// first, although P1 is worth more than P0); one candidate fills only with
// fillAny, and otherwise empties the customer with emptyAndTrim.
TEST(FillTrimSweeps, FillTrimOrEmptyACustomerWithRoom) {
    struct Case {
        const char* name;
        int frequencyLimit;
        bool fillAny, emptyAndTrim;
        CustomerList expected;
        int changed;
    };
    const Case cases[] = {
        {"exact fill", noFrequencyLimit, false, false, {0, 1, 2}, 1},
        {"partial fill with fillAny", 9, true, false, {0, 1}, 1},
        {"emptied", 9, false, true, {}, 1},
        {"left alone", 9, false, false, {0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AssignmentModel m;
        auto search = setUpSearch(m, 3, {1, 1, 1}, {0.2f, 0.9f, 0.5f}, {{0}});
        search->frequencyRow(0)[2] = 9;
        double er = double(0.2f) - 0.00001;
        int totalAds = 1;
        EXPECT_EQ(fillTrimSweep(*search, er, c.frequencyLimit, c.fillAny, c.emptyAndTrim, totalAds), c.changed);
        EXPECT_EQ(m.assignment[0], c.expected);
        EXPECT_EQ(totalAds, int(c.expected.size()));
        EXPECT_NEAR(er, evaluatedER(m), 1e-12);
        expectConsistent(m);
    }
}

// With the swap sweeps' index at hand the sweep puts only the customers that
// can change in order while they are few, and builds the whole order when
// they are many; either way it must change what a visit of every customer
// in the whole order changes. 300 customers with values in steps of 0.1
// (ties), over orders by value, reversed and random, with each pair of
// flags: one in eight customers with 0 to 5 products and the others with 3
// (few can change), or all with 0 to 5 (many).
TEST(FillTrimSweeps, OnlyTheCustomersThatCanChangeAreVisited) {
    const int nCustomers = 300;
    const int nProducts = 6;
    for (const int share : {8, 1}) {
        std::mt19937 draw(3);
        std::vector<float> values(std::size_t(nCustomers) * nProducts);
        for (float& v : values) v = float(draw() % 10) * 0.1f;
        Assignment lists(static_cast<std::size_t>(nCustomers));
        for (CustomerList& list : lists) {
            const int n = draw() % share == 0 ? int(draw() % 6) : 3;
            for (int p = 0; p < nProducts && int(list.size()) < n; ++p)
                if (int(list.size()) + (nProducts - p) <= n || draw() % 2) list.push_back(p);
        }
        std::vector<int> quantities(nProducts, 0);
        for (const CustomerList& list : lists)
            for (int p : list) ++quantities[std::size_t(p)];
        // Little stock when few can change, so that the order matters.
        for (int& q : quantities) q += int(draw() % (share == 1 ? 40 : 3));
        for (int rotation = 0; rotation < 3 * nProducts; rotation += 5)
            for (const bool fillAny : {false, true})
                for (const bool emptyAndTrim : {false, true}) {
                    SCOPED_TRACE(testing::Message() << share << " " << rotation << fillAny << emptyAndTrim);
                    AssignmentModel whole;
                    AssignmentModel few;
                    const auto wholeSearch = setUpSearch(whole, 3, quantities, values, lists);
                    const auto fewSearch = setUpSearch(few, 3, quantities, values, lists);
                    wholeSearch->orderRotation = rotation;
                    fewSearch->orderRotation = rotation;
                    fewSearch->holderIndex = std::make_unique<HolderIndex>();
                    fewSearch->holderIndex->build(few);
                    double er[2] = {0.0, 0.0};
                    int totalAds[2] = {0, 0};
                    int changed[2];
                    for (int i = 0; i < 2; ++i) {
                        seedRandom(rotation);
                        changed[i] = fillTrimSweep(i ? *fewSearch : *wholeSearch, er[i], noFrequencyLimit, fillAny,
                                                   emptyAndTrim, totalAds[i]);
                    }
                    EXPECT_EQ(few.assignment, whole.assignment);
                    EXPECT_EQ(few.remainingQuantity, whole.remainingQuantity);
                    EXPECT_EQ(changed[1], changed[0]);
                    EXPECT_EQ(er[1], er[0]);
                    EXPECT_EQ(totalAds[1], totalAds[0]);
                    EXPECT_EQ(fewSearch->orderRotation, wholeSearch->orderRotation);
                    EXPECT_GT(changed[0], 0);
                }
    }
}

// nAds 1, targetAds 3: customer 0 holds two products, 1 and 2 none, and one
// unit each of A and B is left. Customer 2 (most valuable for A, visited
// first) takes A, which reaches targetAds: the sweep ends there and customer
// 1 stays empty although B is in stock.
TEST(FillTrimSweeps, FillReachingTargetEndsTheSweep) {
    AssignmentModel m;
    //                    A     B
    auto search = setUpSearch(m, 1, {2, 2}, {0.1f, 0.2f, 0.5f, 0.4f, 0.9f, 0.3f}, {{0, 1}});
    ASSERT_EQ(m.targetAds, 3);
    double er = 0.0;
    int totalAds = 2;
    EXPECT_EQ(fillTrimSweep(*search, er, noFrequencyLimit, true, false, totalAds), 1);
    EXPECT_EQ(m.assignment, (Assignment{{0, 1}, {}, {0}}));
    EXPECT_EQ(totalAds, 3);
    EXPECT_DOUBLE_EQ(er, double(0.9f) - 0.00001);
}

// Four products for nAds 2: with emptyAndTrim the two least valuable go and
// the others keep their places; without it the customer is left alone.
TEST(FillTrimSweeps, TrimCutsTheLeastValuableProducts) {
    for (const bool trim : {true, false}) {
        SCOPED_TRACE(trim ? "trim" : "no trim");
        AssignmentModel m;
        auto search = setUpSearch(m, 2, {1, 1, 1, 1}, {0.5f, 0.9f, 0.1f, 0.3f}, {{0, 1, 2, 3}});
        double er = evaluatedER(m);
        int totalAds = 4;
        EXPECT_EQ(fillTrimSweep(*search, er, noFrequencyLimit, false, trim, totalAds), trim ? 1 : 0);
        EXPECT_EQ(m.assignment[0], trim ? (CustomerList{0, 1}) : (CustomerList{0, 1, 2, 3}));
        EXPECT_EQ(totalAds, trim ? 2 : 4);
        EXPECT_NEAR(er, evaluatedER(m), 1e-12);
        expectConsistent(m);
    }
}

// E (room) already holds Q, the one product in stock. F, full, trades its
// last product X (no stock) for Q in the first round's second phase; in the
// next round's first phase E takes X, which reaches targetAds.
TEST(FillTrimSweeps, EmptyStockTradesThenFills) {
    AssignmentModel m;
    //                      Q     X     Y
    auto search = setUpSearch(m, 2, {2, 1, 1},
                              {0.8f, 0.4f, 0.1f,  // E holds Q
                               0.5f, 0.2f, 0.9f}, // F holds Y, X
                              {{0}, {2, 1}});
    int tabuClock = 50;
    emptyStock(*search, tabuClock, 3);
    EXPECT_EQ(m.assignment, (Assignment{{0, 1}, {2, 0}}));
    EXPECT_EQ(tabuClock, 51); // the second round ends in its first phase
    EXPECT_EQ(search->tabuRow(1)[0], 50 + m.settings.tabuListSize);
    EXPECT_EQ(search->tabuRow(0)[1], 51 + m.settings.tabuListSize);
    EXPECT_EQ(m.remainingQuantity, (std::vector<int>{0, 0, 0}));
    expectConsistent(m);
}

// Leftover A that nobody can take: E and H, with room, hold it, and F's last
// product is A itself. Without anything placed the first round is the last;
// when the first round places C (marking it tabu for tabuListSize 2), rounds
// go on until a round that places nothing runs with no mark of its own in
// force: the rounds at clocks T+1, T+2 (marks in force), then T+3.
TEST(FillTrimSweeps, EmptyStockEndsWhenNothingCanBePlaced) {
    struct Case {
        const char* name;
        std::vector<int> maxQuantity;
        std::vector<float> values;
        int rounds;
    };
    const Case cases[] = {
        //                        A     B
        {"nothing placeable", {10, 1}, {0.5f, 0.3f, 0.1f, 0.9f, 0.6f, 0.2f}, 1},
        //                                   A     B     C
        {"one unit of C placed", {10, 1, 1}, {0.5f, 0.3f, 0.4f, 0.1f, 0.9f, 0.2f, 0.6f, 0.2f, 0.7f}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AssignmentModel m;
        m.settings.tabuListSize = 2;
        auto search = setUpSearch(m, 2, c.maxQuantity, c.values, {{0}, {1, 0}, {0}});
        const int start = 20;
        int tabuClock = start;
        emptyStock(*search, tabuClock, 4);
        EXPECT_EQ(tabuClock, start + c.rounds);
        EXPECT_EQ(search->orderRotation, 2 * c.rounds);
        Assignment expected{{0}, {1, 0}, {0}};
        if (c.rounds > 1) expected[2] = {2, 0}; // H took C
        EXPECT_EQ(m.assignment, expected);
        expectConsistent(m);
    }
}

// With totalAds at targetAds nothing happens, the clock included.
TEST(FillTrimSweeps, EmptyStockAtTargetDoesNothing) {
    AssignmentModel m;
    auto search = setUpSearch(m, 1, {3}, {0.5f, 0.4f}, {{0}});
    ASSERT_EQ(m.targetAds, 2);
    int tabuClock = 9;
    emptyStock(*search, tabuClock, 2);
    EXPECT_EQ(tabuClock, 9);
    EXPECT_EQ(search->orderRotation, 0);
    EXPECT_EQ(m.assignment, (Assignment{{0}, {}}));
}
