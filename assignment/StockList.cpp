/*
 * Keeps the list in step with the model's remainingQuantity, editing it only when a quantity
 * crosses between 0 and 1.
 */
#include "StockList.h"

#include <algorithm>

void StockList::build(const AssignmentModel& m) {
    list.clear();
    for (int p = m.nProducts - 1; p >= 0; --p)
        if (m.remainingQuantity[std::size_t(p)] > 0) list.push_back(p);
}

void StockList::take(AssignmentModel& m, int product) {
    // Needs a quantity above 0: 2 to 1 leaves the list alone, 1 to 0 goes on to the erase.
    if (--m.remainingQuantity[std::size_t(product)] != 0) return;
    const auto at = std::find(list.begin(), list.end(), product);
    if (at != list.end()) list.erase(at);
}

void StockList::giveBack(AssignmentModel& m, int product) {
    // Appending only on reaching 1 keeps a product from being listed twice.
    if (++m.remainingQuantity[std::size_t(product)] == 1) list.push_back(product);
}

bool StockList::contains(int product) const {
    return std::find(list.begin(), list.end(), product) != list.end();
}
