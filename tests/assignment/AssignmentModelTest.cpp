// The shared helpers of the assignment model and its search state:
// evaluation, violation costs, the rotating visiting orders and the sorting
// of one customer's list.

#include "assignment/AssignmentModel.h"
#include "assignment/InitialAssignment.h"
#include "assignment/SearchState.h"
#include "common/Random.h"
#include "host/Sort.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A model of nCustomers x nProducts with the given values (customer-major) and
// the sentinel row, its solution allocated (every list empty) and the
// products' rankings built as the initial assignment builds them; returns
// the search state made from it.
std::unique_ptr<SearchState> setUp(AssignmentModel& m, int nCustomers, int nProducts, int nAds,
                                   const std::vector<float>& values) {
    m.nCustomers = nCustomers;
    m.nProducts = nProducts;
    m.nAds = nAds;
    m.erMatrix = static_cast<float*>(std::calloc(std::size_t(nCustomers + 1) * std::size_t(nProducts), sizeof(float)));
    std::memcpy(m.erMatrix, values.data(), sizeof(float) * values.size());
    m.allocateSolution();
    auto search = std::make_unique<SearchState>(m);
    rankCustomers(*search);
    return search;
}

std::vector<int> order(const SearchState& s) {
    return {s.customerOrder, s.customerOrder + s.model.nCustomers};
}

} // namespace

TEST(AssignmentModel, ViolationCostsWithThreeAds) {
    AssignmentModel m;
    m.nAds = 3;
    const int distance[] = {0, 1, 1, 0, 1, 2};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(m.violationDistance(k), distance[k]) << k;
    const double rho = 2.5;
    // Giving a product: 0 -> 1 and 1 -> 2 both cost rho (the second because
    // the distance does not change), 2 -> 3 earns it, 3 -> 4 costs it.
    const double add[] = {rho, rho, -rho, rho};
    for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(m.addCost(k, rho), add[k]) << k;
    const double remove[] = {-rho, -rho, rho, -rho};
    for (int k = 1; k < 5; ++k) EXPECT_DOUBLE_EQ(m.removeCost(k, rho), remove[k - 1]) << k;
}

TEST(AssignmentModel, EvaluationCountsAdsAndViolations) {
    AssignmentModel m;
    // Three customers, four products; nAds 2.
    auto search = setUp(m, 3, 4, 2, {0.5f, 0.25f, 1.0f, 2.0f, 0.125f, 0.75f, 0.5f, 1.5f, 3.0f, 0.0625f, 1.0f, 0.5f});
    const AssignmentEvaluation empty = m.evaluateAssignment(m.assignment);
    EXPECT_EQ(empty.er, 0.0);
    EXPECT_EQ(empty.nViolations, 0);
    EXPECT_EQ(empty.totalAds, 0);

    // Customer 0 is full, customer 1 has none (allowed), customer 2 has one
    // more than nAds (one violation).
    const Assignment a = {{3, 0}, {}, {0, 1, 2}};
    const AssignmentEvaluation e = m.evaluateAssignment(a);
    EXPECT_EQ(e.totalAds, 5);
    EXPECT_EQ(e.nViolations, 1);
    EXPECT_DOUBLE_EQ(e.er, 2.5 + 4.0625 - 5 * 0.00001);
}

