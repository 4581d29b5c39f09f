#pragma once
// Every row's k nearest rows, computed on all threads of the run through a
// PivotIndex built over the same rows.

#include "common/PagedArray.h"
#include "kernels/PivotIndex.h"

class ActionItem;

// The result: one std::malloc allocation of nRows * (17 + 12 * k) bytes
// holding, in this order, the distance values (nRows * k doubles), the
// distance table (nRows pointers), the row-number table (nRows pointers), the
// row-number values (nRows * k ints) and the counts (nRows bytes). distances[0]
// is the address of the whole allocation: free it with freeNeighbourLists or
// std::free(distances[0]). For nRows = 0 nothing is allocated and the three
// members stay null.
//
// Row r's lists are distances[r][0 .. counts[r] - 1] and
// neighbourRows[r][0 .. counts[r] - 1], ascending by distance, entry j of both
// describing the same neighbour. Beyond a searched row's count its distances
// hold 1e300 and its row numbers are unset; a row that was not searched has
// count 0 and unset lists.
struct NeighbourLists {
    double** distances = nullptr;    // nRows pointers into the distance values
    int** neighbourRows = nullptr;   // nRows pointers into the row-number values
    unsigned char* counts = nullptr; // nRows counts
};

// Frees the allocation (if any) and nulls the three members.
void freeNeighbourLists(NeighbourLists& lists);

// Allocates the lists of nRows >= 1 rows of k entries (unset) with every
// count 0; on failure logs neighbourAllocationFailureText and ends the
// process with exit code 99.
void allocateNeighbourLists(NeighbourLists& lists, int nRows, int k);

// Fills lists (which must be empty: any previous result freed) with the
// neighbour lists of rows 0 .. nRows - 1 of index (built over the same rows
// with the routine of distanceDefinition, nothing removed yet).
//
// - seed goes to seedRandom first; k is 1 .. 255 (callers refuse larger k).
// - A neighbour's distance is strictly greater than minDist.
// - fromFlags (null: every row): only rows whose flag is not 0 are searched;
//   toFlags (null: every row): only rows whose flag is not 0 may be
//   neighbours. Both hold at least nRows entries.
// - forwardOnly: rows take only neighbours with higher row numbers, and
//   SquaredEuclidean distances stay squared; otherwise SquaredEuclidean
//   distances are square-rooted (Euclidean) in the lists.
// - action (may be null: never stops): runStatus is polled by the workers;
//   once it is no longer 2 the rows not yet started keep count 0 and the call
//   returns early (the caller then discards the result). busyMark is set to
//   10 with every progress line.
//
// Runs one parallel region on the current OpenMP thread count (the caller
// sets it); the caller's thread takes part. Logs at level 3 "Starting
// Distance Computations", "   Distances %1/%2 computed" after every 10000
// searched rows, and "Potential=%1", the sum over searched rows of the
// distance (Euclidean for SquaredEuclidean) to the nearest neighbour. Besides
// the lists it allocates one PivotSearch per thread. Allocation failures log
// neighbourAllocationFailureText and end the process with exit code 99.
void computeNeighbourLists(int nRows, int distanceDefinition, int seed, int k, double minDist,
                           const PagedArray<unsigned char>* fromFlags, const PagedArray<unsigned char>* toFlags,
                           ActionItem* action, NeighbourLists& lists, const PivotIndex* index, bool forwardOnly);
