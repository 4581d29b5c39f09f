#pragma once
// Every query row's exact k nearest rows, on all threads of the run: the
// exact counterpart of computeNeighbourLists (KNN's algo 1).
//
// A row's list is the k smallest (distance, row number) pairs among the
// accepted rows: distance strictly greater than minDist (the routine's value,
// so the squared value for SquaredEuclidean), the query row itself never.
// Equal distances are ordered by the lower row number, so the lists are one
// fixed answer whatever the thread count or the visiting order. Every
// distance written is the routine of distanceDefinition applied to the two
// row vectors (square-rooted for SquaredEuclidean), the same value the
// brute force gets.
//
// Method, chosen by itself from the data (the answer is the same either way):
// - a kd-tree over the candidate rows, searched nearest box first and pruned
//   by box lower bounds. Kinds 0-3 are monotone in every coordinate's absolute
//   difference, so the gaps from the query to a box bound each of them; the
//   Earth kind is searched over 3-D unit vectors, where the chord to a box
//   bounds the great-circle angle and the smallest radius (earthRadius at a
//   pole) turns the angle into a bound in kilometres. Every bound is widened
//   by the rounding the routines may make, so no row that could enter a list
//   is pruned.
// - a tiled scan of every query against every candidate, when the rows have
//   many variables or a sample of tree searches shows the tree examining a
//   large part of the candidates anyway. For SquaredEuclidean the scan
//   measures sixteen candidates at once from a copy of their vectors in
//   blocks of sixteen (NearestCenters.h; the same bits as the routine), four
//   queries sharing each block, and offers only the distances that can
//   enter a list.
//
// Memory besides the lists: O(nRows) (the tree's row order, point table,
// node boxes and query table, about 40 bytes per row and 2 per variable; 24
// more per row for the Earth kind's unit vectors) and a small search stack
// per thread. The row vectors are never copied, except by the
// SquaredEuclidean scan (4 bytes per candidate and variable, and 32 KB of
// distances per thread).
//
// rows: nRows row vectors of nVars variables (the Earth kind reads two). For
// kinds 0-3 the tree moves the candidates' vectors among the candidates' own
// slots (rows[r] no longer holds row r's values afterwards), so that every
// leaf's rows lie side by side without a second copy: the caller reads the
// vectors no more after the call.
// options: as for computeNeighbourLists, forwardOnly false: k (1 .. 255),
// minDist, seed (given to seedRandom first; the search draws nothing) and
// the from / to flags (null: every row), which mark the rows that are
// searched and the rows that may be neighbours.
// signal: polled by the workers; once it is no longer running the rows not
// yet started keep count 0 (the caller then discards the result).
//
// Runs parallel regions on the current OpenMP thread count; the caller's
// thread only. Logs at level 3 "Starting Distance Computations", the method
// ("Exact neighbours: kd-tree over %1 rows" or "... scan of %1 rows"),
// "   Distances %1/%2 computed" after every 10000 searched rows and
// "Potential=%1", the sum in row order of every searched row's distance to
// its nearest neighbour. Allocation failures log
// neighbourAllocationFailureText and end the process with exit code 99.

#include "host/RunSignal.h"
#include "kernels/NeighbourLists.h"

NeighbourLists computeExactNeighbourLists(int nRows, int nVars, float* const* rows, int distanceDefinition,
                                          const NeighbourListOptions& options, const RunSignal& signal);
