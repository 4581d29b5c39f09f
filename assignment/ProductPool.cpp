/*
 * Holds one product's customers as entries sorted by key, then rank, in a chain of small blocks,
 * so that an insert or erase shifts the entries of one block rather than of the whole pool.
 * rebuild() fills it; restart() and next() walk it in ascending order, passing over customers
 * assigned or filtered out; insert() and remove() may come between those calls. entryOf leads from
 * a customer to its entry, while cursor, resume and checkpoints remember the walk. Every edit has
 * to keep them in step with the entries.
 */
#include "ProductPool.h"

#include "host/MainUI.h"

#include <QString>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

ProductPool::ProductPool(AssignmentModel& model, int product) : model(&model), productIndex(product) {
    checkpoints.reserve(20);
}

// --- places ----------------------------------------------------------------

namespace {

// How many of the count entries of a block (sorted) come before (key, rank).
int countBefore(const float* keys, const int* ranks, int count, float key, int rank) {
    int n = count;
#ifdef __SSE2__
    // Four keys at a time: the entries before form a prefix, ending in the
    // first group with a key not below.
    const __m128 k = _mm_set1_ps(key);
    // The aligned load needs keys on a 16-byte boundary. In a last group of fewer than four the
    // mask drops the lanes beyond count: with count 6 the second group keeps two bits. Keys 1, 2,
    // 5, 7 against key 5 give the bits 0011, so n = 2.
    for (int j = 0; j < count; j += 4) {
        int below = _mm_movemask_ps(_mm_cmplt_ps(_mm_load_ps(keys + j), k));
        if (count - j < 4) below &= (1 << (count - j)) - 1;
        if (below != 15) {
            n = j + std::countr_one(unsigned(below));
            break;
        }
    }
#else
    for (int j = 0; j < count; ++j)
        if (!(keys[j] < key)) {
            n = j;
            break;
        }
#endif
    // Equal keys: by rank.
    while (n < count && keys[n] == key && ranks[n] < rank) ++n;
    return n;
}

} // namespace

ProductPool::Name ProductPool::nameAt(Place at) const {
    // The end has a name too, with rank noEntry; placeOf(Name) turns it back into end().
    if (atEnd(at)) return {0.0f, noEntry};
    const Slot& s = slotOf(blocks[std::size_t(at.block)]);
    return {s.keys[at.offset], s.ranks[at.offset]};
}

void ProductPool::stepBack(Place& at) const {
    if (at.offset > 0) {
        --at.offset;
    } else {
        // Stepping back from the first entry would leave the chain, so callers test isFirst()
        // before.
        --at.block;
        at.offset = blocks[std::size_t(at.block)].count - 1;
    }
}

ProductPool::Place ProductPool::lowerBound(float key, int rank, bool insertion) const {
    if (blocks.empty()) return {0, 0};
    // The last block whose head is before (key, rank), else the first one.
    const auto firstEqual = std::lower_bound(headKeys.begin(), headKeys.end(), key);
    int later = int(firstEqual - headKeys.begin());
    if (firstEqual != headKeys.end() && *firstEqual == key) {
        const int pastEqual = int(std::upper_bound(firstEqual, headKeys.end(), key) - headKeys.begin());
        // Among heads of the same key the ranks ascend, so a second search by rank finishes the
        // count of heads before (key, rank).
        later =
            int(std::lower_bound(headRanks.begin() + later, headRanks.begin() + pastEqual, rank) - headRanks.begin());
    }
    const int index = later == 0 ? 0 : later - 1;
    const Block& b = blocks[std::size_t(index)];
    const Slot& s = slotOf(b);
    Place place{index, countBefore(s.keys, s.ranks, b.count, key, rank)};
    // A search wants an existing entry, so a place past the block's last one becomes the start of
    // the next block. An insertion keeps it and appends to this block.
    if (!insertion && place.offset == b.count) place = {index + 1, 0};
    return place;
}