// One product: the rotation gives ascending values (visited from the last
// place, so best first), then descending, then a random order, then starts
// again.
TEST(AssignmentModel, CustomerOrdersRotate) {
    AssignmentModel m;
    auto search = setUp(m, 4, 1, 1, {0.3f, 0.9f, 0.1f, 0.5f});
    search->orderRotation = 0;
    search->buildCustomerOrder(OrderMode::rotating);
    EXPECT_EQ(order(*search), (std::vector<int>{2, 0, 3, 1}));
    search->buildCustomerOrder(OrderMode::rotating);
    EXPECT_EQ(order(*search), (std::vector<int>{1, 3, 0, 2}));

    // The random order sorts one draw per customer, drawn from the last
    // customer down.
    seedRandom(17);
    std::vector<float> keys(4);
    for (int c = 3; c >= 0; --c) keys[std::size_t(c)] = float(randomUInt32());
    std::vector<int> expected = {0, 1, 2, 3};
    std::stable_sort(expected.begin(), expected.end(),
                     [&](int a, int b) { return keys[std::size_t(a)] < keys[std::size_t(b)]; });
    seedRandom(17);
    search->buildCustomerOrder(OrderMode::rotating);
    EXPECT_EQ(order(*search), expected);

    search->buildCustomerOrder(OrderMode::rotating);
    EXPECT_EQ(order(*search), (std::vector<int>{2, 0, 3, 1}));
    EXPECT_EQ(search->orderRotation, 4);

    // mode > 0 is random whatever the rotation says.
    seedRandom(17);
    search->buildCustomerOrder(OrderMode::random);
    EXPECT_EQ(order(*search), expected);
}

TEST(AssignmentModel, CustomerListSortsByDecreasingValueKeepingTies) {
    AssignmentModel m;
    auto search = setUp(m, 1, 5, 3, {0.2f, 0.7f, 0.2f, 0.9f, 0.1f});
    m.assignment[0] = {4, 2, 0, 3, 1};
    search->sortCustomerList(0);
    EXPECT_EQ(m.assignment[0], (CustomerList{3, 1, 2, 0, 4}));
}

// The visiting order is the host's stable sort of the keys, whatever they
// hold: equal values (many of them), both zeros, negative values, and the
// random keys, over every order of the rotation.
TEST(AssignmentModel, CustomerOrderIsTheStableSortOfItsKeys) {
    const int nCustomers = 3000;
    const int nProducts = 2;
    std::vector<float> values(std::size_t(nCustomers) * nProducts);
    for (int c = 0; c < nCustomers; ++c) {
        values[std::size_t(c) * nProducts] = float((c * 7919) % 13) * 0.25f - 1.0f; // ties, -0 never
        values[std::size_t(c) * nProducts + 1] = c % 3 == 0 ? -0.0f : c % 3 == 1 ? 0.0f : float(c % 5) * -1e-3f;
    }
    AssignmentModel m;
    auto search = setUp(m, nCustomers, nProducts, 1, values);
    search->orderRotation = 0;
    for (int round = 0; round < 3 * nProducts; ++round) {
        SCOPED_TRACE(round);
        std::vector<float> keys(static_cast<std::size_t>(nCustomers));
        std::vector<int> expected(static_cast<std::size_t>(nCustomers));
        if (round >= 2 * nProducts) {
            // The random keys, drawn here and again by the model.
            seedRandom(round);
            for (int c = nCustomers - 1; c >= 0; --c) keys[std::size_t(c)] = float(randomUInt32());
            seedRandom(round);
        } else {
            for (int c = 0; c < nCustomers; ++c)
                keys[std::size_t(c)] = round < nProducts ? m.er(c, round) : -m.er(c, round - nProducts);
        }
        for (int c = 0; c < nCustomers; ++c) expected[std::size_t(c)] = c;
        sortFloatInt(keys.data(), expected.data(), 0, nCustomers);
        seedRandom(round);
        search->buildCustomerOrder(OrderMode::rotating);
        EXPECT_EQ(order(*search), expected);
        // Bit for bit: -0 and 0 compare equal but are not the same key.
        EXPECT_EQ(std::memcmp(search->customerOrderKeys, keys.data(), sizeof(float) * std::size_t(nCustomers)), 0);
        const std::uint32_t drawAfter = randomUInt32();

        // The same order given by keys: rising along it, after the same
        // rotation and the same draws.
        search->orderRotation = round;
        seedRandom(round);
        search->nextOrderByKeys(OrderMode::rotating);
        EXPECT_EQ(search->orderRotation, round + 1);
        EXPECT_EQ(randomUInt32(), drawAfter);
        for (int i = 0; i + 1 < nCustomers; ++i)
            ASSERT_LT(search->orderKey(expected[std::size_t(i)]), search->orderKey(expected[std::size_t(i + 1)])) << i;
    }
}
