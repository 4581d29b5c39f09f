#pragma once
// The assignment problem and its solution as the solver holds them in memory.
//
// Every customer is shown either exactly nAds distinct products or none, and
// product p is shown to at most maxQuantity[p] customers; among such
// assignments the solver looks for the one with the largest expected revenue
// ER, the sum over the shown pairs of erMatrix[c][p] - 0.00001.
//
// The AssignmentSolver action owns one AssignmentModel. The intake fills the
// problem data (nAds, maxQuantity, minQuantity) and the settings; the initial
// assignment builds erMatrix and all of the solution state; the search phases
// change the solution state; the schedule frees all of it except erMatrix
// and bestAssignment, which stay for the result rows until release().
//
// Single-threaded: only the thread that runs the action's compute call
// touches a model. Its RunSignal points at the action's atomics (null in a
// bare model: it then counts as running).
//
// Layouts (all customer-major, row c starting at c * nProducts):
//   erMatrix            (nCustomers + 1) * nProducts floats, the last row zeros
//   assignedFlags       nCustomers * nProducts bytes
//   tabuUntil           nCustomers * nProducts ints
//   assignmentFrequency nCustomers * nProducts ints
//   sortedCustomers     nProducts lists of nCustomers + 1 ints, list p at
//                       p * (nCustomers + 1); the last entry is the sentinel
//   customerOrder       nCustomers ints, then customerOrderKeys nCustomers floats

#include "host/RunSignal.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

struct AssignmentModel;
class ProductPool;
class HolderIndex;

// The settings the searches read, as the action holds them; the initialisers
// are the settings' defaults.
struct SearchSettings {
    int nIter = 3;                                    // history length of the penalty control
    int nIterDiversification = 1;                     // minor iterations of a diversification phase
    int stoppinCriteriaNIterWithoutImprovements = 30; // minor iterations without improvement that end a phase
    int highLevelIteration = 0;                       // major iterations of the complex search; 0: none
    int tabuListSize = 80;                            // tabu tenure in iterations
    double rhoStartPercentile = 0.5;                  // percentile that sets the starting penalty weight
    int seed = 5;                                     // of the shared random generator; -1: from the clock
    int stopInnerLoop = 1000;                         // minor iterations from which a phase may end
    bool intensification = false;                     // an intensification phase in every major iteration
    int algo = 0;                                     // 0: regret greedy and tabu searches; 1: capacity prices
};

// One customer's products, without duplicates.
using CustomerList = std::vector<int>;
// One list per customer, in customer order.
using Assignment = std::vector<CustomerList>;

// A walk over one product's sortedCustomers list from the customers who value
// the product least towards those who value it most, finding its holders.
// Created by the initial assignment with both places at nCustomers - 1 and
// restartFlag set; its operations (restart, next holder, note change) live
// with the swap moves.
struct ProductCursor {
    AssignmentModel* model = nullptr;
    const int* list = nullptr; // sortedCustomers of the product
    int remembered = 0;        // place where the next restart begins
    int start = 0;             // place where the next search begins
    int product = 0;
    unsigned char restartFlag = 1;
};

// The pools of the complex search are defined with them (ProductPool.cpp):
// createProductPool makes product p's empty pool (its checkpoint list given
// room for 20 entries), destroyProductPool frees one.
ProductPool* createProductPool(AssignmentModel& model, int product);
void destroyProductPool(ProductPool* pool);
// The swap sweeps' index of holders (SwapMoves.cpp), kept between sweeps.
void destroyHolderIndex(HolderIndex* index);

// What evaluateAssignment reports about one assignment.
struct AssignmentEvaluation {
    double er = 0.0;     // sum of the shown pairs' cells minus 0.00001 per ad
    int nViolations = 0; // customers whose list length is neither 0 nor nAds
    int totalAds = 0;    // sum of the list lengths
};

struct AssignmentModel {
    AssignmentModel() = default;
    ~AssignmentModel();
    AssignmentModel(const AssignmentModel&) = delete;
    AssignmentModel& operator=(const AssignmentModel&) = delete;

    SearchSettings settings;             // copied from the action for each run
    RunSignal signal;                    // the action's run status and busy mark (none in a bare model)
    unsigned char* hasWarning = nullptr; // the action's; set with a level-2 warning

    // --- problem data -------------------------------------------------------
    int nAds = 0;
    int nProducts = 0;
    int nCustomers = 0;
    std::vector<int> maxQuantity; // per product; never 0 (the intake drops those)
    std::vector<int> minQuantity; // per product; always 0, read by nothing
    float* erMatrix = nullptr;    // see the layouts above; malloc'ed
    int targetAds = 0;            // min(sum of maxQuantity, nCustomers * nAds), at least 0

    // --- solution state -----------------------------------------------------
    Assignment assignment;
    unsigned char* assignedFlags = nullptr;
    std::vector<int> remainingQuantity; // maxQuantity minus the holders
    int* sortedCustomers = nullptr;     // by decreasing erMatrix, then the sentinel nCustomers

    Assignment searchBestAssignment;      // best feasible one met by the complex search
    std::vector<int> searchBestRemaining; // its remainingQuantity
    Assignment bestAssignment;            // best of the run; the result rows come from it

    int* tabuUntil = nullptr;           // a move may give p to c only while tabuUntil[c][p] < tabuClock
    int* assignmentFrequency = nullptr; // minor iterations each pair was assigned
    int* customerOrder = nullptr;       // the last visiting order built; sweeps read it from the last place
    float* customerOrderKeys = nullptr; // sort keys of buildCustomerOrder
    int orderRotation = 0;              // buildCustomerOrder calls since the initial assignment
    int orderKind = 0;                  // the order of the last nextOrderByKeys (see nextOrderKind)