ProductPool::Place ProductPool::placeOf(const Locator& e) const {
    // The slot leads straight to the block, with no search over the heads. Block indexes shift as
    // blocks come and go, but an entry's slot changes only when a split moves it, which is why
    // locators store slots.
    const int b = blockOfSlot[std::size_t(e.slot)];
    const Slot& s = slab[std::size_t(e.slot)];
    const Place at{b, countBefore(s.keys, s.ranks, blocks[std::size_t(b)].count, e.key, e.rank)};
    assert(nameAt(at).rank == e.rank);
    return at;
}

ProductPool::Place ProductPool::placeOf(Name name) const {
    if (name.rank == noEntry) return end();
    const Place at = lowerBound(name.key, name.rank, false);
    assert(!atEnd(at) && nameAt(at).rank == name.rank);
    return at;
}

int ProductPool::takeSlot() {
    // Slots given back by eraseBlock() are used again first; the slab grows only when nSlots
    // passes its size, since clear() resets nSlots but leaves the slab.
    if (!freeSlots.empty()) {
        const int slot = freeSlots.back();
        freeSlots.pop_back();
        return slot;
    }
    const int slot = nSlots++;
    if (slab.size() < std::size_t(nSlots)) {
        slab.resize(std::size_t(nSlots));
        blockOfSlot.resize(std::size_t(nSlots));
    }
    return slot;
}

void ProductPool::numberBlocksFrom(int index) {
    for (int i = index; i < int(blocks.size()); ++i) blockOfSlot[std::size_t(blocks[std::size_t(i)].slot)] = i;
}

void ProductPool::insertBlock(int index, Block block, float headKey, int headRank) {
    // blocks, headKeys and headRanks are parallel arrays: they must change together, and the
    // blocks that moved need their slots renumbered before any locator is followed.
    blocks.insert(blocks.begin() + index, block);
    headKeys.insert(headKeys.begin() + index, headKey);
    headRanks.insert(headRanks.begin() + index, headRank);
    numberBlocksFrom(index);
}

void ProductPool::eraseBlock(int index) {
    freeSlots.push_back(blocks[std::size_t(index)].slot);
    blocks.erase(blocks.begin() + index);
    headKeys.erase(headKeys.begin() + index);
    headRanks.erase(headRanks.begin() + index);
    numberBlocksFrom(index);
}

// Puts an entry at a place found by lowerBound() with insertion set, and returns the slot it
// landed in, which the caller stores in the customer's locator. The entry must belong at that
// place, as the order is not checked here.
int ProductPool::insertAt(Place at, float key, int customer, int rank) {
    if (blocks.empty()) {
        insertBlock(0, {takeSlot(), 0}, key, rank);
        moveTrackedPlaces([](Place& p) { p = {1, 0}; }); // the end, past the new block
        at = {0, 0};
    }
    if (blocks[std::size_t(at.block)].count == blockCapacity) {
        // Split: the upper half goes to a block of its own after this one.
        constexpr int half = blockCapacity / 2;
        // The slot is taken before the references below, because growing the slab may move its
        // slots.
        const int slot = takeSlot();
        const int b = at.block;
        const Slot& full = slotOf(blocks[std::size_t(b)]);
        Slot& upper = slab[std::size_t(slot)];
        std::memcpy(upper.keys, full.keys + half, sizeof(float) * (blockCapacity - half));
        std::memcpy(upper.customers, full.customers + half, sizeof(int) * (blockCapacity - half));
        std::memcpy(upper.ranks, full.ranks + half, sizeof(int) * (blockCapacity - half));
        blocks[std::size_t(b)].count = half;
        insertBlock(b + 1, {slot, blockCapacity - half}, upper.keys[0], upper.ranks[0]);
        // The upper half now lives in another slot, so its customers' locators must follow, or
        // placeOf() would search the wrong block. Customers out of range have no locator.
        for (int j = 0; j < blockCapacity - half; ++j) {
            const int c = upper.customers[j];
            if (c >= 0 && std::size_t(c) < entryOf.size()) entryOf[std::size_t(c)].slot = slot;
        }
        // Tracked places keep standing on the same entry: block b, offset half becomes block b +
        // 1, offset 0, and later blocks move up by one.
        moveTrackedPlaces([b](Place& p) {
            if (p.block > b)
                ++p.block;
            else if (p.block == b && p.offset >= half)
                p = {b + 1, p.offset - half};
        });
        // An insertion exactly at half stays as an append to the lower block, which is just before
        // the upper block's first entry.
        if (at.offset > half) at = {b + 1, at.offset - half};
    }
    Block& b = blocks[std::size_t(at.block)];
    Slot& s = slotOf(b);
    const int o = at.offset;
    const std::size_t moved = std::size_t(b.count - o);
    std::memmove(s.keys + o + 1, s.keys + o, sizeof(float) * moved);
    std::memmove(s.customers + o + 1, s.customers + o, sizeof(int) * moved);
    std::memmove(s.ranks + o + 1, s.ranks + o, sizeof(int) * moved);
    s.keys[o] = key;
    s.customers[o] = customer;
    s.ranks[o] = rank;
    ++b.count;
    ++nEntries;
    // A place at the insertion point moves on with the entry it stood on, so the new entry lies
    // before it.
    moveTrackedPlaces([at](Place& p) {
        if (p.block == at.block && p.offset >= at.offset) ++p.offset;
    });
    return b.slot;
}

