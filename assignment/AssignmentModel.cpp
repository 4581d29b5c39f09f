/*
 * Sets up, scores and frees the memory of one assignment problem. allocateSolution sizes its
 * arrays from nCustomers and nProducts and overwrites the pointers, so both counts must be set
 * first and release must come before a second call.
 */
#include "AssignmentModel.h"

#include "common/Allocation.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

template <typename T> void freeArray(T*& p) {
    std::free(p);
    // Nulling lets release run again from the destructor, since freeing null does nothing.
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
        // With nAds 3, lists of 0, 3 and 2 products give 5 ads and one violation.
        if (k != 0 && k != nAds) ++e.nViolations;
    }
    e.er = sum - adCost * double(e.totalAds);
    return e;
}

void AssignmentModel::syncFlagsWithAssignment() {
    // Cleared first, or pairs that have left the assignment would stay flagged.
    std::memset(assignedFlags, 0, std::max<std::size_t>(cellCount(), 1));
    for (int c = 0; c < nCustomers; ++c) {
        unsigned char* flags = flagsRow(c);
        for (int p : assignment[std::size_t(c)]) flags[p] = 1;
    }
}

void AssignmentModel::allocateSolution() {
    const std::size_t cells = cellCount();
    assignedFlags = allocateZeroedArray<unsigned char>(cells);
    sortedCustomers = allocateArray<int>(std::size_t(nProducts) * (std::size_t(nCustomers) + 1));
    assignment.assign(std::size_t(nCustomers), CustomerList());
    remainingQuantity = maxQuantity;
}

void AssignmentModel::release() {
    freeArray(assignedFlags);
    freeArray(sortedCustomers);
    // Swapping with an empty temporary gives the heap storage back; clear() would keep the
    // capacity.
    Assignment().swap(assignment);
    std::vector<int>().swap(remainingQuantity);
    freeArray(erMatrix);
    Assignment().swap(bestAssignment);
    std::vector<int>().swap(maxQuantity);
    std::vector<int>().swap(minQuantity);
    nCustomers = 0;
    nProducts = 0;
    targetAds = 0;
}
