// The receiver index against the pools it stands in for: after a refill and
// after every re-key of a customer, each product's first entry must be the
// first entry a filtered pool read returns, key bit for bit, and every
// holding must say what the customer's list and rows say.

#include "SearchFixture.h"

#include "assignment/ComplexSearch.h"
#include "assignment/ReceiverIndex.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

struct Shape {
    const char* name;
    int nCustomers;
    int nProducts;
    int nAds;
    int nValues; // distinct cell values; 0: continuous
    float rho;
    int frequencyLimit;
};

// A pool's first entry as its definition gives it, read by brute force: of
// the customers a read may return for product p (not holding p, below the
// frequency limit, not tabu while tabu is respected), the smallest key
// float(addCost(k)) - erMatrix[c][p], and of equal keys the lowest rank:
// a refill ranks customer c nCustomers - 1 - c, every re-insert below all
// earlier ones.
struct BruteForcePools {
    std::vector<long long> rank;
    long long nextRank = -1;

    void refill(int nCustomers) {
        rank.resize(std::size_t(nCustomers));
        for (int c = 0; c < nCustomers; ++c) rank[std::size_t(c)] = nCustomers - 1 - c;
        nextRank = -1;
    }
    void reinsert(int c) { rank[std::size_t(c)] = nextRank--; }
    bool first(const AssignmentModel& m, const PoolFilter& filter, float rho, int p, float& key, int& customer) const {
        customer = -1;
        for (int c = 0; c < m.nCustomers; ++c) {
            const std::size_t cell = std::size_t(c) * std::size_t(m.nProducts) + std::size_t(p);
            if (m.assignedFlags[cell] || filter.assignmentFrequency[cell] >= filter.frequencyLimit) continue;
            if (filter.tabuRespected && filter.tabuUntil[cell] >= filter.tabuClock) continue;
            const float k = float(m.addCost(int(m.assignment[std::size_t(c)].size()), rho)) - m.er(c, p);
            if (customer < 0 || k < key || (k == key && rank[std::size_t(c)] < rank[std::size_t(customer)])) {
                key = k;
                customer = c;
            }
        }
        return customer >= 0;
    }
};

// The index's first entries against the brute-force reading.
void expectFirstsByDefinition(const AssignmentModel& m, const ReceiverIndex& index, const BruteForcePools& brute,
                              const PoolFilter& filter, float rho, int step) {
    for (int p = 0; p < m.nProducts; ++p) {
        float expectedKey = 0.0f;
        int expected = -1;
        const bool any = brute.first(m, filter, rho, p, expectedKey, expected);
        float key = 0.0f;
        int customer = -1;
        ASSERT_EQ(index.first(p, key, customer), any) << "step " << step << " product " << p;
        if (!any) continue;
        EXPECT_EQ(customer, expected) << "step " << step << " product " << p;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(key + 0.0f), std::bit_cast<std::uint32_t>(expectedKey + 0.0f))
            << "step " << step << " product " << p;
    }
}

void expectSameFirsts(SearchState& search, const ReceiverIndex& index, int step) {
    const AssignmentModel& m = search.model;
    for (int p = 0; p < m.nProducts; ++p) {
        ProductPool& pool = *search.productPool[std::size_t(p)];
        pool.restart();
        float poolKey = 0.0f;
        int poolCustomer = -1;
        const bool inPool = pool.next(poolKey, poolCustomer);
        float key = 0.0f;
        int customer = -1;
        const bool inIndex = index.first(p, key, customer);
        ASSERT_EQ(inIndex, inPool) << "step " << step << " product " << p;
        if (!inPool) continue;
        EXPECT_EQ(customer, poolCustomer) << "step " << step << " product " << p;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(key + 0.0f), std::bit_cast<std::uint32_t>(poolKey + 0.0f))
            << "step " << step << " product " << p;
    }
}

void expectHoldings(const SearchState& search, const ReceiverIndex& index, int limit) {
    const AssignmentModel& m = search.model;
    for (int c = 0; c < m.nCustomers; ++c) {
        const ReceiverIndex::Holding& h = index.holding(c);
        const CustomerList& list = m.assignment[std::size_t(c)];
        ASSERT_EQ(h.count, int(list.size())) << "customer " << c;
        for (int i = 0; i < std::min(h.count, ReceiverIndex::holdingSlots); ++i) {
            const int p = list[std::size_t(i)];
            EXPECT_EQ(h.products[i], p);
            EXPECT_EQ(h.values[i], m.er(c, p));
            EXPECT_EQ((h.atLimit >> i) & 1u, unsigned(search.frequencyRow(c)[p] >= limit));
        }
    }
}

} // namespace

