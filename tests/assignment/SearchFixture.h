#pragma once
// A small search model put together by hand for the tests of the moves: the
// cells, the rankings, the search memory as the first assignment leaves it,
// and an assignment given list by list (flags and remaining quantities made
// to match).

#include "assignment/AssignmentModel.h"
#include "assignment/InitialAssignment.h"
#include "assignment/SearchState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

// values: nCustomers x maxQuantity.size() cells, customer-major, used as the
// erMatrix cells as they are. Returns the search state made from the model,
// after the rankings (the model must outlive it).
inline std::unique_ptr<SearchState> setUpSearch(AssignmentModel& m, int nAds, const std::vector<int>& maxQuantity,
                                                const std::vector<float>& values, const Assignment& assignment) {
    m.nAds = nAds;
    m.nProducts = int(maxQuantity.size());
    m.nCustomers = int(values.size()) / m.nProducts;
    m.maxQuantity = maxQuantity;
    m.minQuantity.assign(maxQuantity.size(), 0);
    const long long sumMax = std::accumulate(maxQuantity.begin(), maxQuantity.end(), 0LL);
    m.targetAds = int(std::min<long long>(sumMax, (long long)m.nCustomers * nAds));
    m.erMatrix = static_cast<float*>(std::calloc(std::size_t(m.nCustomers + 1) * std::size_t(m.nProducts), 4));
    std::memcpy(m.erMatrix, values.data(), sizeof(float) * values.size());
    m.allocateSolution();
    auto search = std::make_unique<SearchState>(m);
    rankCustomers(*search);
    m.assignment = assignment;
    m.assignment.resize(std::size_t(m.nCustomers));
    m.syncFlagsWithAssignment();
    for (const CustomerList& list : m.assignment)
        for (int p : list) --m.remainingQuantity[std::size_t(p)];
    return search;
}

// Certificate of consistency: flags and quantities agree with the lists, and
// no list holds a product twice.
inline void expectConsistent(const AssignmentModel& m) {
    std::vector<int> holders(std::size_t(m.nProducts), 0);
    for (int c = 0; c < m.nCustomers; ++c) {
        const CustomerList& list = m.assignment[std::size_t(c)];
        for (int p = 0; p < m.nProducts; ++p) {
            const long n = std::count(list.begin(), list.end(), p);
            EXPECT_LE(n, 1) << "customer " << c << " product " << p;
            EXPECT_EQ(int(m.flagsRow(c)[p]), int(n)) << "customer " << c << " product " << p;
            holders[std::size_t(p)] += int(n);
        }
    }
    for (int p = 0; p < m.nProducts; ++p)
        EXPECT_EQ(m.remainingQuantity[std::size_t(p)], m.maxQuantity[std::size_t(p)] - holders[std::size_t(p)])
            << "product " << p;
}
