#pragma once
// A small search model put together by hand for the tests of the moves: the
// cells, the rankings, the search memory as the first assignment leaves it,
// and an assignment given list by list (flags and remaining quantities made
// to match).

#include "assignment/AssignmentModel.h"
#include "host/Sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

// values: nCustomers x maxQuantity.size() cells, customer-major, used as the
// erMatrix cells as they are.
inline void setUpSearch(AssignmentModel& m, int nAds, const std::vector<int>& maxQuantity,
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
    m.allocateWorkingMemory();
    std::vector<float> keys(std::size_t(m.nCustomers));
    for (int p = 0; p < m.nProducts; ++p) {
        int* list = m.sortedCustomers + std::size_t(p) * std::size_t(m.nCustomers + 1);
        for (int c = 0; c < m.nCustomers; ++c) {
            keys[std::size_t(c)] = -m.er(c, p);
            list[c] = c;
        }
        sortFloatInt(keys.data(), list, 0, m.nCustomers);
        list[m.nCustomers] = m.nCustomers;
    }
    m.assignment = assignment;
    m.assignment.resize(std::size_t(m.nCustomers));
    m.syncFlagsWithAssignment();
    m.remainingQuantity = maxQuantity;
    for (const CustomerList& list : m.assignment)
        for (int p : list) --m.remainingQuantity[std::size_t(p)];
    m.orderRotation = 0;
    m.productPool.assign(std::size_t(m.nProducts), nullptr);
    m.productCursor.assign(std::size_t(m.nProducts), ProductCursor());
    for (int p = 0; p < m.nProducts; ++p) {
        m.productPool[std::size_t(p)] = createProductPool(m, p);
        m.productCursor[std::size_t(p)] = {&m, m.sortedList(p), m.nCustomers - 1, m.nCustomers - 1, p, 1};
    }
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
