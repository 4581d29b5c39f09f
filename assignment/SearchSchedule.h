#pragma once
// The whole search of one run, step by step, and the starting penalty weight.
//
// The whole search of one run: the initial assignment, rounds of the simple
// tabu search (swap, exchange and fill moves, once the emptying of leftover
// stock), then, when highLevelIteration > 0, the complex tabu search: major
// iterations 0 to highLevelIteration, each a normal phase, an optional
// intensification phase and the best-solution check, with a diversification
// phase between two of them. Progress goes to the log at level 3.
//
// Runs on the caller's thread; polls the run signal (between the rankings'
// products, between the simple search's sweeps, through the sweeps and
// phases) and returns early once the run is stopped: a stopped run has no
// result (bestAssignment may be empty) and the intake writes no row of it.
// The search state lives only inside this call; on return the model holds
// the problem, the rankings and the solution, bestAssignment among it.

#include "assignment/AssignmentModel.h"
#include "assignment/SearchState.h"
#include "common/PagedArray.h"

// valueBuffer: the intake's values (see buildInitialAssignment), emptied here.
// Needs at least one product.
void runAssignmentSolver(AssignmentModel& model, PagedArray<float>& valueBuffer);

// The starting penalty weight of the complex search: the value at place
// floor(count * rhoStartPercentile) (kept within 0 .. count - 1) of the
// ascending erMatrix cells of the assigned pairs whose assignmentFrequency is
// below limit; 1.0 when no pair qualifies.
float rhoPercentile(const SearchState& search, int limit);
