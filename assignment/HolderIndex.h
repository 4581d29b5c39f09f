#pragma once
// Finding a product's holders: the swap sweeps' index of holders by place in
// each product's ranking, and the product cursors that walk those rankings.

#include "assignment/AssignmentModel.h"

#include <cstdint>
#include <vector>

// A walk over one product's sortedCustomers list from the customers who value
// the product least towards those who value it most, finding its holders.
// Made by the search state with both places at nCustomers - 1 and
// restartFlag set.
struct ProductCursor {
    AssignmentModel* model = nullptr;
    const int* list = nullptr; // sortedCustomers of the product
    int remembered = 0;        // place where the next restart begins
    int start = 0;             // place where the next search begins
    int product = 0;
    unsigned char restartFlag = 1;
};

// The holders of every product by place in its ranking (sortedCustomers), as
// bits, so that a cursor passes a run of non-holders a word at a time. Built
// from assignedFlags; whoever changes a flag while it is in use reports the
// change. nCustomers * nProducts bits, plus a summary bit per 64 of them.
//
// With at most pairProductLimit products (so that it takes no more memory
// than one int per cell) it also holds, for every product w and every
// product x, which holders of w may not take x, by place in w's ranking:
// those that hold x, and those the caller bars from x (a sweep: its tabu
// mark is in force or its frequency reached the limit). An exchange looks
// for a holder of w that may take the product offered in return, and whole
// words of holders that may not are passed at once. Only the bits at the
// places of w's holders are kept up to date; the others are never read.
// Then it also keeps every customer's products and bars as masks (bit p for
// product p), which the sweeps read instead of the customer's row of flags.
class HolderIndex {
public:
    static constexpr int pairProductLimit = 32;

    // barred: per customer, the products it is barred from (null: none).
    void build(const AssignmentModel& model, const std::uint32_t* barred = nullptr);
    // Brings the index up to date with assignedFlags (when flagsChanged;
    // otherwise they have all been told) and with barred, which may have
    // changed since it was last built or told: with the pair bits, the
    // customers that changed are caught up one by one while they are few
    // enough; otherwise, or for another model, it is built again.
    void refresh(const AssignmentModel& model, const std::uint32_t* barred = nullptr, bool flagsChanged = true);
    // Called after assignedFlags of (customer, product) changed to holds.
    void noteFlag(const AssignmentModel& model, int customer, int product, bool holds);
    // With the pair bits: the customer's bars are now barred.
    void noteBarred(const AssignmentModel& model, int customer, std::uint32_t barred);
    // With the pair bits: the customer now holds the products of nowHeld
    // (its flags say so) and is barred from those of barred, however many
    // changed.
    void noteCustomer(const AssignmentModel& model, int customer, std::uint32_t nowHeld, std::uint32_t barred);
    // The highest place at or before `start` whose customer holds product;
    // -1 when there is none.
    int previousHolderPlace(int product, int start) const;
    // Whether the pair bits are kept (see above).
    bool hasPairs() const { return pairs; }
    // With the pair bits: the highest place at or before `start` whose
    // customer holds product and neither holds other nor is barred from it;
    // -1 when there is none.
    int previousHolderWithout(int product, int other, int start) const;
    // With the pair bits: bit p set when the customer holds product p.
    const std::uint32_t& heldMask(int customer) const { return held[std::size_t(customer)]; }
    // With the pair bits: the products the customer values strictly more
    // than product (bit p for product p). Kept per customer for the product
    // last asked, since the values do not change while the index lives.
    std::uint32_t valuedAbove(const AssignmentModel& model, int customer, int product);
    // Whether a value of the model it was built for is NaN.
    bool valuesHaveNaN() const { return nanValues; }
    // Whether it was built for the model (its rankings and size).
    bool builtFor(const AssignmentModel& model) const {
        return rankings == model.sortedCustomers && nCustomers == model.nCustomers && nProducts == model.nProducts;
    }

private:
    // Customer c's place in product p's ranking.
    int placeOf(const AssignmentModel& model, int c, int p) const;
    // The first entry of every block of blockPlaces places of each ranking,
    // for placeOf: a bisection over them stays in cache, where one over the
    // ranking meets a cache miss or two at every step.
    static constexpr int blockPlaces = 64;
    struct BlockStart {
        float key; // -value of the product
        int customer;
    };
    // What the index keeps of the rankings and values, which do not change
    // after the initial assignment: the block starts, whether a value is
    // NaN, and room for valuedAbove.
    void takeRankings(const AssignmentModel& model);
    // The highest word at or before w with a holder of product; -1: none.
    int previousHolderWord(int product, int w) const;
    // previousHolderWithout without its memory of the last answer.
    int previousHolderWithoutFrom(int product, int other, int start) const;
    // Sets or clears the holder bit of product p at place `at`.
    void setHolderBit(int p, int at, bool holds);
    // With the pair bits: the customer's masks become nowHeld and nowBarred,
    // and every bit that depends on them follows.
    void setMasks(const AssignmentModel& model, int c, std::uint32_t nowHeld, std::uint32_t nowBarred);
    std::uint64_t* pairWords(int product, int other) {
        return pairBits.data() +
               (std::size_t(product) * std::size_t(nProducts) + std::size_t(other)) * std::size_t(nWords);
    }
    const std::uint64_t* pairWords(int product, int other) const {
        return const_cast<HolderIndex*>(this)->pairWords(product, other);
    }

    const int* rankings = nullptr; // sortedCustomers of the model it was built for
    int nProducts = 0;
    int nCustomers = 0;
    int nWords = 0;   // words per product
    int nSummary = 0; // summary words per product
    bool pairs = false;
    std::vector<std::uint64_t> bits;
    std::vector<std::uint64_t> summary;  // bit w: word w has a holder
    std::vector<std::uint64_t> pairBits; // [w][x] words: holders of w (by place) that may not take x
    std::vector<std::uint32_t> held;     // per customer, with the pair bits
    std::vector<std::uint32_t> bars;     // per customer, with the pair bits
    std::vector<int> changed;            // scratch of refresh
    std::vector<BlockStart> blockStarts; // [product][block]
    int nBlocks = 0;
    bool nanValues = false;
    std::vector<std::uint32_t> above;  // per customer, with the pair bits: valuedAbove(aboveFor)
    std::vector<std::int8_t> aboveFor; // -1: none yet

    // The last answer of previousHolderWithout per (product, other): the
    // customers wanting a product all start from its cursor's place, and
    // where no holder may give it the walk crossed every word before it.
    // It holds while the product's bits are as they were (version).
    struct Walk {
        int start = -2;
        int found = -1;
        std::uint64_t version = 0;
    };
    void touch(int product) { ++versions[std::size_t(product)]; }
    std::vector<std::uint64_t> versions; // per product, raised by every change of its bits
    mutable std::vector<Walk> walks;     // [product][other]
};

// --- productCursor ---------------------------------------------------------
// A restart makes the next search begin at the place remembered from the
// previous one.
void restartCursor(ProductCursor& cursor);
// The next holder of the cursor's product, walking from place start towards
// place 0; -1 when the walk runs out. The first search after a restart
// remembers where it stopped. With an index (in step with assignedFlags) the
// walk reads it instead of the flags.
int nextHolder(ProductCursor& cursor, const HolderIndex* index = nullptr);
// Called after customer (and, for an exchange, other; -1 for none) gained or
// lost the cursor's product: moves the remembered place back far enough that
// a restart covers them (a bisection that stops at a range of 7 places).
void noteHolderChange(ProductCursor& cursor, int customer, int other = -1);
