// The k-means reduction over a table whose rows lie in partitions on several
// machines (brixomer.dask.segment): one call per partition and step, on
// numpy arrays, each running the reduction's own kernels on the partition's
// rows with the interpreter's lock released, so that a worker's threads run
// other partitions meanwhile. A call never changes its arguments: it gives
// the partition's new state as new arrays, so a step that a cluster runs
// again (a lost worker) gives the same state again.
//
// The sums come back piece by piece (a piece: the rows of one chunk of the
// one machine's static schedule that lie in the partition), for the caller
// to merge in the table's row order with kmeans_merge, which is how one
// machine merges its chunks.

#include "DaskKMeans.h"

#include "common/Random.h"
#include "common/RowBlocks.h"
#include "intake/VariableSpreads.h"
#include "kernels/DistanceFunction.h"
#include "kernels/NearestCenters.h"
#include "reduction/KMeansReduction.h"
#include "reduction/RowMatrix.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

using FloatArray = py::array_t<float, py::array::c_style>;
using DoubleArray = py::array_t<double, py::array::c_style>;
using IntArray = py::array_t<std::int32_t, py::array::c_style>;

// The most centers for which a partition's search lists each center's
// nearest others, as one machine does; the lists only spare distances.
constexpr int maxListedCenters = 1 << 15;

// Failures are thrown as std::invalid_argument, which pybind11 turns into a Python ValueError, so
// a bad argument reaches the caller as an exception before any kernel runs on it.
void require(bool condition, const char* what) {
    if (!condition) throw std::invalid_argument(what);
}

// Row vectors of an (n, nVars) float32 array, copied into a row matrix (the
// distance routines read whole aligned groups of four); the padding is 0.
RowMatrixHandle rowMatrixOf(const FloatArray& values, int nVars, int minimumRows = 1) {
    // The number of dimensions is tested first because asking a one-dimensional array for shape(1)
    // would itself throw, with a less helpful message.
    require(values.ndim() == 2 && values.shape(1) == nVars, "row vectors must be (rows, variables) float32");
    const int n = int(values.shape(0));
    // With no rows the matrix still gets minimumRows rows, so that matrix[0] exists for the memset
    // below and for callers that hand the table to a kernel. Those extra rows stay all zero.
    RowMatrixHandle matrix(allocateRowMatrix(std::max(n, minimumRows), nVars));
    // Rows of the matrix lie stride floats apart, while the numpy source is packed at nVars floats
    // per row. The two steps must not be mixed up.
    const std::size_t stride = std::size_t(RowBlocks::strideFor(nVars));
    std::memset(matrix[0], 0, std::size_t(std::max(n, minimumRows)) * stride * sizeof(float));
    const float* source = values.data();
    // Copying row by row, nVars floats at a time, leaves the floats from nVars up to the stride at
    // the zero set above.
    for (int r = 0; r < n; ++r)
        std::memcpy(matrix[r], source + std::size_t(r) * nVars, std::size_t(nVars) * sizeof(float));
    return matrix;
}

// Gives the kernels a private array to write to, since they update segments, distances and bounds
// in place. The length check keeps the memcpy within the source.
template <class T> py::array_t<T> copyOf(const py::array_t<T, py::array::c_style>& values, py::ssize_t n) {
    require(values.ndim() == 1 && values.shape(0) == n, "a row state array has one entry per row");
    py::array_t<T> copy(n);
    std::memcpy(copy.mutable_data(), values.data(), std::size_t(n) * sizeof(T));
    return copy;
}

// Turns m + 1 starts into m checked pieces, where piece i is the rows from pieces[i] up to, but
// not including, pieces[i + 1]. For 10 rows, the starts 0, 4, 4, 10 give three pieces of 4, 0 and
// 6 rows.
std::vector<int> piecesOf(const IntArray& pieceStart, int nRows) {
    require(pieceStart.ndim() == 1 && pieceStart.shape(0) >= 2, "piece starts: at least one piece");
    std::vector<int> pieces(pieceStart.data(), pieceStart.data() + pieceStart.shape(0));
    // A partition without rows passes as the starts 0, 0, which is one empty piece.
    require(pieces.front() == 0 && pieces.back() == nRows, "the pieces cover the partition's rows");
    // Equal neighbours are allowed and mean an empty piece; a falling start is rejected because it
    // would give a piece a negative length.
    for (std::size_t i = 1; i < pieces.size(); ++i) require(pieces[i - 1] <= pieces[i], "pieces in row order");
    return pieces;
}

