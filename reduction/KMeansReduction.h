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

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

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

// firstRowBelowZero's steps, for a caller whose weights lie on several
// machines and who holds only the block sums: locateWeightedDraw finds the
// block from the sums (block -1: the value never falls below 0; block
// undecidedWeightedDraw: the sums cannot tell), scanWeightBlock then scans
// that block's n weights from the estimate and gives the row within the
// block, or undecidedWeightedDraw; and subtractWeights is the serial scan
// that decides otherwise, run over consecutive stretches of the rows in
// order: the first of its n rows at which *u falls below 0, or -1 with *u
// the running value after them. Together they give firstRowBelowZero's row.
constexpr int undecidedWeightedDraw = -2;
struct WeightedDrawPlace {
    int block = undecidedWeightedDraw;
    double estimate = 0; // the running value before the block, within margin
    double margin = 0;
};
WeightedDrawPlace locateWeightedDraw(int nRows, double u, const WeightBlocks& blocks);
int scanWeightBlock(int n, const double* weights, const WeightedDrawPlace& place);
int subtractWeights(int n, const double* weights, double* u);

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

// The rows of a stretch of the table cut into pieces, for a caller that
// spreads the table's rows over several machines: piece i holds rows
// pieceStart[i] .. pieceStart[i + 1] - 1 of the work. A piece is added up
// as one machine adds up the chunk of its static schedule that holds the
// same rows, so pieces that are those chunks give that machine's partial
// values, which the caller merges in the table's row order.
//
// runSeedingPass: one pass of the smart centers' seeding over work.rows,
// whose rowDistance and rowSegment it updates (work.centers: the nPlaced
// centers placed so far). firstCenter: every row's distance to
// newCenters[0]. candidates: the potential piece by piece if each of the
// batch (at most 8) newCenters were added (reads only; candidate j's
// piece i at sums[j * nPieces + i]). update: rows nearer to newCenters[0]
// move to it, as center nPlaced. The block sums are those of the
// distances afterwards, in blocks that start at every piece.
enum class SeedingPass { firstCenter, candidates, update };
struct SeedingShare {
    const int* pieceStart = nullptr; // nPieces + 1
    int nPieces = 0;
    std::vector<double> sums, maxima, blockSums;
    std::vector<int> blockFirstRows; // within the work's rows
    bool nonNegative = true;         // every distance >= 0: the block sums may guide a draw
};
void runSeedingPass(const KMeansWork& work, SeedingPass pass, int nPlaced, const float* const* newCenters, int batch,
                    SeedingShare& share);

// runKMeansIteration's search and sums without the merge: every row's
// center, then piece i added up into accumulators[i], counts i,
// threadSums[i] and threadMaxima[i] (i < nPieces; every array holds
// nPieces). work.centers keep their place. False when work.signal ended
// the run.
bool sumKMeansPieces(KMeansWork& work, int nCenters, bool fastPath, const int* pieceStart, int nPieces);

// The merge of an iteration's pieces, in the rows' order: the first piece
// is the merged sums as it stands, every later one is added with
// addKMeansPiece; scaleKMeansMeans then turns the sums into the means
// (0 in every variable for a center without rows).
void addKMeansPiece(int nCenters, int nVars, const float* pieceSums, const std::int32_t* pieceCounts, float* sums,
                    std::int32_t* counts);
void scaleKMeansMeans(int nCenters, int nVars, const std::int32_t* counts, float* const* means);

// The Earth distance's means: the rows' unit vectors added into their
// centers' sums (3 doubles a center) in row order, over consecutive
// stretches of the rows in order; then each center's mean from its sums.
void addUnitVectorSums(const float* unitVectors, const std::int32_t* segments, int nRows, double* sums);
void placeSphericalMeans(const double* sums, int nCenters, float* const* means);

// The largest moves from the centers the rows were assigned to to the
// means, as upper bounds on the true distance, for KMeansWork's bounds.
struct CenterMoves {
    double largest = 0, second = 0; // of any center, of any but mover
    int mover = -1;
};
CenterMoves measureCenterMoves(const float* const* assigned, const float* const* means, int nCenters, int nVars);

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

// The run's log lines (level 3): a retry's smart centers begin, every
// hundredth center placed, a retry's iterations begin, each iteration, a
// retry ends.
QString smartCentersStartLine(int retry);
QString centerPlacedLine(int center, int K, double potential, double maxDistance);
QString kMeansStartLine(int retry, int nCenters);
QString iterationLine(int iteration, double potential, double maxDistance);
QString retryCompleteLine(int retry, double bestPotential, double potential, int nCenters, double maxDistance);

// The random centers' rows: one draw from the shared generator per row, from
// the last row to the first, then the rows in the order of their draws:
// center c is row permutation[c]. keys and permutation hold nRows entries.
// False when signal ended the run first (the sort of millions of rows
// looks at it).
bool drawRandomCenterRows(int nRows, std::int32_t* keys, std::int32_t* permutation,
                          const RunSignal& signal = RunSignal{});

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
