#include "SwapMoves.h"

#include <algorithm>
#include <cstddef>

namespace {

void takeOutOfStock(StockList& stockList, int product) {
    const auto at = std::find(stockList.begin(), stockList.end(), product);
    if (at != stockList.end()) stockList.erase(at);
}

// One more customer holds `taken`, one fewer holds `given`.
void updateStock(AssignmentModel& m, StockList& stockList, int taken, int given) {
    if (--m.remainingQuantity[std::size_t(taken)] == 0) takeOutOfStock(stockList, taken);
    if (++m.remainingQuantity[std::size_t(given)] == 1) stockList.push_back(given);
}

int placeOf(const CustomerList& list, int product) {
    return int(std::find(list.begin(), list.end(), product) - list.begin());
}

} // namespace

void buildStockList(const AssignmentModel& m, StockList& stockList) {
    stockList.clear();
    for (int p = m.nProducts - 1; p >= 0; --p)
        if (m.remainingQuantity[std::size_t(p)] > 0) stockList.push_back(p);
}

void restartCursor(ProductCursor& cursor) {
    cursor.start = cursor.remembered;
    cursor.restartFlag = 1;
}

int nextHolder(ProductCursor& cursor) {
    const AssignmentModel& m = *cursor.model;
    const unsigned char* flags = m.assignedFlags + cursor.product;
    const std::size_t stride = std::size_t(m.nProducts);
    const int* list = cursor.list;
    int j = cursor.start;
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

int swapFromStock(AssignmentModel& m, int c, int l, int slot, double& er, StockList& stockList, int tabuClock) {
    const float* value = m.erRow(c);
    const unsigned char* flags = m.flagsRow(c);
    const int* tabu = m.tabuRow(c);
    const float d = value[l];
    float best = d;
    int chosen = -1;
    for (int i = int(stockList.size()) - 1; i >= 0; --i) {
        const int q = stockList[std::size_t(i)];
        if (value[q] > best && !flags[q] && tabu[q] < tabuClock) {
            chosen = q;
            best = value[q];
        }
    }
    if (chosen < 0) return 0;

    er -= double(d) - double(best);
    m.assignment[std::size_t(c)][std::size_t(slot)] = chosen;
    m.flagsRow(c)[l] = 0;
    m.flagsRow(c)[chosen] = 1;
    m.sortCustomerList(c);
    m.tabuRow(c)[l] = tabuClock + m.tabuListSize;
    updateStock(m, stockList, chosen, l);
    noteHolderChange(m.productCursor[std::size_t(l)], c);
    noteHolderChange(m.productCursor[std::size_t(chosen)], c);
    return 1;
}

void stockSwapSweep(AssignmentModel& m, int& tabuClock, double& er, int slotFromEnd) {
    StockList stockList;
    buildStockList(m, stockList);
    if (stockList.empty()) return;
    ++tabuClock;
    for (int c = m.nCustomers - 1; c >= 0; --c) {
        const CustomerList& list = m.assignment[std::size_t(c)];
        const int n = int(list.size());
        if (n >= slotFromEnd) {
            const int slot = n - slotFromEnd;
            swapFromStock(m, c, list[std::size_t(slot)], slot, er, stockList, tabuClock);
        }
        if (stockList.empty()) break;
    }
}

void swapExchangeSweep(AssignmentModel& m, int& tabuClock, double& er, int frequencyLimit, int slotFromEnd) {
    StockList stockList;
    buildStockList(m, stockList);
    for (ProductCursor& cursor : m.productCursor) restartCursor(cursor);

    const int nProducts = m.nProducts;
    const int moveThreshold = int(double(m.nCustomers) * 0.0002);
    int clock = tabuClock;
    double runningER = er;
    for (;;) {
        if (!m.isRunning()) return;
        const double passStartER = runningER;
        m.setBusyMark(10);
        ++clock;
        int moves = 0;
        m.buildCustomerOrder(-1);

        for (int position = m.nCustomers - 1; position >= 0; --position) {
            const int row = m.customerOrder[position];
            CustomerList& list = m.assignment[std::size_t(row)];
            const int n = int(list.size());
            if (n < slotFromEnd) continue;
            const int slot = n - slotFromEnd;
            const int l = list[std::size_t(slot)];
            const float* __restrict value = m.erRow(row);
            const float o = value[l];
            if (m.frequencyRow(row)[l] >= frequencyLimit) continue;

            const unsigned char* __restrict flags = m.flagsRow(row);
            const int* __restrict tabu = m.tabuRow(row);
            int w = -1;
            float bestValue = o;
            for (int k = nProducts - 1; k >= 0; --k) {
                if (value[k] > bestValue && !flags[k] && tabu[k] < clock) {
                    w = k;
                    bestValue = value[k];
                }
            }

            if (w >= 0) {
                double gain = 0.0; // negative: the move raises ER by -gain
                int donor = -1;
                if (m.remainingQuantity[std::size_t(w)] > 0) gain = double(o) - double(value[w]);
                ProductCursor& cursorW = m.productCursor[std::size_t(w)];
                restartCursor(cursorW);
                for (int holder = nextHolder(cursorW); holder >= 0; holder = nextHolder(cursorW)) {
                    if (holder == row || m.flagsRow(holder)[l] || m.tabuRow(holder)[l] >= clock ||
                        m.frequencyRow(holder)[l] >= frequencyLimit)
                        continue;
                    // Only the first eligible holder is weighed.
                    const double exchange =
                        double(o) - double(value[w]) + double(m.er(holder, w)) - double(m.er(holder, l));
                    if (exchange < gain) {
                        gain = exchange;
                        donor = holder;
                    }
                    break;
                }

                if (gain < 0.0) {
                    ++moves;
                    runningER -= gain;
                    list[std::size_t(slot)] = w;
                    m.flagsRow(row)[l] = 0;
                    m.flagsRow(row)[w] = 1;
                    m.sortCustomerList(row);
                    m.tabuRow(row)[l] = clock + m.tabuListSize;
                    if (donor < 0) {
                        updateStock(m, stockList, w, l);
                        noteHolderChange(m.productCursor[std::size_t(l)], row);
                        noteHolderChange(cursorW, row);
                    } else {
                        CustomerList& donorList = m.assignment[std::size_t(donor)];
                        donorList[std::size_t(placeOf(donorList, w))] = l;
                        m.flagsRow(donor)[w] = 0;
                        m.flagsRow(donor)[l] = 1;
                        m.sortCustomerList(donor);
                        m.tabuRow(donor)[w] = clock + m.tabuListSize;
                        noteHolderChange(m.productCursor[std::size_t(l)], row, donor);
                        noteHolderChange(cursorW, row, donor);
                    }
                    continue;
                }
            }
            if (!stockList.empty()) moves += swapFromStock(m, row, l, slot, runningER, stockList, clock);
        }

        if (moves > moveThreshold) continue;
        if ((runningER - passStartER) / passStartER > 0.0001) continue;
        tabuClock = clock;
        er = runningER;
        return;
    }
}
