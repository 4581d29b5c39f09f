#pragma once
// The index that answers a minor iteration's receiver reads in place of the pools.
//
// The receivers a normal or intensification minor iteration reads, without
// pools to refill and re-key: the same first entry as product p's pool under
// the minor iteration's filter, found from value orders instead.
//
// Outside diversification a pool key is addCost(k) - erMatrix[c][p], so the
// customers holding k products, taken by decreasing erMatrix, come in
// non-decreasing key order: for each count k a bit set over the places of
// product p's value order marks the customers with k products that a read
// may return (non-holders that pass the filter). Among equal keys a pool
// reads by rank: a refill ranks customer c nCustomers - 1 - c, every
// re-insert a rank below all earlier ones. The value order puts equal values
// in descending customer order, so among customers of one value that were
// not re-inserted the first marked is the pool's first; the re-inserted ones
// carry a second bit, and a run of one key made of several values (rho
// rounding them together) is walked whole, unless it is the whole order:
// then a bit set by customer gives the refill's first and a stack of the
// re-inserted ones the latest of them. The first entry of the pool is
// the smallest of the counts' first entries. A move then changes nothing but
// its two customers' bits and ranks.
//
// Why it replaces the pools: a refill sorts every customer into every
// product's pool, and every move takes both customers out of all pools and
// puts them back, which at scale is most of a minor iteration; the index's
// value orders are fixed for the run, and a refill or a move only sets bits.
// When: a complex phase asks before each minor iteration (rho, and with it
// the add costs, changes every nIter of them; each add cost is checked once).
// The index serves outside diversification only (there the keys also take
// off the frequencies, which no value order follows), and only while no add
// cost makes a run of one key longer than longestMixedRun out of several
// values short of a whole value order (hasLongMixedRuns): such a run is
// walked customer by customer, where the pools stay fast. Either serves a
// minor iteration whole, and pools and index are never held at once: both
// are large. Whichever serves, the moves and so the results are the same:
// the index must give the pools' first entry bit for bit, which its tests
// check against a brute-force reading of the pools' definition.
//
// Single-threaded, like the search that owns it.

#include "assignment/AssignmentModel.h"
#include "assignment/MappedAllocator.h"
#include "assignment/ProductPool.h"

#include <cstdint>
#include <vector>

class ReceiverIndex {
public:
    // A run of one key made of several values is walked customer by
    // customer (unless it spans a product's whole value order): the index
    // serves a minor iteration only while no such run is longer than this.
    static constexpr int longestMixedRun = 64;
    // Whether a pool key of add cost add (addCost(k) in single precision)
    // makes a run of one key of more than one value and more than
    // longestMixedRun customers along some product's values. Reads index's
    // value orders when given, else the model's rankings.
    // gap and magnitude (from an index of the same model; 0: unknown)
    // answer at once for an add cost too small to round two values apart
    // by less than the gap together.
    static bool hasLongMixedRuns(const AssignmentModel& model, float add, const ReceiverIndex* index, double gap,
                                 double magnitude);
    // The smallest difference of two unequal values along a value order,
    // and the largest magnitude of a value.
    double smallestGap() const { return valueGap; }
    double largestMagnitude() const { return valueMagnitude; }

    // Builds the value orders from model's rankings (sortedCustomers).
    explicit ReceiverIndex(const AssignmentModel& model);

