#include "ProductPool.h"

#include "host/MainUI.h"

#include <QString>
#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

ProductPool* createProductPool(AssignmentModel& model, int product) {
    return new ProductPool(model, product);
}

void destroyProductPool(ProductPool* pool) {
    delete pool;
}

ProductPool::ProductPool(AssignmentModel& model, int product) : model(&model), productIndex(product) {
    checkpoints.reserve(20);
}

// --- places ----------------------------------------------------------------

ProductPool::Name ProductPool::nameAt(Place at) const {
    if (at.block == int(blocks.size())) return {0.0f, noEntry};
    const Entry& e = entryAt(at);
    return {e.key, e.rank};
}

void ProductPool::stepBack(Place& at) const {
    if (at.offset > 0) {
        --at.offset;
    } else {
        --at.block;
        at.offset = blocks[std::size_t(at.block)].count - 1;
    }
}

ProductPool::Place ProductPool::lowerBound(float key, int rank, bool insertion) const {
    if (blocks.empty()) return {0, 0};
    // The last block whose head is before (key, rank), else the first one.
    const auto later = std::partition_point(blocks.begin(), blocks.end(), [key, rank](const Block& b) {
        return before(b.head.key, b.head.rank, key, rank);
    });
    const int index = later == blocks.begin() ? 0 : int(later - blocks.begin()) - 1;
    const Block& b = blocks[std::size_t(index)];
    const Entry* first = row(b);
    const Entry* at = std::partition_point(
        first, first + b.count, [key, rank](const Entry& e) { return before(e.key, e.rank, key, rank); });
    Place place{index, int(at - first)};
    if (!insertion && place.offset == b.count) place = {index + 1, 0};
    return place;
}

ProductPool::Place ProductPool::placeOf(Name name) const {
    if (name.rank == noEntry) return end();
    const Place at = lowerBound(name.key, name.rank, false);
    assert(at.block < int(blocks.size()) && entryAt(at).rank == name.rank);
    return at;
}

ProductPool::Place ProductPool::cursorPlace() {
    if (!cursorPlaced) {
        cursorAt = placeOf(cursor);
        cursorPlaced = true;
    }
    return cursorAt;
}

ProductPool::Place ProductPool::resumePlace() {
    if (!resumePlaced) {
        resumeAt = placeOf(resume);
        resumePlaced = true;
    }
    return resumeAt;
}

void ProductPool::unplace() {
    if (cursorPlaced) cursor = nameAt(cursorAt);
    cursorPlaced = false;
    resumePlaced = false;
}

int ProductPool::takeSlot() {
    if (!freeSlots.empty()) {
        const int slot = freeSlots.back();
        freeSlots.pop_back();
        return slot;
    }
    const int slot = nSlots++;
    const std::size_t needed = std::size_t(nSlots) * blockCapacity;
    if (slab.size() < needed) slab.resize(needed);
    return slot;
}

void ProductPool::insertAt(Place at, const Entry& entry) {
    if (blocks.empty()) {
        const int slot = takeSlot();
        blocks.push_back({{entry.key, entry.rank}, slot, 0});
        at = {0, 0};
    }
    if (blocks[std::size_t(at.block)].count == blockCapacity) {
        // Split: the upper half goes to a block of its own after this one.
        constexpr int half = blockCapacity / 2;
        const int slot = takeSlot();
        Block& full = blocks[std::size_t(at.block)];
        const Entry* upper = row(full) + half;
        std::memcpy(slab.data() + std::size_t(slot) * blockCapacity, upper, sizeof(Entry) * (blockCapacity - half));
        const Block second{{upper->key, upper->rank}, slot, blockCapacity - half};
        full.count = half;
        blocks.insert(blocks.begin() + at.block + 1, second);
        if (at.offset > half) at = {at.block + 1, at.offset - half};
    }
    Block& b = blocks[std::size_t(at.block)];
    Entry* first = row(b);
    std::memmove(first + at.offset + 1, first + at.offset, sizeof(Entry) * std::size_t(b.count - at.offset));
    first[at.offset] = entry;
    ++b.count;
    ++nEntries;
}

void ProductPool::eraseAt(Place at) {
    Block& b = blocks[std::size_t(at.block)];
    Entry* first = row(b);
    std::memmove(first + at.offset, first + at.offset + 1, sizeof(Entry) * std::size_t(b.count - at.offset - 1));
    --b.count;
    --nEntries;
    if (b.count == 0) {
        freeSlots.push_back(b.slot);
        blocks.erase(blocks.begin() + at.block);
    }
}

// --- the pool --------------------------------------------------------------

