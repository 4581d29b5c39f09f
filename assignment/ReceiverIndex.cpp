#include "ReceiverIndex.h"

#include <algorithm>
#include <bit>

ReceiverIndex::ReceiverIndex(const AssignmentModel& m)
    : nCustomers(m.nCustomers), nProducts(m.nProducts), nWords((std::size_t(m.nCustomers) + 63) / 64),
      nSummaries((nWords + 63) / 64), nMaskWords((std::size_t(m.nProducts) + 63) / 64), rankings(m.sortedCustomers),
      placeOf(std::size_t(m.nCustomers) * std::size_t(m.nProducts)),
      values(std::size_t(m.nCustomers) * std::size_t(m.nProducts)),
      // Every record says count 0 and nothing to receive, as the empty bit
      // sets do: the first refill marks what there is.
      state(std::size_t(m.nCustomers) * (nMaskWords + 1)), scratch(nMaskWords + 1),
      holdings(std::size_t(m.nCustomers)), rankOf(std::size_t(m.nCustomers)), customersWith(std::size_t(m.nProducts) + 1),
      addKey(std::size_t(m.nProducts) + 1), words(std::size_t(m.nProducts) + 1),
      summaries(std::size_t(m.nProducts) + 1),
      heads((std::size_t(m.nProducts) + 1) * std::size_t(m.nProducts),
            Head{m.nCustomers, -1, 0.0f, m.nCustomers, 0.0f}) {
    const std::size_t nP = std::size_t(nProducts);
    const std::size_t nC = std::size_t(nCustomers);
    for (int p = 0; p < nProducts; ++p) {
        const int* ranking = m.sortedList(p);
        float* value = values.data() + std::size_t(p) * nC;
        for (int place = 0; place < nCustomers; ++place) {
            placeOf[std::size_t(ranking[place]) * nP + std::size_t(p)] = place;
            value[place] = m.er(ranking[place], p);
        }
    }
    customersWith[0] = nCustomers;
    allocateCount(0);
}

bool ReceiverIndex::hasLongKeyRuns(const AssignmentModel& m, float add, const ReceiverIndex* index) {
    const int nC = m.nCustomers;
    for (int p = 0; p < m.nProducts; ++p) {
        const int* ranking = m.sortedList(p);
        const auto valueAt = [&](int place) { return index ? index->valueAt(p, place) : m.er(ranking[place], p); };
        int run = 1;
        float key = nC > 0 ? add - valueAt(0) : 0.0f;
        for (int place = 1; place < nC; ++place) {
            const float next = add - valueAt(place);
            run = next == key ? run + 1 : 1;
            if (run > longestKeyRun) return true;
            key = next;
        }
    }
    return false;
}

void ReceiverIndex::allocateCount(int count) {
    if (!words[std::size_t(count)].empty()) return;
    words[std::size_t(count)].assign(std::size_t(nProducts) * nWords, 0);
    summaries[std::size_t(count)].assign(std::size_t(nProducts) * nSummaries, 0);
}

namespace {

// Products begin .. end - 1 of a customer's rows that a read may return, a
// bit each; the rows the filter does not need are not read.
template <bool limited, bool respected>
std::uint64_t receivable(const unsigned char* flags, const int* frequency, const int* tabu, int begin, int end,
                         const PoolFilter& filter) {
    std::uint64_t bits = 0;
    for (int p = begin; p < end; ++p) {
        bool ok = flags[p] == 0;
        if constexpr (limited) ok &= frequency[p] < filter.frequencyLimit;
        if constexpr (respected) ok &= tabu[p] < filter.tabuClock;
        bits |= std::uint64_t(ok) << (p - begin);
    }
    return bits;
}

} // namespace

// The pools' filter, as a pool read applies it.
void ReceiverIndex::describe(const AssignmentModel& m, int c, std::uint64_t* record) {
    const std::size_t row = std::size_t(c) * std::size_t(nProducts);
    const unsigned char* flags = m.assignedFlags + row;
    const int* frequency = m.assignmentFrequency + row;
    const int* tabu = m.tabuUntil + row;
    const CustomerList& list = m.assignment[std::size_t(c)];
    record[0] = std::uint64_t(list.size());
    Holding& h = holdings[std::size_t(c)];
    h.count = int(list.size());
    h.atLimit = 0;
    // No count reaches 2147483647: without a limit the frequencies are not read.
    const bool limited = filter.frequencyLimit != 2147483647;
    const int n = std::min(h.count, holdingSlots);
    for (int i = 0; i < n; ++i) {
        const int p = list[std::size_t(i)];
        h.products[i] = p;
        h.values[i] = m.er(c, p);
        if (limited) h.atLimit |= unsigned(frequency[p] >= filter.frequencyLimit) << i;
    }
    for (std::size_t w = 0; w < nMaskWords; ++w) {
        const int begin = int(w * 64);
        const int end = std::min(nProducts, begin + 64);
        std::uint64_t bits;
        if (limited)
            bits = filter.tabuRespected ? receivable<true, true>(flags, frequency, tabu, begin, end, filter)
                                        : receivable<true, false>(flags, frequency, tabu, begin, end, filter);
        else
            bits = filter.tabuRespected ? receivable<false, true>(flags, frequency, tabu, begin, end, filter)
                                        : receivable<false, false>(flags, frequency, tabu, begin, end, filter);
        record[w + 1] = bits;
    }
}

