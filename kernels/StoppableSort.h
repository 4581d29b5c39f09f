#pragma once
// Sorts of every row by a key (the pivot index's, the random centers'),
// looking at the run's signal while they sort: a sort of millions of rows
// takes a good part of a second, longer than a stop may wait.
//
// The order is the host's sortDoubleInt's and sortIntInt's: ascending
// keys, equal keys in their input order. Keys compared with their input positions as tie
// breakers never compare equal, so there is one sorted order and this sort
// gives it exactly, whatever its inner working (keys must not be NaN).

#include "host/RunSignal.h"

// Sorts keys[0 .. n - 1] ascending and applies the same permutation to
// values[0 .. n - 1], as sortDoubleInt(keys, values, 0, n). False when a
// stop was seen first: the arrays then hold their entries in no particular
// order. Allocates n entries of working space (checkAllocation's policy with
// neighbourAllocationFailureText). Caller's thread only.
bool sortDoubleIntUnlessStopped(double* keys, int* values, int n, const RunSignal& signal);

// The same for int keys, as sortIntInt(keys, values, 0, n); its working
// space follows checkAllocation's own message.
bool sortIntIntUnlessStopped(int* keys, int* values, int n, const RunSignal& signal);
