#pragma once
// The first assignment of a run: seeds the shared random generator, moves the
// buffered values into erMatrix, ranks the customers of every product and
// builds a first assignment by the regret greedy: again and again, the product
// whose best still-open customer is worth the most more than its second best
// still-open customer (the sentinel counting as one of value 0) is given to
// that best customer. Customers get at most nAds products here, products at
// most maxQuantity customers.
//
// Reads model.maxQuantity, nAds, seed; sets nProducts, nCustomers, targetAds,
// erMatrix, assignment (each list by decreasing value), assignedFlags,
// remainingQuantity, sortedCustomers, and the empty search memory (tabu,
// frequencies, order, pools, cursors, violation history; orderRotation 0).
// Logs the seed line, the warning when the products cannot fill every
// customer, and the "Initial solution" line.

#include "assignment/AssignmentModel.h"
#include "common/PagedArray.h"

// valueBuffer: the intake's values, customer c's value for product p at
// c * nProducts + p; emptied here. Needs at least one product. Returns the
// evaluation of the first assignment. When the run signal stops the run during
// the rankings it returns an empty evaluation at once, with the search
// memory only partly built: the caller ends the run and releases it.
AssignmentEvaluation buildInitialAssignment(AssignmentModel& model, PagedArray<float>& valueBuffer);

// The part of the above that every method needs: sets nProducts, nCustomers
// and targetAds, logs the warning when the products cannot fill every
// customer, and moves the values into erMatrix (valueBuffer emptied).
void setUpProblem(AssignmentModel& model, PagedArray<float>& valueBuffer);
