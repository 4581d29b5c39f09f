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
//   is pruned. For SquaredEuclidean the queries of one leaf walk the tree
//   together, sixteen lanes of box bounds at a time, and each leaf they
//   reach is measured from a copy of its candidates (a block of sixteen,
//   NearestCenters.h) for the queries that may find a closer row there.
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
// per thread. The row vectors are never copied, except for SquaredEuclidean:
// by the scan (4 bytes per candidate and variable, and 32 KB of distances
// per thread) and by the tree (its leaves' blocks, 64 bytes per leaf and
// variable: 4 to 8 bytes per candidate and variable).
//
// rows: nRows row vectors of nVars variables (the Earth kind reads two). For
// kinds 1-3 the tree moves the candidates' vectors among the candidates' own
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

#include <memory>

NeighbourLists computeExactNeighbourLists(int nRows, int nVars, float* const* rows, int distanceDefinition,
                                          const NeighbourListOptions& options, const RunSignal& signal);

// The instruction set of the tree's SquaredEuclidean search a leaf of
// queries at a time: "avx512", "avx2" or "sse2", the best this processor has
// unless useExactTileInstructionSet chose another one it has (false, and
// nothing changed, when it lacks that one or the name is none of these).
// The lists are the same on each. Caller's thread, between searches only.
const char* exactTileInstructionSet();
bool useExactTileInstructionSet(const char* set);

// An exact index kept for searches from rows outside it: a table split in
// parts, each part's index built once and every part's rows searched
// against it, the lists carried from one index to the next. The same
// kd-tree (a scan above 32 variables, Earth aside), bounds and routines as
// computeExactNeighbourLists, so the lists merged over every part are the
// lists one call over the whole table gives.
struct ExactIndex;
struct ExactIndexDeleter {
    void operator()(ExactIndex* index) const;
};
using ExactIndexHandle = std::unique_ptr<ExactIndex, ExactIndexDeleter>;

// The index over nRows row vectors of nVars variables (the Earth kind reads
// two), copied: the caller's rows stay as they are. rowNumbers[r] is row r's
// number in the lists, the number equal distances are ordered by. Runs
// parallel regions on the current OpenMP thread count; allocation failures
// log neighbourAllocationFailureText and end the process with exit code 99.
ExactIndexHandle buildExactIndex(int nRows, int nVars, const float* const* rows, const int* rowNumbers,
                                 int distanceDefinition);

// Merges into every query's list its k nearest among the index's rows:
// the k smallest (distance, row number) of the list as it came and the
// rows found, a distance strictly greater than minDist, a query never its
// own neighbour (queryRows[i]: its row number, -1 for none). The lists
// keep the routine's values (squared for SquaredEuclidean: the caller takes
// the roots once every index has been searched); a full list's last
// distance bounds the search from the start.
// queries: nQueries row vectors, 16-byte aligned, readable up to nVars
// rounded up to four. distances, rows: k entries per query, ascending,
// the first counts[i] of them set (the rest unset, in and out).
// Runs one parallel region on the current OpenMP thread count, queries in
// the order given (neighbouring queries next to each other share cache).
void searchExactIndex(const ExactIndex& index, int nQueries, const float* const* queries, const int* queryRows,
                      int k, double minDist, double* distances, int* rows, unsigned char* counts);

// The index's row numbers in the tree's order: its own rows searched in
// this order meet the same leaves one after another.
const int* exactIndexOrder(const ExactIndex& index);
int exactIndexRows(const ExactIndex& index);
