#include "SwapMoves.h"

#include "CustomerMasks.h"
#include "HolderIndex.h"
#include "SearchState.h"
#include "SweepTuning.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <functional>
#include <limits>

namespace {

// One more customer holds `taken`, one fewer holds `given`.
void updateStock(AssignmentModel& m, StockList& stockList, int taken, int given) {
    stockList.take(m, taken);
    stockList.giveBack(m, given);
}

// A mask of products with `given` taken out and `taken` put in.
std::uint32_t swapped(std::uint32_t products, int given, int taken) {
    return (products & ~(std::uint32_t(1) << given)) | std::uint32_t(1) << taken;
}

// Customer c gives up product `given`, at place slot of its list, and takes
// `taken` in its place: its list (sorted again by value) and flags follow,
// an index given is told each flag, and the pair given up is marked tabu
// until tabuClock + tabuListSize. Every swap and exchange is one or two.
void handOver(SearchState& search, int c, int slot, int given, int taken, int tabuClock, HolderIndex* index) {
    AssignmentModel& m = search.model;
    m.assignment[std::size_t(c)][std::size_t(slot)] = taken;
    m.flagsRow(c)[given] = 0;
    m.flagsRow(c)[taken] = 1;
    if (index) {
        index->noteFlag(m, c, given, false);
        index->noteFlag(m, c, taken, true);
    }
    search.sortCustomerList(c);
    search.tabuRow(c)[given] = tabuClock + m.settings.tabuListSize;
}

int placeOf(const CustomerList& list, int product) {
    return int(std::find(list.begin(), list.end(), product) - list.begin());
}

// Whether an exchange raises ER exactly: row gives up l (worth lost to it)
// for w (worth gained), the donor gives up w (donorLost) for l (donorGained),
// and gained + donorGained > lost + donorLost holds for the cells as they
// are, not rounded. The gain the sweep weighs is summed in double precision,
// which drops a small cell next to a large one (a margin of 1e18 against a
// probability): two exchanges that undo each other could then both look
// like gains and follow each other pass after pass. Every other move of the
// sweep takes a strictly more valuable cell; with exchanges made only when
// they truly gain, each move raises the exact ER, no assignment comes back
// within a sweep, and its passes end.
//
// The four cells (exact as doubles) are added one by one into an expansion
// of non-overlapping doubles with Knuth's two-sum, which loses nothing; the
// sign of the sum is that of its largest part, the last nonzero one.
bool exchangeGains(float lost, float gained, float donorLost, float donorGained) {
    const double terms[4] = {double(gained), double(donorGained), -double(lost), -double(donorLost)};
    double parts[4];
    int count = 0;
    for (double q : terms) {
        for (int i = 0; i < count; ++i) {
            const double sum = q + parts[i];
            const double back = sum - q;
            parts[i] = (q - (sum - back)) + (parts[i] - back);
            q = sum;
        }
        parts[count++] = q;
    }
    for (int i = count - 1; i >= 0; --i)
        if (parts[i] != 0.0) return parts[i] > 0.0;
    return false;
}

// The product a customer's scan takes: among the products k of `open` (n at
// most 32) whose value is above floor, the most valuable, and of equal
// values the highest k: what a walk from the highest k down that takes
// every strictly larger value finds. -1 when no value of open is above
// floor (a NaN value is never above it, nor is anything above a NaN).
int bestOpenProduct(const float* value, int n, std::uint32_t open, float floor) {
    const std::uint32_t candidates = openAbove(value, n, open, floor);
    if (!candidates) return -1;
    if (!(candidates & (candidates - 1))) return std::countr_zero(candidates);
    float best = value[31 - std::countl_zero(candidates)];
    for (std::uint32_t rest = candidates; rest; rest &= rest - 1) best = std::max(best, value[std::countr_zero(rest)]);
    // Every value equal to the largest (0 and -0 alike) is a tie.
    return 31 - std::countl_zero(valueMask<true>(value, n, best) & candidates);
}

// With at most HolderIndex::pairProductLimit products, what a sweep pass
// asks of a pair other than holding it, one mask per customer (bit p for
// product p): low half, its tabu mark is in force at the pass's clock; high
// half, its frequency has reached the limit. The rows of tabu marks and
// frequencies of customers in random order cost a cache miss each; the
// masks of all customers fit in a fraction of that memory. Either bars the
// customer from taking the product in an exchange, which the holder index
// is told.
class PairMarks {
public:
    // The frequencies do not change during a sweep. With noFrequencyLimit
    // no pair is frozen, and no frequency needs a look.
    void build(const SearchState& search, int frequencyLimit) {
        const AssignmentModel& m = search.model;
        barred.resize(std::size_t(m.nCustomers));
        if (frequencyLimit == noFrequencyLimit) {
            marks.assign(std::size_t(m.nCustomers), 0);
            return;
        }
        marks.resize(std::size_t(m.nCustomers));
        for (int c = 0; c < m.nCustomers; ++c) {
            const std::uint32_t frozen = atLeastMask(m, search.assignmentFrequency, c, frequencyLimit);
            marks[std::size_t(c)] = std::uint64_t(frozen) << 32;
        }
    }
    // At the start of a pass: the marks in force at its clock. During a
    // sweep only its own moves set marks, and it notes each: from one pass
    // to the next, a customer's marks change only where its earliest mark
    // in force runs out, and only such customers are read again.
    void setClock(const SearchState& search, int clock) {
        const AssignmentModel& m = search.model;
        const bool next = clock == lastClock + 1;
        lastClock = clock;
        earliest.resize(std::size_t(m.nCustomers));
        for (int c = 0; c < m.nCustomers; ++c) {
            if (next && earliest[std::size_t(c)] >= clock) continue;
            const std::uint32_t inForce = atLeastMask(m, search.tabuUntil, c, clock);
            const int* tabu = search.tabuRow(c);
            int first = std::numeric_limits<int>::max();
            for (std::uint32_t rest = inForce; rest; rest &= rest - 1)
                first = std::min(first, tabu[std::countr_zero(rest)]);
            earliest[std::size_t(c)] = first;
            std::uint64_t& mark = marks[std::size_t(c)];
            mark = (mark & ~std::uint64_t(0xffffffffu)) | inForce;
            barred[std::size_t(c)] = std::uint32_t(mark | mark >> 32);
        }
    }
    // After tabuUntil of (c, p) was set; returns c's bars.
    std::uint32_t noteTabu(const SearchState& search, int c, int p, int clock) {
        const std::uint64_t bit = std::uint64_t(1) << p;
        std::uint64_t& mark = marks[std::size_t(c)];
        const int until = search.tabuRow(c)[p];
        mark = until >= clock ? mark | bit : mark & ~bit;
        // An earliest mark that is too early only makes the next pass read
        // the customer again.
        if (until >= clock) earliest[std::size_t(c)] = std::min(earliest[std::size_t(c)], until);
        return barred[std::size_t(c)] = std::uint32_t(mark | mark >> 32);
    }
    std::uint32_t tabu(int c) const { return std::uint32_t(marks[std::size_t(c)]); }
    void prefetch(int c) const { __builtin_prefetch(&marks[std::size_t(c)]); }
    bool frozen(int c, int p) const { return (marks[std::size_t(c)] >> 32 >> p) & 1; }
    const std::uint32_t* bars() const { return barred.data(); }

private:
    std::vector<std::uint64_t> marks;
    std::vector<std::uint32_t> barred; // tabu or frozen
    std::vector<int> earliest;         // per customer, its earliest mark in force at lastClock
    int lastClock = std::numeric_limits<int>::min();
};

// With the masks, the customers whose visit in a pass changes nothing, as
// the pass starts: fewer than slotFromEnd products, the product they would
// give up frozen, or nothing open (neither held nor tabu) worth more than
// it, neither by an exchange nor from stock. Most of a pass's customers are
// such once the search settles, and each costs a few cache misses in the
// random visiting order; found in customer order, they cost a read of
// masks the hardware streams in (the values above the product given up are
// kept by the holder index). During a pass only an exchange changes a
// customer other than the one visited: the donor is woken, since its
// products and bars changed. A pass visits so few customers that only they
// are put in order, by their order keys; a donor woken that the pass has
// not reached yet joins them in its place.
class IdleCustomers {
public:
    void find(const AssignmentModel& m, const PairMarks& marks, HolderIndex& holders, int slotFromEnd) {
        const int nProducts = m.nProducts;
        const std::uint32_t all = std::uint32_t((std::uint64_t(1) << nProducts) - 1);
        words.resize((std::size_t(m.nCustomers) + 63) / 64);
        nActive = 0;
        for (std::size_t w = 0; w < words.size(); ++w) {
            const int first = int(w * 64);
            const int end = std::min(m.nCustomers, first + 64);
            std::uint64_t idle = 0;
            for (int c = first; c < end; ++c) {
                // The lists' contents lie apart on the heap.
                if (c + sweepTuning::listsAhead < m.nCustomers) prefetchListContents(m, c + sweepTuning::listsAhead);
                const CustomerList& list = m.assignment[std::size_t(c)];
                const int n = int(list.size());
                bool quiet = true;
                if (n >= slotFromEnd) {
                    const int l = list[std::size_t(n - slotFromEnd)];
                    quiet = marks.frozen(c, l) ||
                            !(holders.valuedAbove(m, c, l) & all & ~(holders.heldMask(c) | marks.tabu(c)));
                }
                idle |= std::uint64_t(quiet) << (c - first);
            }
            words[w] = idle;
            nActive += (end - first) - std::popcount(idle);
        }
    }
    // The order keys (SearchState::orderKey) of the customers that are
    // not idle, highest first: the order in which they are visited.
    const std::vector<std::uint64_t>& visitKeys(const SearchState& search) {
        const AssignmentModel& m = search.model;
        keys.clear();
        woken.clear();
        for (std::size_t w = 0; w < words.size(); ++w)
            for (std::uint64_t active = ~words[w] & bitsBelow(m.nCustomers - int(w * 64)); active; active &= active - 1)
                keys.push_back(search.orderKey(int(w * 64) + std::countr_zero(active)));
        std::sort(keys.begin(), keys.end(), std::greater<>());
        return keys;
    }
    // The order keys of customers woken during the pass that are still to
    // be visited, highest first.
    void pushWoken(std::uint64_t key) {
        woken.push_back(key);
        std::push_heap(woken.begin(), woken.end());
    }
    bool hasWoken() const { return !woken.empty(); }
    std::uint64_t topWoken() const { return woken.front(); }
    std::uint64_t popWoken() {
        std::pop_heap(woken.begin(), woken.end());
        const std::uint64_t key = woken.back();
        woken.pop_back();
        return key;
    }
    // How many customers are not idle.
    int active() const { return nActive; }
    bool idle(int c) const { return (words[std::size_t(c) >> 6] >> (c & 63)) & 1; }
    void wake(int c) { words[std::size_t(c) >> 6] &= ~(std::uint64_t(1) << (c & 63)); }

private:
    static std::uint64_t bitsBelow(int n) { return n >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << n) - 1; }

