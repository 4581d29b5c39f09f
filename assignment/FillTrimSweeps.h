#pragma once
// The fill, empty-and-trim and stock-emptying sweeps.
//
// The moves that change customers' numbers of ads: filling customers that
// have room with the most valuable products still in stock, emptying those
// that cannot be filled and trimming those above nAds, and placing what is
// left in stock once the searches end below targetAds.
//
// They keep assignment, assignedFlags and remainingQuantity in step.
// Single-threaded, on the thread that runs the action's compute call.

#include "assignment/SearchState.h"

// Visits the customers in the visiting order of buildCustomerOrder(OrderMode::rotating) from
// its last place (with the swap sweeps' index built for the model and no
// value NaN, only those that can change, and customerOrder is left as it
// was). A customer with n < nAds products gets the most valuable stock
// products it does not hold (pairs below frequencyLimit only; tabu is not
// looked at) when there are at least nAds - n of them, or, with fillAny, any
// of them; they are appended after its products, most valuable first, and
// the sweep ends at once when totalAds reaches targetAds. With emptyAndTrim a
// customer that is not filled loses all its products, and one above nAds
// loses its least valuable ones down to nAds. er and totalAds are the
// caller's running values, updated by the exact changes. Returns the number
// of customers changed.
int fillTrimSweep(SearchState& search, double& er, int frequencyLimit, bool fillAny, bool emptyAndTrim, int& totalAds);

// Rounds that place the leftover stock: first one product into each customer
// with room, then into customers with room or, for full customers, in
// exchange for their last product when that one has no stock left (a full
// customer trades for each product at most once per call). Every placed pair
// is marked tabu; each round advances tabuClock by 1. Ends when the stock is
// used up, when totalAds reaches targetAds in a first phase, after a round
// that placed nothing while none of the tabu marks it set was in force, or,
// between two rounds, once the run signal stops the run. totalAds is the
// caller's current total. The caller's ER is out of date afterwards (it is
// not tracked).
void emptyStock(SearchState& search, int& tabuClock, int totalAds);