void ProductPool::clear() {
    blocks.clear();
    freeSlots.clear();
    nSlots = 0;
    nEntries = 0;
    nextRank = -1;
    checkpoints.clear();
    cursor = {0.0f, noEntry};
    cursorPlaced = false;
    resume = {0.0f, noEntry};
    resumePlaced = false;
    counter = 0;
    savedCounter = 0;
    firstFlag = false;
    std::fill(entryOf.begin(), entryOf.end(), Name{0.0f, noEntry});
}

// A refill sorts in linear time: every pool is refilled at every minor
// iteration. Each key becomes an unsigned code of the same order (-0 taken
// as 0, which the order holds equal to it), and the codes, with the
// customers in descending order, go through a stable radix sort of three
// 11-bit digits: equal keys stay in descending customer order.
void ProductPool::rebuild(const float* keys) {
    clear();
    const int n = model->nCustomers;
    entryOf.resize(std::size_t(n), Name{0.0f, noEntry});
    if (n == 0) return;
    // Not kept between refills: one pool per product would each hold it for
    // the rest of the run.
    const auto buffer = std::make_unique_for_overwrite<std::uint64_t[]>(2 * std::size_t(n));
    std::uint64_t* from = buffer.get();
    std::uint64_t* to = from + n;
    for (int i = 0; i < n; ++i) {
        const int c = n - 1 - i;
        assert(!std::isnan(keys[c]));
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(keys[c] + 0.0f);
        const std::uint32_t code = bits & 0x80000000u ? ~bits : bits | 0x80000000u;
        from[i] = std::uint64_t(code) << 32 | std::uint32_t(c);
    }
    for (int shift = 32; shift < 64; shift += 11) {
        int count[2048] = {};
        for (int i = 0; i < n; ++i) ++count[(from[i] >> shift) & 2047u];
        if (count[(from[0] >> shift) & 2047u] == n) continue; // one digit: the order stays
        for (int d = 0, sum = 0; d < 2048; ++d) {
            const int here = count[d];
            count[d] = sum;
            sum += here;
        }
        for (int i = 0; i < n; ++i) to[count[(from[i] >> shift) & 2047u]++] = from[i];
        std::swap(from, to);
    }

    const int nBlocks = (n + refillCount - 1) / refillCount;
    if (slab.size() < std::size_t(nBlocks) * blockCapacity) slab.resize(std::size_t(nBlocks) * blockCapacity);
    blocks.resize(std::size_t(nBlocks));
    for (int b = 0, i = 0; b < nBlocks; ++b) {
        const int nHere = std::min(refillCount, n - i);
        Entry* first = slab.data() + std::size_t(b) * blockCapacity;
        for (int j = 0; j < nHere; ++j, ++i) {
            const int c = int(std::uint32_t(from[i]));
            first[j] = {keys[c], c, i};
            entryOf[std::size_t(c)] = {keys[c], i};
        }
        blocks[std::size_t(b)] = {{first->key, first->rank}, b, nHere};
    }
    nSlots = nBlocks;
    nEntries = std::size_t(n);
}

void ProductPool::insert(float key, int customer) {
    assert(nextRank > noEntry);
    unplace();
    const Entry entry{key, customer, nextRank--};
    insertAt(lowerBound(key, entry.rank, true), entry);
    if (customer >= 0 && customer < model->nCustomers) {
        if (entryOf.size() < std::size_t(model->nCustomers))
            entryOf.resize(std::size_t(model->nCustomers), Name{0.0f, noEntry});
        assert(entryOf[std::size_t(customer)].rank == noEntry);
        entryOf[std::size_t(customer)] = {key, entry.rank};
    }
    if (resume.rank != noEntry && key <= resume.key && isReturned(customer)) placeResumeBefore(key);
}

void ProductPool::setFilter(const PoolFilter* f) {
    filtered = f != nullptr;
    if (f) filter = *f;
}

bool ProductPool::isReturned(int c) const {
    if (c < 0 || c >= model->nCustomers) return false;
    const std::size_t cell = std::size_t(c) * std::size_t(model->nProducts) + std::size_t(productIndex);
    if (model->assignedFlags[cell]) return false;
    if (!filtered) return true;
    return model->assignmentFrequency[cell] < filter.frequencyLimit &&
           (!filter.tabuRespected || model->tabuUntil[cell] < filter.tabuClock);
}

