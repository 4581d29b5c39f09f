#include "HolderIndex.h"

#include "CustomerMasks.h"

#include <algorithm>
#include <bit>
#include <cstddef>

void restartCursor(ProductCursor& cursor) {
    cursor.start = cursor.remembered;
    cursor.restartFlag = 1;
}

void HolderIndex::build(const AssignmentModel& m, const std::uint32_t* barred) {
    // The rankings do not change after the initial assignment. Block starts
    // that are out of date (another model's rankings at the same address)
    // only make placeOf look the place up.
    if (rankings != m.sortedCustomers || nCustomers != m.nCustomers || nProducts != m.nProducts) takeRankings(m);
    rankings = m.sortedCustomers;
    nProducts = m.nProducts;
    nCustomers = m.nCustomers;
    nWords = (m.nCustomers + 63) / 64;
    nSummary = (nWords + 63) / 64;
    pairs = m.nProducts <= pairProductLimit;
    summary.assign(std::size_t(m.nProducts) * std::size_t(nSummary), 0);
    versions.assign(std::size_t(m.nProducts), 0);
    walks.assign(pairs ? std::size_t(m.nProducts) * std::size_t(m.nProducts) : 0, Walk());
    const std::size_t stride = std::size_t(m.nProducts);
    if (!pairs) {
        bits.assign(std::size_t(m.nProducts) * std::size_t(nWords), 0);
        pairBits.clear();
        held.clear();
        bars.clear();
        for (int p = 0; p < m.nProducts; ++p) {
            const int* list = m.sortedList(p);
            const unsigned char* flags = m.assignedFlags + p;
            std::uint64_t* word = bits.data() + std::size_t(p) * std::size_t(nWords);
            for (int j = 0; j < m.nCustomers; ++j)
                if (flags[std::size_t(list[j]) * stride]) word[j >> 6] |= std::uint64_t(1) << (j & 63);
        }
    } else {
        // The build reads one mask per place instead of a row of flags per
        // holder, and writes whole words instead of clearing the arrays
        // first. A word without a holder keeps its old pair bits: they are
        // never read.
        held.resize(std::size_t(m.nCustomers));
        bars.resize(std::size_t(m.nCustomers));
        for (int c = 0; c < m.nCustomers; ++c) {
            held[std::size_t(c)] = nonzeroMask(m, c);
            bars[std::size_t(c)] = barred ? barred[c] : 0;
        }
        bits.resize(std::size_t(m.nProducts) * std::size_t(nWords));
        pairBits.resize(std::size_t(m.nProducts) * std::size_t(m.nProducts) * std::size_t(nWords));
        for (int p = 0; p < m.nProducts; ++p) {
            const int* list = m.sortedList(p);
            std::uint64_t* word = bits.data() + std::size_t(p) * std::size_t(nWords);
            for (int w = 0; w < nWords; ++w) {
                // The word's holders without a branch per place, then the
                // pair bits from the holders alone.
                const int first = w * 64;
                const int end = std::min(m.nCustomers, first + 64);
                std::uint64_t holders = 0;
                for (int j = first; j < end; ++j)
                    holders |= std::uint64_t((held[std::size_t(list[j])] >> p) & 1) << (j - first);
                word[w] = holders;
                if (!holders) continue;
                std::uint64_t without[pairProductLimit] = {};
                for (std::uint64_t rest = holders; rest; rest &= rest - 1) {
                    const int at = std::countr_zero(rest);
                    const std::uint64_t bit = std::uint64_t(1) << at;
                    const std::size_t c = std::size_t(list[first + at]);
                    for (std::uint32_t x = held[c] | bars[c]; x; x &= x - 1) without[std::countr_zero(x)] |= bit;
                }
                for (int x = 0; x < m.nProducts; ++x) pairWords(p, x)[w] = without[x];
            }
        }
    }
    for (int p = 0; p < m.nProducts; ++p) {
        const std::uint64_t* word = bits.data() + std::size_t(p) * std::size_t(nWords);
        std::uint64_t* sum = summary.data() + std::size_t(p) * std::size_t(nSummary);
        for (int w = 0; w < nWords; ++w)
            if (word[w]) sum[w >> 6] |= std::uint64_t(1) << (w & 63);
    }
}