// Memory from std::aligned_alloc has to go back through std::free; unique_ptr's default deleter
// would call delete on it, which is undefined behaviour.
struct AlignedFree {
    void operator()(void* p) const noexcept { std::free(p); }
};
using AlignedBlock = std::unique_ptr<char, AlignedFree>;

// std::aligned_alloc wants a size that is a multiple of the alignment, so the bytes are rounded up
// to whole groups of 64: 0 is first raised to 1 and gives 64, 64 stays 64, and 65 gives 128.
AlignedBlock alignedBlock(std::size_t bytes) {
    AlignedBlock block(static_cast<char*>(std::aligned_alloc(64, (std::max<std::size_t>(bytes, 1) + 63) / 64 * 64)));
    if (!block) throw std::bad_alloc();
    return block;
}

// One partition's share of an iteration: every row's nearest center, then
// the pieces' sums. segment, distance and lower: the partition's state
// after the previous iteration (lower: squared Euclidean only, else None).
py::tuple iterate(const FloatArray& rows, const IntArray& segment, const DoubleArray& distance,
                  const py::object& lowerArg, const FloatArray& centers, int nCenters, bool fastPath, bool boundsValid,
                  const py::tuple& moves, int definition, const IntArray& pieceStart, int threads) {
    // An array of the wrong rank yields 0 here instead of throwing; the checks that follow, here
    // and in rowMatrixOf, then report it with a message of their own.
    const int nVars = int(centers.ndim() == 2 ? centers.shape(1) : 0);
    const int n = int(rows.ndim() == 2 ? rows.shape(0) : 0);
    require(nVars >= 1, "centers must be (centers, variables) float32");
    // K is the room for centers and sets the layout of the sums and counts; nCenters is how many
    // of them this iteration searches. The two may differ, so the arrays must be indexed with K.
    const int K = int(centers.shape(0));
    require(nCenters >= 1 && nCenters <= K, "nCenters: between 1 and the centers given");
    const std::vector<int> pieces = piecesOf(pieceStart, n);
    const int m = int(pieces.size()) - 1;
    const std::size_t stride = std::size_t(RowBlocks::strideFor(nVars));

    RowMatrixHandle rowMatrix = rowMatrixOf(rows, nVars);
    RowMatrixHandle centerMatrix = rowMatrixOf(centers, nVars);
    // The kernel reads the previous state from these copies and overwrites them with the new one,
    // so the caller's arrays still hold the old state if the step is run again.
    py::array_t<std::int32_t> newSegment = copyOf(segment, n);
    py::array_t<double> newDistance = copyOf(distance, n);
    const DistanceFunction D = selectDistanceFunction(definition);
    // The kind is recognised by comparing function pointers. It decides whether lower bounds,
    // center blocks and neighbour lists are set up below; for the other kinds None is returned in
    // the bounds' place.
    const bool squared = D == &SquaredEuclidean;
    py::object newLower = py::none();
    if (squared) {
        require(!lowerArg.is_none(), "the squared Euclidean kind keeps lower bounds");
        newLower = copyOf(lowerArg.cast<DoubleArray>(), n);
    }
    // The layout is piece, then center, then stride floats, padding included. kmeans_merge checks
    // this same shape, so a change here needs one there too.
    py::array_t<float> sums({py::ssize_t(m), py::ssize_t(K), py::ssize_t(stride)});
    py::array_t<std::int32_t> counts({py::ssize_t(m), py::ssize_t(K)});
    py::array_t<double> pieceSums(m), pieceMaxima(m);
    // numpy memory made this way is uninitialised, and sums and counts are accumulated into, so
    // both must start at zero.
    std::memset(sums.mutable_data(), 0, std::size_t(m) * std::size_t(K) * stride * sizeof(float));
    std::memset(counts.mutable_data(), 0, std::size_t(m) * std::size_t(K) * sizeof(std::int32_t));

    // Each piece's accumulators: a row matrix's table over its part of sums.
    std::vector<float*> tables(std::size_t(m) * std::size_t(K));
    std::vector<float**> accumulators(std::size_t(std::max(m, 1)));
    float* sumData = sums.mutable_data();
    // Builds the pointer tables so that accumulators[i][c] is where piece i adds up center c. With
    // K = 3 and a stride of 4, piece 1 and center 2 start (1 * 3 + 2) * 4 = 20 floats into the
    // sums.
    for (int i = 0; i < m; ++i) {
        for (int c = 0; c < K; ++c)
            tables[std::size_t(i) * K + c] = sumData + (std::size_t(i) * K + std::size_t(c)) * stride;
        // The pointer into tables stays valid because tables got its full size at construction and
        // is not resized afterwards.
        accumulators[std::size_t(i)] = tables.data() + std::size_t(i) * K;
    }

    KMeansWork w;
    w.rows = rowMatrix.get();
    w.nRows = n;
    w.nVars = nVars;
    w.capacity = K;
    // At least one thread, whatever the caller passes; the neighbour scratch below is sized from
    // this corrected number, not from the argument.
    w.nThreads = std::max(1, threads);
    w.distance = D;
    w.centers = centerMatrix.get();
    w.accumulators = accumulators.data();
    w.counts = counts.mutable_data();
    // The maxima and sums, named for threads, are given arrays with one entry per piece here, so
    // their length follows m and not nThreads.
    w.threadMaxima = pieceMaxima.mutable_data();
    w.threadSums = pieceSums.mutable_data();
    w.rowDistance = newDistance.mutable_data();
    w.rowSegment = newSegment.mutable_data();
    // These owners are declared outside the branch because w keeps raw pointers into them, which
    // must hold until sumKMeansPieces has returned.
    AlignedBlock blocks, scratch;
    std::vector<CenterNeighbour> neighbours;
    if (squared) {
        blocks = alignedBlock(CenterBlocks::floatsFor(K, nVars) * sizeof(float));
        w.centerBlocks = reinterpret_cast<float*>(blocks.get());
        // newLower already holds an array of doubles, so the cast gives another handle to the same
        // array and not a copy. The pointer stays valid after the temporary handle is gone because
        // newLower keeps the array alive.
        w.lowerBound = newLower.cast<py::array_t<double>>().mutable_data();
        w.boundsValid = boundsValid;
        // The three values are the last element of kmeans_merge's result, in the same order, from
        // the iteration before.
        require(moves.size() == 3, "moves: (largest, second, mover)");
        w.largestMove = moves[0].cast<double>();
        w.secondMove = moves[1].cast<double>();
        w.largestMover = moves[2].cast<int>();
        // Up to and including 32768 centers, each center gets centerNeighbourCount + 1 list
        // entries and each thread its own scratch space. Above that, neither pointer is set here.
        if (K <= maxListedCenters) {
            neighbours.resize(std::size_t(K) * (centerNeighbourCount + 1));
            scratch = alignedBlock(std::size_t(w.nThreads) * neighbourScratchBytes(K));
            w.neighbours = neighbours.data();
            w.neighbourScratch = scratch.get();
        }
    }
    // A partition without rows skips the kernel and counts as complete.
    bool complete = true;
    if (n > 0) {
        // The kernel works on raw pointers fetched beforehand and touches no Python object, which
        // is what allows it to run without the lock. The scope ends before the result tuple is
        // built, since that needs the lock again.
        py::gil_scoped_release released;
        complete = sumKMeansPieces(w, nCenters, fastPath, pieces.data(), m);
    }
    return py::make_tuple(newSegment, newDistance, newLower, sums, counts, pieceSums, pieceMaxima, complete);
}

