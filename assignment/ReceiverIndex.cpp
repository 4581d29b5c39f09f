#include "ReceiverIndex.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>

// A count runs from 0 to nProducts, hence the nProducts + 1 entries per count. Sizes round up to
// whole 64-bit words: 130 customers take 3 words of marks and 1 summary word. Heads start as
// "none" (place nCustomers) rather than unknown, which agrees with bit sets that hold nothing yet.
ReceiverIndex::ReceiverIndex(const AssignmentModel& m)
    : nCustomers(m.nCustomers), nProducts(m.nProducts), nWords((std::size_t(m.nCustomers) + 63) / 64),
      nSummaries((nWords + 63) / 64), nMaskWords((std::size_t(m.nProducts) + 63) / 64),
      customerAt(std::size_t(m.nCustomers) * std::size_t(m.nProducts)),
      placeOf(std::size_t(m.nCustomers) * std::size_t(m.nProducts)),
      values(std::size_t(m.nCustomers) * std::size_t(m.nProducts)),
      // Every record says count 0 and nothing to receive, as the empty bit
      // sets do: the first refill marks what there is.
      state(std::size_t(m.nCustomers) * (nMaskWords + 1)), scratch(nMaskWords + 1), holdings(std::size_t(m.nCustomers)),
      rankOf(std::size_t(m.nCustomers)), customersWith(std::size_t(m.nProducts) + 1),
      addKey(std::size_t(m.nProducts) + 1), words(std::size_t(m.nProducts) + 1),
      summaries(std::size_t(m.nProducts) + 1), moved(std::size_t(m.nProducts) + 1),
      byCustomer(std::size_t(m.nProducts) + 1), byCustomerSummaries(std::size_t(m.nProducts) + 1),
      movedStacks((std::size_t(m.nProducts) + 1) * std::size_t(m.nProducts)),
      oneKey((std::size_t(m.nProducts) + 1) * std::size_t(m.nProducts)),
      heads((std::size_t(m.nProducts) + 1) * std::size_t(m.nProducts), Head{m.nCustomers, -1, 0.0f, unknown, false}),
      winners(std::size_t(m.nProducts), Winner{false, false, 0.0f, -1}) {
    const std::size_t nP = std::size_t(nProducts);
    const std::size_t nC = std::size_t(nCustomers);
    for (int p = 0; p < nProducts; ++p) {
        const int* ranking = m.sortedList(p);
        int* customer = customerAt.data() + std::size_t(p) * nC;
        float* value = values.data() + std::size_t(p) * nC;
        for (int place = 0; place < nCustomers; ++place) {
            customer[place] = ranking[place];
            value[place] = m.er(ranking[place], p);
        }
        // Equal values by descending customer, the refill's rank order.
        for (int begin = 0; begin < nCustomers;) {
            // Customers 4, 0, 2, 7 with values 5, 3, 3, 1 become 4, 2, 0, 7: only the run of equal
            // values is reordered, so the value array stays right as it is.
            int end = begin + 1;
            while (end < nCustomers && value[end] == value[begin]) ++end;
            if (end - begin > 1) std::sort(customer + begin, customer + end, std::greater<int>());
            begin = end;
        }
        // The inverse order can be filled only now, since the sort above still moved customers
        // between places.
        for (int place = 0; place < nCustomers; ++place) {
            placeOf[std::size_t(customer[place]) * nP + std::size_t(p)] = place;
            valueMagnitude = std::max(valueMagnitude, std::fabs(double(value[place])));
            if (place > 0 && value[place] != value[place - 1]) {
                // The values 5, 3, 2.5 give a gap of 0.5. If no product has two unequal values the
                // gap stays 0, which hasLongMixedRuns takes as unknown.
                const double gap = double(value[place - 1]) - double(value[place]);
                if (valueGap == 0.0 || gap < valueGap) valueGap = gap;
            }
        }
    }
    customersWith[0] = nCustomers;
    // update allocates a count only when a customer changes to it, and all customers start at
    // count 0, so that one must exist beforehand.
    allocateCount(0);
}

