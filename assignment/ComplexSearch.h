#pragma once
// One phase of the complex tabu search and the transfers and drops it makes.
//
// One phase of the complex tabu search ("based on swap & different kind of
// shifts"): minor iterations in which every customer may hand one of its
// products to another customer (a transfer) or give it up (a drop), whichever
// lowers a penalised cost the most, the receivers coming from per-product
// pools ordered by that cost; then the swap and fill sweeps repair the
// assignment, assignmentFrequency counts the assigned pairs, the best
// feasible assignment goes to searchBestAssignment, and the penalty weight
// rho follows how often the recent iterations were infeasible.
//
// Single-threaded, on the thread that runs the action's compute call; polls
// the run signal between customers.

#include "assignment/ProductPool.h"
#include "assignment/SearchState.h"

// Pool p's key for customer c with k products: addCost(k) - erMatrix[c][p],
// minus assignmentFrequency[c][p] in diversification, in single precision.
float poolKey(const SearchState& search, int c, int p, int k, float rho, int diversification);

// Refills every pool with one entry per customer (poolKey with its current
// number of products), leaves no checkpoint, cursor or resume entry, and sets
// the pools' filter. Once the run signal stops the run it returns between two
// pools, the later ones left as they were: the caller ends the phase.
void rebuildPools(SearchState& search, float rho, int diversification, const PoolFilter* filter = nullptr);

// What the moves of one minor iteration share. er and totalAds are the
// phase's running values.
struct ComplexMoveState {
    float rho = 0.0f;
    int tabuClock = 0;
    int frequencyLimit = noFrequencyLimit;
    int diversification = -1;
    bool tabuRespected = true;
    int totalAds = 0;
    double er = 0.0;
};

// Chooses customer src's cheapest option, over its products from the last
// place to the first: a drop (not in diversification) or a transfer to the
// first pool entry that src may give the product to (a tabu receiver only
// when tabuRespected is clear), and makes it when its penalised cost is
// negative. The pools must hold every customer with its current key. A move
// re-keys both customers in every pool and marks (src, product) tabu.
// Returns 1 for a move, else 0.
int moveCustomerProduct(SearchState& search, ComplexMoveState& state, int src);

// How a phase ended.
struct ComplexPhaseResult {
    int minorIteration = 0;      // the minor iteration the phase ended in
    int bestMinorIteration = -1; // the last one recorded as the phase's best (-1: none)
    float rho = 0.0f;            // the penalty weight at the end
    bool stopped = false;        // the run signal stopped the run
};

// One phase. Normal: rho0 from the schedule, frequencyLimit noFrequencyLimit,
// diversification -1. Intensification: a rho0 from referenceRho and a
// frequencyLimit that leaves out the pairs assigned most often, diversification
// -1. Diversification: rho0 1.0, no limit, diversification = the number of
// minor iterations (> 0): random orders, costs lowered by the frequencies, no
// drops, no repair, at most 20 % of the customers moved per minor iteration.
//
// Changes assignment, assignedFlags, remainingQuantity, tabuUntil,
// assignmentFrequency, violationHistory, searchBestAssignment with
// searchBestRemaining, referenceRho and totalMinorIterations; sets busyMark;
// logs one line per minor iteration. A normal or intensification phase ends,
// once past 3 * nIter minor iterations, when it has made more than
// stoppinCriteriaNIterWithoutImprovements after its best feasible one (and
// no emptyStock cooldown is running), or, feasible or not, when it reaches
// stopInnerLoop.
ComplexPhaseResult complexSearchPhase(SearchState& search, float rho0, int frequencyLimit, int diversification);