    std::vector<std::uint64_t> words;
    std::vector<std::uint64_t> keys;
    std::vector<std::uint64_t> woken; // a heap
    int nActive = 0;
};

} // namespace

namespace {

// swapFromStock with the pair rules asked of mayTake(q): c neither holds q
// nor is tabu for it. Returns the product taken, -1 for none.
template <typename MayTake>
int swapFromStockIf(SearchState& search, int c, int l, int slot, double& er, StockList& stockList, int tabuClock,
                    HolderIndex* index, MayTake mayTake) {
    AssignmentModel& m = search.model;
    const float* value = m.erRow(c);
    const float d = value[l];
    float best = d;
    int chosen = -1;
    for (int i = stockList.size() - 1; i >= 0; --i) {
        const int q = stockList[i];
        if (value[q] > best && mayTake(q)) {
            chosen = q;
            best = value[q];
        }
    }
    if (chosen < 0) return -1;

    er -= double(d) - double(best);
    handOver(search, c, slot, l, chosen, tabuClock, index);
    updateStock(m, stockList, chosen, l);
    noteHolderChange(search.productCursor[std::size_t(l)], c);
    noteHolderChange(search.productCursor[std::size_t(chosen)], c);
    return chosen;
}

} // namespace

int swapFromStock(SearchState& search, int c, int l, int slot, double& er, StockList& stockList, int tabuClock,
                  HolderIndex* index) {
    AssignmentModel& m = search.model;
    const unsigned char* flags = m.flagsRow(c);
    const int* tabu = search.tabuRow(c);
    return swapFromStockIf(search, c, l, slot, er, stockList, tabuClock, index,
                           [&](int q) { return !flags[q] && tabu[q] < tabuClock; }) >= 0;
}