// The index against the pools and, every few steps, against the pools'
// definition read by brute force. Shapes where equal keys are rare, where few values make them common or
// come in pairs (the case a cached second place must get right), where
// a large rho rounds different values to one key, where rho overflows to
// infinite keys, with and without a frequency limit; lists grow past the
// holding's slots. Each stream alternates refills (new tabu clock and rho,
// tabu respected or not, frequencies counted on) with runs of re-keys:
// products given and taken, tabu marks set, as the moves do, and tabu marks
// alone.
TEST(ReceiverIndex, FirstEntriesAreThoseOfTheFilteredPools) {
    const Shape shapes[] = {{"continuous", 400, 6, 3, 0, 0.7f, noFrequencyLimit},
                            {"few values", 400, 5, 2, 3, 1.0f, noFrequencyLimit},
                            // equal keys in pairs, within one count and across counts
                            {"pairs", 400, 5, 2, 150, 1.0f, noFrequencyLimit},
                            {"rounded by rho", 300, 4, 3, 0, 3.0e5f, noFrequencyLimit},
                            {"infinite keys", 200, 4, 2, 5, 3.0e38f, noFrequencyLimit},
                            // one key for every customer of a count in every other round
                            {"collapsing", 300, 4, 3, 0, 1.0e8f, noFrequencyLimit},
                            {"frequency limit", 300, 6, 3, 4, 0.5f, 3},
                            {"long lists", 150, 12, 3, 0, 0.2f, 5},
                            // two mask words per customer
                            {"many products", 60, 70, 8, 6, 0.5f, 4}};
    std::mt19937 random(77);
    const auto uniform = [&random](int limit) { return int(random() % unsigned(limit)); };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const int nC = shape.nCustomers;
        const int nP = shape.nProducts;
        std::vector<float> values(std::size_t(nC) * std::size_t(nP));
        for (float& v : values)
            v = shape.nValues > 0 ? float(1 + uniform(shape.nValues)) * 0.25f : float(uniform(1 << 20)) * 1.0e-5f;
        Assignment start(static_cast<std::size_t>(nC));
        for (CustomerList& list : start)
            for (int p = 0; p < nP; ++p)
                if (uniform(nP) < shape.nAds) list.push_back(p);
        AssignmentModel m;
        auto search = setUpSearch(m, shape.nAds, std::vector<int>(std::size_t(nP), nC), values, start);
        for (int c = 0; c < nC; ++c) search->sortCustomerList(c);
        ReceiverIndex index(m);
        BruteForcePools brute;
        int tabuClock = 5;
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE(testing::Message() << "round " << round);
            ++tabuClock;
            // rho moves between minor iterations, and with it the runs of one key.
            const float rho = round % 2 ? shape.rho * 4.0f : shape.rho;
            for (std::size_t cell = 0; cell < m.cellCount(); ++cell) {
                if (m.assignedFlags[cell]) ++search->assignmentFrequency[cell];
                if (uniform(8) == 0) search->tabuUntil[cell] = tabuClock - 2 + uniform(5);
            }
            const PoolFilter filter{tabuClock, shape.frequencyLimit, round % 3 != 2, search->tabuUntil,
                                    search->assignmentFrequency};
            rebuildPools(*search, rho, Diversification::none(), &filter);
            index.refill(m, filter, rho);
            brute.refill(nC);
            expectSameFirsts(*search, index, -1);
            expectFirstsByDefinition(m, index, brute, filter, rho, -1);
            expectHoldings(*search, index, shape.frequencyLimit);
            for (int step = 0; step < 300; ++step) {
                const int c = uniform(nC);
                CustomerList& list = m.assignment[std::size_t(c)];
                const int k = int(list.size());
                for (int q = 0; q < nP; ++q)
                    search->productPool[std::size_t(q)]->remove(poolKey(*search, c, q, k, rho, Diversification::none()), c);
                const int p = uniform(nP);
                if (uniform(5) == 0) {
                    // Holdings kept, a tabu mark set: re-keyed for the same count.
                    search->tabuRow(c)[p] = tabuClock + 1;
                } else if (m.flagsRow(c)[p]) {
                    list.erase(std::find(list.begin(), list.end(), p));
                    m.flagsRow(c)[p] = 0;
                    if (uniform(2)) search->tabuRow(c)[p] = tabuClock + uniform(3) - 1;
                } else {
                    list.push_back(p);
                    m.flagsRow(c)[p] = 1;
                    search->sortCustomerList(c);
                }
                for (int q = nP - 1; q >= 0; --q)
                    search->productPool[std::size_t(q)]->insert(poolKey(*search, c, q, int(list.size()), rho, Diversification::none()), c);
                index.reinsert(m, c);
                brute.reinsert(c);
                expectSameFirsts(*search, index, step);
                // The definition is read in full now and then: it visits
                // every customer for every product.
                if (step % 10 == 0) expectFirstsByDefinition(m, index, brute, filter, rho, step);
                if (testing::Test::HasFailure()) return;
            }
            expectHoldings(*search, index, shape.frequencyLimit);
        }
    }
}