    // What rebuildPools does for the pools: every customer ranked afresh,
    // keyed for its current number of products at rho, under filter.
    void refill(const AssignmentModel& model, const PoolFilter& filter, float rho);
    // After customer c's holdings (or its tabu marks) changed: re-keys it for
    // its current number of products, as removing and inserting its entries
    // in every pool would.
    void reinsert(const AssignmentModel& model, int c);
    // The first entry of product p's pool a read would return (key and
    // customer); false when there is none.
    bool first(int p, float& key, int& customer) const;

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
    std::uint64_t* movedOf(int count, int p) { return moved[std::size_t(count)].data() + std::size_t(p) * nWords; }
    const std::uint64_t* movedOf(int count, int p) const {
        return moved[std::size_t(count)].data() + std::size_t(p) * nWords;
    }
    std::uint64_t* byCustomerOf(int count, int p) {
        return byCustomer[std::size_t(count)].data() + std::size_t(p) * nWords;
    }
    const std::uint64_t* byCustomerOf(int count, int p) const {
        return byCustomer[std::size_t(count)].data() + std::size_t(p) * nWords;
    }
    std::uint64_t* summaryOf(int count, int p) {
        return summaries[std::size_t(count)].data() + std::size_t(p) * nSummaries;
    }
    const std::uint64_t* summaryOf(int count, int p) const {
        return summaries[std::size_t(count)].data() + std::size_t(p) * nSummaries;
    }
    std::size_t cell(int count, int p) const { return std::size_t(count) * std::size_t(nProducts) + std::size_t(p); }
    float valueAt(int p, int place) const {
        return values[std::size_t(p) * std::size_t(nCustomers) + std::size_t(place)];
    }
    void allocateCount(int count);
    // What customer c may receive, a bit per product, and its count, from
    // the model under the filter; also writes c's holding.
    void describe(const AssignmentModel& model, int c, std::uint64_t* record);
    // Moves c's marks from what its record says to what record says.
    // reinserted: c takes a rank below the refill's.
    void update(const AssignmentModel& model, int c, const std::uint64_t* record, bool reinserted);
    void mark(int count, int p, int c, int place, float value, bool reinserted);
    // A change at place of count's marks for product p: the product's first
    // entry is looked up again if the change can concern it.
    void touch(int count, int p, int place) {
        const Head& h = heads[cell(count, p)];
        if (h.place == unknown || h.runEnd == unknown || place < h.runEnd) winners[std::size_t(p)].known = false;
    }
    void unmark(int count, int p, int c, int place);
    // The first marked place at or after from, or -1.
    int nextMarked(int count, int p, int from) const;
    // The first marked place of a count and product, with its customer and
    // value, and the end of the run of its key along the value order, kept
    // between reads: a read then touches no bit set unless a move took its
    // head.
    struct Head {
        int place;    // nCustomers: none; unknown: to look up
        int customer; // at place
        float value;
        int runEnd;    // past the last place of the head's key (unknown: to find)
        bool oneValue; // the run holds the head's value only
    };
    const Head& head(int count, int p) const {
        const Head& h = heads[cell(count, p)];
        return h.place != unknown && h.runEnd != unknown ? h : lookUpHead(count, p);
    }
    const Head& lookUpHead(int count, int p) const;
    bool lookUpFirst(int p, float& key, int& customer) const;
    // The pool's first of count's entries of the head's key.
    int firstOfRun(int count, int p, const Head& h) const;
    // The marked customer of count and p whose rank is lowest, when all
    // have one key.
    int lowestRankOfAll(int count, int p) const;
    void markCustomer(int count, int p, int c);

    static constexpr int unknown = -1; // a head to look up again

    int nCustomers;
    int nProducts;
    std::size_t nWords;                                // per bit set
    std::size_t nSummaries;                            // per summary
    std::size_t nMaskWords;                            // per record
    MappedVector<int> customerAt;                      // [p * nCustomers + place]: p's value order
    MappedVector<int> placeOf;                         // [c * nProducts + p]: c's place in it
    MappedVector<float> values;                        // [p * nCustomers + place]: erMatrix along it
    MappedVector<std::uint64_t> state;                 // per customer: its count, then a bit per product it may receive
    std::vector<std::uint64_t> scratch;                // one record
    MappedVector<Holding> holdings;                    // per customer
    MappedVector<int> rankOf;                          // per customer
    std::vector<int> customersWith;                    // per count
    std::vector<float> addKey;                         // per count: float(addCost(count, rho))
    std::vector<MappedVector<std::uint64_t>> words;    // per count (empty until needed)
    std::vector<std::vector<std::uint64_t>> summaries; // per count
    std::vector<MappedVector<std::uint64_t>> moved;    // per count: marks of re-inserted customers
    std::vector<int> reinsertedCustomers;              // since the refill
    // Per count, the marks by customer (bit c), with a summary bit per word.
    std::vector<MappedVector<std::uint64_t>> byCustomer;
    bool byCustomerKept = false; // up to date (only while some product has one key)
    std::vector<std::vector<std::uint64_t>> byCustomerSummaries;
    // [count * nProducts + p]: re-inserted customers as they were marked,
    // the latest last (entries since unmarked are dropped when met).
    mutable std::vector<std::vector<int>> movedStacks;
    // [count * nProducts + p]: at this refill's add cost, one key for the
    // whole value order.
    std::vector<unsigned char> oneKey;
    mutable std::vector<Head> heads; // [count * nProducts + p]
    // Per product, its first entry, kept until a change concerns it.
    struct Winner {
        bool known;
        bool found;
        float key;
        int customer;
    };
    mutable std::vector<Winner> winners;
    double valueGap = 0.0;
    double valueMagnitude = 0.0;
    int topCount = 0; // no customer is keyed for more
    int nextRank = -1;
    PoolFilter filter;
};