void stockSwapSweep(SearchState& search, int& tabuClock, double& er, int slotFromEnd) {
    AssignmentModel& m = search.model;
    StockList stockList;
    stockList.build(m);
    if (stockList.empty()) return;
    ++tabuClock;
    for (int c = m.nCustomers - 1; c >= 0; --c) {
        const CustomerList& list = m.assignment[std::size_t(c)];
        const int n = int(list.size());
        if (n >= slotFromEnd) {
            const int slot = n - slotFromEnd;
            swapFromStock(search, c, list[std::size_t(slot)], slot, er, stockList, tabuClock);
        }
        if (stockList.empty()) break;
    }
}

namespace {

// One swapExchangeSweep. With at most HolderIndex::pairProductLimit
// products (masked) a visit reads the customer's masks, the holder index's
// pair bits find a donor a word at a time, and only the customers that are
// not idle are visited; with more, a visit scans the customer's rows and the
// donor's cursor walks its ranking. The path is chosen once per sweep (the
// template argument); the order of a pass, by keys or by the whole visiting
// order, once per pass.
template <bool masked> class ExchangeSweep {
public:
    ExchangeSweep(SearchState& search, int frequencyLimit, int slotFromEnd, int clock, double er)
        : search(search), m(search.model), holders(holderIndex(search)), frequencyLimit(frequencyLimit),
          slotFromEnd(slotFromEnd), nProducts(search.model.nProducts),
          allProducts(masked ? std::uint32_t((std::uint64_t(1) << nProducts) - 1) : 0), clock(clock), runningER(er) {
        stockList.build(m);
        for (ProductCursor& cursor : search.productCursor) restartCursor(cursor);
        if constexpr (masked)
            marks.build(search, frequencyLimit);
        else
            holders.refresh(m);
    }

    // Passes until one gains too little; false when the run was stopped.
    bool run(int& tabuClock, double& er);

private:
    // The cursors cross long runs of non-holders of little-held products;
    // the index passes them a word at a time.
    static HolderIndex& holderIndex(SearchState& search) {
        if (!search.holderIndex) search.holderIndex = std::make_unique<HolderIndex>();
        return *search.holderIndex;
    }
    // Starts a pass at the next clock; true when it visits by keys.
    bool startPass(int firstClock);
    bool passByKeys();
    bool passInOrder();
    void visit(int row);
    // Whether the pair's frequency reached the limit: row keeps l.
    bool frozen(int row, int l) const {
        if constexpr (masked)
            return marks.frozen(row, l);
        else
            return search.frequencyRow(row)[l] >= frequencyLimit;
    }
    // The most valuable product row neither holds nor is barred from, above
    // the value o of the product it would give up; -1 for none.
    int bestUpgrade(int row, float o) const;
    // The first holder of w that may take l in return, weighed against the
    // gain so far; the cursor ends where the walk of nextHolder would.
    void weighFirstDonor(int row, int l, int w, float o, float ow, double& gain, int& donor);
    // Customer c gives up `given` at place slot and takes `taken`, marked
    // tabu on the pair given up; the index is told.
    void handOverAndTell(int c, int slot, int given, int taken);
    void wake(int donor);

    SearchState& search;
    AssignmentModel& m;
    HolderIndex& holders;
    StockList stockList;
    PairMarks marks;
    IdleCustomers idle;
    const int frequencyLimit;
    const int slotFromEnd;
    const int nProducts;
    const std::uint32_t allProducts;
    int clock;
    double runningER;
    int moves = 0;
    bool byKeys = false;
    // The order key of the customer visited; donors woken with a lower one
    // are visited later in the pass, in their place.
    std::uint64_t visitingKey = 0;
};

template <bool masked> bool ExchangeSweep<masked>::run(int& tabuClock, double& er) {
    const int firstClock = clock + 1;
    const int moveThreshold = int(double(m.nCustomers) * sweepTuning::moveShare);
    for (;;) {
        if (!m.isRunning()) return false;
        const double passStartER = runningER;
        moves = 0;
        if (!(startPass(firstClock) ? passByKeys() : passInOrder())) return false;
        if (moves > moveThreshold) continue;
        if ((runningER - passStartER) / passStartER > sweepTuning::gainShare) continue;
        tabuClock = clock;
        er = runningER;
        return true;
    }
}

template <bool masked> bool ExchangeSweep<masked>::startPass(int firstClock) {
    m.setBusyMark(BusyMark::Computing);
    ++clock;
    if constexpr (masked) {
        // The flags may have changed since the index was last told only
        // before the first pass; the bars change with the clock.
        marks.setClock(search, clock);
        holders.refresh(m, marks.bars(), clock == firstClock);
        // With no NaN value, the customers that are not idle are visited
        // in the order given by keys, and only they are sorted. Many to
        // visit (the first passes) are put in order faster by the whole
        // order's build.
        idle.find(m, marks, holders, slotFromEnd);
        byKeys = !holders.valuesHaveNaN() &&
                 idle.active() <= std::max(m.nCustomers / sweepTuning::sortedShare, sweepTuning::sortedAlways);
    }
    if (byKeys)
        search.nextOrderByKeys(OrderMode::rotating);
    else
        search.buildCustomerOrder(OrderMode::rotating);
    return byKeys;
}

template <bool masked> bool ExchangeSweep<masked>::passByKeys() {
    constexpr int ahead = sweepTuning::prefetchCustomers;
    const std::vector<std::uint64_t>& keys = idle.visitKeys(search);
    const std::size_t nPlanned = keys.size();
    std::size_t planned = 0; // the next of keys to visit
    for (int visits = 0;; ++visits) {
        if (visits % sweepTuning::stopCheckCustomers == sweepTuning::stopCheckCustomers - 1 && !m.isRunning())
            return false;
        // The customers come in random order, each with its own rows: their
        // loads are started some customers ahead, the list's header before
        // its contents.
        if (planned + ahead < nPlanned) {
            const int next = int(std::uint32_t(keys[planned + ahead]));
            prefetchListHeader(m, next);
            prefetchValueRow(m, next);
            __builtin_prefetch(&holders.heldMask(next));
            marks.prefetch(next);
        }
        if (planned + ahead / 2 < nPlanned) prefetchListContents(m, int(std::uint32_t(keys[planned + ahead / 2])));
        if (idle.hasWoken() && (planned == nPlanned || idle.topWoken() > keys[planned]))
            visitingKey = idle.popWoken();
        else if (planned < nPlanned)
            visitingKey = keys[planned++];
        else
            return true;
        visit(int(std::uint32_t(visitingKey)));
    }
}

template <bool masked> bool ExchangeSweep<masked>::passInOrder() {
    constexpr int ahead = sweepTuning::prefetchCustomers;
    const int* order = search.customerOrder;
    for (int position = m.nCustomers - 1; position >= 0; --position) {
        // A pass over many customers takes seconds: the run state is read
        // every stopCheckCustomers customers as well.
        if (position % sweepTuning::stopCheckCustomers == 0 && !m.isRunning()) return false;
        // Their loads are started some customers ahead, the list's header
        // before its contents.
        if (position >= 2 * ahead) prefetchListHeader(m, order[position - 2 * ahead]);
        if (position >= ahead) {
            const int next = order[position - ahead];
            prefetchListContents(m, next);
            prefetchValueRow(m, next);
        }
        const int row = order[position];
        if (masked && idle.idle(row)) continue;
        visit(row);
    }
    return true;
}

template <bool masked> int ExchangeSweep<masked>::bestUpgrade(int row, float o) const {
    const float* __restrict value = m.erRow(row);
    if constexpr (masked) {
        // The products it neither holds nor is barred from, from the highest
        // index down.
        return bestOpenProduct(value, nProducts, allProducts & ~(holders.heldMask(row) | marks.tabu(row)), o);
    } else {
        const unsigned char* __restrict flags = m.flagsRow(row);
        const int* __restrict tabu = search.tabuRow(row);
        int w = -1;
        float bestValue = o;
        for (int k = nProducts - 1; k >= 0; --k) {
            if (value[k] > bestValue && !flags[k] && tabu[k] < clock) {
                w = k;
                bestValue = value[k];
            }
        }
        return w;
    }
}

template <bool masked>
void ExchangeSweep<masked>::weighFirstDonor(int row, int l, int w, float o, float ow, double& gain, int& donor) {
    ProductCursor& cursorW = search.productCursor[std::size_t(w)];
    restartCursor(cursorW);
    // Only the first eligible holder is weighed.
    const auto weigh = [&](int holder) {
        const double exchange = double(o) - double(ow) + double(m.er(holder, w)) - double(m.er(holder, l));
        if (exchange < gain && exchangeGains(o, ow, m.er(holder, w), m.er(holder, l))) {
            gain = exchange;
            donor = holder;
        }
    };
    if constexpr (masked) {
        // The walk of nextHolder, with the holders that already hold l
        // passed a word at a time.
        int j = holders.previousHolderPlace(w, cursorW.start);
        cursorW.remembered = j;
        cursorW.restartFlag = 0;
        for (j = holders.previousHolderWithout(w, l, j); j >= 0; j = holders.previousHolderWithout(w, l, j - 1)) {
            const int holder = cursorW.list[j];
            if (holder == row) continue;
            weigh(holder);
            break;
        }
        cursorW.start = j - 1;
    } else {
        for (int holder = nextHolder(cursorW, &holders); holder >= 0; holder = nextHolder(cursorW, &holders)) {
            if (holder == row || m.flagsRow(holder)[l] || search.tabuRow(holder)[l] >= clock ||
                search.frequencyRow(holder)[l] >= frequencyLimit)
                continue;
            weigh(holder);
            break;
        }
    }
}

template <bool masked> void ExchangeSweep<masked>::handOverAndTell(int c, int slot, int given, int taken) {
    handOver(search, c, slot, given, taken, clock, masked ? nullptr : &holders);
    // The index is told a customer's products and bars at once: it places
    // the customer in each ranking concerned once.
    if constexpr (masked)
        holders.noteCustomer(m, c, swapped(holders.heldMask(c), given, taken), marks.noteTabu(search, c, given, clock));
}

template <bool masked> void ExchangeSweep<masked>::wake(int donor) {
    if (!idle.idle(donor)) return;
    idle.wake(donor);
    if (byKeys && search.orderKey(donor) < visitingKey) idle.pushWoken(search.orderKey(donor));
}

template <bool masked> void ExchangeSweep<masked>::visit(int row) {
    CustomerList& list = m.assignment[std::size_t(row)];
    const int n = int(list.size());
    if (n < slotFromEnd) return;
    const int slot = n - slotFromEnd;
    const int l = list[std::size_t(slot)];
    const float* __restrict value = m.erRow(row);
    const float o = value[l];
    if (frozen(row, l)) return;
    const int w = bestUpgrade(row, o);
    if (w >= 0) {
        double gain = 0.0; // negative: the move raises ER by -gain
        int donor = -1;
        if (m.remainingQuantity[std::size_t(w)] > 0) gain = double(o) - double(value[w]);
        weighFirstDonor(row, l, w, o, value[w], gain, donor);
        if (gain < 0.0) {
            ++moves;
            runningER -= gain;
            ProductCursor& cursorW = search.productCursor[std::size_t(w)];
            handOverAndTell(row, slot, l, w);
            if (donor < 0) {
                updateStock(m, stockList, w, l);
                noteHolderChange(search.productCursor[std::size_t(l)], row);
                noteHolderChange(cursorW, row);
            } else {
                handOverAndTell(donor, placeOf(m.assignment[std::size_t(donor)], w), w, l);
                if constexpr (masked) wake(donor);
                noteHolderChange(search.productCursor[std::size_t(l)], row, donor);
                noteHolderChange(cursorW, row, donor);
            }
            return;
        }
    }
    if (stockList.empty()) return;
    if constexpr (masked) {
        // Nothing has moved since the scan: the masks still hold.
        const std::uint32_t held = holders.heldMask(row);
        const std::uint32_t closed = held | marks.tabu(row);
        const int chosen = swapFromStockIf(search, row, l, slot, runningER, stockList, clock, nullptr,
                                           [closed](int q) { return !((closed >> q) & 1); });
        if (chosen < 0) return;
        holders.noteCustomer(m, row, swapped(held, l, chosen), marks.noteTabu(search, row, l, clock));
        ++moves;
    } else {
        moves += swapFromStock(search, row, l, slot, runningER, stockList, clock, &holders);
    }
}

} // namespace

void swapExchangeSweep(SearchState& search, int& tabuClock, double& er, int frequencyLimit, int slotFromEnd) {
    if (search.model.nProducts <= HolderIndex::pairProductLimit)
        ExchangeSweep<true>(search, frequencyLimit, slotFromEnd, tabuClock, er).run(tabuClock, er);
    else
        ExchangeSweep<false>(search, frequencyLimit, slotFromEnd, tabuClock, er).run(tabuClock, er);
}