void ProductPool::eraseAt(Place at) {
    Block& b = blocks[std::size_t(at.block)];
    Slot& s = slotOf(b);
    const int o = at.offset;
    const std::size_t moved = std::size_t(b.count - o - 1);
    std::memmove(s.keys + o, s.keys + o + 1, sizeof(float) * moved);
    std::memmove(s.customers + o, s.customers + o + 1, sizeof(int) * moved);
    std::memmove(s.ranks + o, s.ranks + o + 1, sizeof(int) * moved);
    --b.count;
    --nEntries;
    // An emptied block is dropped, so the chain holds no empty blocks and a place {b, 0} with b in
    // the chain names an entry. Tracked places in later blocks move down by one.
    if (b.count == 0) {
        eraseBlock(at.block);
        moveTrackedPlaces([at](Place& p) {
            if (p.block > at.block) --p.block;
        });
    } else {
        // A place on the erased entry itself is not moved and so falls to what follows; remove()
        // takes the walk's places off the key before it gets here.
        moveTrackedPlaces([at](Place& p) {
            if (p.block == at.block && p.offset > at.offset) --p.offset;
        });
    }
}

void ProductPool::prefetchLocator(int customer) const {
    if (customer >= 0 && std::size_t(customer) < entryOf.size()) __builtin_prefetch(&entryOf[std::size_t(customer)]);
}

void ProductPool::prefetchEntry(int customer) const {
    // Reading the locator may itself miss the cache, so prefetchLocator() is best called some time
    // before. The loop steps by 16 floats, 64 bytes, a common cache line size.
    if (customer < 0 || std::size_t(customer) >= entryOf.size()) return;
    const Locator& e = entryOf[std::size_t(customer)];
    if (e.rank == noEntry) return;
    const Slot& s = slab[std::size_t(e.slot)];
    for (int j = 0; j < blockCapacity; j += 16) __builtin_prefetch(s.keys + j);
}

void ProductPool::prefetchPlace(float key) const {
    if (blocks.empty()) return;
    const int later = int(std::lower_bound(headKeys.begin(), headKeys.end(), key) - headKeys.begin());
    const Slot& s = slotOf(blocks[std::size_t(later == 0 ? 0 : later - 1)]);
    for (int j = 0; j < blockCapacity; j += 16) __builtin_prefetch(s.keys + j);
}

