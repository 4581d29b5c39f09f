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

// Whether a phase diversifies, and for how many minor iterations. A
// diversifying phase visits the customers in random orders, lowers the pool
// keys by the frequencies, makes no drops and no repair, and ends after its
// minor iterations; any other phase (normal or intensification) ends when
// it settles. A count below 1 diversifies nothing: the phase is then an
// ordinary one.
class Diversification {
public:
    static Diversification none() { return Diversification(0); }
    static Diversification over(int minorIterations) { return Diversification(minorIterations); }

    bool active() const { return minorIterations_ > 0; }
    // True when a diversifying phase has run its minor iterations.
    bool endsAfter(int minorIteration) const { return active() && minorIteration == minorIterations_; }

private:
    explicit Diversification(int minorIterations) : minorIterations_(minorIterations) {}
    int minorIterations_;
};

// Pool p's key for customer c with k products: addCost(k) - erMatrix[c][p],
// minus assignmentFrequency[c][p] in diversification, in single precision.
float poolKey(const SearchState& search, int c, int p, int k, float rho, Diversification diversification);

// Refills every pool with one entry per customer (poolKey with its current
// number of products), leaves no checkpoint, cursor or resume entry, and sets
// the pools' filter. Once the run signal stops the run it returns between two
// pools, the later ones left as they were: the caller ends the phase.
void rebuildPools(SearchState& search, float rho, Diversification diversification, const PoolFilter* filter = nullptr);

// What the moves of one minor iteration share. er and totalAds are the
// phase's running values.
struct ComplexMoveState {
    float rho = 0.0f;
    int tabuClock = 0;
    int frequencyLimit = noFrequencyLimit;
    Diversification diversification = Diversification::none();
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
// Diversification::none(). Intensification: a rho0 from referenceRho and a
// frequencyLimit that leaves out the pairs assigned most often,
// Diversification::none(). Diversification: rho0 1.0, no limit,
// Diversification::over(the number of minor iterations): random orders,
// costs lowered by the frequencies, no drops, no repair, at most 20 % of the
// customers moved per minor iteration.
//
// Changes assignment, assignedFlags, remainingQuantity, tabuUntil,
// assignmentFrequency, violationHistory, searchBestAssignment with
// searchBestRemaining, referenceRho and totalMinorIterations; sets busyMark;
// logs one line per minor iteration. A normal or intensification phase ends,
// once past 3 * nIter minor iterations, when it has made more than
// stoppinCriteriaNIterWithoutImprovements after its best feasible one (and
// no emptyStock cooldown is running), or, feasible or not, when it reaches
// stopInnerLoop.
ComplexPhaseResult complexSearchPhase(SearchState& search, float rho0, int frequencyLimit,
                                      Diversification diversification);
