#include "ReceiverIndex.h"

#include <algorithm>
#include <bit>
#include <cstring>

ReceiverIndex::ReceiverIndex(const AssignmentModel& m)
    : nCustomers(m.nCustomers), nProducts(m.nProducts), nWords((std::size_t(m.nCustomers) + 63) / 64),
      nSummaries((nWords + 63) / 64), rankings(m.sortedCustomers),
      placeOf(std::size_t(m.nCustomers) * std::size_t(m.nProducts)), rankOf(std::size_t(m.nCustomers)),
      countOf(std::size_t(m.nCustomers)), customersWith(std::size_t(m.nProducts) + 1),
      addKey(std::size_t(m.nProducts) + 1), words(std::size_t(m.nProducts) + 1),
      summaries(std::size_t(m.nProducts) + 1),
      firstSummary((std::size_t(m.nProducts) + 1) * std::size_t(m.nProducts), int(nSummaries)) {
    const std::size_t nP = std::size_t(nProducts);
    const std::size_t nC = std::size_t(nCustomers);
    values.resize(nP * nC);
    for (int p = 0; p < nProducts; ++p) {
        const int* ranking = m.sortedList(p);
        float* value = values.data() + std::size_t(p) * nC;
        for (int place = 0; place < nCustomers; ++place) {
            placeOf[std::size_t(ranking[place]) * nP + std::size_t(p)] = place;
            value[place] = m.er(ranking[place], p);
        }
    }
    nMaskWords = (nP + 63) / 64;
    state.resize(nC * (nMaskWords + 1));
}

void ReceiverIndex::allocateCount(int count) {
    if (!words[std::size_t(count)].empty()) return;
    words[std::size_t(count)].assign(std::size_t(nProducts) * nWords, 0);
    summaries[std::size_t(count)].assign(std::size_t(nProducts) * nSummaries, 0);
}

// The pools' filter, read the way a pool read applies it.
bool ReceiverIndex::returned(const AssignmentModel& m, int c, int p) const {
    const std::size_t cell = std::size_t(c) * std::size_t(nProducts) + std::size_t(p);
    return !m.assignedFlags[cell] && m.assignmentFrequency[cell] < filter.frequencyLimit &&
           (!filter.tabuRespected || m.tabuUntil[cell] < filter.tabuClock);
}

void ReceiverIndex::mark(int count, int p, int place) {
    const std::size_t w = std::size_t(place) >> 6;
    marks(count, p)[w] |= std::uint64_t(1) << (place & 63);
    summaryOf(count, p)[w >> 6] |= std::uint64_t(1) << (w & 63);
    int& low = firstSummary[std::size_t(count) * std::size_t(nProducts) + std::size_t(p)];
    low = std::min(low, int(w >> 6));
}

void ReceiverIndex::unmark(int count, int p, int place) {
    const std::size_t w = std::size_t(place) >> 6;
    std::uint64_t& word = marks(count, p)[w];
    word &= ~(std::uint64_t(1) << (place & 63));
    if (word == 0) summaryOf(count, p)[w >> 6] &= ~(std::uint64_t(1) << (w & 63));
}

int ReceiverIndex::nextMarked(int count, int p, int from) const {
    if (from >= nCustomers) return -1;
    const std::uint64_t* bits = marks(count, p);
    std::size_t w = std::size_t(from) >> 6;
    const std::uint64_t here = bits[w] & (~std::uint64_t(0) << (from & 63));
    if (here) return int(w * 64 + std::size_t(std::countr_zero(here)));
    ++w;
    const std::uint64_t* summary = summaryOf(count, p);
    std::size_t s = w >> 6;
    if (s >= nSummaries) return -1;
    std::uint64_t pending = summary[s] & (~std::uint64_t(0) << (w & 63));
    for (;;) {
        if (pending) {
            const std::size_t at = s * 64 + std::size_t(std::countr_zero(pending));
            return int(at * 64 + std::size_t(std::countr_zero(bits[at])));
        }
        if (++s >= nSummaries) return -1;
        pending = summary[s];
    }
}

int ReceiverIndex::firstMarked(int count, int p) const {
    const std::uint64_t* summary = summaryOf(count, p);
    int& low = firstSummary[std::size_t(count) * std::size_t(nProducts) + std::size_t(p)];
    while (std::size_t(low) < nSummaries && summary[low] == 0) ++low;
    if (std::size_t(low) >= nSummaries) return -1;
    const std::size_t at = std::size_t(low) * 64 + std::size_t(std::countr_zero(summary[low]));
    return int(at * 64 + std::size_t(std::countr_zero(marks(count, p)[at])));
}