// --- the pool --------------------------------------------------------------

void ProductPool::release() {
    // clear() empties the containers but may leave their memory with them; swapping each with a
    // new, empty one gives it up.
    clear();
    MappedVector<Slot>().swap(slab);
    MappedVector<Block>().swap(blocks);
    MappedVector<float>().swap(headKeys);
    MappedVector<int>().swap(headRanks);
    MappedVector<int>().swap(blockOfSlot);
    std::vector<int>().swap(freeSlots);
    std::vector<Name>().swap(checkpoints);
    MappedVector<Locator>().swap(entryOf);
}

void ProductPool::clear() {
    blocks.clear();
    headKeys.clear();
    headRanks.clear();
    freeSlots.clear();
    nSlots = 0;
    nEntries = 0;
    nStrays = 0;
    // Inserted entries count down from -1, below the ranks 0 to n - 1 that a refill gives, so they
    // stand before the refilled entries of an equal key.
    nextRank = -1;
    checkpoints.clear();
    cursor = {0, 0};
    hasResume = false;
    counter = 0;
    savedCounter = 0;
    firstFlag = false;
    std::fill(entryOf.begin(), entryOf.end(), Locator{0.0f, noEntry, 0});
}

// Every pool is refilled at every minor iteration, often with the keys it
// already holds. When few customers' entries differ from what the refill
// puts in, only those are taken out and put back in their places.
// Otherwise the refill sorts in linear time: each key becomes an unsigned
// code of the same order (-0 taken as 0, which the order holds equal to it),
// and the codes, with the customers in descending order, go through a
// stable radix sort of three 11-bit digits: equal keys stay in descending
// customer order.
void ProductPool::rebuild(const float* keys) {
    const int n = model->nCustomers;
    // Refilling in place goes through the locators, so each customer must have one and no entry
    // may belong to a customer out of range.
    if (n > 0 && nStrays == 0 && entryOf.size() == std::size_t(n) && refillInPlace(keys)) return;
    clear();
    entryOf.resize(std::size_t(n), Locator{0.0f, noEntry, 0});
    if (n == 0) return;
    // Not kept between refills: one pool per product would each hold it for
    // the rest of the run.
    const auto buffer = std::make_unique_for_overwrite<std::uint64_t[]>(2 * std::size_t(n));
    std::uint64_t* from = buffer.get();
    std::uint64_t* to = from + n;
    for (int i = 0; i < n; ++i) {
        // Customers go in from n - 1 down; the stable sort keeps that order among equal keys,
        // which matches the ranks n - 1 - c given below.
        const int c = n - 1 - i;
        assert(!std::isnan(keys[c]));
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(keys[c] + 0.0f);
        // Negative keys have all bits inverted, so a larger magnitude gives a smaller code, and
        // the others get the top bit, which puts them above. -2 becomes 0x3FFFFFFF, -1 becomes
        // 0x407FFFFF and 1 becomes 0xBF800000.
        const std::uint32_t code = bits & 0x80000000u ? ~bits : bits | 0x80000000u;
        from[i] = std::uint64_t(code) << 32 | std::uint32_t(c);
    }
    // Only the code in the upper half is sorted, at shifts 32, 43 and 54; the last digit has just
    // 10 bits left.
    for (int shift = 32; shift < 64; shift += 11) {
        int count[2048] = {};
        for (int i = 0; i < n; ++i) ++count[(from[i] >> shift) & 2047u];
        if (count[(from[0] >> shift) & 2047u] == n) continue; // one digit: the order stays
        // Counts become starting positions: 3, 0, 2 turn into 0, 3, 3.
        for (int d = 0, sum = 0; d < 2048; ++d) {
            const int here = count[d];
            count[d] = sum;
            sum += here;
        }
        for (int i = 0; i < n; ++i) to[count[(from[i] >> shift) & 2047u]++] = from[i];
        std::swap(from, to);
    }

    const int nBlocks = (n + refillCount - 1) / refillCount;
    if (slab.size() < std::size_t(nBlocks)) {
        slab.resize(std::size_t(nBlocks));
        blockOfSlot.resize(std::size_t(nBlocks));
    }
    blocks.resize(std::size_t(nBlocks));
    headKeys.resize(std::size_t(nBlocks));
    headRanks.resize(std::size_t(nBlocks));
    for (int b = 0, i = 0; b < nBlocks; ++b) {
        const int nHere = std::min(refillCount, n - i);
        Slot& s = slab[std::size_t(b)];
        for (int j = 0; j < nHere; ++j, ++i) {
            const int c = int(std::uint32_t(from[i]));
            s.keys[j] = keys[c];
            s.customers[j] = c;
            s.ranks[j] = n - 1 - c;
            entryOf[std::size_t(c)] = {keys[c], n - 1 - c, b};
        }
        blocks[std::size_t(b)] = {b, nHere};
        headKeys[std::size_t(b)] = s.keys[0];
        headRanks[std::size_t(b)] = s.ranks[0];
        blockOfSlot[std::size_t(b)] = b;
    }
    nSlots = nBlocks;
    nEntries = std::size_t(n);
    // The cursor waits at the end, so next() returns nothing until restart() is called.
    cursor = end();
}

