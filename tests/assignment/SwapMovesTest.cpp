// The moves that keep every customer's number of ads: the product cursor,
// the stock swap, the stock sweep and the swap/exchange sweep.

#include "assignment/SwapMoves.h"
#include "SearchFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// One product valued 1 - 0.005 c by customer c: the ranking is 0, 1, ..., 99.
std::vector<float> fallingValues(int n) {
    std::vector<float> v;
    for (int c = 0; c < n; ++c) v.push_back(1.0f - 0.005f * float(c));
    return v;
}

void giveProduct(AssignmentModel& m, int c, int p) {
    m.assignment[std::size_t(c)].push_back(p);
    m.flagsRow(c)[p] = 1;
}

} // namespace

// The cursor returns holders from the least valuable up; the first search
// after a restart is remembered, and a note of a new holder behind the walk
// moves the remembered place back past it by bisection.
TEST(SwapMoves, CursorWalksHoldersFromTheLeastValuable) {
    AssignmentModel m;
    auto search = setUpSearch(m, 1, {100}, fallingValues(100), {});
    giveProduct(m, 10, 0);
    ProductCursor& cursor = search->productCursor[0];

    restartCursor(cursor);
    EXPECT_EQ(nextHolder(cursor), 10);
    EXPECT_EQ(cursor.remembered, 10);
    EXPECT_EQ(nextHolder(cursor), -1);
    EXPECT_EQ(cursor.remembered, 10);

    // Customer 60 is behind the walk's end: the bisection over places
    // (-2, 100) stops at the range (55, 61] and remembers its upper end.
    giveProduct(m, 60, 0);
    noteHolderChange(cursor, 60);
    EXPECT_EQ(cursor.remembered, 61);
    restartCursor(cursor);
    EXPECT_EQ(nextHolder(cursor), 60);
    EXPECT_EQ(cursor.remembered, 60);

    // Customer 30 is ahead of the walk (more valuable than place 59): the
    // note changes nothing and the walk still meets it.
    giveProduct(m, 30, 0);
    noteHolderChange(cursor, 30);
    EXPECT_EQ(cursor.remembered, 60);
    EXPECT_EQ(nextHolder(cursor), 30);
    EXPECT_EQ(nextHolder(cursor), 10);

    // For an exchange the less valuable of the two customers counts: 95,
    // and the range ends at place 100, which stands for the last place.
    restartCursor(cursor);
    noteHolderChange(cursor, 20, 95);
    EXPECT_EQ(cursor.remembered, 99);
}

// The holder index against the flags: after random changes reported through
// noteFlag, the previous holder of every place is the one a walk over the
// flags finds. 600 customers with values of one decimal (ties in the
// rankings) and products held by few or by most customers.
TEST(SwapMoves, HolderIndexFindsWhatTheWalkFinds) {
    const int n = 600, nProducts = 3;
    std::mt19937 random(3);
    std::vector<float> values;
    for (int i = 0; i < n * nProducts; ++i) values.push_back(float(random() % 10) / 10.0f);
    Assignment lists(static_cast<std::size_t>(n));
    for (int c = 0; c < n; ++c)
        for (int p = 0; p < nProducts; ++p)
            if (int(random() % 100) < (p == 0 ? 3 : p == 1 ? 50 : 97)) lists[std::size_t(c)].push_back(p);
    AssignmentModel m;
    auto search = setUpSearch(m, 3, std::vector<int>(std::size_t(nProducts), n), values, lists);
    HolderIndex index;
    index.build(m);
    for (int round = 0; round < 6; ++round) {
        for (int p = 0; p < nProducts; ++p) {
            const int* list = m.sortedList(p);
            int walked = -1;
            for (int place = 0; place < n; ++place) {
                if (m.flagsRow(list[place])[p]) walked = place;
                ASSERT_EQ(index.previousHolderPlace(p, place), walked) << "product " << p << " place " << place;
            }
            EXPECT_EQ(index.previousHolderPlace(p, -1), -1);
        }
        for (int change = 0; change < 150; ++change) {
            const int c = int(random() % n), p = int(random() % nProducts);
            const bool holds = !m.flagsRow(c)[p];
            m.flagsRow(c)[p] = holds;
            index.noteFlag(m, c, p, holds);
        }
        // Now and then the first three quarters of product 0's ranking lose all
        // their holders, so that words of the index run empty.
        if (round % 2 == 1)
            for (int place = 0; place < 3 * n / 4; ++place) {
                const int c = m.sortedList(0)[place];
                if (!m.flagsRow(c)[0]) continue;
                m.flagsRow(c)[0] = 0;
                index.noteFlag(m, c, 0, false);
            }
    }
}