void ReceiverIndex::refill(const AssignmentModel& m, const PoolFilter& f, float rho) {
    filter = f;
    nextRank = -1;
    const std::size_t nP = std::size_t(nProducts);
    const std::size_t stride = nMaskWords + 1;
    std::fill(customersWith.begin(), customersWith.end(), 0);
    topCount = 0;
    // Each customer's count and what it may receive, row by row; the bit
    // sets are then written product by product along the rankings, a word
    // at a time.
    for (int c = 0; c < nCustomers; ++c) {
        const int k = int(m.assignment[std::size_t(c)].size());
        allocateCount(k);
        topCount = std::max(topCount, k);
        ++customersWith[std::size_t(k)];
        countOf[std::size_t(c)] = k;
        rankOf[std::size_t(c)] = nCustomers - 1 - c;
        std::uint64_t* record = state.data() + std::size_t(c) * stride;
        record[0] = std::uint64_t(k);
        for (std::size_t w = 0; w < nMaskWords; ++w) record[w + 1] = 0;
        for (int p = 0; p < nProducts; ++p)
            if (returned(m, c, p)) record[1 + (std::size_t(p) >> 6)] |= std::uint64_t(1) << (p & 63);
    }
    std::vector<int> allocated;
    for (int k = 0; k <= nProducts; ++k) {
        addKey[std::size_t(k)] = float(m.addCost(k, rho));
        if (!words[std::size_t(k)].empty()) allocated.push_back(k);
    }
    std::vector<std::uint64_t> word(nP + 1);
    for (int p = 0; p < nProducts; ++p) {
        const int* ranking = m.sortedList(p);
        const std::size_t maskWord = 1 + (std::size_t(p) >> 6);
        const int bit = p & 63;
        for (std::size_t w = 0; w < nWords; ++w) {
            const int begin = int(w * 64);
            const int end = std::min(nCustomers, begin + 64);
            for (int place = begin; place < end; ++place) {
                const std::uint64_t* record = state.data() + std::size_t(ranking[place]) * stride;
                word[record[0]] |= ((record[maskWord] >> bit) & 1) << (place - begin);
            }
            for (int k : allocated) {
                marks(k, p)[w] = word[std::size_t(k)];
                word[std::size_t(k)] = 0;
            }
        }
        for (int k : allocated) {
            const std::uint64_t* bits = marks(k, p);
            std::uint64_t* summary = summaryOf(k, p);
            int low = int(nSummaries);
            for (std::size_t s = 0; s < nSummaries; ++s) {
                std::uint64_t any = 0;
                const std::size_t last = std::min(nWords, s * 64 + 64);
                for (std::size_t w = s * 64; w < last; ++w) any |= std::uint64_t(bits[w] != 0) << (w - s * 64);
                summary[s] = any;
                if (any && low == int(nSummaries)) low = int(s);
            }
            firstSummary[std::size_t(k) * nP + std::size_t(p)] = low;
        }
    }
}

void ReceiverIndex::reinsert(const AssignmentModel& m, int c, int oldCount) {
    const int k = int(m.assignment[std::size_t(c)].size());
    allocateCount(k);
    --customersWith[std::size_t(oldCount)];
    ++customersWith[std::size_t(k)];
    countOf[std::size_t(c)] = k;
    topCount = std::max(topCount, k);
    rankOf[std::size_t(c)] = nextRank--;
    const int* places = placeOf.data() + std::size_t(c) * std::size_t(nProducts);
    for (int p = 0; p < nProducts; ++p) {
        unmark(oldCount, p, places[p]);
        if (returned(m, c, p)) mark(k, p, places[p]);
    }
}

int ReceiverIndex::lowestRankOfKey(int count, int p, int place, float key, int& rank) const {
    const int* ranking = rankings + std::size_t(p) * (std::size_t(nCustomers) + 1);
    const float add = addKey[std::size_t(count)];
    int c = ranking[place];
    rank = rankOf[std::size_t(c)];
    while ((place = nextMarked(count, p, place + 1)) >= 0 && add - valueAt(p, place) == key) {
        const int other = ranking[place];
        if (rankOf[std::size_t(other)] < rank) {
            rank = rankOf[std::size_t(other)];
            c = other;
        }
    }
    return c;
}

bool ReceiverIndex::first(const AssignmentModel&, int p, float& key, int& customer) const {
    // The smallest first key over the counts; ranks are read only when
    // another entry has that key too.
    int bestCount = -1;
    int bestPlace = -1;
    float bestKey = 0.0f;
    bool tie = false;
    for (int k = 0; k <= topCount; ++k) {
        if (customersWith[std::size_t(k)] == 0) continue;
        const int place = firstMarked(k, p);
        if (place < 0) continue;
        const float here = addKey[std::size_t(k)] - valueAt(p, place);
        if (bestCount < 0 || here < bestKey) {
            bestCount = k;
            bestPlace = place;
            bestKey = here;
            tie = false;
        } else if (here == bestKey) {
            tie = true;
        }
    }
    if (bestCount < 0) return false;
    key = bestKey;
    if (!tie) {
        const int next = nextMarked(bestCount, p, bestPlace + 1);
        if (next < 0 || !(addKey[std::size_t(bestCount)] - valueAt(p, next) == bestKey)) {
            customer = rankings[std::size_t(p) * (std::size_t(nCustomers) + 1) + std::size_t(bestPlace)];
            return true;
        }
    }
    // Equal keys: the pool's order among them is by rank.
    int bestRank = 0;
    int best = -1;
    for (int k = 0; k <= topCount; ++k) {
        if (customersWith[std::size_t(k)] == 0) continue;
        const int place = firstMarked(k, p);
        if (place < 0 || !(addKey[std::size_t(k)] - valueAt(p, place) == bestKey)) continue;
        int rank = 0;
        const int c = lowestRankOfKey(k, p, place, bestKey, rank);
        if (best < 0 || rank < bestRank) {
            bestRank = rank;
            best = c;
        }
    }
    customer = best;
    return true;
}
