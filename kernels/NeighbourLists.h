#pragma once
// Every row's k nearest rows, computed on all threads of the run through a
// PivotIndex built over the same rows.

#include "common/PagedArray.h"
#include "host/RunSignal.h"
#include "kernels/PivotIndex.h"

// The result: one std::malloc allocation of nRows * (17 + 12 * k) bytes,
// owned by the object (moved, never copied), holding, in this order, the
// distance values (nRows * k doubles), the distance table (nRows pointers),
// the row-number table (nRows pointers), the row-number values (nRows * k
// ints) and the counts (nRows bytes); distances[0] is the address of the
// whole allocation. For nRows = 0 nothing is allocated and the three members
// stay null.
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

    NeighbourLists() = default;
    ~NeighbourLists() { clear(); }
    NeighbourLists(NeighbourLists&& other) noexcept;
    NeighbourLists& operator=(NeighbourLists&& other) noexcept;
    NeighbourLists(const NeighbourLists&) = delete;
    NeighbourLists& operator=(const NeighbourLists&) = delete;

    // Frees the allocation (if any) and nulls the three members.
    void clear();
};

// Allocates into the empty lists those of nRows >= 1 rows of k entries
// (unset), every count 0; on failure logs neighbourAllocationFailureText and
// ends the process with exit code 99.
void allocateNeighbourLists(NeighbourLists& lists, int nRows, int k);

// What computeNeighbourLists searches for.
// - k is 1 .. 255 (callers refuse larger k).
// - A neighbour's distance is strictly greater than minDist.
// - seed goes to seedRandom before the search (the search draws nothing; the
//   runs leave the generator in this state for what follows).
// - fromFlags (null: every row): only rows whose flag is not 0 are searched;
//   toFlags (null: every row): only rows whose flag is not 0 may be
//   neighbours. Both hold at least nRows entries.
// - forwardOnly: rows take only neighbours with higher row numbers, and
//   SquaredEuclidean distances stay squared; otherwise SquaredEuclidean
//   distances are square-rooted (Euclidean) in the lists.
struct NeighbourListOptions {
    int k = 10;
    double minDist = -1.0;
    int seed = 0;
    const PagedArray<unsigned char>* fromFlags = nullptr;
    const PagedArray<unsigned char>* toFlags = nullptr;
    bool forwardOnly = false;
};

// The neighbour lists of rows 0 .. index.nRows - 1 of index (nothing removed
// yet), under the index's distance.
//
// signal: polled by the workers; once it is no longer running the rows not
// yet started keep count 0 and the call returns early (the caller then
// discards the result). Its busy mark is set with every progress line.
//
// Runs one parallel region on the current OpenMP thread count (the caller
// sets it); the caller's thread takes part. Logs at level 3 "Starting
// Distance Computations", "   Distances %1/%2 computed" after every 10000
// searched rows, and "Potential=%1", the sum over searched rows of the
// distance (Euclidean for SquaredEuclidean) to the nearest neighbour. Besides
// the lists it allocates one PivotSearch per thread. Allocation failures log
// neighbourAllocationFailureText and end the process with exit code 99.
NeighbourLists computeNeighbourLists(const PivotIndex& index, const NeighbourListOptions& options,
                                     const RunSignal& signal);
