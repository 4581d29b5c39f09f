#include "SearchState.h"

#include "common/Random.h"
#include "host/Sort.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

MallocHandle<int> cellBlock(std::size_t count) {
    return MallocHandle<int>(allocateArray<int>(count));
}

MallocHandle<int> zeroedCellBlock(std::size_t count) {
    return MallocHandle<int>(allocateZeroedArray<int>(count));
}

} // namespace

SearchState::SearchState(AssignmentModel& model)
    : tabuCells(zeroedCellBlock(model.cellCount())), frequencyCells(zeroedCellBlock(model.cellCount())),
      // The order and its keys share one block, as do the sort keys and
      // their index.
      orderCells(cellBlock(2 * std::size_t(model.nCustomers))), sortCells(cellBlock(2 * std::size_t(model.nProducts))),
      model(model), tabuUntil(tabuCells.get()), assignmentFrequency(frequencyCells.get()),
      customerOrder(orderCells.get()), customerOrderKeys(reinterpret_cast<float*>(orderCells.get() + model.nCustomers)),
      sortKeys(reinterpret_cast<float*>(sortCells.get())), sortIndex(sortCells.get() + model.nProducts) {
    static_assert(sizeof(int) == sizeof(float));
    sortWorkCapacity = std::max(model.nProducts, 1);
    sortWork = std::malloc(sortWorkEntryBytes * std::size_t(sortWorkCapacity));
    checkAllocation(sortWork);
    productPool.reserve(std::size_t(model.nProducts));
    productCursor.assign(std::size_t(model.nProducts), ProductCursor());
    for (int p = 0; p < model.nProducts; ++p) {
        productPool.push_back(std::make_unique<ProductPool>(model, p));
        ProductCursor& cursor = productCursor[std::size_t(p)];
        cursor.model = &model;
        cursor.list = model.sortedList(p);
        cursor.remembered = model.nCustomers - 1;
        cursor.start = model.nCustomers - 1;
        cursor.product = p;
        cursor.restartFlag = 1;
    }
}

SearchState::~SearchState() {
    // Enlarged by the sorts through the pointer: not a handle of its own.
    std::free(sortWork);
}

namespace {

// What sortFloatInt gives (ascending keys, equal keys in their first order),
// in linear time: the visiting order is rebuilt for every sweep pass, and a
// comparison sort of every customer was the largest part of a pass. The
// keys are turned into unsigned integers of the same order (-0 taken as 0,
// which the comparison holds equal to it) and sorted by a stable radix sort
// of three 11-bit digits. Keys with a NaN, which compare with nothing, go to
// sortFloatInt itself.
void sortCustomersByKey(float* keys, int* order, int n) {
    if (n < 2) return;
    // Every entry is written before it is read: the buffers are not cleared.
    const auto digits = std::make_unique_for_overwrite<std::uint32_t[]>(2 * std::size_t(n));
    const auto positions = std::make_unique_for_overwrite<int[]>(2 * std::size_t(n));
    std::uint32_t* key = digits.get();
    std::uint32_t* keyOut = key + n;
    for (int i = 0; i < n; ++i) {
        if (std::isnan(keys[i])) {
            sortFloatInt(keys, order, 0, n);
            return;
        }
        key[i] = orderCode(keys[i]);
    }
    int* from = positions.get();
    int* to = from + n;
    for (int i = 0; i < n; ++i) from[i] = i;
    for (int shift = 0; shift < 32; shift += 11) {
        std::size_t count[2049] = {};
        for (int i = 0; i < n; ++i) ++count[((key[i] >> shift) & 2047u) + 1];
        for (int d = 0; d < 2048; ++d) count[d + 1] += count[d];
        for (int i = 0; i < n; ++i) {
            const std::size_t at = count[(key[i] >> shift) & 2047u]++;
            keyOut[at] = key[i];
            to[at] = from[i];
        }
        std::swap(key, keyOut);
        std::swap(from, to);
    }
    // `to` and `keyOut` are free now: the old order and keys go there before
    // being placed.
    std::copy(order, order + n, to);
    std::memcpy(keyOut, keys, sizeof(float) * std::size_t(n));
    for (int i = 0; i < n; ++i) {
        order[i] = to[from[i]];
        keys[i] = std::bit_cast<float>(keyOut[from[i]]);
    }
}

// A product's ranking is the same stable sort of the negated values from
// the identity order, so it is the order by reversed value as it stands;
// read backwards, with every run of equal values turned round again, it is
// the order by value. That needs a total order: a value that is NaN leaves
// the order to the sort.
bool orderFromRanking(SearchState& search, int p, bool ascending) {
    const AssignmentModel& m = search.model;
    const int nCustomers = m.nCustomers;
    const int* ranking = m.sortedList(p);
    int* __restrict order = search.customerOrder;
    float* __restrict keys = search.customerOrderKeys;
    // The values are read in the ranking's order, a row apart each: their
    // loads are started some places ahead.
    constexpr int ahead = 16;
    if (!ascending) {
        for (int i = 0; i < nCustomers; ++i) {
            if (i + ahead < nCustomers) __builtin_prefetch(m.erRow(ranking[i + ahead]) + p);
            const int c = ranking[i];
            order[i] = c;
            keys[i] = -m.er(c, p);
        }
        return true;
    }
    for (int i = 0; i < nCustomers; ++i) {
        if (i + ahead < nCustomers) __builtin_prefetch(m.erRow(ranking[nCustomers - 1 - i - ahead]) + p);
        const int c = ranking[nCustomers - 1 - i];
        order[i] = c;
        keys[i] = m.er(c, p);
        if (std::isnan(keys[i])) return false;
    }
    for (int i = 0; i < nCustomers;) {
        int j = i + 1;
        while (j < nCustomers && keys[j] == keys[i]) ++j;
        if (j - i > 1) {
            std::reverse(order + i, order + j);
            std::reverse(keys + i, keys + j); // -0 and 0 are equal but stay with their customers
        }
        i = j;
    }
    return true;
}

} // namespace

