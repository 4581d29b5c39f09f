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
      summaries(std::size_t(m.nProducts) + 1), firstSummary(std::size_t(m.nProducts) + 1) {
    const std::size_t nP = std::size_t(nProducts);
    for (int p = 0; p < nProducts; ++p) {
        const int* ranking = m.sortedList(p);
        for (int place = 0; place < nCustomers; ++place)
            placeOf[std::size_t(ranking[place]) * nP + std::size_t(p)] = place;
    }
}

void ReceiverIndex::allocateCount(int count) {
    if (!words[std::size_t(count)].empty()) return;
    words[std::size_t(count)].assign(std::size_t(nProducts) * nWords, 0);
    summaries[std::size_t(count)].assign(std::size_t(nProducts) * nSummaries, 0);
    firstSummary[std::size_t(count)].assign(std::size_t(nProducts), int(nSummaries));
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
    int& low = firstSummary[std::size_t(count)][std::size_t(p)];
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
    int& low = firstSummary[std::size_t(count)][std::size_t(p)];
    while (std::size_t(low) < nSummaries && summary[low] == 0) ++low;
    if (std::size_t(low) >= nSummaries) return -1;
    const std::size_t at = std::size_t(low) * 64 + std::size_t(std::countr_zero(summary[low]));
    return int(at * 64 + std::size_t(std::countr_zero(marks(count, p)[at])));
}

void ReceiverIndex::refill(const AssignmentModel& m, const PoolFilter& f, float rho) {
    filter = f;
    nextRank = -1;
    for (int k = 0; k <= nProducts; ++k) {
        addKey[std::size_t(k)] = float(m.addCost(k, rho));
        customersWith[std::size_t(k)] = 0;
        if (words[std::size_t(k)].empty()) continue;
        std::fill(words[std::size_t(k)].begin(), words[std::size_t(k)].end(), 0);
        std::fill(summaries[std::size_t(k)].begin(), summaries[std::size_t(k)].end(), 0);
        std::fill(firstSummary[std::size_t(k)].begin(), firstSummary[std::size_t(k)].end(), int(nSummaries));
    }
    const std::size_t nP = std::size_t(nProducts);
    for (int c = 0; c < nCustomers; ++c) {
        const int k = int(m.assignment[std::size_t(c)].size());
        allocateCount(k);
        countOf[std::size_t(c)] = k;
        ++customersWith[std::size_t(k)];
        rankOf[std::size_t(c)] = nCustomers - 1 - c;
        const int* places = placeOf.data() + std::size_t(c) * nP;
        for (int p = 0; p < nProducts; ++p)
            if (returned(m, c, p)) mark(k, p, places[p]);
    }
}

void ReceiverIndex::reinsert(const AssignmentModel& m, int c, int oldCount) {
    const int k = int(m.assignment[std::size_t(c)].size());
    allocateCount(k);
    --customersWith[std::size_t(oldCount)];
    ++customersWith[std::size_t(k)];
    countOf[std::size_t(c)] = k;
    rankOf[std::size_t(c)] = nextRank--;
    const int* places = placeOf.data() + std::size_t(c) * std::size_t(nProducts);
    for (int p = 0; p < nProducts; ++p) {
        unmark(oldCount, p, places[p]);
        if (returned(m, c, p)) mark(k, p, places[p]);
    }
}

bool ReceiverIndex::first(const AssignmentModel& m, int p, float& key, int& customer) const {
    const int* ranking = rankings + std::size_t(p) * (std::size_t(nCustomers) + 1);
    bool found = false;
    float bestKey = 0.0f;
    int bestRank = 0;
    int best = -1;
    for (int k = 0; k <= nProducts; ++k) {
        if (customersWith[std::size_t(k)] == 0) continue;
        int place = firstMarked(k, p);
        if (place < 0) continue;
        const float add = addKey[std::size_t(k)];
        int c = ranking[place];
        const float here = add - m.er(c, p);
        int rank = rankOf[std::size_t(c)];
        // Equal keys follow one another in the ranking; the lowest rank of
        // them is the pool's first.
        while ((place = nextMarked(k, p, place + 1)) >= 0) {
            const int other = ranking[place];
            if (!(add - m.er(other, p) == here)) break;
            if (rankOf[std::size_t(other)] < rank) {
                rank = rankOf[std::size_t(other)];
                c = other;
            }
        }
        if (!found || here < bestKey || (here == bestKey && rank < bestRank)) {
            found = true;
            bestKey = here;
            bestRank = rank;
            best = c;
        }
    }
    if (!found) return false;
    key = bestKey;
    customer = best;
    return true;
}
