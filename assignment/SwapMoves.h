#pragma once
// The swap and exchange moves and their sweeps, which keep every customer's number of ads.
//
// The improving moves that keep every customer's number of ads: a customer's
// product l is replaced by a more valuable product w, taken either from stock
// (a product with remainingQuantity above 0) or from another customer who
// holds w and takes l in return. The holders are found through the product
// cursors and the holder index (HolderIndex.h).
//
// Every move keeps assignment, assignedFlags and remainingQuantity in step,
// re-sorts the lists it puts a product into (sortCustomerList), marks the
// pairs it names tabu until tabuClock + tabuListSize, and changes the caller's
// running ER by the exact difference of the cells involved (ER is never
// recomputed here). A move may give product q to customer c only while
// tabuUntil[c][q] < tabuClock.
//
// Single-threaded, on the thread that runs the action's compute call.

#include "assignment/AssignmentModel.h"
#include "assignment/SearchState.h"
#include "assignment/StockList.h"

#include <cstdint>
#include <vector>

// --- moves -----------------------------------------------------------------
// Replaces product l at place slot of customer c's list by the most valuable
// stock product q (strictly above l's value) that c does not hold and may
// take. Returns 1 when it did, 0 otherwise. An index given is kept in step.
int swapFromStock(SearchState& search, int c, int l, int slot, double& er, StockList& stockList, int tabuClock,
                  HolderIndex* index = nullptr);

// One swapFromStock attempt per customer, from customer nCustomers - 1 down
// to 0, on the product at place (length - slotFromEnd); ends once the stock
// is used up. Advances tabuClock by 1 when there is stock.
void stockSwapSweep(SearchState& search, int& tabuClock, double& er, int slotFromEnd);

// Passes over all customers in the visiting order of buildCustomerOrder(OrderMode::rotating)
// (one per pass; with at most 32 products and no NaN value it is given by
// keys, and customerOrder is left as it was), each trying to replace its product at place (length - slotFromEnd) by its
// best non-tabu upgrade, from stock or by an exchange with the first eligible
// holder its cursor finds (only when the four cells involved, summed
// without rounding, show a gain), else by swapFromStock. Pairs whose
// assignmentFrequency reached frequencyLimit are left alone (noFrequencyLimit: no
// limit). Passes repeat while they make more than nCustomers * 0.0002 moves
// or raise ER by more than 0.01 %. Each pass advances tabuClock by 1 and sets
// busyMark to 10. When the run is stopped it returns, before the next pass or
// within one (it looks every 1024 customers), and leaves tabuClock and er as
// the caller had them; the assignment then holds the moves made so far.
void swapExchangeSweep(SearchState& search, int& tabuClock, double& er, int frequencyLimit, int slotFromEnd);