int SearchState::nextOrderKind(OrderMode mode) {
    const int nProducts = model.nProducts;
    const int r = orderRotation++;
    const int nOrders = 3 * nProducts;
    return mode == OrderMode::random ? nOrders : (nOrders > 0 ? r % nOrders : 0);
}

void SearchState::nextOrderByKeys(OrderMode mode) {
    const int nProducts = model.nProducts;
    const int nCustomers = model.nCustomers;
    orderKind = nextOrderKind(mode);
    if (orderKind < 2 * nProducts) return;
    for (int c = nCustomers - 1; c >= 0; --c) customerOrderKeys[c] = float(randomUInt32());
}

void SearchState::buildCustomerOrder(OrderMode mode) {
    const AssignmentModel& m = model;
    const int nProducts = m.nProducts;
    const int nCustomers = m.nCustomers;
    const int s = nextOrderKind(mode);
    float* __restrict keys = customerOrderKeys;
    if (s < 2 * nProducts && orderFromRanking(*this, s < nProducts ? s : s - nProducts, s < nProducts)) return;
    if (s < nProducts) {
        for (int c = 0; c < nCustomers; ++c) keys[c] = m.er(c, s);
    } else if (s < 2 * nProducts) {
        for (int c = 0; c < nCustomers; ++c) keys[c] = -m.er(c, s - nProducts);
    } else {
        for (int c = nCustomers - 1; c >= 0; --c) keys[c] = float(randomUInt32());
    }
    for (int c = 0; c < nCustomers; ++c) customerOrder[c] = c;
    sortCustomersByKey(keys, customerOrder, nCustomers);
}

void SearchState::sortCustomerList(int c) {
    CustomerList& list = model.assignment[std::size_t(c)];
    const int n = int(list.size());
    if (n < 2) return;
    const float* row = model.erRow(c);
    for (int i = 0; i < n; ++i) sortKeys[i] = -row[list[std::size_t(i)]];
    sortFloatIntNoAllocation(sortKeys, list.data(), 0, n, &sortWork, &sortWorkCapacity);
}

void SearchState::clearTabu() {
    std::memset(tabuUntil, 0, sizeof(int) * std::max<std::size_t>(model.cellCount(), 1));
}