// The means of an iteration from every partition's pieces in the table's
// row order (a list of (sums, counts, piece sums, piece maxima)), as one
// machine merges its chunks; assigned: the centers the rows were assigned
// to. sphere: the Earth distance's unit vector sums (3 per center), else
// None. Returns (means, counts, potential, largest distance, moves).
py::tuple merge(const py::list& partitions, int nCenters, const FloatArray& assigned, int definition,
                const py::object& sphere) {
    const int nVars = int(assigned.ndim() == 2 ? assigned.shape(1) : 0);
    require(nVars >= 1, "assigned centers must be (centers, variables) float32");
    const int K = int(assigned.shape(0));
    require(nCenters >= 1 && nCenters <= K, "nCenters: between 1 and the centers given");
    const std::size_t stride = std::size_t(RowBlocks::strideFor(nVars));
    // The number of floats in one piece's sums, hence the step from one piece to the next within a
    // partition's array.
    const std::size_t centerFloats = std::size_t(K) * stride;

    // A view of one piece: the two tables are borrowed from a partition's arrays, while its sum
    // and maximum are copied as numbers.
    struct Piece {
        const float* sums;
        const std::int32_t* counts;
        double sum, maximum;
    };
    std::vector<Piece> pieces;
    std::vector<py::object> held; // the arrays the pieces point into
    // The list's order is the order in which pieces are added. Floating-point addition is not
    // associative, so another order could change the last bits of the means and of the potential.
    for (const py::handle entry : partitions) {
        const py::tuple t = entry.cast<py::tuple>();
        require(t.size() == 4, "a partition's pieces: (sums, counts, piece sums, piece maxima)");
        const FloatArray sums = t[0].cast<FloatArray>();
        const IntArray counts = t[1].cast<IntArray>();
        const DoubleArray pieceSums = t[2].cast<DoubleArray>();
        const DoubleArray pieceMaxima = t[3].cast<DoubleArray>();
        const py::ssize_t m = pieceSums.shape(0);
        // The pointer arithmetic below trusts these shapes, so they are checked for each partition
        // before a pointer is taken.
        require(sums.ndim() == 3 && sums.shape(0) == m && sums.shape(1) == K && sums.shape(2) == py::ssize_t(stride),
                "piece sums: (pieces, centers, stride) float32");
        require(counts.ndim() == 2 && counts.shape(0) == m && counts.shape(1) == K, "piece counts: (pieces, centers)");
        require(pieceMaxima.shape(0) == m, "one maximum per piece");
        for (py::ssize_t i = 0; i < m; ++i)
            pieces.push_back({sums.data() + std::size_t(i) * centerFloats, counts.data() + std::size_t(i) * K,
                              pieceSums.data()[i], pieceMaxima.data()[i]});
        // The casts above may have made converted arrays that belong to these locals alone.
        // Without a reference in held, the pointers in pieces would dangle after this turn of the
        // loop. The piece sums and maxima need no such hold, as their values were copied.
        held.push_back(sums);
        held.push_back(counts);
    }
    // The merge starts from pieces[0], so there must be one.
    require(!pieces.empty(), "an iteration has at least one piece");
    const double* sphereSums = nullptr;
    DoubleArray sphereArray;
    // For other definitions the sphere argument is ignored and sphereSums stays null, which skips
    // the spherical step below. sphereArray is declared outside the branch to keep the data alive
    // until then.
    if (definition == earthDefinition) {
        require(!sphere.is_none(), "the Earth distance's means need the unit vector sums");
        sphereArray = sphere.cast<DoubleArray>();
        require(sphereArray.size() == 3 * py::ssize_t(K), "unit vector sums: 3 per center");
        sphereSums = sphereArray.data();
    }
    RowMatrixHandle assignedMatrix = rowMatrixOf(assigned, nVars);
    RowMatrixHandle means(allocateRowMatrix(K, nVars));
    py::array_t<std::int32_t> counts(K);
    double potential = 0, largest = 0;
    CenterMoves moves;
    {
        py::gil_scoped_release released;
        // The first piece is copied and not added to zeros. The copy takes all K centers, padding
        // included, and relies on the matrix rows lying one after another at the same stride as
        // the sums.
        std::memcpy(means[0], pieces[0].sums, centerFloats * sizeof(float));
        std::memcpy(counts.mutable_data(), pieces[0].counts, std::size_t(K) * sizeof(std::int32_t));
        // Pieces are added one at a time in list order, and must all be in before the scaling,
        // which needs the final counts.
        for (std::size_t i = 1; i < pieces.size(); ++i)
            addKMeansPiece(nCenters, nVars, pieces[i].sums, pieces[i].counts, means[0], counts.mutable_data());
        scaleKMeansMeans(nCenters, nVars, counts.data(), means.get());
        // Runs after the scaling, on the already scaled means, and before the moves are measured,
        // so that these compare the final positions.
        if (sphereSums) placeSphericalMeans(sphereSums, nCenters, means.get());
        // Only the squared Euclidean iteration reads the moves back; for the other kinds the tuple
        // returned carries CenterMoves' initial values.
        if (selectDistanceFunction(definition) == &SquaredEuclidean)
            moves = measureCenterMoves(assignedMatrix.get(), means.get(), nCenters, nVars);
        // As one machine adds up its threads' values.
        largest = pieces[0].maximum;
        // The maximum starts from a real piece and not from 0, so comparing the first piece again
        // changes nothing. Sums of 1.5, 2 and 0.25 with maxima of 0.5, 0.75 and 0.25 give a
        // potential of 3.75 and a largest distance of 0.75.
        for (const Piece& p : pieces) {
            potential += p.sum;
            largest = std::max(largest, p.maximum);
        }
    }
    // The padding is dropped again, so the means have the packed (centers, variables) shape that
    // kmeans_iterate takes as its centers.
    py::array_t<float> meanValues({py::ssize_t(K), py::ssize_t(nVars)});
    for (int c = 0; c < K; ++c)
        std::memcpy(meanValues.mutable_data() + std::size_t(c) * nVars, means[c], std::size_t(nVars) * sizeof(float));
    return py::make_tuple(meanValues, counts, potential, largest,
                          py::make_tuple(moves.largest, moves.second, moves.mover));
}

