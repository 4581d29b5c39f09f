#pragma once
// The assignment problem and its solution as the solver holds them in memory.
//
// Every customer is shown either exactly nAds distinct products or none, and
// product p is shown to at most maxQuantity[p] customers; among such
// assignments the solver looks for the one with the largest expected revenue
// ER, the sum over the shown pairs of erMatrix[c][p] - adCost.
//
// The AssignmentSolver action owns one AssignmentModel. The intake fills the
// problem data (nAds, maxQuantity, minQuantity) and the settings; the set-up
// of a run moves the values into erMatrix and allocates the rankings and the
// solution (allocateSolution); the initial assignment ranks the customers and
// builds the first assignment; the search phases change the solution through
// a SearchState, which holds everything else the search needs and goes with
// its scope. bestAssignment holds the result rows until release().
//
// Single-threaded: only the thread that runs the action's compute call
// touches a model. Its RunSignal points at the action's atomics (null in a
// bare model: it then counts as running).
//
// Layouts (all customer-major, row c starting at c * nProducts):
//   erMatrix            (nCustomers + 1) * nProducts floats, the last row zeros
//   assignedFlags       nCustomers * nProducts bytes
//   sortedCustomers     nProducts lists of nCustomers + 1 ints, list p at
//                       p * (nCustomers + 1); the last entry is the sentinel

#include "host/RunSignal.h"
#include "settings/ActionMethods.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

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
    int algo = int(AssignmentMethod::tabu);           // as read; refused before a run when it names no method

    // The method algo names (a number that names none, refused before a
    // run, reads as the tabu searches).
    AssignmentMethod method() const { return assignmentMethodOf(algo).value_or(AssignmentMethod::tabu); }
};

// What every shown pair costs, taken from its cell's value in ER.
constexpr double adCost = 0.00001;
// A frequency limit that no pair reaches: no limit.
constexpr int noFrequencyLimit = 2147483647;

// One customer's products, without duplicates.
using CustomerList = std::vector<int>;
// One list per customer, in customer order.
using Assignment = std::vector<CustomerList>;

// What evaluateAssignment reports about one assignment.
struct AssignmentEvaluation {
    double er = 0.0;     // sum of the shown pairs' cells minus adCost per ad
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
    // Each product's customers by decreasing erMatrix, then the sentinel
    // nCustomers; ranked once by the initial assignment. malloc'ed.
    int* sortedCustomers = nullptr;

    // --- solution -----------------------------------------------------------
    Assignment assignment;                  // the one the search works on
    unsigned char* assignedFlags = nullptr; // assignedFlags[c][p]: p is in c's list; malloc'ed
    std::vector<int> remainingQuantity;     // maxQuantity minus the holders
    Assignment bestAssignment;              // best of the run; the result rows come from it

    // --- access -------------------------------------------------------------
    const float* erRow(int c) const { return erMatrix + std::size_t(c) * std::size_t(nProducts); }
    float er(int c, int p) const { return erRow(c)[p]; }
    unsigned char* flagsRow(int c) const { return assignedFlags + std::size_t(c) * std::size_t(nProducts); }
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
    // Sets assignedFlags from assignment.
    void syncFlagsWithAssignment();

    // --- memory -------------------------------------------------------------
    // Allocates the rankings and the flags (all clear) for nCustomers x
    // nProducts, and starts the solution: every list empty, every product's
    // full quantity remaining. Failures end the process (checkAllocation).
    void allocateSolution();
    // Frees everything of the run, erMatrix and bestAssignment included.
    void release();
};

// Unsigned integers in the order of the floats (-0 taken as 0, which
// compares equal to it); not for NaN.
inline std::uint32_t orderCode(float key) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(key + 0.0f);
    return bits & 0x80000000u ? ~bits : bits | 0x80000000u;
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