// First tries to rule out rounding from the gap alone, then walks each product's order counting
// neighbours with equal keys. The walk relies on values that do not rise along the order, so equal
// keys lie side by side.
bool ReceiverIndex::hasLongMixedRuns(const AssignmentModel& m, float add, const ReceiverIndex* index, double gap,
                                     double magnitude) {
    if (gap > 0.0 && std::isfinite(add)) {
        // Every key lies within magnitude of add; two exact keys farther
        // apart than the float spacing there never round to one.
        float top = float(std::fabs(double(add)) + magnitude);
        // The narrowing to float may have rounded down; top must not lie below the largest
        // possible key, or the spacing could come out too small.
        if (double(top) < std::fabs(double(add)) + magnitude) top = std::nextafter(top, INFINITY);
        // Float spacing grows with magnitude, so the spacing at top bounds that of every key. With
        // add 100 and magnitude 28, top is 128 and the spacing 2^-16, so a gap above 2^-15 answers
        // at once. If top overflows to infinity the test below fails and the walk decides.
        const double spacing = double(std::nextafter(top, INFINITY)) - double(top);
        if (gap > 2.0 * spacing) return false;
    }
    const int nC = m.nCustomers;
    for (int p = 0; p < m.nProducts; ++p) {
        const int* ranking = m.sortedList(p);
        const auto valueAt = [&](int place) { return index ? index->valueAt(p, place) : m.er(ranking[place], p); };
        // One key for the whole order is found without a walk.
        if (nC > 0 && add - valueAt(0) == add - valueAt(nC - 1)) continue;
        // A run of one value may have any length, since the moved bits and the customer order
        // settle it without a walk. Only a run that also mixes values counts against the limit: 64
        // customers pass, the 65th returns true.
        int run = 1;
        bool mixed = false;
        float value = nC > 0 ? valueAt(0) : 0.0f;
        float key = add - value;
        for (int place = 1; place < nC; ++place) {
            const float nextValue = valueAt(place);
            const float next = add - nextValue;
            if (next == key) {
                ++run;
                mixed |= !(nextValue == value);
                // Tested on every step, so a run that was already long when its second value turns
                // up is caught right there.
                if (mixed && run > longestMixedRun) return true;
            } else {
                run = 1;
                mixed = false;
            }
            key = next;
            value = nextValue;
        }
    }
    return false;
}

void ReceiverIndex::allocateCount(int count) {
    // The five sets of a count are allocated together, so words stands for all of them. Counts
    // that no customer reaches take no such memory.
    if (!words[std::size_t(count)].empty()) return;
    words[std::size_t(count)].assign(std::size_t(nProducts) * nWords, 0);
    summaries[std::size_t(count)].assign(std::size_t(nProducts) * nSummaries, 0);
    moved[std::size_t(count)].assign(std::size_t(nProducts) * nWords, 0);
    byCustomer[std::size_t(count)].assign(std::size_t(nProducts) * nWords, 0);
    byCustomerSummaries[std::size_t(count)].assign(std::size_t(nProducts) * nSummaries, 0);
}

