#pragma once
// One product's pool of receivers for the complex search, read in key order.
//
// Product p's insertion candidates for the complex search: one entry (a cost,
// the key, and a customer) per customer, read in ascending key order; among
// equal keys the entry inserted last comes first, and a refill puts equal
// keys in descending customer order (as inserting customer after customer
// would).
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
//
// The entries lie in sorted blocks of a few dozen entries, a refill writing
// them front to back: a read walks memory in order, and an insert or a
// removal moves only the rest of one block. The cursor and the resume entry
// follow their entries as others come and go, and the checkpoints name
// theirs, so all stay on their entries as iterators of an ordered tree
// would.
//
// Single-threaded, like the search that owns the pool.

#include "assignment/AssignmentModel.h"
#include "assignment/MappedAllocator.h"

#include <climits>
#include <vector>

// Which customers a pool read may return besides non-holders of the
// product: the receivers one minor iteration may use (tabu ones only when tabu
// is not respected, and only pairs below the frequency limit), as the
// search's tabu marks and pair frequencies (customer-major, nCustomers *
// nProducts each) say.
struct PoolFilter {
    int tabuClock = 0;
    int frequencyLimit = noFrequencyLimit;
    bool tabuRespected = false;
    const int* tabuUntil = nullptr;
    const int* assignmentFrequency = nullptr;
};

// A pool holds at most one entry per customer (after a refill exactly one).
// Keys are never NaN.
class ProductPool {
public:
    // Entries past which a counting walk leaves a checkpoint.
    static constexpr int checkpointSpacing = 1000;

    ProductPool(AssignmentModel& model, int product);
    ProductPool(const ProductPool&) = delete;
    ProductPool& operator=(const ProductPool&) = delete;

    // Empties the pool: entries, checkpoints, cursor and resume entry.
    void clear();
    // Empties it and gives its memory back (a refill takes it again).
    void release();
    // Clears the pool and puts in (keys[c], c) for every customer c in index
    // order, as that many inserts would: ascending keys, equal keys by
    // descending customer.
    void rebuild(const float* keys);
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

    // Hints that change nothing: they ask for the memory a remove(., customer)
    // will read (prefetchEntry after prefetchLocator has come in), or an
    // insert(key, .).
    void prefetchLocator(int customer) const;
    void prefetchEntry(int customer) const;
    void prefetchPlace(float key) const;

    int product() const { return productIndex; }
    std::size_t size() const { return nEntries; }
    int checkpointCount() const { return int(checkpoints.size()); }
    bool hasResumeEntry() const { return hasResume; }

private:
    // The order is ascending (key, rank). A refill ranks customer c's entry
    // nCustomers - 1 - c, so equal keys come in descending customer order;
    // every insert takes a negative rank below all ranks given so far, so
    // it goes before every entry of an equal key. (key, rank) names
    // an entry while it is in the pool.
    static constexpr int noEntry = INT_MIN; // a rank below every entry's
    struct Name {
        float key;
        int rank;
    };
    static constexpr int blockCapacity = 64;
    // A refill leaves room for the re-inserts of the moves.
    static constexpr int refillCount = 48;
    // One block's entries, count of them in order from the front; the keys
    // apart, so that finding a place reads few cache lines.
    struct alignas(64) Slot {
        float keys[blockCapacity];
        int customers[blockCapacity];
        int ranks[blockCapacity];
    };
    struct Block {
        int slot;
        int count; // 1 .. blockCapacity
    };
    // Where a customer's entry is: its name and the slot of its block.
    struct Locator {
        float key;
        int rank;
        int slot;
    };
    // An entry's place: block index (in order) and offset; the end is
    // {blocks.size(), 0}.
    struct Place {
        int block;
        int offset;
    };

    Slot& slotOf(const Block& b) { return slab[std::size_t(b.slot)]; }
    const Slot& slotOf(const Block& b) const { return slab[std::size_t(b.slot)]; }
    Place end() const { return {int(blocks.size()), 0}; }
    bool isFirst(Place at) const { return at.block == 0 && at.offset == 0; }
    bool atEnd(Place at) const { return at.block == int(blocks.size()); }
    float keyAt(Place at) const { return slotOf(blocks[std::size_t(at.block)]).keys[at.offset]; }
    Name nameAt(Place at) const;
    void stepBack(Place& at) const;
    // The first place whose entry is not before (key, rank); with insertion
    // set, a place just past a block's last entry rather than the next
    // block's first.
    Place lowerBound(float key, int rank, bool insertion) const;
    Place placeOf(Name name) const;
    // A customer's entry, straight from its block.
    Place placeOf(const Locator& locator) const;
    // rebuild by taking out and putting back the entries that differ, when
    // they are few (false: nothing done).
    bool refillInPlace(const float* keys);
    int takeSlot();
    // Both keep the cursor and the resume entry on their entries;
    // insertAt returns the slot the entry went to.
    int insertAt(Place at, float key, int customer, int rank);
    void eraseAt(Place at);
    void insertBlock(int index, Block block, float headKey, int headRank);
    void eraseBlock(int index);
    void numberBlocksFrom(int index);
    template <class Move> void moveTrackedPlaces(Move move) {
        move(cursor);
        if (hasResume) move(resume);
    }

    bool isReturned(int customer) const;
    void placeResumeBefore(float key);
    void stepBackOffKey(Place& at, float key, int* counterToLower) const;

    AssignmentModel* model;
    int productIndex;
    MappedVector<Slot> slab;
    MappedVector<Block> blocks; // in order
    // Per block, its first entry when the block was made: an insert at the
    // front of a later block comes after it, and whatever is erased, it
    // stays after the previous block's entries, so the search for a block
    // still holds (the first block's head is never needed).
    MappedVector<float> headKeys;
    MappedVector<int> headRanks;
    MappedVector<int> blockOfSlot; // index in blocks of the slot's block
    std::vector<int> freeSlots;
    int nSlots = 0; // slots handed out since the last clear
    std::size_t nEntries = 0;
    int nStrays = 0;   // entries of customers outside 0 .. nCustomers - 1
    int nextRank = -1; // of the next insert

    int counter = 0;      // entries visited since the last checkpoint; negative: not counting
    int savedCounter = 0; // counter belonging to the resume entry
    std::vector<Name> checkpoints;
    Place cursor{0, 0};
    Place resume{0, 0};
    bool hasResume = false;
    bool firstFlag = false;
    MappedVector<Locator> entryOf; // per customer: its entry, or rank noEntry
    PoolFilter filter;
    bool filtered = false;
};