// The Earth distance's unit vector sums with a partition's rows added, in
// row order, to the sums of the partitions before it.
py::array_t<double> unitSums(const FloatArray& rows, const IntArray& segment, const DoubleArray& sums) {
    require(rows.ndim() == 2 && rows.shape(1) == 2, "the Earth distance's rows: (rows, 2) float32");
    const int n = int(rows.shape(0));
    require(segment.ndim() == 1 && segment.shape(0) == n, "one segment per row");
    // The running sums are copied before the rows are added, so the partition before keeps its own
    // result and this step can be repeated from it.
    py::array_t<double> result = copyOf(sums, sums.size());
    RowMatrixHandle rowMatrix = rowMatrixOf(rows, 2);
    {
        // Should the check below throw, unwinding destroys this object and takes the lock back, so
        // pybind11 can raise the Python exception as usual.
        py::gil_scoped_release released;
        std::vector<float> unitVectors(3 * std::size_t(n));
        fillUnitVectors(rowMatrix.get(), n, unitVectors.data());
        // Each center has three sums, so 12 sums mean 4 centers, and the segments allowed are 0 to
        // 3.
        const py::ssize_t K = result.size() / 3;
        // The segments become indexes into the sums, so all of them are checked before the first
        // addition; a bad one would otherwise write outside the array.
        for (int r = 0; r < n; ++r)
            if (segment.data()[r] < 0 || segment.data()[r] >= K)
                throw std::invalid_argument("a segment beyond the centers");
        addUnitVectorSums(unitVectors.data(), segment.data(), n, result.mutable_data());
    }
    return result;
}