// Customer 0 holds A and its least valuable product B; in stock are C (0.5),
// D (0.7, but tabu for it) and E (0.3). C replaces B: the list is re-sorted,
// B is marked tabu, C leaves the stock list and B, back from 0 to 1, joins it
// at the end.
TEST(SwapMoves, StockSwapTakesTheBestAllowedStockProduct) {
    AssignmentModel m;
    //                   A     B     C     D     E
    auto search = setUpSearch(m, 2, {1, 1, 1, 1, 1}, {0.9f, 0.2f, 0.5f, 0.7f, 0.3f}, {{0, 1}});
    const int tabuClock = 10;
    search->tabuRow(0)[3] = tabuClock; // not below the clock: D may not be taken
    StockList stock;
    stock.build(m);
    ASSERT_EQ(stock.products(), (std::vector<int>{4, 3, 2}));
    double er = 1.0;

    EXPECT_EQ(swapFromStock(*search, 0, 1, 1, er, stock, tabuClock), 1);
    EXPECT_EQ(m.assignment[0], (CustomerList{0, 2}));
    EXPECT_EQ(stock.products(), (std::vector<int>{4, 3, 1}));
    EXPECT_EQ(search->tabuRow(0)[1], tabuClock + m.settings.tabuListSize);
    EXPECT_DOUBLE_EQ(er, 1.0 + (double(0.5f) - double(0.2f)));
    expectConsistent(m);

    // C is now the last product and nothing allowed in stock is worth more.
    EXPECT_EQ(swapFromStock(*search, 0, 2, 1, er, stock, tabuClock), 0);
    EXPECT_EQ(m.assignment[0], (CustomerList{0, 2}));
    EXPECT_DOUBLE_EQ(er, 1.0 + (double(0.5f) - double(0.2f)));
}

// The stock sweep goes by customer index from the last: customer 2 takes the
// one unit of S although customer 0 values it most. Without stock it does
// nothing, the clock included.
TEST(SwapMoves, StockSweepVisitsCustomersByIndexFromTheLast) {
    AssignmentModel m;
    //                    A     S
    auto search = setUpSearch(m, 1, {3, 1}, {0.1f, 0.9f, 0.1f, 0.5f, 0.1f, 0.3f}, {{0}, {0}, {0}});
    int tabuClock = 5;
    double er = 0.0;
    stockSwapSweep(*search, tabuClock, er, 1);
    EXPECT_EQ(m.assignment, (Assignment{{0}, {0}, {1}}));
    EXPECT_EQ(tabuClock, 6);
    EXPECT_EQ(search->tabuRow(2)[0], 6 + m.settings.tabuListSize);
    EXPECT_DOUBLE_EQ(er, double(0.3f) - double(0.1f));
    expectConsistent(m);

    AssignmentModel full;
    const auto fullSearch = setUpSearch(full, 1, {2, 1}, {0.1f, 0.9f, 0.1f, 0.5f, 0.1f, 0.3f}, {{1}, {0}, {0}});
    tabuClock = 5;
    stockSwapSweep(*fullSearch, tabuClock, er, 1);
    EXPECT_EQ(full.assignment, (Assignment{{1}, {0}, {0}}));
    EXPECT_EQ(tabuClock, 5);
}

