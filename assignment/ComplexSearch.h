#pragma once
// One phase of the complex tabu search ("based on swap & different kind of
// shifts"): minor iterations in which every customer may hand one of its
// products to another customer (a transfer) or give it up (a drop), whichever
// lowers a penalised cost the most, the receivers coming from per-product
// pools ordered by that cost; then the swap and fill sweeps repair the
// assignment, assignmentFrequency counts the assigned pairs, the best
// feasible assignment goes to searchBestAssignment, and the penalty weight
// rho follows how often the recent iterations were infeasible.
//
// Single-threaded, on the thread that runs the action's compute call; polls
// the run signal between customers.

#include "assignment/AssignmentModel.h"

#include <map>
#include <memory_resource>
#include <vector>

// The memory of one pool's entries: blocks handed out front to back, all
// taken back at once when the pool is refilled (and kept for the next fill).
// Freeing a single entry gives nothing back.
class PoolArena final : public std::pmr::memory_resource {
public:
    PoolArena() = default;
    PoolArena(const PoolArena&) = delete;
    PoolArena& operator=(const PoolArena&) = delete;
    ~PoolArena() override;
    // Everything handed out so far is free again.
    void reset();
    // After a reset: makes room for bytes in one block (dropping smaller
    // blocks), so that a refill lies in one piece.
    void reserve(std::size_t bytes);

private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void*, std::size_t, std::size_t) override {}
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    struct Block {
        char* memory;
        std::size_t size;
    };
    std::vector<Block> blocks;
    std::size_t current = 0; // block being handed out
    std::size_t used = 0;    // bytes handed out of it
};

// Which customers a pool read may return besides non-holders of the
// product: the receivers one minor iteration may use (tabu ones only when tabu
// is not respected, and only pairs below the frequency limit).
struct PoolFilter {
    int tabuClock = 0;
    int frequencyLimit = 2147483647;
    bool tabuRespected = false;
};

// Product p's insertion candidates: an ordered multimap from a cost (the key)
// to a customer; among equal keys the entry inserted last comes first. A pool
// holds at most one entry per customer (after rebuildPools exactly one).
//
// Reading is the inner loop of the search, so a read resumes at the first
// entry the previous read returned: all entries before it belonged to
// customers a read passes over (holders of the product; with a filter also
// receivers it rules out), and that only changes when the customer's entry is
// re-inserted: every change of a customer's holdings re-inserts its entries,
// and while a filter is set its tabu marks and frequencies only change
// together with such a re-insert. A re-inserted entry that a read would
// return and that lands before the resume entry moves the resume entry back
// (to the first entry, or to a checkpoint of a smaller key: every 1000th
// entry a counting walk passes). So a read from the resume entry returns the
// same candidates as a read from the first entry.
class ProductPool {
public:
    // Entries past which a counting walk leaves a checkpoint.
    static constexpr int checkpointSpacing = 1000;

    ProductPool(AssignmentModel& model, int product);
    ProductPool(const ProductPool&) = delete;
    ProductPool& operator=(const ProductPool&) = delete;

    // Empties the pool: entries, checkpoints, cursor and resume entry.
    void clear();
    // Clears the pool and puts in (keys[c], c) for every customer c in index
    // order, as that many inserts would.
    void rebuild(const float* keys);
    // The same from entries already in the pool's order: ascending keys,
    // equal keys by descending customer.
    void rebuildOrdered(const std::pair<float, int>* ordered, int count);
    void insert(float key, int customer);
    // Deletes customer's entry when its key is exactly key.
    void remove(float key, int customer);
    // Restarts the reading at the resume entry, or at the first entry.
    void restart();
    // The receivers reads rule out besides holders (null: none); kept until
    // the next call.
    void setFilter(const PoolFilter* filter);
    // The next entry in ascending key order whose customer does not hold the
    // product (and passes the filter); false at the end. Entries with a
    // customer outside 0 .. nCustomers - 1 are logged ("warning: invalid
    // index=%1") and passed.
    bool next(float& key, int& customer);