// The new entry of `key` stands before every entry of an equal key, so the
// resume entry goes back to a checkpoint of a strictly smaller key, or to the
// first entry.
void ProductPool::placeResumeBefore(float key) {
    if (checkpoints.empty() || !(checkpoints.front().key < key)) {
        resumeAt = {0, 0};
        resume = nameAt(resumeAt);
        resumePlaced = true;
        counter = -1;
    } else if (checkpoints.back().key < key) {
        resume = checkpoints.back();
        resumePlaced = false;
        counter = 0;
        savedCounter = 0;
    } else {
        // The first checkpoint whose key is not below key; the one before it
        // is the last below.
        const auto at = std::partition_point(checkpoints.begin(), checkpoints.end(),
                                             [key](const Name& cp) { return cp.key < key; });
        resume = *(at - 1);
        resumePlaced = false;
        savedCounter = 0;
        counter = -1;
    }
}

void ProductPool::stepBackOffKey(Place& at, float key, int* counterToLower) const {
    while (!isFirst(at) && entryAt(at).key == key) {
        stepBack(at);
        if (counterToLower) --*counterToLower;
    }
}

void ProductPool::remove(float key, int customer) {
    Name target{0.0f, noEntry};
    if (customer >= 0 && std::size_t(customer) < entryOf.size()) {
        const Name e = entryOf[std::size_t(customer)];
        if (e.rank != noEntry && e.key == key) target = e;
    } else {
        for (Place at = lowerBound(key, noEntry, false); at.block < int(blocks.size()) && entryAt(at).key == key;) {
            if (entryAt(at).customer == customer) {
                target = nameAt(at);
                break;
            }
            if (++at.offset == blocks[std::size_t(at.block)].count) at = {at.block + 1, 0};
        }
    }

    // Nothing may stand on an entry of this key while it is deleted.
    bool cursorCleared = false;
    if (resume.rank != noEntry && resume.key == key) {
        Place at = resumePlace();
        stepBackOffKey(at, key, &savedCounter);
        if (isFirst(at)) {
            resume = {0.0f, noEntry};
            resumePlaced = false;
            cursor = {0.0f, noEntry};
            cursorPlaced = false;
            cursorCleared = true;
            checkpoints.clear();
            savedCounter = 0;
        } else {
            resume = nameAt(at);
            resumeAt = at;
        }
    }
    std::size_t kept = 0;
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
    if (!cursorCleared) {
        Place at = cursorPlace();
        if (at.block < int(blocks.size()) && entryAt(at).key == key) {
            stepBackOffKey(at, key, &counter);
            if (isFirst(at)) cursorCleared = true;
            cursorAt = at;
        }
    }

    if (target.rank != noEntry) {
        const Place at = placeOf(target);
        unplace();
        eraseAt(at);
        if (customer >= 0 && std::size_t(customer) < entryOf.size()) entryOf[std::size_t(customer)].rank = noEntry;
    }
    if (cursorCleared) {
        cursorAt = {0, 0};
        cursorPlaced = true;
        counter = -1;
    }
}

void ProductPool::restart() {
    if (resume.rank != noEntry) {
        cursorAt = resumePlace();
        if (counter >= 0) counter = savedCounter;
    } else {
        cursorAt = {0, 0};
        counter = 0;
    }
    cursorPlaced = true;
    firstFlag = true;
}

bool ProductPool::next(float& key, int& customer) {
    const int nCustomers = model->nCustomers;
    const std::size_t stride = std::size_t(model->nProducts);
    const unsigned char* flags = model->assignedFlags + productIndex;
    const int nBlocks = int(blocks.size());
    for (Place at = cursorPlace(); at.block < nBlocks; ++at.block, at.offset = 0) {
        const Block& b = blocks[std::size_t(at.block)];
        const Entry* first = row(b);
        for (int o = at.offset; o < b.count; ++o) {
            const Entry& e = first[o];
            if (counter >= 0) {
                if (++counter == checkpointSpacing) {
                    checkpoints.push_back({e.key, e.rank});
                    counter = 0;
                }
            } else if (checkpoints.empty() || checkpoints.back().key < e.key) {
                counter = 0;
            }
            const int c = e.customer;
            if (c < 0 || c >= nCustomers) {
                MainUI::addLog(3, QStringLiteral("warning: invalid index=%1").arg(c));
                continue;
            }
            if (flags[std::size_t(c) * stride] || (filtered && !isReturned(c))) continue;
            if (firstFlag) {
                resume = {e.key, e.rank};
                resumeAt = {at.block, o};
                resumePlaced = true;
                savedCounter = counter - 1;
                firstFlag = false;
            }
            key = e.key;
            customer = c;
            cursorAt = o + 1 < b.count ? Place{at.block, o + 1} : Place{at.block + 1, 0};
            return true;
        }
    }
    cursorAt = end();
    return false;
}
