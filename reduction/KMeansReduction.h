#pragma once
// k-means reduction of the DatasetReduction action (algo 1: random centers,
// algo 2: smart centers), with global retries.
//
// K = min(newSize, nRows) centers at most. Each retry places its initial
// centers, runs at most nIter k-means iterations, and is kept when its
// potential (the sum over the rows of the distance to their center, squared
// for SquaredEuclidean) is strictly lower than every earlier retry's. The kept
// retry's segments, distances and centers stay together: the centers written
// beside a row are the centers its segment and distance were computed
// against.
//
// Threads: every row loop runs on the run's thread count, with a static
// schedule and per-thread accumulators, counts, maxima and partial sums
// merged in thread order on the calling thread. Random draws and logging are
// made by the calling thread only; runStatus is checked by the calling thread
// between steps and, inside an iteration (whose row loop may take minutes
// with many centers), by every worker every few rows.

#include "kernels/DistanceFunction.h"

#include <atomic>
#include <cstdint>

class DatasetReduction;

// A row matrix: one 16-byte-aligned allocation holding nRows rows of
// RowBlocks::strideFor(nVars) floats, followed by a table of nRows pointers to
// the rows; the table is what is handed around, and entry 0 is the start of
// the allocation. Every row is a valid row vector for the distance routines.
// nRows >= 1; a failed allocation ends the process (checkAllocation).
float** allocateRowMatrix(int nRows, int nVars);
// Frees a row matrix as a whole; null is ignored.
void freeRowMatrix(float** matrix);

// target[i] += x * source[i], i < n.
void addScaledVector(int n, float x, const float* __restrict source, float* __restrict target);
// vector[i] = x * vector[i], i < n.
void scaleVector(int n, float x, float* vector);
// vector[i] = x, i < n.
void fillVector(int n, float x, float* vector);

// Draws one of rows 0 .. nRows - 1 with probability weights[r] / total
// (total: the sum of the weights as the caller knows it) by one randomDouble.
// A draw that runs past the end (rounding, or a total above the real sum)
// gives the last row with a non-zero weight. Copies the drawn row's nVars
// values into destination and returns its number; returns -1 and copies
// nothing when every weight is 0. A row of weight 0 is never drawn.
int drawWeightedRow(int nRows, int nVars, const double* weights, const float* const* rows, double total,
                    float* destination);

// The state of one run's k-means iterations. The caller owns every array.
struct KMeansWork {
    const float* const* rows = nullptr; // nRows row vectors
    int nRows = 0;
    int nVars = 0;
    int capacity = 0; // K: rows of every center matrix, counts per thread
    int nThreads = 1;
    DistanceFunction distance = nullptr;
    float** centers = nullptr;          // the current centers
    float*** accumulators = nullptr;    // nThreads row matrices; [0] receives the means
    std::int32_t* counts = nullptr;     // nThreads * capacity
    double* threadMaxima = nullptr;     // nThreads
    double* threadSums = nullptr;       // nThreads
    double* rowDistance = nullptr;      // nRows: each row's distance to its center
    std::int32_t* rowSegment = nullptr; // nRows: each row's center
    // The action's run state (null: never stops). Once it is no longer 2 an
    // iteration's workers pass over their remaining rows; the iteration's
    // result is then incomplete and must be discarded.
    const std::atomic<int>* runStatus = nullptr;
};

// One k-means iteration over the first nCenters centers. A row whose distance
// to its own center is not above its previous distance keeps that center when
// fastPath is set; every other row searches all centers, and of equal
// distances the highest center wins. Then the mean of every center's rows is
// formed in accumulators[0] (0 in every variable for a center with no row)
// and the two matrices trade places: afterwards work.centers holds the means
// and accumulators[0] the centers the rows were assigned to. Returns the
// potential; *maxDistance receives the largest row distance.
double runKMeansIteration(KMeansWork& work, int nCenters, bool fastPath, double* maxDistance);

// The k-means reduction of the action (algo 1 or 2) on nThreads threads (the
// OpenMP thread count already set). false: the action holds the result
// (rowDistances, rowSegments, segmentWeights, centers) and output pin 0's
// columns are declared; true: the host ended the run, nothing is declared.
bool runKMeansReduction(DatasetReduction& action, int nThreads);