void HolderIndex::refresh(const AssignmentModel& m, const std::uint32_t* barred, bool flagsChanged) {
    if (!pairs || rankings != m.sortedCustomers || nCustomers != m.nCustomers || nProducts != m.nProducts) {
        build(m, barred);
        return;
    }
    // A customer caught up costs a bisection in the ranking of each product
    // it gained, lost or holds (over block starts that stay in cache, and a
    // scan of one block); a build walks every ranking once. The factor was
    // measured at 100,000 x 30.
    int depth = 1;
    while ((1 << depth) < m.nCustomers && depth < 30) ++depth;
    const long long budget = (long long)m.nCustomers * m.nProducts / (4LL * depth);
    long long cost = 0;
    changed.clear();
    for (int c = 0; c < m.nCustomers; ++c) {
        const std::uint32_t wasHeld = held[std::size_t(c)];
        const std::uint32_t nowHeld = flagsChanged ? nonzeroMask(m, c) : wasHeld;
        const std::uint32_t nowBarred = barred ? barred[c] : 0;
        if (nowHeld == wasHeld && nowBarred == bars[std::size_t(c)]) continue;
        cost += std::popcount(nowHeld ^ wasHeld) + std::popcount(nowHeld);
        if (cost > budget) {
            build(m, barred);
            return;
        }
        changed.push_back(c);
    }
    for (const int c : changed)
        setMasks(m, c, flagsChanged ? nonzeroMask(m, c) : held[std::size_t(c)], barred ? barred[c] : 0);
}

void HolderIndex::setHolderBit(int p, int at, bool holds) {
    touch(p);
    std::uint64_t* word = bits.data() + std::size_t(p) * std::size_t(nWords);
    std::uint64_t* sum = summary.data() + std::size_t(p) * std::size_t(nSummary);
    const int w = at >> 6;
    const std::uint64_t bit = std::uint64_t(1) << (at & 63);
    word[w] = holds ? word[w] | bit : word[w] & ~bit;
    const std::uint64_t summaryBit = std::uint64_t(1) << (w & 63);
    sum[w >> 6] = word[w] ? sum[w >> 6] | summaryBit : sum[w >> 6] & ~summaryBit;
}

void HolderIndex::setMasks(const AssignmentModel& m, int c, std::uint32_t nowHeld, std::uint32_t nowBarred) {
    const std::uint32_t wasHeld = held[std::size_t(c)];
    const std::uint32_t wasWithout = wasHeld | bars[std::size_t(c)];
    const std::uint32_t nowWithout = nowHeld | nowBarred;
    held[std::size_t(c)] = nowHeld;
    bars[std::size_t(c)] = nowBarred;
    const std::uint32_t turned = wasHeld ^ nowHeld;
    const std::uint32_t withoutTurned = wasWithout ^ nowWithout;
    const std::uint32_t all = std::uint32_t((std::uint64_t(1) << nProducts) - 1);
    // The customer's place is needed in the ranking of every product it
    // gained or lost, and of every product it holds when what it may not
    // take changed: a new holder gets all of its pair bits, an old one the
    // changed ones.
    for (std::uint32_t rest = turned | (withoutTurned ? nowHeld : 0); rest; rest &= rest - 1) {
        const int q = std::countr_zero(rest);
        const int at = placeOf(m, c, q);
        const bool holds = (nowHeld >> q) & 1;
        if ((turned >> q) & 1) setHolderBit(q, at, holds);
        if (!holds) continue;
        touch(q);
        const std::uint64_t bit = std::uint64_t(1) << (at & 63);
        for (std::uint32_t x = (wasHeld >> q) & 1 ? withoutTurned : all; x; x &= x - 1) {
            const int other = std::countr_zero(x);
            std::uint64_t& pairWord = pairWords(q, other)[at >> 6];
            pairWord = (nowWithout >> other) & 1 ? pairWord | bit : pairWord & ~bit;
        }
    }
}