namespace {

// Products begin .. end - 1 of a customer's rows that a read may return, a
// bit each; the rows the filter does not need are not read.
template <bool limited, bool respected>
std::uint64_t receivable(const unsigned char* flags, const int* frequency, const int* tabu, int begin, int end,
                         const PoolFilter& filter) {
    // Bit p - begin stands for product p, so a caller may pass at most 64 products. The template
    // flags keep the filter's choices out of the loop, and a table whose test is off is not
    // touched.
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
    const int* frequency = filter.assignmentFrequency + row;
    const int* tabu = filter.tabuUntil + row;
    const CustomerList& list = m.assignment[std::size_t(c)];
    record[0] = std::uint64_t(list.size());
    Holding& h = holdings[std::size_t(c)];
    h.count = int(list.size());
    h.atLimit = 0;
    // No count reaches noFrequencyLimit: without a limit the frequencies
    // are not read.
    const bool limited = filter.frequencyLimit != noFrequencyLimit;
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

// Marks are filed under the customer's count. A new count therefore moves all of them, while an
// unchanged count moves only the products whose bit differs.
void ReceiverIndex::update(const AssignmentModel& m, int c, const std::uint64_t* record, bool reinserted) {
    std::uint64_t* now = state.data() + std::size_t(c) * (nMaskWords + 1);
    const int oldCount = int(now[0]);
    const int k = int(record[0]);
    const int* places = placeOf.data() + std::size_t(c) * std::size_t(nProducts);
    const float* row = m.erRow(c);
    if (k != oldCount) {
        // The sets for k must exist before mark writes to them below.
        allocateCount(k);
        --customersWith[std::size_t(oldCount)];
        ++customersWith[std::size_t(k)];
        // Only raised here. A value left too high costs a read a few skipped counts; refill brings
        // it down again.
        topCount = std::max(topCount, k);
    }
    for (std::size_t w = 0; w < nMaskWords; ++w) {
        std::uint64_t gone = now[w + 1];
        std::uint64_t come = record[w + 1];
        if (k == oldCount) {
            // Kept marks stay, but a re-inserted customer's take the moved bit.
            std::uint64_t same = gone & come;
            // With gone 0110 and come 0011 at one count, same is 0010: product 2 is unmarked,
            // product 0 marked and product 1 left in place.
            gone &= ~same;
            come &= ~same;
            if (reinserted)
                for (; same; same &= same - 1) {
                    const int p = int(w * 64) + std::countr_zero(same);
                    const int place = places[p];
                    movedOf(k, p)[std::size_t(place) >> 6] |= std::uint64_t(1) << (place & 63);
                    movedStacks[cell(k, p)].push_back(c);
                    // The key has not changed, but the customer's rank has dropped, so it may now
                    // come first in its run and the cached winner cannot be kept.
                    touch(k, p, place);
                }
        }
        for (; gone; gone &= gone - 1) {
            const int p = int(w * 64) + std::countr_zero(gone);
            unmark(oldCount, p, c, places[p]);
        }
        for (; come; come &= come - 1) {
            const int p = int(w * 64) + std::countr_zero(come);
            mark(k, p, c, places[p], row[p], reinserted);
        }
        now[w + 1] = record[w + 1];
    }
    now[0] = record[0];
}

// Sets the bit and its summary together, as nextMarked finds words beyond its first through the
// summary alone.
void ReceiverIndex::mark(int count, int p, int c, int place, float value, bool reinserted) {
    const std::size_t w = std::size_t(place) >> 6;
    marks(count, p)[w] |= std::uint64_t(1) << (place & 63);
    if (reinserted) {
        movedOf(count, p)[w] |= std::uint64_t(1) << (place & 63);
        movedStacks[cell(count, p)].push_back(c);
    }
    if (byCustomerKept) markCustomer(count, p, c);
    summaryOf(count, p)[w >> 6] |= std::uint64_t(1) << (w & 63);
    touch(count, p, place);
    Head& h = heads[cell(count, p)];
    // An unknown head is searched from place 0 later, which will find this mark as well.
    if (h.place == unknown) return;
    // With the head at place 12, a mark at 7 becomes the head without a search, and one at 20
    // leaves it alone. A head of "none" is at nCustomers, so any mark replaces it. The run end
    // belongs to the old head and must be found again.
    if (place < h.place) {
        h.place = place;
        h.customer = c;
        h.value = value;
        h.runEnd = unknown;
    }
}

void ReceiverIndex::markCustomer(int count, int p, int c) {
    // Customer 200 is bit 8 of word 3, and its summary is bit 3 of summary word 0.
    const std::size_t cw = std::size_t(c) >> 6;
    byCustomerOf(count, p)[cw] |= std::uint64_t(1) << (c & 63);
    byCustomerSummaries[std::size_t(count)][std::size_t(p) * nSummaries + (cw >> 6)] |= std::uint64_t(1) << (cw & 63);
}

// Undoes mark in all the bit sets. The customer's entry in movedStacks stays behind; the cleared
// moved bit is what tells lowestRankOfAll to drop it.
void ReceiverIndex::unmark(int count, int p, int c, int place) {
    if (byCustomerKept) {
        const std::size_t cw = std::size_t(c) >> 6;
        std::uint64_t& byC = byCustomerOf(count, p)[cw];
        byC &= ~(std::uint64_t(1) << (c & 63));
        if (byC == 0)
            byCustomerSummaries[std::size_t(count)][std::size_t(p) * nSummaries + (cw >> 6)] &=
                ~(std::uint64_t(1) << (cw & 63));
    }
    const std::size_t w = std::size_t(place) >> 6;
    std::uint64_t& word = marks(count, p)[w];
    word &= ~(std::uint64_t(1) << (place & 63));
    movedOf(count, p)[w] &= ~(std::uint64_t(1) << (place & 63));
    // The summary bit covers 64 places, so it may go only when the last of them is unmarked.
    if (word == 0) summaryOf(count, p)[w >> 6] &= ~(std::uint64_t(1) << (w & 63));
    touch(count, p, place);
    Head& h = heads[cell(count, p)];
    // Losing any other mark leaves the head and its run end valid, since the run end depends on
    // the value order and the add cost and not on the marks.
    if (h.place == place) h.place = unknown;
}

// Looks at the rest of the word that holds from, then jumps by the summary over empty words. From
// 70 it masks off bits 0 to 5 of word 1, and if nothing is left goes on with summary bit 2.
int ReceiverIndex::nextMarked(int count, int p, int from) const {
    // firstOfRun asks from the place after the last one it met, which may be the end of the order.
    if (from >= nCustomers) return -1;
    const std::uint64_t* bits = marks(count, p);
    std::size_t w = std::size_t(from) >> 6;
    const std::uint64_t here = bits[w] & (~std::uint64_t(0) << (from & 63));
    if (here) return int(w * 64 + std::size_t(std::countr_zero(here)));
    ++w;
    const std::uint64_t* summary = summaryOf(count, p);
    std::size_t s = w >> 6;
    // Stepping to the next word can leave the summary too: with 64 words, w becomes 64 and s
    // becomes 1.
    if (s >= nSummaries) return -1;
    std::uint64_t pending = summary[s] & (~std::uint64_t(0) << (w & 63));
    for (;;) {
        if (pending) {
            const std::size_t at = s * 64 + std::size_t(std::countr_zero(pending));
            // A set summary bit guarantees a nonzero word, so countr_zero finds a real place here.
            return int(at * 64 + std::size_t(std::countr_zero(bits[at])));
        }
        if (++s >= nSummaries) return -1;
        pending = summary[s];
    }
}

const ReceiverIndex::Head& ReceiverIndex::lookUpHead(int count, int p) const {
    Head& h = heads[cell(count, p)];
    // The two halves are renewed separately: moves can make the place unknown, while a new add
    // cost makes only the run end unknown.
    if (h.place == unknown) {
        const int place = nextMarked(count, p, 0);
        h.place = place < 0 ? nCustomers : place;
        h.runEnd = unknown;
        if (place >= 0) {
            h.customer = customerAt[std::size_t(p) * std::size_t(nCustomers) + std::size_t(place)];
            h.value = valueAt(p, place);
        }
    }
    if (h.runEnd == unknown && h.place < nCustomers) {
        // Keys never fall along the value order: gallop past the head's
        // key, then halve.
        const float add = addKey[std::size_t(count)];
        const float key = add - h.value;
        // low is at a place with the head's key throughout; high is past the run or at the end.
        // For a head at 10 and a run ending at 16, high tries 11, 13 and 17, leaving low at 13;
        // halving then tries 15 and 16 and ends with high at 17.
        int low = h.place;  // of the key
        int high = low + 1; // past it, or the end
        for (int step = 1; high < nCustomers && add - valueAt(p, high) == key; step *= 2) {
            low = high;
            high = std::min(nCustomers, low + 2 * step);
        }
        while (high - low > 1) {
            const int middle = low + (high - low) / 2;
            if (add - valueAt(p, middle) == key)
                low = middle;
            else
                high = middle;
        }
        h.runEnd = high;
        // Values do not rise along the order, so if the last one equals the head's, so do all
        // between.
        h.oneValue = valueAt(p, high - 1) == h.value;
    }
    return h;
}

// Needs a head whose place and run end are both known, as head returns it, and at least one mark.
// There are three ways: one value in the run, one key for the whole order, or a walk.
int ReceiverIndex::firstOfRun(int count, int p, const Head& h) const {
    const int* customer = customerAt.data() + std::size_t(p) * std::size_t(nCustomers);
    int best = -1;
    int bestRank = 0;
    if (h.oneValue) {
        // The re-inserted ones first, by rank; else the first marked.
        const std::uint64_t* bits = movedOf(count, p);
        const std::size_t first = std::size_t(h.place) >> 6;
        const std::size_t last = std::size_t(h.runEnd - 1) >> 6;
        for (std::size_t w = first; w <= last; ++w) {
            std::uint64_t word = bits[w];
            if (w == first) word &= ~std::uint64_t(0) << (h.place & 63);
            // For a head at 70 and runEnd 130, word 1 keeps bits 6 and up and word 2 keeps bits 0
            // and 1. A runEnd that is a multiple of 64 ends on a full word; masking it would clear
            // the word altogether.
            if (w == last && (h.runEnd & 63) != 0) word &= ~(~std::uint64_t(0) << (h.runEnd & 63));
            for (; word; word &= word - 1) {
                const int c = customer[w * 64 + std::size_t(std::countr_zero(word))];
                // Re-inserted customers have negative ranks and the lowest wins, so rank -4 beats
                // -1 and both beat anyone ranked by the refill.
                if (best < 0 || rankOf[std::size_t(c)] < bestRank) {
                    best = c;
                    bestRank = rankOf[std::size_t(c)];
                }
            }
        }
        return best >= 0 ? best : h.customer;
    }
    if (oneKey[cell(count, p)]) return lowestRankOfAll(count, p);
    // Customers descend only within one value, so across several values the first mark says
    // nothing about rank and each marked customer of the run is compared.
    for (int place = h.place; place >= 0 && place < h.runEnd; place = nextMarked(count, p, place + 1)) {
        const int c = customer[place];
        if (best < 0 || rankOf[std::size_t(c)] < bestRank) {
            best = c;
            bestRank = rankOf[std::size_t(c)];
        }
    }
    return best;
}

// The marks outlive a refill; only what depends on rho, rank or filter is renewed. The filter must
// be set before describe reads it, and the add costs before the one-key test.
void ReceiverIndex::refill(const AssignmentModel& m, const PoolFilter& f, float rho) {
    filter = f;
    nextRank = -1;
    for (int k = 0; k <= nProducts; ++k) addKey[std::size_t(k)] = float(m.addCost(k, rho));
    for (Head& h : heads) h.runEnd = unknown; // the keys moved with rho
    for (Winner& w : winners) w.known = false;
    // Every customer takes its refill rank again.
    for (int c : reinsertedCustomers) {
        // The stored count, not the model's current one, tells where the moved bits are. Those of
        // earlier counts were already cleared by unmark when the customer changed count.
        const int k = int(state[std::size_t(c) * (nMaskWords + 1)]);
        const int* places = placeOf.data() + std::size_t(c) * std::size_t(nProducts);
        for (int p = 0; p < nProducts; ++p)
            movedOf(k, p)[std::size_t(places[p]) >> 6] &= ~(std::uint64_t(1) << (places[p] & 63));
    }
    reinsertedCustomers.clear();
    for (std::vector<int>& stack : movedStacks) stack.clear();
    bool anyOneKey = false;
    for (int k = 0; k <= nProducts; ++k)
        for (int p = 0; p < nProducts; ++p) {
            // Keys do not fall along the order, so equal keys at both ends mean one key
            // throughout.
            oneKey[cell(k, p)] = nCustomers > 0 && addKey[std::size_t(k)] - valueAt(p, 0) ==
                                                       addKey[std::size_t(k)] - valueAt(p, nCustomers - 1);
            anyOneKey |= oneKey[cell(k, p)] != 0;
        }
    // The marks by customer are kept only while some product has one key;
    // they are made afresh from the marks when that begins.
    const bool makeByCustomer = anyOneKey && !byCustomerKept;
    // Done before the updates below, so that mark and unmark are spared the upkeep. The sets go
    // stale from here and are zeroed before their next use.
    if (!anyOneKey) byCustomerKept = false;
    // Only the customers whose count or receivable products changed since
    // their marks were set (by the last minor iteration's repair, tabu marks
    // running out, frequencies reaching the limit) have marks to move.
    const std::size_t stride = nMaskWords + 1;
    constexpr int ahead = 16; // the lists lie anywhere
    for (int c = 0; c < nCustomers; ++c) {
        if (c + ahead < nCustomers) __builtin_prefetch(m.assignment[std::size_t(c + ahead)].data());
        // With five customers, customer 4 gets rank 0 and customer 0 gets rank 4. All of these are
        // at least 0, above any rank reinsert hands out.
        rankOf[std::size_t(c)] = nCustomers - 1 - c;
        // Needed even for a customer whose marks turn out unchanged, as it also renews the
        // holding.
        describe(m, c, scratch.data());
        if (!std::equal(scratch.begin(), scratch.end(), state.begin() + std::ptrdiff_t(std::size_t(c) * stride)))
            update(m, c, scratch.data(), false);
    }
    topCount = 0;
    // Counts ascend, so the last one with customers remains; with no customers topCount stays 0.
    for (int k = 0; k <= nProducts; ++k)
        if (customersWith[std::size_t(k)] > 0) topCount = k;
    // Waits until all updates are done, so the final marks are copied once.
    if (makeByCustomer) {
        for (int k = 0; k <= nProducts; ++k) {
            if (words[std::size_t(k)].empty()) continue;
            std::fill(byCustomer[std::size_t(k)].begin(), byCustomer[std::size_t(k)].end(), 0);
            std::fill(byCustomerSummaries[std::size_t(k)].begin(), byCustomerSummaries[std::size_t(k)].end(), 0);
            for (int p = 0; p < nProducts; ++p) {
                const std::uint64_t* bits = marks(k, p);
                const int* customer = customerAt.data() + std::size_t(p) * std::size_t(nCustomers);
                for (std::size_t w = 0; w < nWords; ++w)
                    for (std::uint64_t word = bits[w]; word; word &= word - 1)
                        markCustomer(k, p, customer[w * 64 + std::size_t(std::countr_zero(word))]);
            }
        }
        byCustomerKept = true;
    }
}

void ReceiverIndex::reinsert(const AssignmentModel& m, int c) {
    // The first re-insert after a refill gets -1, the next -2, so the latest one comes first among
    // equal keys.
    rankOf[std::size_t(c)] = nextRank--;
    reinsertedCustomers.push_back(c);
    describe(m, c, scratch.data());
    // Called even if the record is unchanged, unlike in refill: the kept marks still need their
    // moved bit and the cached winners must go. A customer listed twice does no harm, as refill
    // merely clears its bits again.
    update(m, c, scratch.data(), true);
}

// Relies on byCustomerKept, which refill makes true whenever a product has one key.
int ReceiverIndex::lowestRankOfAll(int count, int p) const {
    // The latest re-inserted one still marked; else the highest customer.
    std::vector<int>& stack = movedStacks[cell(count, p)];
    const std::uint64_t* moves = movedOf(count, p);
    const int* places = placeOf.data() + std::size_t(p);
    // Customers are pushed in the order of their falling ranks, so the top one still marked has
    // the lowest. With 8, 3, 5 pushed and 5 since unmarked, 5 is dropped and 3 returned.
    while (!stack.empty()) {
        const int c = stack.back();
        const int place = places[std::size_t(c) * std::size_t(nProducts)];
        if ((moves[std::size_t(place) >> 6] >> (place & 63)) & 1) return c;
        stack.pop_back();
    }
    const std::uint64_t* summary = byCustomerSummaries[std::size_t(count)].data() + std::size_t(p) * nSummaries;
    const std::uint64_t* bits = byCustomerOf(count, p);
    // No re-inserted customer is marked any more, so the highest customer has the lowest rank. The
    // search runs from the top: if summary bit 3 is the highest, and bit 8 the highest in word 3,
    // the answer is customer 200.
    for (std::size_t s = nSummaries; s-- > 0;)
        if (summary[s]) {
            const std::size_t w = s * 64 + 63 - std::size_t(std::countl_zero(summary[s]));
            return int(w * 64 + 63 - std::size_t(std::countl_zero(bits[w])));
        }
    return -1;
}

bool ReceiverIndex::first(int p, float& key, int& customer) const {
    Winner& known = winners[std::size_t(p)];
    if (!known.known) {
        // A result of "none" is kept too, so an empty product is not searched on each read. key
        // and customer then hold leftovers and mean nothing to the caller.
        known.found = lookUpFirst(p, known.key, known.customer);
        known.known = true;
    }
    key = known.key;
    customer = known.customer;
    return known.found;
}

// One pass finds the smallest key, and a second runs only on a tie. Keys 4, 3.5, 3.5 for counts 1,
// 2, 3 give bestCount 2 and a tie, so the ranks of the firsts of counts 2 and 3 decide.
bool ReceiverIndex::lookUpFirst(int p, float& key, int& customer) const {
    // The smallest first key over the counts; ranks are compared only when
    // two counts start with the same key.
    int bestCount = -1;
    float bestKey = 0.0f;
    bool tie = false;
    for (int k = 0; k <= topCount; ++k) {
        if (customersWith[std::size_t(k)] == 0) continue;
        const Head& h = head(k, p);
        if (h.place == nCustomers) continue;
        const float here = addKey[std::size_t(k)] - h.value;
        if (bestCount < 0 || here < bestKey) {
            bestCount = k;
            bestKey = here;
            // Any tie noted so far was at a larger key and no longer matters.
            tie = false;
        } else if (here == bestKey) {
            tie = true;
        }
    }
    if (bestCount < 0) return false;
    key = bestKey;
    if (!tie) {
        customer = firstOfRun(bestCount, p, head(bestCount, p));
        return true;
    }
    int bestRank = 0;
    int chosen = -1;
    // bestCount is the lowest count with the best key, so the smaller ones need no second look.
    for (int k = bestCount; k <= topCount; ++k) {
        if (customersWith[std::size_t(k)] == 0) continue;
        const Head& h = head(k, p);
        // The same float expression as in the first pass, so testing for exact equality finds the
        // same counts again.
        if (h.place == nCustomers || !(addKey[std::size_t(k)] - h.value == bestKey)) continue;
        const int c = firstOfRun(k, p, h);
        if (chosen < 0 || rankOf[std::size_t(c)] < bestRank) {
            bestRank = rankOf[std::size_t(c)];
            chosen = c;
        }
    }
    customer = chosen;
    return true;
}
