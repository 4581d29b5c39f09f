#include "FillTrimSweeps.h"

#include "SwapMoves.h"

#include "host/Sort.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

// How far ahead in its visiting order a sweep starts loading a customer.
constexpr int prefetchCustomers = 8;
// The customers that can change are sorted by their order keys while they
// are at most one in sortedShare of all, or sortedAlways.
constexpr int sortedShare = 16;
constexpr int sortedAlways = 64;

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

int fillTrimSweep(SearchState& search, double& er, int frequencyLimit, bool fillAny, bool emptyAndTrim, int& totalAds) {
    AssignmentModel& m = search.model;
    int fills = 0;
    int others = 0;
    const int nAds = m.nAds;
    float* keys = search.sortKeys;
    int* products = search.sortIndex;

    // False when the sweep ends.
    const auto visit = [&](int c) {
        CustomerList& list = m.assignment[std::size_t(c)];
        const int n = int(list.size());
        const float* value = m.erRow(c);
        unsigned char* flags = m.flagsRow(c);

        if (n < nAds) {
            const int* frequency = search.frequencyRow(c);
            int j = 0;
            for (int k = m.nProducts - 1; k >= 0; --k)
                if (m.remainingQuantity[std::size_t(k)] > 0 && !flags[k] && frequency[k] < frequencyLimit) {
                    keys[j] = -value[k];
                    products[j] = k;
                    ++j;
                }
            if ((fillAny && j > 0) || j >= nAds - n) {
                ++fills;
                sortFloatIntNoAllocation(keys, products, 0, j, &search.sortWork, &search.sortWorkCapacity);
                const int filledLength = std::min(nAds, n + j);
                totalAds += filledLength - n;
                for (int i = 0; i < filledLength - n; ++i) {
                    const int k = products[i];
                    list.push_back(k);
                    flags[k] = 1;
                    --m.remainingQuantity[std::size_t(k)];
                    er += double(value[k]) - 0.00001;
                }
                if (totalAds >= m.targetAds) return false;
            } else if (emptyAndTrim) {
                totalAds -= n;
                for (int i = n - 1; i >= 0; --i) {
                    const int k = list[std::size_t(i)];
                    flags[k] = 0;
                    ++m.remainingQuantity[std::size_t(k)];
                    er -= double(value[k]) - 0.00001;
                }
                list.clear();
                ++others;
            }
        } else if (n > nAds && emptyAndTrim) {
            for (int i = 0; i < n; ++i) {
                keys[i] = value[list[std::size_t(i)]];
                products[i] = list[std::size_t(i)];
            }
            sortFloatIntNoAllocation(keys, products, 0, n, &search.sortWork, &search.sortWorkCapacity);
            const int excess = n - nAds;
            totalAds -= excess;
            // The least valuable ones go, the most valuable of them first.
            for (int i = excess - 1; i >= 0; --i) {
                const int k = products[i];
                flags[k] = 0;
                ++m.remainingQuantity[std::size_t(k)];
                er -= double(value[k]) - 0.00001;
                list.erase(std::find(list.begin(), list.end(), k));
            }
            ++others;
        }
        return true;
    };

    // Only the customers with fewer products than nAds (or, with
    // emptyAndTrim, more) can change, and only when visited: with the swap
    // sweeps' index at hand and no value NaN, just they are put in the
    // order buildCustomerOrder would build, by their order keys.
    // Many of them (a tight table leaves many customers empty) are put in
    // order faster by the whole order's build.
    const HolderIndex* index = search.holderIndex.get();
    if (index && index->builtFor(m) && !index->valuesHaveNaN()) {
        const auto canChange = [&](int c) {
            const int n = int(m.assignment[std::size_t(c)].size());
            return n < nAds || (n > nAds && emptyAndTrim);
        };
        const int most = std::max(m.nCustomers / sortedShare, sortedAlways);
        std::vector<int> changing;
        for (int c = 0; c < m.nCustomers && int(changing.size()) <= most; ++c)
            if (canChange(c)) changing.push_back(c);
        if (int(changing.size()) <= most) {
            search.nextOrderByKeys(-1);
            std::vector<std::uint64_t> order;
            for (const int c : changing) order.push_back(search.orderKey(c));
            std::sort(order.begin(), order.end(), std::greater<>());
            for (const std::uint64_t key : order)
                if (!visit(int(std::uint32_t(key)))) break;
            return fills + others;
        }
    }
    search.buildCustomerOrder(-1);
    for (int position = m.nCustomers - 1; position >= 0; --position) {
        // The customers come in random order: their list headers (the
        // length is all that most of them need) are loaded some ahead.
        if (position >= prefetchCustomers)
            __builtin_prefetch(&m.assignment[std::size_t(search.customerOrder[position - prefetchCustomers])]);
        if (!visit(search.customerOrder[position])) break;
    }
    return fills + others;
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

        search.buildCustomerOrder(-1);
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

        search.buildCustomerOrder(-1);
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