void ReceiverIndex::update(const AssignmentModel& m, int c, const std::uint64_t* record) {
    std::uint64_t* now = state.data() + std::size_t(c) * (nMaskWords + 1);
    const int oldCount = int(now[0]);
    const int k = int(record[0]);
    const int* places = placeOf.data() + std::size_t(c) * std::size_t(nProducts);
    const float* row = m.erRow(c);
    if (k != oldCount) {
        allocateCount(k);
        --customersWith[std::size_t(oldCount)];
        ++customersWith[std::size_t(k)];
        topCount = std::max(topCount, k);
    }
    for (std::size_t w = 0; w < nMaskWords; ++w) {
        std::uint64_t gone = now[w + 1];
        std::uint64_t come = record[w + 1];
        if (k == oldCount) {
            const std::uint64_t same = gone & come;
            gone &= ~same;
            come &= ~same;
        }
        for (; gone; gone &= gone - 1) unmark(oldCount, int(w * 64) + std::countr_zero(gone), places[w * 64 + std::size_t(std::countr_zero(gone))]);
        for (; come; come &= come - 1) {
            const int p = int(w * 64) + std::countr_zero(come);
            mark(k, p, c, places[p], row[p]);
        }
        now[w + 1] = record[w + 1];
    }
    now[0] = record[0];
}

void ReceiverIndex::mark(int count, int p, int c, int place, float value) {
    const std::size_t w = std::size_t(place) >> 6;
    marks(count, p)[w] |= std::uint64_t(1) << (place & 63);
    summaryOf(count, p)[w >> 6] |= std::uint64_t(1) << (w & 63);
    Head& h = heads[cell(count, p)];
    if (h.place == unknown) return;
    if (place < h.place) {
        h.next = h.place;
        h.nextValue = h.value;
        h.place = place;
        h.customer = c;
        h.value = value;
    } else if (h.next != unknown && place < h.next) {
        h.next = place;
        h.nextValue = value;
    }
}

void ReceiverIndex::unmark(int count, int p, int place) {
    const std::size_t w = std::size_t(place) >> 6;
    std::uint64_t& word = marks(count, p)[w];
    word &= ~(std::uint64_t(1) << (place & 63));
    if (word == 0) summaryOf(count, p)[w >> 6] &= ~(std::uint64_t(1) << (w & 63));
    Head& h = heads[cell(count, p)];
    if (h.place == place)
        h.place = unknown;
    else if (h.next == place)
        h.next = unknown;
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

const ReceiverIndex::Head& ReceiverIndex::lookUpHead(int count, int p) const {
    Head& h = heads[cell(count, p)];
    if (h.place == unknown) {
        const int place = nextMarked(count, p, 0);
        h.place = place < 0 ? nCustomers : place;
        h.next = unknown;
        if (place >= 0) {
            h.customer = rankings[std::size_t(p) * (std::size_t(nCustomers) + 1) + std::size_t(place)];
            h.value = valueAt(p, place);
        }
    }
    if (h.next == unknown) {
        const int next = h.place == nCustomers ? -1 : nextMarked(count, p, h.place + 1);
        h.next = next < 0 ? nCustomers : next;
        if (next >= 0) h.nextValue = valueAt(p, next);
    }
    return h;
}

void ReceiverIndex::refill(const AssignmentModel& m, const PoolFilter& f, float rho) {
    filter = f;
    nextRank = -1;
    for (int k = 0; k <= nProducts; ++k) addKey[std::size_t(k)] = float(m.addCost(k, rho));
    // Only the customers whose count or receivable products changed since
    // their marks were set (by the last minor iteration's repair, tabu marks
    // running out, frequencies reaching the limit) have marks to move.
    const std::size_t stride = nMaskWords + 1;
    constexpr int ahead = 16; // the lists lie anywhere
    for (int c = 0; c < nCustomers; ++c) {
        if (c + ahead < nCustomers) __builtin_prefetch(m.assignment[std::size_t(c + ahead)].data());
        rankOf[std::size_t(c)] = nCustomers - 1 - c;
        describe(m, c, scratch.data());
        if (!std::equal(scratch.begin(), scratch.end(), state.begin() + std::ptrdiff_t(std::size_t(c) * stride)))
            update(m, c, scratch.data());
    }
    topCount = 0;
    for (int k = 0; k <= nProducts; ++k)
        if (customersWith[std::size_t(k)] > 0) topCount = k;
}

void ReceiverIndex::reinsert(const AssignmentModel& m, int c, int) {
    rankOf[std::size_t(c)] = nextRank--;
    describe(m, c, scratch.data());
    update(m, c, scratch.data());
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
    const Head* best = nullptr;
    float bestKey = 0.0f;
    int bestCount = -1;
    bool tie = false;
    for (int k = 0; k <= topCount; ++k) {
        if (customersWith[std::size_t(k)] == 0) continue;
        const Head& h = head(k, p);
        if (h.place == nCustomers) continue;
        const float here = addKey[std::size_t(k)] - h.value;
        if (!best || here < bestKey) {
            best = &h;
            bestKey = here;
            bestCount = k;
            tie = false;
        } else if (here == bestKey) {
            tie = true;
        }
    }
    if (!best) return false;
    key = bestKey;
    if (!tie && (best->next == nCustomers || !(addKey[std::size_t(bestCount)] - best->nextValue == bestKey))) {
        customer = best->customer;
        return true;
    }
    // Equal keys: the pool's order among them is by rank.
    int bestRank = 0;
    int chosen = -1;
    for (int k = 0; k <= topCount; ++k) {
        if (customersWith[std::size_t(k)] == 0) continue;
        const Head& h = head(k, p);
        if (h.place == nCustomers || !(addKey[std::size_t(k)] - h.value == bestKey)) continue;
        int rank = 0;
        const int c = lowestRankOfKey(k, p, h.place, bestKey, rank);
        if (chosen < 0 || rank < bestRank) {
            bestRank = rank;
            chosen = c;
        }
    }
    customer = chosen;
    return true;
}