// Equal keys in different counts: with two ads and rho 1, customers with 0
// and with 2 products get the same add cost, so of two equal values the
// pool's first is the lower rank whatever the counts (each count's next
// entry has another key, so neither count alone shows the tie).
TEST(ReceiverIndex, EqualKeysOfDifferentCountsGoByRank) {
    AssignmentModel m;
    // Product 0's values: customers 0 and 1 equal, 2 and 3 equal and lower.
    auto search =
        setUpSearch(m, 2, {4, 4, 4}, {0.5f, 0.1f, 0.1f, 0.5f, 0.1f, 0.1f, 0.25f, 0.1f, 0.1f, 0.25f, 0.1f, 0.1f},
                    {{}, {1, 2}, {}, {1, 2}});
    ReceiverIndex index(m);
    const PoolFilter filter{1, noFrequencyLimit, true, search->tabuUntil, search->assignmentFrequency};
    index.refill(m, filter, 1.0f);
    float key = 0.0f;
    int customer = -1;
    ASSERT_TRUE(index.first(0, key, customer));
    EXPECT_EQ(customer, 1); // rank 2 before customer 0's rank 3
    EXPECT_EQ(key, 0.5f);
    // Re-keyed, customer 0 takes the lowest rank.
    index.reinsert(m, 0);
    ASSERT_TRUE(index.first(0, key, customer));
    EXPECT_EQ(customer, 0);
}

// Which add costs send a minor iteration to the pools: one that rounds more
// than longestMixedRun different values to one key; runs of one value never
// do, nor one key for a product's whole order. The gap shortcut must agree
// with the scan.
TEST(ReceiverIndex, LongMixedRunsComeFromLargeAddCosts) {
    const int n = 2 * ReceiverIndex::longestMixedRun;
    std::vector<float> values(std::size_t(2 * n));
    for (int c = 0; c < n; ++c) {
        // distinct: close together, and a few far above
        values[std::size_t(2 * c)] = c < n - 8 ? 1.0f + float(c) * 0.001f : 100.0f + float(c);
        values[std::size_t(2 * c + 1)] = 0.5f; // one value
    }
    AssignmentModel m;
    auto search = setUpSearch(m, 1, {n, n}, values, {});
    const ReceiverIndex index(m);
    EXPECT_NEAR(index.smallestGap(), 0.001, 1.0e-6);
    // At 1e5 a float step is 1/128: about 8 close values share a key; at
    // 1e7 it is 1: all of them; at 1e12 the far ones too.
    for (const float add : {1.0f, -40.0f, 3.0e3f, 1.0e5f, 1.0e7f, 1.0e9f, -1.0e9f, 1.0e12f}) {
        const bool expected = std::fabs(add) >= 1.0e7f && std::fabs(add) < 1.0e12f;
        EXPECT_EQ(ReceiverIndex::hasLongMixedRuns(m, add, nullptr, 0.0, 0.0), expected) << add;
        EXPECT_EQ(ReceiverIndex::hasLongMixedRuns(m, add, &index, index.smallestGap(), index.largestMagnitude()),
                  expected)
            << add;
    }
}