    int product() const { return productIndex; }
    std::size_t size() const { return entries.size(); }
    int checkpointCount() const { return int(checkpoints.size()); }
    bool hasResumeEntry() const { return resume != entries.end(); }

private:
    using Map = std::pmr::multimap<float, int>;
    using Entry = Map::iterator;

    bool isReturned(int customer) const;
    void placeResumeBefore(float key);
    void stepBackOffKey(Entry& entry, float key, int* counterToLower);

    PoolArena nodes;
    Map entries; // renewed in place by clear(), the old nodes going with the arena's reset
    AssignmentModel* model;
    int productIndex;
    int counter = 0;      // entries visited since the last checkpoint; negative: not counting
    int savedCounter = 0; // counter belonging to the resume entry
    std::vector<Entry> checkpoints;
    Entry cursor;
    Entry resume;
    bool firstFlag = false;
    std::vector<Entry> entryOf; // per customer: its entry, or entries.end()
    PoolFilter filter;
    bool filtered = false;
};

// Pool p's key for customer c with k products: addCost(k) - erMatrix[c][p],
// minus assignmentFrequency[c][p] in diversification, in single precision.
float poolKey(const AssignmentModel& model, int c, int p, int k, float rho, int diversification);

// Refills every pool with one entry per customer (poolKey with its current
// number of products), leaves no checkpoint, cursor or resume entry, and sets
// the pools' filter. Once the run signal stops the run it returns between two
// pools, the later ones left as they were: the caller ends the phase.
void rebuildPools(AssignmentModel& model, float rho, int diversification, const PoolFilter* filter = nullptr);

// What the moves of one minor iteration share. er and totalAds are the
// phase's running values.
struct ComplexMoveState {
    float rho = 0.0f;
    int tabuClock = 0;
    int frequencyLimit = 2147483647;
    int diversification = -1;
    bool tabuRespected = true;
    int totalAds = 0;
    double er = 0.0;
};

// Chooses customer src's cheapest option, over its products from the last
// place to the first: a drop (not in diversification) or a transfer to the
// first pool entry that src may give the product to (a tabu receiver only
// when tabuRespected is clear), and makes it when its penalised cost is
// negative. The pools must hold every customer with its current key. A move
// re-keys both customers in every pool and marks (src, product) tabu.
// Returns 1 for a move, else 0.
int moveCustomerProduct(AssignmentModel& model, ComplexMoveState& state, int src);

// How a phase ended.
struct ComplexPhaseResult {
    int minorIteration = 0;      // the minor iteration the phase ended in
    int bestMinorIteration = -1; // the last one recorded as the phase's best (-1: none)
    float rho = 0.0f;            // the penalty weight at the end
    bool stopped = false;        // runStatus left 2
};

// One phase. Normal: rho0 from the schedule, frequencyLimit 2147483647,
// diversification -1. Intensification: a rho0 from referenceRho and a
// frequencyLimit that leaves out the pairs assigned most often, diversification
// -1. Diversification: rho0 1.0, no limit, diversification = the number of
// minor iterations (> 0): random orders, costs lowered by the frequencies, no
// drops, no repair, at most 20 % of the customers moved per minor iteration.
//
// Changes assignment, assignedFlags, remainingQuantity, tabuUntil,
// assignmentFrequency, violationHistory, searchBestAssignment with
// searchBestRemaining, referenceRho and totalMinorIterations; sets busyMark;
// logs one line per minor iteration. A normal or intensification phase ends,
// once past 3 * nIter minor iterations, when it has made more than
// stoppinCriteriaNIterWithoutImprovements after its best feasible one (and
// no emptyStock cooldown is running), or, feasible or not, when it reaches
// stopInnerLoop.
ComplexPhaseResult complexSearchPhase(AssignmentModel& model, float rho0, int frequencyLimit, int diversification);
