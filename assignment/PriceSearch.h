#pragma once
// The price method (algo 1): capacity prices that prove an upper bound on the
// expected revenue, and a feasible assignment built from them.
//
// With a price lambda[p] >= 0 on every product, each customer on its own
// takes the nAds products of largest priced value (v - lambda) when their sum
// is positive, else nothing; v is a pair's revenue, erMatrix[c][p] - adCost.
// Then
//   L(lambda) = sum over p of lambda[p] * maxQuantity[p]
//             + sum over c of max(0, that customer's best priced sum)
// is at least the ER of every assignment that keeps the quantities, so the
// lowest L met is an upper bound on the optimum. The prices are lowered by
// exact minimisation of L along one product's price at a time (each step
// sets the price where the product's priced demand meets its quantity),
// first over samples of the customers; subgradient steps move all prices at
// once where those steps stall.
//
// The assignment: every customer takes its priced best at the lowest-L
// prices; the customers of a product over its quantity give it up in the
// order of their smallest loss (moving to their best product still in stock,
// or giving up all of theirs); customers left empty take the most valuable
// stock when it is worth something; then, while any gains, upgrades from
// stock, trades along cycles of products between customers (and chains
// through the stock), and an empty customer taking a shown one's place
// (on small problems also where only the trades after it make it pay).
// Every step keeps each customer at exactly nAds distinct products or none,
// and no product above its maximum quantity (one of 0 or below is never
// shown). The polish works within a budget proportional to customers x
// products x nAds, so no shape makes it run long.
//
// Deterministic: ties go to the lower product or customer index, and no
// random number is drawn, so a run repeats exactly whatever the seed.
// Single-threaded, on the caller's thread.

#include "assignment/AssignmentModel.h"
#include "common/PagedArray.h"
#include "host/RunSignal.h"

class PricedLists;

#include <vector>

struct PriceSearchResult {
    double bound = 0.0;            // the lowest L(lambda) met
    std::vector<double> prices;    // the prices of that L, one per product
    AssignmentEvaluation solution; // of model.bestAssignment
    int rounds = 0;                // sweeps over all products' prices, over all customers
    int steps = 0;                 // price steps: sweeps at every level and subgradient steps
    bool stopped = false;          // the run state left Running: no result
};

// L(lambda) for prices (one per product, >= 0; products with maximum
// quantity <= 0 are left out whatever their price). Needs erMatrix,
// nCustomers, nProducts, nAds and maxQuantity.
double priceBound(const AssignmentModel& model, const std::vector<double>& prices);

// The whole price method on a model whose erMatrix and problem data are set;
// fills model.bestAssignment (each list by decreasing value). Logs its
// steps at level 3 (indented). Polls the run state at every price step and
// every 1024 customers of the repair's loops; a stopped search leaves
// bestAssignment empty.
PriceSearchResult runPriceSearch(AssignmentModel& model, const RunSignal& signal);

// The feasible assignment of the lists' prices (lists over every customer):
// each customer's priced best, the holders of a product over its quantity
// moved or emptied, the empty ones filled from stock. Its ER, what each
// escape of the search measures its gap with; NaN when the run state left
// Running.
double pricedAssignmentEr(const AssignmentModel& model, const std::vector<int>& active, PricedLists& lists,
                          const RunSignal& signal);

// The same assignment into model.bestAssignment, polished within its work
// against bound, each list by decreasing value; logs the polish at level 3.
// False (bestAssignment incomplete) when the run state left Running.
bool buildPricedAssignment(AssignmentModel& model, const std::vector<int>& active, PricedLists& lists, double bound,
                           const RunSignal& signal);

// algo 1 of the action: builds erMatrix from the intake's values (emptied
// here), runs the price method and logs its progress, the solution and the
// line "Upper bound: ER=%1  gap=%2 %" at level 3. Leaves erMatrix and
// bestAssignment, as the default schedule does.
void runPriceSchedule(AssignmentModel& model, PagedArray<float>& valueBuffer);
