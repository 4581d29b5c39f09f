#pragma once
// The receivers a normal or intensification minor iteration reads, without
// pools to refill and re-key: the same first entry as product p's pool under
// the minor iteration's filter, found from the rankings instead.
//
// Outside diversification a pool key is addCost(k) - erMatrix[c][p], so the
// customers holding k products, taken in product p's ranking (decreasing
// erMatrix), come in non-decreasing key order: for each count k a bit set
// over the ranking's places marks the customers with k products that a read
// may return (non-holders that pass the filter). The first entry of the pool
// is the smallest of the first marked entries of every count, equal keys
// ordered by rank as in the pool: a refill ranks customer c nCustomers - 1 -
// c, every re-insert a rank below all earlier ones. A move then changes
// nothing but its two customers' bits and ranks.
//
// Single-threaded, like the search that owns it.

#include "assignment/AssignmentModel.h"
#include "assignment/ProductPool.h"

#include <cstdint>
#include <vector>

class ReceiverIndex {
public:
    // The index reads the customers of one key in a count by rank, walking
    // all of them: it serves a minor iteration only while no product's
    // ranking holds more than this many consecutive customers of one key.
    static constexpr int longestKeyRun = 32;
    // Whether a pool key of add cost add (addCost(k) in single precision)
    // gives more than longestKeyRun consecutive customers of some ranking
    // one key: equal values, or values that add rounds together. Reads
    // index's values when given, else the model's.
    static bool hasLongKeyRuns(const AssignmentModel& model, float add, const ReceiverIndex* index);

    // Reads model's sizes and rankings (sortedCustomers), which must stay
    // as they are while the index is used.
    explicit ReceiverIndex(const AssignmentModel& model);

    // What rebuildPools does for the pools: every customer ranked afresh,
    // keyed for its current number of products at rho, under filter.
    void refill(const AssignmentModel& model, const PoolFilter& filter, float rho);
    // After customer c's holdings (or its tabu marks) changed: re-keys it for
    // its current number of products, as removing and inserting its entries
    // in every pool would; oldCount is the number it had been keyed for.
    void reinsert(const AssignmentModel& model, int c, int oldCount);
    // The first entry of product p's pool a read would return (key and
    // customer); false when there is none.
    bool first(const AssignmentModel& model, int p, float& key, int& customer) const;

    // What a move reads of a customer, in one cache line: its list in order,
    // the products' values, and which are at the filter's frequency limit.
    // Lists longer than the slots are read from the model instead.
    static constexpr int holdingSlots = 7;
    struct alignas(64) Holding {
        int count;
        unsigned atLimit; // bit i: products[i]
        int products[holdingSlots];
        float values[holdingSlots];
    };
    const Holding& holding(int c) const { return holdings[std::size_t(c)]; }
    void prefetchHolding(int c) const { __builtin_prefetch(&holdings[std::size_t(c)]); }

private:
    // Product p's marks for the customers with one count, and a summary bit
    // per word of marks.
    std::uint64_t* marks(int count, int p) { return words[std::size_t(count)].data() + std::size_t(p) * nWords; }
    const std::uint64_t* marks(int count, int p) const {
        return words[std::size_t(count)].data() + std::size_t(p) * nWords;
    }
    std::uint64_t* summaryOf(int count, int p) {
        return summaries[std::size_t(count)].data() + std::size_t(p) * nSummaries;
    }
    const std::uint64_t* summaryOf(int count, int p) const {
        return summaries[std::size_t(count)].data() + std::size_t(p) * nSummaries;
    }
    std::size_t cell(int count, int p) const { return std::size_t(count) * std::size_t(nProducts) + std::size_t(p); }
    float valueAt(int p, int place) const { return values[std::size_t(p) * std::size_t(nCustomers) + std::size_t(place)]; }
    void allocateCount(int count);
    // What customer c may receive, a bit per product, and its count, from
    // the model under the filter.
    void describe(const AssignmentModel& model, int c, std::uint64_t* record);
    // Moves c's marks from what its record says to what record says.
    void update(const AssignmentModel& model, int c, const std::uint64_t* record);
    void mark(int count, int p, int c, int place, float value);
    void unmark(int count, int p, int place);
    // The first marked place at or after from, or -1.
    int nextMarked(int count, int p, int from) const;
    // The first two marked places of a count and product, with their
    // customer and values, kept between reads: a read then touches no bit
    // set unless a move took its head.
    struct Head {
        int place;    // nCustomers: none; unknown: to look up
        int customer; // at place
        float value;
        int next;     // the next marked place (nCustomers: none; unknown)
        float nextValue;
    };
    const Head& head(int count, int p) const {
        const Head& h = heads[cell(count, p)];
        return h.place != unknown && h.next != unknown ? h : lookUpHead(count, p);
    }
    const Head& lookUpHead(int count, int p) const;
    // Of the entries of count at place and after with the same key, the
    // customer of the lowest rank.
    int lowestRankOfKey(int count, int p, int place, float key, int& rank) const;

    static constexpr int unknown = -1; // a head to look up again

    int nCustomers;
    int nProducts;
    std::size_t nWords;     // per bit set
    std::size_t nSummaries; // per summary
    std::size_t nMaskWords; // per record
    const int* rankings;
    std::vector<int> placeOf;         // [c * nProducts + p]: c's place in p's ranking
    std::vector<float> values;        // [p * nCustomers + place]: erMatrix along p's ranking
    std::vector<std::uint64_t> state; // per customer: its count, then a bit per product it may receive
    std::vector<std::uint64_t> scratch; // one record
    std::vector<Holding> holdings;    // per customer
    std::vector<int> rankOf;          // per customer
    std::vector<int> customersWith;   // per count
    std::vector<float> addKey;        // per count: float(addCost(count, rho))
    std::vector<std::vector<std::uint64_t>> words;     // per count (empty until needed)
    std::vector<std::vector<std::uint64_t>> summaries; // per count
    mutable std::vector<Head> heads; // [count * nProducts + p]
    int topCount = 0;                      // no customer is keyed for more
    int nextRank = -1;
    PoolFilter filter;
};