// Returns false before touching anything when too many entries differ, and rebuild() then sorts
// afresh. With n = 1000 up to 62 changes are made in place and the 63rd gives up; below 16
// customers a single change does.
bool ProductPool::refillInPlace(const float* keys) {
    const int n = model->nCustomers;
    std::vector<int> changed;
    for (int c = 0; c < n; ++c) {
        const Locator& e = entryOf[std::size_t(c)];
        // The rank must match as well: an entry removed and inserted again with the same key has a
        // negative rank, and would stand elsewhere among its equals than after a full refill.
        // Comparing bits also counts -0 against 0 as a change.
        if (e.rank != n - 1 - c || std::bit_cast<std::uint32_t>(e.key) != std::bit_cast<std::uint32_t>(keys[c])) {
            if (int(changed.size()) >= n / 16) return false;
            changed.push_back(c);
        }
    }
    for (int c : changed) {
        Locator& e = entryOf[std::size_t(c)];
        if (e.rank == noEntry) continue;
        eraseAt(placeOf(e));
        e.rank = noEntry;
    }
    for (int c : changed) {
        const int rank = n - 1 - c;
        const int slot = insertAt(lowerBound(keys[c], rank, true), keys[c], c, rank);
        entryOf[std::size_t(c)] = {keys[c], rank, slot};
    }
    // The walk's state ends as after a full refill, so callers need not know which way was taken.
    nextRank = -1;
    checkpoints.clear();
    cursor = end();
    hasResume = false;
    counter = 0;
    savedCounter = 0;
    firstFlag = false;
    return true;
}

void ProductPool::insert(float key, int customer) {
    // Ranks fall by one per insert and must stay above noEntry, which marks a missing entry and
    // sorts before every real rank.
    assert(nextRank > noEntry + 1);
    const int rank = nextRank--;
    if (customer >= 0 && customer < model->nCustomers && entryOf.size() < std::size_t(model->nCustomers))
        entryOf.resize(std::size_t(model->nCustomers), Locator{0.0f, noEntry, 0});
    const int slot = insertAt(lowerBound(key, rank, true), key, customer, rank);
    if (customer >= 0 && customer < model->nCustomers) {
        // A customer in range has at most one entry, so its old one must be removed before a new
        // one goes in.
        assert(entryOf[std::size_t(customer)].rank == noEntry);
        entryOf[std::size_t(customer)] = {key, rank, slot};
    } else {
        ++nStrays;
    }
    // restart() begins at resume, so an entry placed before it that next() could return would be
    // passed over; resume therefore goes back. Whether it could be returned is judged by the flags
    // and filter as they stand during this call.
    if (hasResume && key <= keyAt(resume) && isReturned(customer)) placeResumeBefore(key);
}

