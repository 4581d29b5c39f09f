#include "AssignmentModel.h"

#include "common/Allocation.h"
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

template <typename T> T* allocateArray(std::size_t count) {
    // At least one entry, so that an empty run still gets a valid pointer.
    T* p = static_cast<T*>(std::malloc(sizeof(T) * std::max<std::size_t>(count, 1)));
    checkAllocation(p);
    return p;
}

template <typename T> void freeArray(T*& p) {
    std::free(p);
    p = nullptr;
}

} // namespace

AssignmentModel::~AssignmentModel() {
    release();
}

AssignmentEvaluation AssignmentModel::evaluateAssignment(const Assignment& a) const {
    AssignmentEvaluation e;
    double sum = 0.0;
    const int n = std::min(nCustomers, int(a.size()));
    // The lists' contents lie apart on the heap: loaded some customers ahead.
    constexpr int ahead = 16;
    for (int c = 0; c < n; ++c) {
        if (c + ahead < n) __builtin_prefetch(a[std::size_t(c + ahead)].data());
        const CustomerList& list = a[std::size_t(c)];
        const float* row = erRow(c);
        for (int p : list) sum += double(row[p]);
        const int k = int(list.size());
        e.totalAds += k;
        if (k != 0 && k != nAds) ++e.nViolations;
    }
    e.er = sum - 0.00001 * double(e.totalAds);
    return e;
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
bool orderFromRanking(AssignmentModel& m, int p, bool ascending) {
    const int nCustomers = m.nCustomers;
    const int* ranking = m.sortedList(p);
    int* __restrict order = m.customerOrder;
    float* __restrict keys = m.customerOrderKeys;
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

int AssignmentModel::nextOrderKind(int mode) {
    const int r = orderRotation++;
    const int nOrders = 3 * nProducts;
    return mode > 0 ? nOrders : (nOrders > 0 ? r % nOrders : 0);
}

void AssignmentModel::nextOrderByKeys(int mode) {
    orderKind = nextOrderKind(mode);
    if (orderKind < 2 * nProducts) return;
    for (int c = nCustomers - 1; c >= 0; --c) customerOrderKeys[c] = float(randomUInt32());
}

void AssignmentModel::buildCustomerOrder(int mode) {
    const int s = nextOrderKind(mode);
    float* __restrict keys = customerOrderKeys;
    if (s < 2 * nProducts && orderFromRanking(*this, s < nProducts ? s : s - nProducts, s < nProducts)) return;
    if (s < nProducts) {
        for (int c = 0; c < nCustomers; ++c) keys[c] = er(c, s);
    } else if (s < 2 * nProducts) {
        for (int c = 0; c < nCustomers; ++c) keys[c] = -er(c, s - nProducts);
    } else {
        for (int c = nCustomers - 1; c >= 0; --c) keys[c] = float(randomUInt32());
    }
    for (int c = 0; c < nCustomers; ++c) customerOrder[c] = c;
    sortCustomersByKey(keys, customerOrder, nCustomers);
}

void AssignmentModel::sortCustomerList(int c) {
    CustomerList& list = assignment[std::size_t(c)];
    const int n = int(list.size());
    if (n < 2) return;
    const float* row = erRow(c);
    for (int i = 0; i < n; ++i) sortKeys[i] = -row[list[std::size_t(i)]];
    sortFloatIntNoAllocation(sortKeys, list.data(), 0, n, &sortWork, &sortWorkCapacity);
}

void AssignmentModel::clearTabu() {
    std::memset(tabuUntil, 0, sizeof(int) * std::max<std::size_t>(cellCount(), 1));
}

void AssignmentModel::syncFlagsWithAssignment() {
    std::memset(assignedFlags, 0, std::max<std::size_t>(cellCount(), 1));
    for (int c = 0; c < nCustomers; ++c) {
        unsigned char* flags = flagsRow(c);
        for (int p : assignment[std::size_t(c)]) flags[p] = 1;
    }
}

void AssignmentModel::allocateWorkingMemory() {
    const std::size_t cells = cellCount();
    assignedFlags = allocateArray<unsigned char>(cells);
    std::memset(assignedFlags, 0, std::max<std::size_t>(cells, 1));
    sortedCustomers = allocateArray<int>(std::size_t(nProducts) * (std::size_t(nCustomers) + 1));
    tabuUntil = allocateArray<int>(cells);
    clearTabu();
    assignmentFrequency = allocateArray<int>(cells);
    std::memset(assignmentFrequency, 0, sizeof(int) * std::max<std::size_t>(cells, 1));
    // The order and its keys share one block.
    static_assert(sizeof(int) == sizeof(float));
    customerOrder = allocateArray<int>(2 * std::size_t(nCustomers));
    customerOrderKeys = reinterpret_cast<float*>(customerOrder + nCustomers);
    sortKeys = reinterpret_cast<float*>(allocateArray<int>(2 * std::size_t(nProducts)));
    sortIndex = reinterpret_cast<int*>(sortKeys) + nProducts;
    sortWorkCapacity = std::max(nProducts, 1);
    sortWork = std::malloc(sortWorkEntryBytes * std::size_t(sortWorkCapacity));
    checkAllocation(sortWork);
}

void AssignmentModel::releaseHolderIndex() {
    destroyHolderIndex(holderIndex);
    holderIndex = nullptr;
}

void AssignmentModel::releaseSearchMemory() {
    freeArray(assignedFlags);
    for (ProductPool* pool : productPool) destroyProductPool(pool);
    productPool.clear();
    productPool.shrink_to_fit();
    productCursor.clear();
    productCursor.shrink_to_fit();
    releaseHolderIndex();
    freeArray(customerOrder);
    customerOrderKeys = nullptr;
    freeArray(tabuUntil);
    freeArray(assignmentFrequency);
    freeArray(sortedCustomers);
    float* keys = sortKeys;
    std::free(keys);
    sortKeys = nullptr;
    sortIndex = nullptr;
    std::free(sortWork);
    sortWork = nullptr;
    sortWorkCapacity = 0;
    Assignment().swap(assignment);
    std::vector<int>().swap(violationHistory);
    Assignment().swap(searchBestAssignment);
    std::vector<int>().swap(searchBestRemaining);
    std::vector<int>().swap(remainingQuantity);
}

void AssignmentModel::release() {
    releaseSearchMemory();
    freeArray(erMatrix);
    Assignment().swap(bestAssignment);
    std::vector<int>().swap(maxQuantity);
    std::vector<int>().swap(minQuantity);
    nCustomers = 0;
    nProducts = 0;
    targetAds = 0;
}