// One pass of the smart centers' seeding over a partition's rows (pass:
// "first", "candidates" or "update"); placed: the centers placed so far,
// newCenters the pass's (one, or the candidates). Returns (segment,
// distance, piece sums, piece maxima, block sums, block first rows, every
// distance non-negative); candidates change no row: segment and distance
// None.
py::tuple seedPass(const FloatArray& rows, const py::object& segmentArg, const py::object& distanceArg,
                   const FloatArray& placed, int nPlaced, const std::string& pass, const FloatArray& newCenters,
                   int capacity, int definition, const IntArray& pieceStart, int threads) {
    const int nVars = int(newCenters.ndim() == 2 ? newCenters.shape(1) : 0);
    require(nVars >= 1, "new centers must be (centers, variables) float32");
    const int n = int(rows.ndim() == 2 ? rows.shape(0) : 0);
    const std::vector<int> pieces = piecesOf(pieceStart, n);
    // An unknown word falls through to update here, and the check that follows rejects it before
    // kind is used.
    const SeedingPass kind = pass == "first"        ? SeedingPass::firstCenter
                             : pass == "candidates" ? SeedingPass::candidates
                                                    : SeedingPass::update;
    require(pass == "first" || pass == "candidates" || pass == "update", "pass: first, candidates or update");
    const int batch = int(newCenters.shape(0));
    // The first and update passes take exactly one new center; a candidates pass may weigh up to 8
    // in a single run over the rows.
    require(batch >= 1 && batch <= 8 && (kind == SeedingPass::candidates || batch == 1),
            "one new center, or up to 8 candidates");
    // placed may have more rows than nPlaced, and the count is what the pass goes by. Before any
    // center is placed it can have no rows at all, as rowMatrixOf still gives one zero row to
    // point at.
    require(placed.ndim() == 2 && placed.shape(0) >= nPlaced && nPlaced <= capacity, "placed centers");
    RowMatrixHandle rowMatrix = rowMatrixOf(rows, nVars);
    RowMatrixHandle placedMatrix = rowMatrixOf(placed, nVars);
    RowMatrixHandle newMatrix = rowMatrixOf(newCenters, nVars);
    py::array_t<std::int32_t> segment(n);
    py::array_t<double> distance(n);
    // The first pass has no earlier state, so its segment and distance arguments are not looked at
    // and may be None; the new arrays go to the kernel unfilled. The other passes start from
    // copies of the state they are given.
    if (kind != SeedingPass::firstCenter) {
        segment = copyOf(segmentArg.cast<IntArray>(), n);
        distance = copyOf(distanceArg.cast<DoubleArray>(), n);
    }
    KMeansWork w;
    w.rows = rowMatrix.get();
    w.nRows = n;
    w.nVars = nVars;
    w.capacity = capacity;
    w.nThreads = std::max(1, threads);
    w.distance = selectDistanceFunction(definition);
    w.centers = placedMatrix.get();
    w.rowDistance = distance.mutable_data();
    w.rowSegment = segment.mutable_data();
    // Carries the pieces into the pass and the results out of it. It borrows the starts from
    // pieces, which therefore has to outlive the run.
    SeedingShare share;
    share.pieceStart = pieces.data();
    share.nPieces = int(pieces.size()) - 1;
    {
        py::gil_scoped_release released;
        runSeedingPass(w, kind, nPlaced, newMatrix.get(), batch, share);
    }
    py::object outSegment = py::none(), outDistance = py::none();
    if (kind != SeedingPass::candidates) {
        outSegment = segment;
        outDistance = distance;
    }
    // Given a pointer without an owner, array_t copies the data, so the arrays returned do not
    // depend on share, which ends with this function.
    return py::make_tuple(
        outSegment, outDistance, py::array_t<double>(py::ssize_t(share.sums.size()), share.sums.data()),
        py::array_t<double>(py::ssize_t(share.maxima.size()), share.maxima.data()),
        py::array_t<double>(py::ssize_t(share.blockSums.size()), share.blockSums.data()),
        py::array_t<std::int32_t>(py::ssize_t(share.blockFirstRows.size()), share.blockFirstRows.data()),
        share.nonNegative);
}

