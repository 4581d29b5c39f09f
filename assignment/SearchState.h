#pragma once
// Everything the tabu searches of one run create besides the solution: tabu
// marks, pair frequencies, the visiting orders, the pools, the product
// cursors, the holder index, the penalty history and the best assignment.
//
// Made once from a model whose problem is set up and whose solution is
// allocated (AssignmentModel::allocateSolution), before the initial
// assignment; it allocates all of it at once (failures end the process, as
// checkAllocation does) and frees all of it when it goes out of scope. The
// model must outlive it. The solution itself (assignment, assignedFlags,
// remainingQuantity) and the rankings stay in the model.
//
// Layouts (customer-major, row c starting at c * nProducts):
//   tabuUntil           nCustomers * nProducts ints, all 0 at the start
//   assignmentFrequency nCustomers * nProducts ints, all 0 at the start
//   customerOrder       nCustomers ints, then customerOrderKeys nCustomers floats
//
// Single-threaded, as the model.

#include "assignment/AssignmentModel.h"
#include "assignment/HolderIndex.h"
#include "assignment/ProductPool.h"
#include "common/Allocation.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Which visiting order buildCustomerOrder makes: the next of the rotation,
// or (in diversification) a random one.
enum class OrderMode { rotating, random };

class SearchState {
    // The blocks, first: the pointers below are set from them.
    MallocHandle<int> tabuCells;
    MallocHandle<int> frequencyCells;
    MallocHandle<int> orderCells; // customerOrder, then customerOrderKeys
    MallocHandle<int> sortCells;  // sortKeys, then sortIndex

public:
    explicit SearchState(AssignmentModel& model);
    ~SearchState();
    SearchState(const SearchState&) = delete;
    SearchState& operator=(const SearchState&) = delete;

    AssignmentModel& model;

    // --- per pair -----------------------------------------------------------
    int* const tabuUntil;           // a move may give p to c only while tabuUntil[c][p] < tabuClock
    int* const assignmentFrequency; // minor iterations each pair was assigned

    // --- visiting orders ----------------------------------------------------
    int* const customerOrder;       // the last visiting order built; sweeps read it from the last place
    float* const customerOrderKeys; // sort keys of buildCustomerOrder; free scratch before the first
    int orderRotation = 0;          // buildCustomerOrder calls since the initial assignment
    int orderKind = 0;              // the order of the last nextOrderByKeys (see nextOrderKind)

    // --- the complex search -------------------------------------------------
    int totalMinorIterations = 0;
    double referenceRho = 0.0;
    std::vector<int> violationHistory;                     // violation counts of the latest minor iterations
    Assignment searchBestAssignment;                       // best feasible one met by the complex search
    std::vector<int> searchBestRemaining;                  // its remainingQuantity
    std::vector<std::unique_ptr<ProductPool>> productPool; // one per product, empty until a refill

    // --- the swap sweeps ----------------------------------------------------
    std::vector<ProductCursor> productCursor; // one per product, both places at nCustomers - 1
    std::unique_ptr<HolderIndex> holderIndex; // made by the first swap sweep that needs it

    // Scratch of sortCustomerList and of other short sorts: nProducts floats
    // and ints, and the work buffer of sortFloatIntNoAllocation (malloc'ed,
    // possibly enlarged by the sort through the pointer and capacity).
    float* const sortKeys;
    int* const sortIndex;
    void* sortWork = nullptr;
    int sortWorkCapacity = 0;

    // --- access -------------------------------------------------------------
    int* tabuRow(int c) const { return tabuUntil + std::size_t(c) * std::size_t(model.nProducts); }
    int* frequencyRow(int c) const { return assignmentFrequency + std::size_t(c) * std::size_t(model.nProducts); }

    // --- shared helpers -----------------------------------------------------
    // Rebuilds customerOrder. OrderMode::random: a random order; otherwise
    // the calls rotate through 3 * nProducts orders: by each product's value (visited
    // best first), by each product's value reversed, then random ones.
    // Random keys draw randomUInt32 once per customer, from the last down.
    // The orders by value are read from sortedCustomers, which must be the
    // rankings the initial assignment builds.
    void buildCustomerOrder(OrderMode mode);
    // The order buildCustomerOrder(mode) would build, given by a key per
    // customer, for a pass that visits few of them: it advances the rotation
    // and draws the random numbers as that call does, keeps a random order's
    // keys in customerOrderKeys (by customer) and leaves customerOrder as it
    // is. When no value is NaN, that order visits the customers by
    // decreasing orderKey (with NaN the order is the sort's).
    void nextOrderByKeys(OrderMode mode);
    std::uint64_t orderKey(int c) const;
    // Which order the next visiting order is: below nProducts by that
    // product's value, below 2 * nProducts by the value reversed, else
    // random. Advances the rotation.
    int nextOrderKind(OrderMode mode);
    // Sorts customer c's list by decreasing erMatrix value (stable).
    void sortCustomerList(int c);
    // Clears tabuUntil to 0.
    void clearTabu();
};

// A stable sort of the keys from the identity order sorts by (key,
// customer); the order is visited from its last place.
inline std::uint64_t SearchState::orderKey(int c) const {
    const int nProducts = model.nProducts;
    const float key = orderKind < nProducts       ? model.er(c, orderKind)
                      : orderKind < 2 * nProducts ? -model.er(c, orderKind - nProducts)
                                                  : customerOrderKeys[c];
    return std::uint64_t(orderCode(key)) << 32 | std::uint32_t(c);
}