void HolderIndex::takeRankings(const AssignmentModel& m) {
    nanValues = false;
    for (int c = 0; c < m.nCustomers; ++c) nanValues |= hasNaN(m.erRow(c), m.nProducts);
    if (m.nProducts <= pairProductLimit) {
        above.assign(std::size_t(m.nCustomers), 0);
        aboveFor.assign(std::size_t(m.nCustomers), -1);
    } else {
        above.clear();
        aboveFor.clear();
    }
    nBlocks = (m.nCustomers + blockPlaces - 1) / blockPlaces;
    blockStarts.resize(std::size_t(m.nProducts) * std::size_t(nBlocks));
    for (int p = 0; p < m.nProducts; ++p) {
        const int* list = m.sortedList(p);
        BlockStart* start = blockStarts.data() + std::size_t(p) * std::size_t(nBlocks);
        for (int b = 0; b < nBlocks; ++b) {
            const int c = list[b * blockPlaces];
            start[b] = {-m.er(c, p), c};
        }
    }
}

std::uint32_t HolderIndex::valuedAbove(const AssignmentModel& m, int c, int p) {
    const std::size_t at = std::size_t(c);
    if (aboveFor[at] != p) {
        const float* value = m.erRow(c);
        above[at] = openAbove(value, m.nProducts, ~std::uint32_t(0), value[p]);
        aboveFor[at] = std::int8_t(p);
    }
    return above[at];
}

int HolderIndex::placeOf(const AssignmentModel& m, int c, int p) const {
    // The ranking is ascending in (-value, customer): the customer is in the
    // last block that starts at or before it, found by bisection.
    const int* list = m.sortedList(p);
    const float key = -m.er(c, p);
    const BlockStart* start = blockStarts.data() + std::size_t(p) * std::size_t(nBlocks);
    int lo = 0;
    int hi = nBlocks;
    while (lo < hi) {
        const int mid = (lo + hi) >> 1;
        if (start[mid].key < key || (start[mid].key == key && start[mid].customer <= c))
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo > 0) {
        const int first = (lo - 1) * blockPlaces;
        const int end = std::min(m.nCustomers, first + blockPlaces);
        for (int at = first; at < end; ++at)
            if (list[at] == c) return at;
    }
    int at = 0; // a ranking not in that order: look it up
    while (list[at] != c) ++at;
    return at;
}

void HolderIndex::noteFlag(const AssignmentModel& m, int c, int p, bool holds) {
    if (!pairs) {
        setHolderBit(p, placeOf(m, c, p), holds);
        return;
    }
    const std::uint32_t bit = std::uint32_t(1) << p;
    const std::uint32_t wasHeld = held[std::size_t(c)];
    setMasks(m, c, holds ? wasHeld | bit : wasHeld & ~bit, bars[std::size_t(c)]);
}

void HolderIndex::noteBarred(const AssignmentModel& m, int c, std::uint32_t barred) {
    setMasks(m, c, held[std::size_t(c)], barred);
}

void HolderIndex::noteCustomer(const AssignmentModel& m, int c, std::uint32_t nowHeld, std::uint32_t barred) {
    setMasks(m, c, nowHeld, barred);
}

namespace {

// Bits at or below `at` of x.
std::uint64_t bitsUpTo(std::uint64_t x, int at) {
    return at >= 63 ? x : x & ((std::uint64_t(2) << at) - 1);
}

int highestBit(std::uint64_t x) {
    return 63 - std::countl_zero(x);
}

} // namespace

