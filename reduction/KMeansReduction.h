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
// Threads: every row loop runs on the run's thread count, with the chunks
// of a static schedule and per-chunk accumulators, counts, maxima and
// partial sums merged in chunk order on the calling thread, so the numbers
// depend on the thread count only. The threads of a team take the chunks as
// they come, so that a thread the system has put aside holds no pass up: an
// iteration first finds every row's center in small chunks of rows (no
// sums), then adds the rows up in the static chunks; one team serves the
// whole seeding of the smart centers. Random
// draws and logging are made by the calling thread only; the run signal is
// read by the calling thread between steps and, inside an iteration (whose
// row loop may take minutes with many centers), by every worker every few
// rows.

#include "RowMatrix.h"

#include "common/Allocation.h"
#include "host/RunSignal.h"
#include "kernels/DistanceFunction.h"

#include <cstdint>
#include <optional>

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
//
// blocks, when given, must cover the rows and hold non-negative weights; the
// draw then finds its row through the block sums (see firstRowBelowZero)
// and is still the same row.
struct WeightBlocks;
int drawWeightedRow(int nRows, int nVars, const double* weights, const float* const* rows, double total,
                    float* destination, const WeightBlocks* blocks = nullptr);

// Consecutive rows in blocks, with the sum of each block's weights.
struct WeightBlocks {
    int count = 0;                 // blocks, in row order
    const int* firstRow = nullptr; // count + 1: block b holds rows firstRow[b] .. firstRow[b + 1] - 1
    const double* sums = nullptr;  // count: each block's weights added up in any order
    int largestBlock = 0;          // rows of the longest block
};

// The first row r at which the running value u -= weights[r] (from row 0,
// in double precision) falls below 0, or -1 when it never does. With blocks
// (non-negative weights only), the rows before the block where the value
// can first fall below 0 are passed over through the block sums, and the
// scan of that block starts from an estimate of the running value. Each
// subtraction rounds by at most 2^-53 of a bound M on every value involved,
// so the estimate and the true running value differ by less than
// G = (nRows + 2 * largestBlock + count + 8) * 2^-53 * M. The answer is taken
// only where the estimate is more than G away from 0 (both sides then agree
// on the sign); otherwise the whole serial scan decides. The row is always
// the one the serial scan gives.
int firstRowBelowZero(int nRows, const double* weights, double u, const WeightBlocks* blocks);

// One of a center's nearest other centers: a lower bound on the true (not
// squared) distance between the two, and the other center (-1: none, or
// none that is nearer than lower and not listed before).
struct CenterNeighbour {
    double lower = 0;
    std::int32_t center = -1;
};

// The nearest other centers that the k-means search lists for each center.
constexpr int centerNeighbourCount = 40;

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
    // SquaredEuclidean: room for the centers laid out in blocks of sixteen
    // (CenterBlocks::floatsFor(capacity, nVars) floats on a 64-byte
    // boundary), through which a row's search measures sixteen centers at
    // once; null: one center at a time. Either gives the same bits.
    float* centerBlocks = nullptr;
    // With centerBlocks: nRows lower bounds on the true (not squared)
    // distance from each row to every center but its own, which spare a row
    // whose own center is nearer than that the search of the others; null:
    // none. The bounds hold only while boundsValid: the caller clears it for
    // centers of its own; each iteration sets it and the moves of the
    // centers that the bounds must allow for.
    double* lowerBound = nullptr;
    bool boundsValid = false;
    double largestMove = 0, secondMove = 0; // of any center, of any but largestMover
    int largestMover = -1;
    // With lowerBound, or null: each center's nearest other centers
    // (capacity * (centerNeighbourCount + 1) entries, in order of distance),
    // through which a row whose own center has no other near it measures
    // only those; and nThreads scratch areas of neighbourScratchBytes(capacity).
    CenterNeighbour* neighbours = nullptr;
    char* neighbourScratch = nullptr;
    // The Earth distance only (else null): each row's point as a unit vector
    // (3 * nRows), and room for the centers' sums of them (3 * capacity). A
    // center is then the mean on the sphere, not the mean of latitudes and
    // longitudes, which for points either side of the date line lies on the
    // other side of the Earth.
    const float* unitVectors = nullptr;
    double* sphereSums = nullptr;
    // Once it no longer runs, an iteration's workers pass over their
    // remaining rows; the iteration's result is then incomplete and must be
    // discarded.
    RunSignal signal;
};

// The bytes of one thread's scratch area for the center neighbours.
std::size_t neighbourScratchBytes(int capacity);

// One k-means iteration over the first nCenters centers. A row whose distance
// to its own center is not above its previous distance keeps that center when
// fastPath is set; every other row searches all centers, and of equal
// distances the highest center wins. Then the mean of every center's rows is
// formed in accumulators[0] (0 in every variable for a center with no row)
// (for the Earth distance the normalised mean of the rows' unit vectors,
// as latitude and longitude) and the two matrices trade places: afterwards
// work.centers holds the means and accumulators[0] the centers the rows were
// assigned to. Returns the
// potential; *maxDistance receives the largest row distance.
double runKMeansIteration(KMeansWork& work, int nCenters, bool fastPath, double* maxDistance);

// Each row's (latitude, longitude) in degrees as a unit vector: 3 * nRows
// floats, for KMeansWork::unitVectors.
void fillUnitVectors(const float* const* rows, int nRows, float* unitVectors);

struct KMeansSettings {
    int nVars = 1;
    int distanceDefinition = 0;
    int newSize = 300000; // K = min(newSize, nRows)
    bool smartCenters = false;
    int nRetry = 1;
    int smartRetry = 1;
    int nIter = 50;
    double maxDistance = 0.01;
    int nThreads = 1; // the OpenMP thread count, already set
};

// The kept retry: every row's distance to its center and its segment, each
// segment's row count and the centers its rows were assigned to.
struct KMeansResult {
    MallocHandle<char> block;                   // rowDistances, then rowSegments
    double* rowDistances = nullptr;             // nRows, into block
    std::int32_t* rowSegments = nullptr;        // nRows, into block
    MallocHandle<std::uint32_t> segmentWeights; // K
    RowMatrixHandle centers;                    // K
};

// The bytes of a run's working memory that grow with K = min(newSize,
// nRows): the center matrices (the centers, one accumulator per thread, a
// kept copy when there are retries), the per-thread counts and the
// SquaredEuclidean kind's blocked copy of the centers. Checked before the
// run, so that a newSize whose centers cannot fit is refused by name
// rather than failing half-way.
double kMeansCenterBytes(int nRows, const KMeansSettings& settings);

// The k-means reduction of rows[0 .. nRows - 1] (row vectors of
// settings.nVars values), nRows >= 1. Draws from the shared generator, which
// the caller has seeded. Empty when signal ended the run.
std::optional<KMeansResult> runKMeansReduction(const float* const* rows, int nRows, const KMeansSettings& settings,
                                               const RunSignal& signal);