// The block of a weighted draw from the block sums of the whole table
// (first rows: count + 1 entries over the table's rows): (block, estimate,
// margin); block -1: no row, -2: the sums cannot tell.
py::tuple locateDraw(int nRows, double u, const DoubleArray& blockSums, const IntArray& firstRows, int largestBlock) {
    // Block i covers the rows from firstRows[i] to firstRows[i + 1], so the last block needs a
    // closing entry: 3 blocks over 10 rows could have the first rows 0, 4, 8, 10.
    require(firstRows.size() == blockSums.size() + 1, "one more first row than blocks");
    WeightBlocks blocks;
    blocks.count = int(blockSums.size());
    blocks.firstRow = firstRows.data();
    blocks.sums = blockSums.data();
    blocks.largestBlock = largestBlock;
    const WeightedDrawPlace place = locateWeightedDraw(nRows, u, blocks);
    return py::make_tuple(place.block, place.estimate, place.margin);
}

// Second step of a draw: takes the estimate and margin that kmeans_locate_draw returned, with the
// weights of the chosen block alone. It is told nothing of the block's place in the table, so the
// caller has to add the block's first row to the result.
int scanBlock(const DoubleArray& weights, double estimate, double margin) {
    WeightedDrawPlace place;
    place.estimate = estimate;
    place.margin = margin;
    return scanWeightBlock(int(weights.size()), weights.data(), place);
}

// u is a local copy that subtractWeights changes through the pointer. Returning it lets the caller
// carry the running value on to the next stretch of rows.
py::tuple subtract(const DoubleArray& weights, double u) {
    const int row = subtractWeights(int(weights.size()), weights.data(), &u);
    return py::make_tuple(row, u);
}

py::array_t<std::int32_t> randomCenterRows(int nRows) {
    // keys is working space for the draw and is dropped afterwards; the permutation alone goes
    // back.
    py::array_t<std::int32_t> keys(nRows), permutation(nRows);
    {
        py::gil_scoped_release released;
        drawRandomCenterRows(nRows, keys.mutable_data(), permutation.mutable_data());
    }
    return permutation;
}