    int totalMinorIterations = 0;
    double referenceRho = 0.0;
    std::vector<int> violationHistory; // violation counts of the latest minor iterations

    std::vector<ProductPool*> productPool; // one per product, owned
    std::vector<ProductCursor> productCursor;
    HolderIndex* holderIndex = nullptr; // owned; made by the first swap sweep

    // Scratch of sortCustomerList and of other short sorts: nProducts floats
    // and ints, and the work buffer of sortFloatIntNoAllocation (malloc'ed,
    // possibly enlarged by the sort through the pointer and capacity).
    float* sortKeys = nullptr;
    int* sortIndex = nullptr;
    void* sortWork = nullptr;
    int sortWorkCapacity = 0;

    // --- access -------------------------------------------------------------
    const float* erRow(int c) const { return erMatrix + std::size_t(c) * std::size_t(nProducts); }
    float er(int c, int p) const { return erRow(c)[p]; }
    unsigned char* flagsRow(int c) const { return assignedFlags + std::size_t(c) * std::size_t(nProducts); }
    int* tabuRow(int c) const { return tabuUntil + std::size_t(c) * std::size_t(nProducts); }
    int* frequencyRow(int c) const { return assignmentFrequency + std::size_t(c) * std::size_t(nProducts); }
    const int* sortedList(int p) const { return sortedCustomers + std::size_t(p) * (std::size_t(nCustomers) + 1); }
    std::size_t cellCount() const { return std::size_t(nCustomers) * std::size_t(nProducts); }
    bool isRunning() const { return signal.isRunning(); }
    void setBusyMark(int value) const { signal.markBusy(value); }

    // --- shared helpers -----------------------------------------------------
    // ER, violations and ads of an assignment of nCustomers lists, summed in
    // double precision customer by customer.
    AssignmentEvaluation evaluateAssignment(const Assignment& a) const;
    // min(k, nAds - k) below nAds, k - nAds from nAds on: 0 exactly for 0 and nAds.
    int violationDistance(int k) const;
    // Penalty of giving one more product to a customer with k products
    // (rho when the distance does not change).
    double addCost(int k, double rho) const;
    // Penalty of taking one product from a customer with k products
    // (-rho when the distance does not change).
    double removeCost(int k, double rho) const;
    // Rebuilds customerOrder. mode > 0: a random order; otherwise the calls
    // rotate through 3 * nProducts orders: by each product's value (visited
    // best first), by each product's value reversed, then random ones.
    // Random keys draw randomUInt32 once per customer, from the last down.
    // The orders by value are read from sortedCustomers, which must be the
    // rankings the initial assignment builds.
    void buildCustomerOrder(int mode);
    // The order buildCustomerOrder(mode) would build, given by a key per
    // customer, for a pass that visits few of them: it advances the rotation
    // and draws the random numbers as that call does, keeps a random order's
    // keys in customerOrderKeys (by customer) and leaves customerOrder as it
    // is. When no value is NaN, that order visits the customers by
    // decreasing orderKey (with NaN the order is the sort's).
    void nextOrderByKeys(int mode);
    std::uint64_t orderKey(int c) const;
    // Which order the next visiting order is: below nProducts by that
    // product's value, below 2 * nProducts by the value reversed, else
    // random. Advances the rotation.
    int nextOrderKind(int mode);
    // Sorts customer c's list by decreasing erMatrix value (stable).
    void sortCustomerList(int c);
    // Clears tabuUntil to 0.
    void clearTabu();
    // Sets assignedFlags from assignment.
    void syncFlagsWithAssignment();

    // --- memory -------------------------------------------------------------
    // Allocates the working arrays of a run of nCustomers x nProducts (not
    // erMatrix, not the pools); failures end the process (checkAllocation).
    void allocateWorkingMemory();
    // Frees the swap sweeps' index of holders (the next sweep builds it).
    void releaseHolderIndex();
    // Frees all solution state except erMatrix and bestAssignment.
    void releaseSearchMemory();
    // Frees everything of the run, erMatrix and bestAssignment included.
    void release();
};

// Unsigned integers in the order of the floats (-0 taken as 0, which
// compares equal to it); not for NaN.
inline std::uint32_t orderCode(float key) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(key + 0.0f);
    return bits & 0x80000000u ? ~bits : bits | 0x80000000u;
}

// A stable sort of the keys from the identity order sorts by (key,
// customer); the order is visited from its last place.
inline std::uint64_t AssignmentModel::orderKey(int c) const {
    const float key = orderKind < nProducts       ? er(c, orderKind)
                      : orderKind < 2 * nProducts ? -er(c, orderKind - nProducts)
                                                  : customerOrderKeys[c];
    return std::uint64_t(orderCode(key)) << 32 | std::uint32_t(c);
}

// The penalties are asked for every pool entry a complex move touches:
// defined here, so that they are inlined.
inline int AssignmentModel::violationDistance(int k) const {
    // Single-precision differences truncated, as the search has always
    // measured them.
    const float fk = float(k);
    const float fa = float(nAds);
    if (k < nAds) return std::min(int(fk), int(fa - fk));
    return int(fk - fa);
}

inline double AssignmentModel::addCost(int k, double rho) const {
    const int now = violationDistance(k);
    const int next = violationDistance(k + 1);
    if (now == next) return rho;
    return rho * double(next - now);
}

inline double AssignmentModel::removeCost(int k, double rho) const {
    const int now = violationDistance(k);
    const int next = violationDistance(k - 1);
    if (now == next) return -rho;
    return rho * double(next - now);
}