int HolderIndex::previousHolderWord(int p, int w) const {
    if (w < 0) return -1;
    const std::uint64_t* sum = summary.data() + std::size_t(p) * std::size_t(nSummary);
    for (int s = w >> 6; s >= 0; --s) {
        const std::uint64_t candidates = s == (w >> 6) ? bitsUpTo(sum[s], w & 63) : sum[s];
        if (candidates) return s * 64 + highestBit(candidates);
    }
    return -1;
}

int HolderIndex::previousHolderPlace(int p, int start) const {
    if (start < 0) return -1;
    const std::uint64_t* word = bits.data() + std::size_t(p) * std::size_t(nWords);
    const int w = start >> 6;
    if (const std::uint64_t here = bitsUpTo(word[w], start & 63)) return w * 64 + highestBit(here);
    const int found = previousHolderWord(p, w - 1);
    return found < 0 ? -1 : found * 64 + highestBit(word[found]);
}

int HolderIndex::previousHolderWithout(int p, int other, int start) const {
    if (start < 0) return -1;
    // No holder that may take it between the last answer and its start.
    Walk& walk = walks[std::size_t(p) * std::size_t(nProducts) + std::size_t(other)];
    const std::uint64_t version = versions[std::size_t(p)];
    if (walk.version == version && start <= walk.start && start >= walk.found) return walk.found;
    const int found = previousHolderWithoutFrom(p, other, start);
    walk = {start, found, version};
    return found;
}

int HolderIndex::previousHolderWithoutFrom(int p, int other, int start) const {
    const std::uint64_t* word = bits.data() + std::size_t(p) * std::size_t(nWords);
    const std::uint64_t* with = pairWords(p, other);
    int w = start >> 6;
    if (const std::uint64_t here = bitsUpTo(word[w] & ~with[w], start & 63)) return w * 64 + highestBit(here);
    // The earlier words with a holder, 64 summary bits at a time.
    const std::uint64_t* sum = summary.data() + std::size_t(p) * std::size_t(nSummary);
    if (--w < 0) return -1;
    for (int s = w >> 6; s >= 0; --s)
        for (std::uint64_t candidates = s == (w >> 6) ? bitsUpTo(sum[s], w & 63) : sum[s]; candidates;) {
            const int b = highestBit(candidates);
            candidates &= ~(std::uint64_t(1) << b);
            const int at = s * 64 + b;
            if (const std::uint64_t here = word[at] & ~with[at]) return at * 64 + highestBit(here);
        }
    return -1;
}

int nextHolder(ProductCursor& cursor, const HolderIndex* index) {
    const AssignmentModel& m = *cursor.model;
    const unsigned char* flags = m.assignedFlags + cursor.product;
    const std::size_t stride = std::size_t(m.nProducts);
    const int* list = cursor.list;
    int j = cursor.start;
    if (index)
        j = index->previousHolderPlace(cursor.product, j);
    else
        while (j >= 0 && !flags[std::size_t(list[j]) * stride]) --j;
    cursor.start = j - 1;
    if (cursor.restartFlag) {
        cursor.remembered = j;
        cursor.restartFlag = 0;
    }
    return j >= 0 ? list[j] : -1;
}

void noteHolderChange(ProductCursor& cursor, int customer, int other) {
    const AssignmentModel& m = *cursor.model;
    const int p = cursor.product;
    float v = m.er(customer, p);
    if (other >= 0) v = std::min(v, m.er(other, p));
    const int* list = cursor.list;
    // A customer more valuable than the place the walk has reached is still
    // ahead of it.
    if (cursor.start >= 0 && v > m.er(list[cursor.start], p)) return;
    int lo = m.nCustomers;
    int hi = cursor.start;
    while (lo - hi > 7) {
        const int mid = (lo + hi) >> 1;
        if (v > m.er(list[mid], p))
            lo = mid;
        else
            hi = mid;
    }
    cursor.remembered = lo == m.nCustomers ? m.nCustomers - 1 : lo;
}
