#include "FillTrimSweeps.h"

#include "SwapMoves.h"
#include "SweepTuning.h"

#include "host/Sort.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

// Gives one stock product to customer c and marks the pair; returns the new
// tabu mark.
int addFromStock(SearchState& search, int c, int q, StockList& stockList, int tabuClock, int& totalAds) {
    AssignmentModel& m = search.model;
    m.flagsRow(c)[q] = 1;
    m.assignment[std::size_t(c)].push_back(q);
    ++totalAds;
    const int mark = tabuClock + m.settings.tabuListSize;
    search.tabuRow(c)[q] = mark;
    search.sortCustomerList(c);
    stockList.take(m, q);
    return mark;
}

// The last stock entry (the list is read from its end) that customer c does
// not hold and may take; -1 when there is none. With tradedFor (one bit per
// pair), the products c has already traded for are passed over as well.
int firstPlaceable(const SearchState& search, int c, const StockList& stockList, int tabuClock,
                   const std::vector<std::uint64_t>* tradedFor = nullptr) {
    const AssignmentModel& m = search.model;
    const unsigned char* flags = m.flagsRow(c);
    const int* tabu = search.tabuRow(c);
    const std::size_t row = std::size_t(c) * std::size_t(m.nProducts);
    for (int i = stockList.size() - 1; i >= 0; --i) {
        const int q = stockList[i];
        if (flags[q] || tabu[q] >= tabuClock) continue;
        if (tradedFor) {
            const std::size_t pair = row + std::size_t(q);
            if (((*tradedFor)[pair >> 6] >> (pair & 63)) & 1) continue;
        }
        return q;
    }
    return -1;
}

} // namespace

namespace {

// One fillTrimSweep: its settings, its running values, and a visit per
// customer.
class FillTrim {
public:
    FillTrim(SearchState& search, double& er, int frequencyLimit, bool fillAny, bool emptyAndTrim, int& totalAds)
        : search(search), m(search.model), er(er), totalAds(totalAds), frequencyLimit(frequencyLimit), fillAny(fillAny),
          emptyAndTrim(emptyAndTrim), keys(search.sortKeys), products(search.sortIndex) {}

    // The customers changed.
    int run() {
        if (!visitByKeys()) visitInOrder();
        return fills + others;
    }

private:
    // False when the sweep ends.
    bool visit(int c);
    // Fills customer c (n < nAds products) when it can; false when the
    // sweep ends.
    bool fill(int c, int n);
    // Takes all of customer c's products back into stock.
    void empty(int c, int n);
    // Takes customer c's least valuable products back down to nAds.
    void trim(int c, int n);
    bool canChange(int c) const {
        const int n = int(m.assignment[std::size_t(c)].size());
        return n < m.nAds || (n > m.nAds && emptyAndTrim);
    }
    // False when there are too many to visit this way (nothing visited).
    bool visitByKeys();
    void visitInOrder();

    SearchState& search;
    AssignmentModel& m;
    double& er;
    int& totalAds;
    const int frequencyLimit;
    const bool fillAny;
    const bool emptyAndTrim;
    float* const keys;
    int* const products;
    int fills = 0;
    int others = 0;
};

bool FillTrim::visit(int c) {
    const int n = int(m.assignment[std::size_t(c)].size());
    if (n < m.nAds) return fill(c, n);
    if (n > m.nAds && emptyAndTrim) trim(c, n);
    return true;
}

bool FillTrim::fill(int c, int n) {
    CustomerList& list = m.assignment[std::size_t(c)];
    const float* value = m.erRow(c);
    unsigned char* flags = m.flagsRow(c);
    const int* frequency = search.frequencyRow(c);
    int j = 0;
    for (int k = m.nProducts - 1; k >= 0; --k)
        if (m.remainingQuantity[std::size_t(k)] > 0 && !flags[k] && frequency[k] < frequencyLimit) {
            keys[j] = -value[k];
            products[j] = k;
            ++j;
        }
    if ((fillAny && j > 0) || j >= m.nAds - n) {
        ++fills;
        sortFloatIntNoAllocation(keys, products, 0, j, &search.sortWork, &search.sortWorkCapacity);
        const int filledLength = std::min(m.nAds, n + j);
        totalAds += filledLength - n;
        for (int i = 0; i < filledLength - n; ++i) {
            const int k = products[i];
            list.push_back(k);
            flags[k] = 1;
            --m.remainingQuantity[std::size_t(k)];
            er += double(value[k]) - adCost;
        }
        if (totalAds >= m.targetAds) return false;
    } else if (emptyAndTrim) {
        empty(c, n);
    }
    return true;
}

void FillTrim::empty(int c, int n) {
    CustomerList& list = m.assignment[std::size_t(c)];
    const float* value = m.erRow(c);
    unsigned char* flags = m.flagsRow(c);
    totalAds -= n;
    for (int i = n - 1; i >= 0; --i) {
        const int k = list[std::size_t(i)];
        flags[k] = 0;
        ++m.remainingQuantity[std::size_t(k)];
        er -= double(value[k]) - adCost;
    }
    list.clear();
    ++others;
}

void FillTrim::trim(int c, int n) {
    CustomerList& list = m.assignment[std::size_t(c)];
    const float* value = m.erRow(c);
    unsigned char* flags = m.flagsRow(c);
    for (int i = 0; i < n; ++i) {
        keys[i] = value[list[std::size_t(i)]];
        products[i] = list[std::size_t(i)];
    }
    sortFloatIntNoAllocation(keys, products, 0, n, &search.sortWork, &search.sortWorkCapacity);
    const int excess = n - m.nAds;
    totalAds -= excess;
    // The least valuable ones go, the most valuable of them first.
    for (int i = excess - 1; i >= 0; --i) {
        const int k = products[i];
        flags[k] = 0;
        ++m.remainingQuantity[std::size_t(k)];
        er -= double(value[k]) - adCost;
        list.erase(std::find(list.begin(), list.end(), k));
    }
    ++others;
}

// Only the customers with fewer products than nAds (or, with emptyAndTrim,
// more) can change, and only when visited: with the swap sweeps' index at
// hand and no value NaN, just they are put in the order buildCustomerOrder
// would build, by their order keys. Many of them (a tight table leaves many
// customers empty) are put in order faster by the whole order's build.
bool FillTrim::visitByKeys() {
    const HolderIndex* index = search.holderIndex.get();
    if (!index || !index->builtFor(m) || index->valuesHaveNaN()) return false;
    const int most = std::max(m.nCustomers / sweepTuning::sortedShare, sweepTuning::sortedAlways);
    std::vector<int> changing;
    for (int c = 0; c < m.nCustomers && int(changing.size()) <= most; ++c)
        if (canChange(c)) changing.push_back(c);
    if (int(changing.size()) > most) return false;
    search.nextOrderByKeys(OrderMode::rotating);
    std::vector<std::uint64_t> order;
    for (const int c : changing) order.push_back(search.orderKey(c));
    std::sort(order.begin(), order.end(), std::greater<>());
    for (const std::uint64_t key : order)
        if (!visit(int(std::uint32_t(key)))) break;
    return true;
}

void FillTrim::visitInOrder() {
    constexpr int ahead = sweepTuning::prefetchCustomers;
    search.buildCustomerOrder(OrderMode::rotating);
    const int* order = search.customerOrder;
    for (int position = m.nCustomers - 1; position >= 0; --position) {
        // The customers come in random order: their list headers (the
        // length is all that most of them need) are loaded some ahead.
        if (position >= ahead) prefetchListHeader(m, order[position - ahead]);
        if (!visit(order[position])) break;
    }
}

} // namespace