// The spreads' sums with a partition's rows added to those of the
// partitions before it: the values (means null) or the squares of their
// differences from the means.
py::array_t<double> spreadSums(const FloatArray& rows, const DoubleArray& sums, const py::object& meansArg) {
    const int nVars = int(sums.size());
    require(rows.ndim() == 2 && rows.shape(1) == nVars, "rows: (rows, variables) float32");
    // Partitions are chained: the result for one is the sums argument for the next, so they have
    // to be visited in the table's row order to add up as one pass would.
    py::array_t<double> result = copyOf(sums, nVars);
    RowMatrixHandle rowMatrix = rowMatrixOf(rows, nVars);
    DoubleArray means;
    if (!meansArg.is_none()) {
        means = meansArg.cast<DoubleArray>();
        require(means.size() == nVars, "one mean per variable");
    }
    // Declared last, so it is destroyed first: the lock is held again by the time means and the
    // other locals are released, which a Python reference count requires.
    py::gil_scoped_release released;
    if (meansArg.is_none())
        addVariableSums(rowMatrix.get(), int(rows.shape(0)), nVars, result.mutable_data());
    else
        addSquaredDeviations(rowMatrix.get(), int(rows.shape(0)), nVars, means.data(), result.mutable_data());
    return result;
}

// Pairs means and deviations by position. Both the standardising and the warning go through here,
// so they share the length check.
VariableSpreads spreadsOf(const DoubleArray& means, const DoubleArray& deviations) {
    require(means.size() == deviations.size(), "one deviation per mean");
    VariableSpreads spreads;
    spreads.means.assign(means.data(), means.data() + means.size());
    spreads.deviations.assign(deviations.data(), deviations.data() + deviations.size());
    return spreads;
}

// A partition's rows in z-scores, as one machine standardises its rows.
py::array_t<float> standardised(const FloatArray& rows, const DoubleArray& means, const DoubleArray& deviations) {
    const VariableSpreads spreads = spreadsOf(means, deviations);
    const int nVars = int(spreads.means.size());
    require(rows.ndim() == 2 && rows.shape(1) == nVars, "rows: (rows, variables) float32");
    const int n = int(rows.shape(0));
    // standardiseRows works in place, so it is given this padded copy and the caller's rows keep
    // their values.
    RowMatrixHandle rowMatrix = rowMatrixOf(rows, nVars);
    py::array_t<float> result({py::ssize_t(n), py::ssize_t(nVars)});
    {
        py::gil_scoped_release released;
        standardiseRows(rowMatrix.get(), n, nVars, spreads);
        // Packs the rows again, leaving out the padding that the matrix has and the returned array
        // has not.
        for (int r = 0; r < n; ++r)
            std::memcpy(result.mutable_data() + std::size_t(r) * nVars, rowMatrix[r],
                        std::size_t(nVars) * sizeof(float));
    }
    return result;
}

std::string spreadWarningText(const std::vector<std::string>& names, const DoubleArray& means,
                              const DoubleArray& deviations) {
    QStringList variables;
    // Qt reads and writes std::string as UTF-8, which is also how pybind11 converts Python text,
    // so names outside ASCII come through unchanged.
    for (const std::string& name : names) variables.append(QString::fromStdString(name));
    return spreadWarning(QStringLiteral("DatasetReduction"), variables, spreadsOf(means, deviations)).toStdString();
}

std::string line(const QString& text) {
    return text.toStdString();
}

} // namespace