void ProductPool::setFilter(const PoolFilter* f) {
    // Only the filter changes: cursor, resume and checkpoints stay where they are.
    filtered = f != nullptr;
    if (f) filter = *f;
}

bool ProductPool::isReturned(int c) const {
    if (c < 0 || c >= model->nCustomers) return false;
    const std::size_t cell = std::size_t(c) * std::size_t(model->nProducts) + std::size_t(productIndex);
    if (model->assignedFlags[cell]) return false;
    if (!filtered) return true;
    // Both limits are strict: a cell with tabuUntil 7 is returned from clock 8 on, and one whose
    // frequency has reached the limit is not.
    return filter.assignmentFrequency[cell] < filter.frequencyLimit &&
           (!filter.tabuRespected || filter.tabuUntil[cell] < filter.tabuClock);
}

// The new entry of `key` stands before every entry of an equal key, so the
// resume entry goes back to a checkpoint of a strictly smaller key, or to the
// first entry.
void ProductPool::placeResumeBefore(float key) {
    if (checkpoints.empty() || !(checkpoints.front().key < key)) {
        resume = {0, 0};
        // A counter of -1 means the walk covers ground that already has its checkpoints: next()
        // sets none until it meets a key above the last one's.
        counter = -1;
    } else if (checkpoints.back().key < key) {
        resume = placeOf(checkpoints.back());
        counter = 0;
        savedCounter = 0;
    } else {
        // The first checkpoint whose key is not below key; the one before it
        // is the last below.
        const auto at = std::partition_point(checkpoints.begin(), checkpoints.end(),
                                             [key](const Name& cp) { return cp.key < key; });
        // The front checkpoint is below key here, so at - 1 exists. With checkpoint keys 2, 5 and
        // 9, key 6 goes back to 5 and key 5 goes back to 2.
        resume = placeOf(*(at - 1));
        savedCounter = 0;
        counter = -1;
    }
}

void ProductPool::stepBackOffKey(Place& at, float key, int* counterToLower) const {
    // May stop on the first entry with the key still equal, so callers test isFirst() afterwards.
    // The counter falls with each step, as next() will count those entries again.
    while (!isFirst(at) && keyAt(at) == key) {
        stepBack(at);
        if (counterToLower) --*counterToLower;
    }
}