// Customer R holds L and would rather have W, which has one unit in stock;
// F holds W. Values and outcomes worked by hand.
TEST(SwapMoves, ExchangeAgainstStockOption) {
    struct Case {
        const char* name;
        float fW, fL;        // F's values for W and L (R: W 0.6, L 0.2)
        Assignment expected; // lists of R, F
        std::vector<int> remaining;
        double erGain;
        bool fMarked; // F's W marked tabu (an exchange)
    };
    const Case cases[] = {
        // Stock: gain 0.4. Exchange: 0.4 + (0.5 - 0.3) = 0.6, taken.
        {"exchange gains more", 0.3f, 0.5f, {{0}, {1}}, {1, 0}, 0.6, true},
        // Exchange: 0.4 + (0.5 - 0.5): equal to the stock option, which stays.
        {"equal gains keep the stock option", 0.5f, 0.5f, {{0}, {0}}, {0, 1}, 0.4, false},
        // F would only lose by an exchange (0.4 + 0.1 - 0.9 < 0.4).
        {"exchange loses", 0.9f, 0.1f, {{0}, {0}}, {0, 1}, 0.4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AssignmentModel m;
        //                    W     L
        auto search = setUpSearch(m, 1, {2, 1}, {0.6f, 0.2f, c.fW, c.fL}, {{1}, {0}});
        int tabuClock = 100;
        const double startER = 10.0;
        double er = startER;
        swapExchangeSweep(*search, tabuClock, er, noFrequencyLimit, 1);
        EXPECT_EQ(m.assignment, c.expected);
        EXPECT_EQ(m.remainingQuantity, c.remaining);
        const double gain =
            c.fMarked ? double(0.6f) - double(0.2f) + double(c.fL) - double(c.fW) : double(0.6f) - double(0.2f);
        EXPECT_NEAR(gain, c.erGain, 1e-6);
        EXPECT_DOUBLE_EQ(er, startER + gain);
        // Two passes: the one with the move and one without.
        EXPECT_EQ(tabuClock, 102);
        EXPECT_EQ(search->tabuRow(0)[1], 101 + m.settings.tabuListSize);
        EXPECT_EQ(search->tabuRow(1)[0], c.fMarked ? 101 + m.settings.tabuListSize : 0);
        expectConsistent(m);
    }
}

// A donor that the pass has not reached yet is visited in its place: D,
// which had nothing better than W when the pass began, takes L for W from R
// and then X from stock, worth more to it than L. One that the pass has
// passed already waits for the next pass. The first order is by W's value,
// best first: D's value of W puts it after R or before.
TEST(SwapMoves, DonorMovesInItsPlaceInThePass) {
    struct Case {
        const char* name;
        float dW;   // D's value of W (R's: 0.6)
        int passes; // the last one changes nothing
        int xPass;  // the pass in which D takes X
    };
    const Case cases[] = {{"donor still ahead", 0.5f, 2, 1}, {"donor passed", 0.7f, 3, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AssignmentModel m;
        //                 W     L     X
        auto search = setUpSearch(m, 1, {1, 1, 1},
                                  {0.6f, 0.2f, 0.0f,    // R holds L
                                   c.dW, 0.45f, 0.48f}, // D holds W
                                  {{1}, {0}});
        int tabuClock = 100;
        double er = 0.0;
        swapExchangeSweep(*search, tabuClock, er, noFrequencyLimit, 1);
        EXPECT_EQ(m.assignment, (Assignment{{0}, {2}}));
        EXPECT_EQ(m.remainingQuantity, (std::vector<int>{0, 1, 0}));
        EXPECT_EQ(tabuClock, 100 + c.passes);
        const int tenure = m.settings.tabuListSize;
        EXPECT_EQ(search->tabuRow(0)[1], 101 + tenure);
        EXPECT_EQ(search->tabuRow(1)[0], 101 + tenure);
        EXPECT_EQ(search->tabuRow(1)[1], 100 + c.xPass + tenure);
        EXPECT_DOUBLE_EQ(er, (double(0.6f) - double(0.2f) + double(0.45f) - double(c.dW)) +
                                 (double(0.48f) - double(0.45f)));
        expectConsistent(m);
    }
}

// Holders of W from the least valuable: F1 already holds L and is passed
// over; F2 is the first eligible one and takes L for W.
TEST(SwapMoves, HolderOfTheGivenProductIsPassedOver) {
    AssignmentModel m;
    //                       W     L     X
    auto search = setUpSearch(m, 2, {2, 2, 2},
                              {0.6f, 0.2f, 0.9f,  // R  holds X, L
                               0.1f, 0.3f, 0.0f,  // F1 holds L, W
                               0.2f, 0.5f, 0.8f}, // F2 holds X, W
                              {{2, 1}, {1, 0}, {2, 0}});
    int tabuClock = 1;
    double er = 0.0;
    swapExchangeSweep(*search, tabuClock, er, noFrequencyLimit, 1);
    EXPECT_EQ(m.assignment, (Assignment{{2, 0}, {1, 0}, {2, 1}}));
    EXPECT_DOUBLE_EQ(er, double(0.6f) - double(0.2f) + double(0.5f) - double(0.2f));
    EXPECT_EQ(search->tabuRow(2)[0], 2 + m.settings.tabuListSize);
    EXPECT_EQ(search->tabuRow(1)[0], 0);
    expectConsistent(m);
}

// Of equal upgrades the one of the higher product index is taken, one that
// is tabu is passed over, and one worth no more than what is given up is
// none; with few products (masks) and with many (rows). Customer 0 holds A
// (0.1); B and C are worth 0.5, D 0.3, the products past D nothing.
TEST(SwapMoves, EqualUpgradesGoToTheHigherProduct) {
    struct Case {
        const char* name;
        int nProducts;
        int tabuProduct; // -1: none
        float valueOfA;
        int expected;
    };
    const Case cases[] = {
        {"tie, few products", 4, -1, 0.1f, 2},    {"tie, many products", 40, -1, 0.1f, 2},
        {"C tabu, few", 4, 2, 0.1f, 1},           {"C tabu, many", 40, 2, 0.1f, 1},
        {"nothing above A, few", 4, -1, 0.5f, 0}, {"nothing above A, many", 40, -1, 0.5f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> values(std::size_t(c.nProducts), 0.0f);
        values[0] = c.valueOfA;
        values[1] = values[2] = 0.5f;
        values[3] = 0.3f;
        AssignmentModel m;
        auto search = setUpSearch(m, 1, std::vector<int>(std::size_t(c.nProducts), 1), values, {{0}});
        int tabuClock = 1;
        if (c.tabuProduct >= 0) search->tabuRow(0)[c.tabuProduct] = 1000;
        double er = 0.0;
        swapExchangeSweep(*search, tabuClock, er, noFrequencyLimit, 1);
        EXPECT_EQ(m.assignment, (Assignment{{c.expected}}));
        expectConsistent(m);
    }
}

// Nothing to gain: one pass, no change, and swapFromStock (tried after the
// failed upgrade search) changes nothing either.
TEST(SwapMoves, NoUpgradeMakesNoMove) {
    AssignmentModel m;
    auto search = setUpSearch(m, 1, {2, 2}, {0.1f, 0.9f, 0.9f, 0.1f}, {{1}, {0}});
    int tabuClock = 7;
    double er = 1.8;
    swapExchangeSweep(*search, tabuClock, er, noFrequencyLimit, 1);
    EXPECT_EQ(m.assignment, (Assignment{{1}, {0}}));
    EXPECT_EQ(tabuClock, 8);
    EXPECT_EQ(er, 1.8);
}

// A pass of 10 000 customers with two moves ends the sweep (2 is not above
// the integer part of 10 000 * 0.0002) unless ER rose by more than 0.01 %.
TEST(SwapMoves, PassesRepeatOnManyMovesOrALargeGain) {
    struct Case {
        const char* name;
        float upgrade; // customers 0 and 1's value of B (all hold A at 1.0)
        int passes;
    };
    const Case cases[] = {{"small gain", 1.00005f, 1}, {"gain above 0.01 %", 11.0f, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = 10000;
        std::vector<float> values;
        for (int i = 0; i < n; ++i) values.insert(values.end(), {1.0f, i < 2 ? c.upgrade : 0.5f});
        AssignmentModel m;
        auto search = setUpSearch(m, 1, {n, 2}, values, Assignment(std::size_t(n), CustomerList{0}));
        int tabuClock = 1;
        double er = double(n);
        swapExchangeSweep(*search, tabuClock, er, noFrequencyLimit, 1);
        EXPECT_EQ(tabuClock, 1 + c.passes);
        EXPECT_EQ(m.assignment[0], CustomerList{1});
        EXPECT_EQ(m.assignment[1], CustomerList{1});
        EXPECT_DOUBLE_EQ(er, double(n) + 2.0 * (double(c.upgrade) - 1.0));
    }
}

// A stop request before a pass leaves the caller's ER and clock as they were.
TEST(SwapMoves, StoppedSweepLeavesCallerValues) {
    AssignmentModel m;
    auto search = setUpSearch(m, 1, {2, 1}, {0.6f, 0.2f, 0.3f, 0.5f}, {{1}, {0}});
    std::atomic<int> runStatus{RunStatus::Failed};
    m.signal.runStatus = &runStatus;
    int tabuClock = 100;
    double er = 3.0;
    swapExchangeSweep(*search, tabuClock, er, noFrequencyLimit, 1);
    EXPECT_EQ(tabuClock, 100);
    EXPECT_EQ(er, 3.0);
    EXPECT_EQ(m.assignment, (Assignment{{1}, {0}}));
}

// A frequency limit keeps a customer's product where it is.
TEST(SwapMoves, FrequencyLimitHoldsThePair) {
    AssignmentModel m;
    auto search = setUpSearch(m, 1, {2, 1}, {0.6f, 0.2f, 0.3f, 0.5f}, {{1}, {0}});
    search->frequencyRow(0)[1] = 4; // R's L
    search->frequencyRow(1)[0] = 4; // F's W
    int tabuClock = 1;
    double er = 0.0;
    swapExchangeSweep(*search, tabuClock, er, 4, 1);
    EXPECT_EQ(m.assignment, (Assignment{{1}, {0}}));
    swapExchangeSweep(*search, tabuClock, er, 5, 1);
    EXPECT_EQ(m.assignment, (Assignment{{0}, {1}}));
}

// The holder index against the flags and the bars it is given, after builds
// and after many reported changes: every product's previous holder, and
// the previous holder that may take a second product (neither holds it nor
// is barred from it), from every place. Products with ties in their values
// and more customers than one word's worth.
TEST(HolderIndex, FollowsTheFlagsAndBarsItIsTold) {
    const int nCustomers = 150;
    const int nProducts = 5;
    std::mt19937 draw(7);
    std::vector<float> values(std::size_t(nCustomers) * nProducts);
    for (float& v : values) v = float(draw() % 20) * 0.05f;
    Assignment lists(static_cast<std::size_t>(nCustomers));
    for (int c = 0; c < nCustomers; ++c)
        for (int p = 0; p < nProducts; ++p)
            if (draw() % 3 == 0) lists[std::size_t(c)].push_back(p);
    AssignmentModel m;
    auto search = setUpSearch(m, 2, std::vector<int>(nProducts, nCustomers), values, lists);
    std::vector<std::uint32_t> barred(static_cast<std::size_t>(nCustomers), 0);
    const auto someBars = [&] { return draw() % 4 == 0 ? std::uint32_t(draw() % 32) : 0u; };
    HolderIndex index;
    index.build(m);
    ASSERT_TRUE(index.hasPairs());

    const auto check = [&] {
        for (int c = 0; c < nCustomers; ++c)
            for (int p = 0; p < nProducts; ++p)
                ASSERT_EQ((index.heldMask(c) >> p) & 1, m.flagsRow(c)[p]) << c << " holds " << p;
        for (int p = 0; p < nProducts; ++p) {
            const int* list = m.sortedList(p);
            for (int start = -1; start < nCustomers; ++start) {
                int holder = start;
                while (holder >= 0 && !m.flagsRow(list[holder])[p]) --holder;
                ASSERT_EQ(index.previousHolderPlace(p, start), holder) << p << " from " << start;
            }
            // From every place upwards and downwards: the index remembers
            // its last answer, which serves the lower starts above it.
            for (int x = 0; x < nProducts; ++x)
                for (int i = -1; i < 2 * nCustomers + 1; ++i) {
                    const int start = i < nCustomers ? i : 2 * nCustomers - 1 - i;
                    const auto mayTake = [&](int place) {
                        const int c = list[place];
                        return m.flagsRow(c)[p] && !m.flagsRow(c)[x] && !((barred[std::size_t(c)] >> x) & 1);
                    };
                    int taker = start;
                    while (taker >= 0 && !mayTake(taker)) --taker;
                    ASSERT_EQ(index.previousHolderWithout(p, x, start), taker)
                        << p << " without " << x << " from " << start;
                }
        }
    };
    check();
    // The walk from the last place after each change, as a sweep asks it
    // again and again while holders come and go.
    const auto checkFromTheTop = [&] {
        const int top = nCustomers - 1;
        for (int p = 0; p < nProducts; ++p)
            for (int x = 0; x < nProducts; ++x) {
                int taker = top;
                for (; taker >= 0; --taker) {
                    const int c = m.sortedList(p)[taker];
                    if (m.flagsRow(c)[p] && !m.flagsRow(c)[x] && !((barred[std::size_t(c)] >> x) & 1)) break;
                }
                ASSERT_EQ(index.previousHolderWithout(p, x, top), taker) << p << " without " << x;
            }
    };
    for (int change = 0; change < 600; ++change) {
        const int c = int(draw() % nCustomers);
        const int p = int(draw() % nProducts);
        unsigned char& flag = m.flagsRow(c)[p];
        flag = !flag;
        index.noteFlag(m, c, p, flag != 0);
        if (change % 3 == 0) {
            barred[std::size_t(c)] = someBars();
            index.noteBarred(m, c, barred[std::size_t(c)]);
        }
        if (change % 5 == 4) {
            // Two more flags and the bars told at once, as a move tells them.
            for (int more = 0; more < 2; ++more) m.flagsRow(c)[draw() % nProducts] ^= 1;
            barred[std::size_t(c)] = someBars();
            std::uint32_t held = 0;
            for (int q = 0; q < nProducts; ++q) held |= std::uint32_t(m.flagsRow(c)[q] != 0) << q;
            index.noteCustomer(m, c, held, barred[std::size_t(c)]);
        }
        checkFromTheTop();
        if (change % 100 == 99) check();
    }
    for (std::uint32_t& b : barred) b = someBars();
    index.build(m, barred.data());
    check();

    // Changes it is not told of: a few are caught up one by one, many by a
    // build; either way it answers as after a build. Bars alone need no
    // look at the flags.
    for (const int nChanges : {3, 2, 40, 4}) {
        for (int change = 0; change < nChanges; ++change) {
            const int c = int(draw() % nCustomers);
            if (nChanges != 4) m.flagsRow(c)[draw() % nProducts] ^= 1;
            barred[std::size_t(c)] = someBars();
        }
        index.refresh(m, barred.data(), nChanges != 4);
        check();
    }

    // The products valued above another, asked for each product in turn
    // and again in another order, as the customers' products change.
    EXPECT_FALSE(index.valuesHaveNaN());
    for (const int step : {1, 3, 1})
        for (int i = 0; i < nProducts; ++i) {
            const int p = (i * step) % nProducts;
            for (int c = 0; c < nCustomers; ++c) {
                std::uint32_t expected = 0;
                for (int q = 0; q < nProducts; ++q) expected |= std::uint32_t(m.er(c, q) > m.er(c, p)) << q;
                ASSERT_EQ(index.valuedAbove(m, c, p), expected) << c << " above " << p;
            }
        }
}