// Binds the functions above to Python. An iteration goes round like this: kmeans_iterate for each
// partition, items 3 to 6 of its results (counted from 0) to kmeans_merge, then the means and
// moves back to kmeans_iterate. The array types leave out pybind11's forcecast flag, so a float64
// array given for a float32 argument is refused with a TypeError and not silently narrowed.
void registerDaskKMeans(py::module_& m) {
    m.def("kmeans_iterate", &iterate, py::arg("rows"), py::arg("segment"), py::arg("distance"), py::arg("lower"),
          py::arg("centers"), py::arg("n_centers"), py::arg("fast_path"), py::arg("bounds_valid"), py::arg("moves"),
          py::arg("definition"), py::arg("piece_start"), py::arg("threads"),
          "One partition's k-means iteration: (segment, distance, lower, sums, counts, piece sums, piece maxima, "
          "complete).");
    m.def("kmeans_merge", &merge, py::arg("partitions"), py::arg("n_centers"), py::arg("assigned"),
          py::arg("definition"), py::arg("sphere"),
          "The means from every partition's pieces in row order: (means, counts, potential, largest, moves).");
    m.def("kmeans_unit_sums", &unitSums, py::arg("rows"), py::arg("segment"), py::arg("sums"),
          "The Earth distance's unit vector sums with a partition's rows added.");
    // The keyword is pass_ because pass is a reserved word in Python.
    m.def("kmeans_seed_pass", &seedPass, py::arg("rows"), py::arg("segment"), py::arg("distance"), py::arg("placed"),
          py::arg("n_placed"), py::arg("pass_"), py::arg("new_centers"), py::arg("capacity"), py::arg("definition"),
          py::arg("piece_start"), py::arg("threads"), "One pass of the smart centers' seeding over a partition.");
    m.def("kmeans_locate_draw", &locateDraw, py::arg("n_rows"), py::arg("u"), py::arg("block_sums"),
          py::arg("first_rows"), py::arg("largest_block"), "The block of a weighted draw: (block, estimate, margin).");
    m.def("kmeans_scan_block", &scanBlock, py::arg("weights"), py::arg("estimate"), py::arg("margin"),
          "The drawn row within a block, or -2 when its values cannot tell.");
    m.def("kmeans_subtract_weights", &subtract, py::arg("weights"), py::arg("u"),
          "The serial draw over a stretch of rows: (row or -1, the running value after them).");
    m.def("kmeans_random_center_rows", &randomCenterRows, py::arg("n_rows"),
          "The random centers' rows, drawn from the shared generator.");
    m.def("kmeans_spread_sums", &spreadSums, py::arg("rows"), py::arg("sums"), py::arg("means") = py::none(),
          "The spreads' sums with a partition's rows added: values, or squared differences from means.");
    m.def("kmeans_standardise", &standardised, py::arg("rows"), py::arg("means"), py::arg("deviations"),
          "A partition's rows in z-scores.");
    m.def("kmeans_spread_warning", &spreadWarningText, py::arg("names"), py::arg("means"), py::arg("deviations"),
          "The warning one machine gives when the variables' spreads lie far apart, or empty.");
    // The generator is state shared with random_double and kmeans_random_center_rows, so the same
    // seed repeats a run only if these are called in the same order.
    m.def(
        "seed_random", [](std::int32_t seed) { return seedRandom(seed); }, py::arg("seed"),
        "Seeds the shared generator as a run does; returns the seed used.");
    m.def(
        "random_double", []() { return randomDouble(); }, "The shared generator's next draw in [0, 1).");
    m.def(
        "kmeans_row_limits",
        [](int nVars) {
            return py::make_tuple(largestSquaredEuclideanInput(nVars), largestDifferenceInput(),
                                  largestAveragedInput());
        },
        py::arg("n_vars"), "The largest magnitudes the distance kinds take: (squared Euclidean, differences, means).");
    // The values are read by position, and how many are needed depends on the word: smart takes 1,
    // center 4, start 2, iteration 3 and retry 5. Too short a tuple raises an IndexError, and an
    // unknown word a ValueError.
    m.def(
        "kmeans_log_line",
        [](const std::string& which, const py::tuple& a) {
            if (which == "smart") return line(smartCentersStartLine(a[0].cast<int>()));
            if (which == "center")
                return line(
                    centerPlacedLine(a[0].cast<int>(), a[1].cast<int>(), a[2].cast<double>(), a[3].cast<double>()));
            if (which == "start") return line(kMeansStartLine(a[0].cast<int>(), a[1].cast<int>()));
            if (which == "iteration")
                return line(iterationLine(a[0].cast<int>(), a[1].cast<double>(), a[2].cast<double>()));
            if (which == "retry")
                return line(retryCompleteLine(a[0].cast<int>(), a[1].cast<double>(), a[2].cast<double>(),
                                              a[3].cast<int>(), a[4].cast<double>()));
            throw std::invalid_argument("no k-means log line " + which);
        },
        py::arg("which"), py::arg("values"), "A k-means log line as one machine writes it.");
}