int fillTrimSweep(SearchState& search, double& er, int frequencyLimit, bool fillAny, bool emptyAndTrim, int& totalAds) {
    return FillTrim(search, er, frequencyLimit, fillAny, emptyAndTrim, totalAds).run();
}

void emptyStock(SearchState& search, int& tabuClock, int totalAds) {
    AssignmentModel& m = search.model;
    if (totalAds == m.targetAds) return;
    const int nAds = m.nAds;
    StockList stockList;
    // The latest tabu mark this call has set: a round that places nothing
    // while none of them is in force is followed by rounds that place
    // nothing, so the loop ends there.
    int latestMark = INT_MIN;
    // The pairs full customers have traded for in this call, one bit each.
    // A trade leaves the stock as large as it was: a customer that trades for
    // a product a second time has traded it away in between, and such trades
    // can pass the same units back and forth for ever (a full customer giving
    // its last product for the one stock product that the customers with
    // room already hold, and back). Each pair is traded for at most once, so
    // every round that places something uses up a fill or a pair, and the
    // rounds end.
    std::vector<std::uint64_t> tradedFor;
    for (;;) {
        // A stopped run leaves the stock between two rounds.
        if (!m.isRunning()) break;
        stockList.build(m);
        if (stockList.empty()) break;
        const int roundClock = tabuClock;
        int placed = 0;

        search.buildCustomerOrder(OrderMode::rotating);
        for (int position = m.nCustomers - 1; position >= 0 && !stockList.empty(); --position) {
            const int c = search.customerOrder[position];
            if (int(m.assignment[std::size_t(c)].size()) >= nAds) continue;
            const int q = firstPlaceable(search, c, stockList, tabuClock);
            if (q < 0) continue;
            latestMark = std::max(latestMark, addFromStock(search, c, q, stockList, tabuClock, totalAds));
            ++placed;
            if (totalAds == m.targetAds) return;
        }
        if (stockList.empty()) break;

        search.buildCustomerOrder(OrderMode::rotating);
        for (int position = m.nCustomers - 1; position >= 0 && !stockList.empty(); --position) {
            const int c = search.customerOrder[position];
            CustomerList& list = m.assignment[std::size_t(c)];
            if (int(list.size()) < nAds) {
                const int q = firstPlaceable(search, c, stockList, tabuClock);
                if (q < 0) continue;
                latestMark = std::max(latestMark, addFromStock(search, c, q, stockList, tabuClock, totalAds));
                ++placed;
                continue;
            }
            // A full customer trades its last product for stock, unless that
            // product has stock itself: then nothing is placed with it.
            const int x = list.back();
            if (stockList.contains(x)) continue;
            if (tradedFor.empty()) tradedFor.assign((m.cellCount() + 63) / 64, 0);
            const int q = firstPlaceable(search, c, stockList, tabuClock, &tradedFor);
            if (q < 0) continue;
            const std::size_t pair = std::size_t(c) * std::size_t(m.nProducts) + std::size_t(q);
            tradedFor[pair >> 6] |= std::uint64_t(1) << (pair & 63);
            unsigned char* flags = m.flagsRow(c);
            flags[x] = 0;
            flags[q] = 1;
            list.back() = q;
            const int mark = tabuClock + m.settings.tabuListSize;
            search.tabuRow(c)[q] = mark;
            latestMark = std::max(latestMark, mark);
            search.sortCustomerList(c);
            stockList.take(m, q);
            // x waits for the next round's list.
            ++m.remainingQuantity[std::size_t(x)];
            ++placed;
        }
        ++tabuClock;
        if (placed == 0 && latestMark < roundClock) break;
    }
}
