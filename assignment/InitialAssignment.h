#pragma once
// The set-up of a run and its first assignment: the rankings and the regret greedy.
//
// The first assignment of a run: seeds the shared random generator, moves the
// buffered values into erMatrix, ranks the customers of every product and
// builds a first assignment by the regret greedy: again and again, the product
// whose best still-open customer is worth the most more than its second best
// still-open customer (the sentinel counting as one of value 0) is given to
// that best customer. Customers get at most nAds products here, products at
// most maxQuantity customers.
//
// Reads model.maxQuantity, nAds, seed; sets nProducts, nCustomers, targetAds,
// erMatrix, sortedCustomers, and the solution: assignment (each list by
// decreasing value), assignedFlags, remainingQuantity. Logs the seed line, the
// warning when the products cannot fill every customer, and the "Initial
// solution" line.

#include "assignment/AssignmentModel.h"
#include "assignment/SearchState.h"
#include "common/PagedArray.h"

// The first part, before the search state can be made: seeds the random
// generator, logs the seed line, sets up the problem (setUpProblem) and
// allocates the solution, all lists empty. valueBuffer: the intake's values,
// customer c's value for product p at c * nProducts + p; emptied here. Needs
// at least one product.
void prepareInitialAssignment(AssignmentModel& model, PagedArray<float>& valueBuffer);

// The rest, on the state made from that model: the rankings, the regret
// greedy and the "Initial solution" line. Returns the evaluation of the
// first assignment. When the run signal stops the run during the rankings it
// returns an empty evaluation at once: the caller ends the run.
AssignmentEvaluation buildInitialAssignment(SearchState& search);

// Ranks every product's customers by decreasing value into sortedCustomers
// (a stable sort from the index order, then the sentinel), using
// customerOrderKeys as scratch. False: the run signal stopped the run
// before every product was ranked.
bool rankCustomers(SearchState& search);

// The part of the above that every method needs: sets nProducts, nCustomers
// and targetAds, logs the warning when the products cannot fill every
// customer, and moves the values into erMatrix (valueBuffer emptied).
void setUpProblem(AssignmentModel& model, PagedArray<float>& valueBuffer);