void ProductPool::remove(float key, int customer) {
    Name target{0.0f, noEntry};
    int targetSlot = -1;
    if (customer >= 0 && std::size_t(customer) < entryOf.size()) {
        const Locator e = entryOf[std::size_t(customer)];
        // The key must equal the stored one exactly; otherwise no entry is deleted, though the
        // walk's places still move off the key.
        if (e.rank != noEntry && e.key == key) {
            target = {e.key, e.rank};
            targetSlot = e.slot;
        }
    } else {
        // Customers without a locator are searched for among the equal keys; noEntry sorts before
        // every rank, so the scan begins at the first of them.
        for (Place at = lowerBound(key, noEntry, false); !atEnd(at) && keyAt(at) == key;) {
            const Block& b = blocks[std::size_t(at.block)];
            if (slotOf(b).customers[at.offset] == customer) {
                target = nameAt(at);
                break;
            }
            if (++at.offset == b.count) at = {at.block + 1, 0};
        }
    }

    // Nothing may stand on an entry of this key while it is deleted.
    bool cursorCleared = false;
    // These moves come before the erase because checkpoints are held by name, and placeOf() can
    // find a name only while its entry is there. When resume is driven back to the first entry, it
    // and the checkpoints are dropped and the walk begins anew.
    if (hasResume && keyAt(resume) == key) {
        stepBackOffKey(resume, key, &savedCounter);
        if (isFirst(resume)) {
            hasResume = false;
            cursorCleared = true;
            checkpoints.clear();
            savedCounter = 0;
        }
    }
    std::size_t kept = 0;
    // The checkpoints are compacted in place. Several of this key may step back to the same entry,
    // and as ranks are unique, an equal rank shows the duplicate, which is left out.
    for (std::size_t i = 0; i < checkpoints.size(); ++i) {
        Name cp = checkpoints[i];
        if (cp.key == key) {
            Place at = placeOf(cp);
            stepBackOffKey(at, key, nullptr);
            if (isFirst(at)) continue;
            cp = nameAt(at);
            if (kept > 0 && cp.rank == checkpoints[kept - 1].rank) continue;
        }
        checkpoints[kept++] = cp;
    }
    checkpoints.resize(kept);
    if (!cursorCleared && !atEnd(cursor) && keyAt(cursor) == key) {
        stepBackOffKey(cursor, key, &counter);
        if (isFirst(cursor)) cursorCleared = true;
    }

    if (target.rank != noEntry) {
        if (targetSlot >= 0) {
            eraseAt(placeOf(entryOf[std::size_t(customer)]));
        } else {
            eraseAt(placeOf(target));
            --nStrays;
        }
        if (customer >= 0 && std::size_t(customer) < entryOf.size()) entryOf[std::size_t(customer)].rank = noEntry;
    }
    // Set after the erase, since eraseAt() shifts tracked places. The walk goes on from the first
    // entry, and -1 keeps it from setting checkpoints a second time where some remain.
    if (cursorCleared) {
        cursor = {0, 0};
        counter = -1;
    }
}

void ProductPool::restart() {
    if (hasResume) {
        cursor = resume;
        // A counter of -1 is kept, so that a walk over ground with checkpoints does not begin
        // counting early.
        if (counter >= 0) counter = savedCounter;
    } else {
        cursor = {0, 0};
        counter = 0;
    }
    // The first entry next() returns from here on becomes the new resume.
    firstFlag = true;
}

bool ProductPool::next(float& key, int& customer) {
    const int nCustomers = model->nCustomers;
    const std::size_t stride = std::size_t(model->nProducts);
    // Points at this product's column; customer c's flag lies c * stride further on.
    const unsigned char* flags = model->assignedFlags + productIndex;
    const int nBlocks = int(blocks.size());
    for (Place at = cursor; at.block < nBlocks; ++at.block, at.offset = 0) {
        const Block& b = blocks[std::size_t(at.block)];
        const Slot& s = slotOf(b);
        for (int o = at.offset; o < b.count; ++o) {
            const float k = s.keys[o];
            // Entries passed over count as well, so checkpoints are spaced by entries walked, not
            // by entries returned.
            if (counter >= 0) {
                if (++counter == checkpointSpacing) {
                    checkpoints.push_back({k, s.ranks[o]});
                    counter = 0;
                }
            } else if (checkpoints.empty() || checkpoints.back().key < k) {
                counter = 0;
            }
            const int c = s.customers[o];
            if (c < 0 || c >= nCustomers) {
                MainUI::addLog(LogLevel::progress, QStringLiteral("warning: invalid index=%1").arg(c));
                continue;
            }
            if (flags[std::size_t(c) * stride] || (filtered && !isReturned(c))) continue;
            if (firstFlag) {
                resume = {at.block, o};
                hasResume = true;
                // After a restart this entry is counted again, hence one less: 4 is saved as 3. On
                // an entry that has just become a checkpoint 0 is saved as -1, which keeps it from
                // being recorded twice.
                savedCounter = counter - 1;
                firstFlag = false;
            }
            key = k;
            customer = c;
            // The cursor is stored past the returned entry, so the caller may remove that entry
            // and go on; a place past the block's last entry is written as the start of the next
            // block.
            cursor = o + 1 < b.count ? Place{at.block, o + 1} : Place{at.block + 1, 0};
            return true;
        }
    }
    cursor = end();
    return false;
}
