#include "KMeansReduction.h"

#include "common/Allocation.h"
#include "common/Random.h"
#include "common/RowBlocks.h"
#include "host/MainUI.h"
#include "kernels/NearestCenters.h"
#include "kernels/StoppableSort.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <omp.h>
#include <utility>
#include <vector>

void addScaledVector(int n, float x, const float* __restrict source, float* __restrict target) {
    for (int i = 0; i < n; ++i) target[i] += x * source[i];
}

void scaleVector(int n, float x, float* vector) {
    for (int i = 0; i < n; ++i) vector[i] = x * vector[i];
}

void fillVector(int n, float x, float* vector) {
    for (int i = 0; i < n; ++i) vector[i] = x;
}

namespace {

constexpr int undecided = undecidedWeightedDraw;

int blockedFirstRowBelowZero(int nRows, const double* weights, double u, const WeightBlocks& blocks) {
    const WeightedDrawPlace place = locateWeightedDraw(nRows, u, blocks);
    if (place.block < 0) return place.block;
    const int first = blocks.firstRow[place.block];
    const int r = scanWeightBlock(blocks.firstRow[place.block + 1] - first, weights + first, place);
    return r < 0 ? r : first + r;
}

} // namespace

WeightedDrawPlace locateWeightedDraw(int nRows, double u, const WeightBlocks& blocks) {
    double total = 0;
    for (int b = 0; b < blocks.count; ++b) total += blocks.sums[b];
    // M bounds u, every weight, every partial sum and every running value
    // until the row is found, with room for rounding.
    const double M = 4.0 * std::max(u, total);
    if (!(u >= 0) || !std::isfinite(M)) return {undecided};
    const double G = (double(nRows) + 2.0 * double(blocks.largestBlock) + double(blocks.count) + 8.0) * 0x1p-53 * M;
    // Every row of a block after which u minus the weights so far is at
    // least 2G leaves the running value above 0.
    double before = 0;
    int b = 0;
    for (; b < blocks.count; ++b) {
        const double after = before + blocks.sums[b];
        if (u - after < 2.0 * G) break;
        before = after;
    }
    if (b == blocks.count) return {-1};
    return {b, u - before, G}; // the running value before block b, within G
}

int scanWeightBlock(int n, const double* weights, const WeightedDrawPlace& place) {
    double z = place.estimate;
    const double G = place.margin;
    for (int r = 0; r < n; ++r) {
        z -= weights[r];
        if (z >= G) continue;
        return z < -G ? r : undecided;
    }
    return undecided;
}

int subtractWeights(int n, const double* weights, double* u) {
    double v = *u;
    for (int r = 0; r < n; ++r) {
        v -= weights[r];
        if (v < 0) return r;
    }
    *u = v;
    return -1;
}

int firstRowBelowZero(int nRows, const double* weights, double u, const WeightBlocks* blocks) {
    if (blocks) {
        const int r = blockedFirstRowBelowZero(nRows, weights, u, *blocks);
        if (r != undecided) return r;
    }
    return subtractWeights(nRows, weights, &u);
}

int drawWeightedRow(int nRows, int nVars, const double* weights, const float* const* rows, double total,
                    float* destination, const WeightBlocks* blocks) {
    const double u = randomDouble() * total;
    int drawn = firstRowBelowZero(nRows, weights, u, blocks);
    if (drawn < 0)
        for (int r = nRows - 1; r >= 0; --r)
            if (weights[r] != 0) {
                drawn = r;
                break;
            }
    if (drawn >= 0) std::memcpy(destination, rows[drawn], std::size_t(nVars) * sizeof(float));
    return drawn;
}

namespace {

// Per-thread partial values are merged in thread order, so a run's numbers
// depend on its thread count only, never on timing. Threads that the runtime
// did not start leave their zeros.
void clearThreadValues(KMeansWork& w) {
    std::fill_n(w.threadSums, w.nThreads, 0.0);
    std::fill_n(w.threadMaxima, w.nThreads, 0.0);
}

double sumOfThreads(const KMeansWork& w) {
    double sum = 0;
    for (int i = 0; i < w.nThreads; ++i) sum += w.threadSums[i];
    return sum;
}

double maxOfThreads(const KMeansWork& w) {
    double m = w.threadMaxima[0];
    for (int i = 1; i < w.nThreads; ++i) m = std::max(m, w.threadMaxima[i]);
    return m;
}

// The first row of chunk i of nRows rows shared among t threads by a static
// schedule, as the OpenMP runtimes divide a loop: the first nRows % t chunks
// are one row longer.
int chunkBegin(int nRows, int t, int i) {
    const int q = nRows / t;
    return q * i + std::min(i, nRows % t);
}

// Rows per block of the block sums that the weighted draws go by.
constexpr int drawBlockRows = 512;

class ChunkJob {
public:
    virtual void runChunk(int chunk) const = 0;

protected:
    ~ChunkJob() = default;
};

// A team that shares each job's chunks out as its threads come for them.
// A job is complete when its chunks are, not when every thread has come by:
// a thread the system has put aside (a machine with more runnable threads
// than cores) leaves its share to the threads that run, instead of holding
// the job up until it is scheduled again, as a barrier would. Thread 0 hands
// out the jobs and does chunks itself; the other threads serve until
// finish. Which thread did a chunk never shows in the results: each chunk
// writes its own rows and its own partial values.
class ChunkCrew {
public:
    // Thread 0: the job's chunks 0 .. nChunks - 1, done by whichever threads
    // take them; returns when all are done, their results visible.
    void run(const ChunkJob& job, int nChunks) {
        current = (current + 1) & epochMask;
        this->job = &job;
        done.store(0, std::memory_order_relaxed);
        ticket.store(std::uint64_t(current) << 40 | std::uint64_t(nChunks) << 20, std::memory_order_release);
        epoch.store(current, std::memory_order_release);
        epoch.notify_all();
        take(current);
        for (int d = done.load(std::memory_order_acquire); d != nChunks; d = done.load(std::memory_order_acquire))
            done.wait(d, std::memory_order_acquire);
    }
    // Thread 0: lets the serving threads go.
    void finish() {
        finished.store(true, std::memory_order_release);
        current = (current + 1) & epochMask;
        epoch.store(current, std::memory_order_release);
        epoch.notify_all();
    }
    // Threads other than 0: the chunks they can take, until finish.
    void serve() {
        std::uint32_t seen = 0;
        for (;;) {
            std::uint32_t e;
            while ((e = epoch.load(std::memory_order_acquire)) == seen) epoch.wait(seen, std::memory_order_acquire);
            seen = e;
            if (finished.load(std::memory_order_acquire)) return;
            take(e);
        }
    }

private:
    static constexpr std::uint32_t epochMask = (1u << 24) - 1;
    static constexpr std::uint64_t fieldMask = (1u << 20) - 1;

    // The ticket holds the job's epoch, its chunk count and the next chunk
    // to take, so a thread that comes late, after its job, takes nothing of
    // the next one: the epoch no longer matches.
    void take(std::uint32_t e) {
        std::uint64_t v = ticket.load(std::memory_order_acquire);
        for (;;) {
            if (std::uint32_t(v >> 40) != e) return;
            const int n = int(v >> 20 & fieldMask), next = int(v & fieldMask);
            if (next >= n) return;
            if (!ticket.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
            // Thread 0 replaces the job only when all its chunks are done,
            // this one among them.
            job->runChunk(next);
            if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == n) done.notify_all();
            v = ticket.load(std::memory_order_acquire);
        }
    }

    std::atomic<std::uint64_t> ticket{0}; // epoch << 40 | chunks << 20 | next chunk
    std::atomic<std::uint32_t> epoch{0};
    std::atomic<int> done{0};
    std::atomic<bool> finished{false};
    const ChunkJob* job = nullptr;
    std::uint32_t current = 0; // thread 0's
};

// The rounding of SquaredEuclidean in single precision: a computed value S'
// of a true sum of squares S of nVars differences is within
// gamma * S + floor of S. Each square rounds twice and its difference once,
// and each of at most nVars additions of non-negative terms once, by 2^-24
// of the value at most; a square that underflows loses less than the
// smallest normal float. Both are doubled for room.
struct SquaredRounding {
    explicit SquaredRounding(int nVars) : gamma(2.0 * (nVars + 4) * 0x1p-24), floor((nVars + 2) * 0x1p-126) {}
    // A lower bound on the true distance to a center whose computed value
    // is at least computed (-infinity: none known).
    double lowerDistance(double computed) const {
        if (!(computed >= 0)) return -HUGE_VAL;
        const double v = (std::min(computed, double(FLT_MAX)) - floor) / (1.0 + gamma);
        return v > 0 ? std::sqrt(v) * (1.0 - 0x1p-40) : 0.0;
    }
    // An upper bound on the true distance to a center of computed value
    // computed (a finite, non-negative one).
    double upperDistance(double computed) const {
        return std::sqrt((computed + floor) / (1.0 - gamma)) * (1.0 + 0x1p-40);
    }
    // Whether every center at a true distance of at least lower has a
    // computed value strictly above computed.
    bool below(double computed, double lower) const {
        if (!(lower > 0)) return false;
        const double l = lower * (1.0 - 0x1p-40);
        return computed < l * l * (1.0 - gamma) - floor;
    }
    double gamma, floor;
};

// The smart centers' passes over the rows, in the chunks of a static
// schedule on the run's thread count: every partial sum is added up in the
// order one thread of such a team adds it, and the partial values are merged
// in thread order, so the potentials and the centers are those of a team of
// that size whichever threads do the chunks. The passes that change the
// distances also sum them by blocks of drawBlockRows rows within each
// chunk, for the draws.
class SeedingPasses final : public ChunkJob {
public:
    // Candidates measured in one pass.
    static constexpr int maxBatch = 8;

    // pieceStart (nPieces + 1 entries), when given: the rows' pieces in
    // place of the chunks of a static schedule on w.nThreads threads.
    explicit SeedingPasses(const KMeansWork& w, const int* pieceStart = nullptr, int nPieces = 0)
        : rows(w.rows), dist(w.rowDistance), segment(w.rowSegment), D(w.distance), nRows(w.nRows), nVars(w.nVars),
          t(pieceStart ? nPieces : w.nThreads), placed(w.centers), rounding(w.nVars),
          gapCenters(std::min(w.capacity, maxGapCenters)) {
        pieces.resize(std::size_t(t) + 1);
        for (int i = 0; i <= t; ++i) pieces[std::size_t(i)] = pieceStart ? pieceStart[i] : chunkBegin(nRows, t, i);
        if (D == &SquaredEuclidean) {
            gapMemory.reset(static_cast<double*>(
                std::malloc(std::size_t(maxBatch) * std::size_t(std::max(1, gapCenters)) * sizeof(double))));
            checkAllocation(gapMemory.get());
        }
        for (int i = 0; i < t; ++i) nBlocks += (pieceEnd(i) - pieceBegin(i) + drawBlockRows - 1) / drawBlockRows;
        const std::size_t doubles =
            std::size_t(nBlocks) + 2 * std::size_t(t) + std::size_t(maxBatch) * std::size_t(t) + maxBatch;
        const std::size_t ints = std::size_t(nBlocks) + 1 + 2 * std::size_t(t) + maxBatch;
        memory.reset(static_cast<char*>(std::malloc(doubles * sizeof(double) + ints * sizeof(int))));
        checkAllocation(memory.get());
        blockSums = reinterpret_cast<double*>(memory.get());
        chunkSums = blockSums + nBlocks;
        chunkMaxima = chunkSums + t;
        batchSums = chunkMaxima + t;
        candidatePotentials = batchSums + std::size_t(maxBatch) * std::size_t(t);
        firstRow = reinterpret_cast<int*>(candidatePotentials + maxBatch);
        firstBlock = firstRow + nBlocks + 1;
        chunkNonNegative = firstBlock + t;
        drawnRows = chunkNonNegative + t;
        int b = 0;
        for (int i = 0; i < t; ++i) {
            firstBlock[i] = b;
            const int end = pieceEnd(i);
            for (int a = pieceBegin(i); a < end; a += drawBlockRows) firstRow[b++] = a;
        }
        firstRow[nBlocks] = nRows;
        blocks.count = nBlocks;
        blocks.firstRow = firstRow;
        blocks.sums = blockSums;
        blocks.largestBlock = drawBlockRows;
    }

    ChunkCrew crew;
    int* drawnRows;              // maxBatch: candidate rows of a center
    double* candidatePotentials; // maxBatch: their potentials

    // Every row's distance to the first center; returns their sum.
    double firstCenter(const float* center) {
        kind = Kind::firstCenter;
        centers[0] = center;
        pruned = false;
        crew.run(*this, t);
        return sumOf(chunkSums);
    }
    // The potential if each of the n <= maxBatch rows drawnRows were added
    // as center (reads only): candidatePotentials.
    void candidates(int c, int n) {
        const float* vectors[maxBatch];
        for (int j = 0; j < n; ++j) vectors[j] = rows[drawnRows[j]];
        candidates(c, n, vectors);
    }
    // The same for candidates given as vectors.
    void candidates(int c, int n, const float* const* vectors) {
        kind = Kind::candidates;
        batch = n;
        for (int j = 0; j < batch; ++j) centers[j] = vectors[j];
        measureGaps(c);
        crew.run(*this, t);
        for (int j = 0; j < batch; ++j) candidatePotentials[j] = sumOf(batchSums + std::size_t(j) * t);
    }
    // Rows closer to center c move to it. Returns the new potential;
    // *maxDistance: the largest distance of a row to its closest center.
    double update(int c, const float* center, double* maxDistance) {
        kind = Kind::update;
        centers[0] = center;
        newCenter = c;
        batch = 1;
        measureGaps(c);
        crew.run(*this, t);
        double m = chunkMaxima[0];
        for (int i = 1; i < t; ++i) m = std::max(m, chunkMaxima[i]);
        *maxDistance = m;
        return sumOf(chunkSums);
    }
    // The block sums of the distances; null when a distance is negative or
    // not a number, which the draws' bounds do not cover.
    const WeightBlocks* weightBlocks() const {
        for (int i = 0; i < t; ++i)
            if (!chunkNonNegative[i]) return nullptr;
        return &blocks;
    }

    void runChunk(int i) const override {
        const int begin = pieceBegin(i), end = pieceEnd(i);
        if (kind == Kind::candidates) {
            double sums[maxBatch] = {};
            for (int r = begin; r < end; ++r) {
                const double here = dist[r];
                for (int j = 0; j < batch; ++j)
                    sums[j] +=
                        pruned && farther(j, segment[r], here) ? here : std::min(here, D(nVars, rows[r], centers[j]));
            }
            for (int j = 0; j < batch; ++j) batchSums[std::size_t(j) * t + std::size_t(i)] = sums[j];
            return;
        }
        const float* center = centers[0];
        double sum = 0, largest = 0;
        bool nonNegative = true;
        int b = firstBlock[i];
        for (int a = begin; a < end; a += drawBlockRows, ++b) {
            const int stop = std::min(end, a + drawBlockRows);
            double blockSum = 0;
            if (kind == Kind::firstCenter) {
                for (int r = a; r < stop; ++r) {
                    const double d = D(nVars, rows[r], center);
                    dist[r] = d;
                    segment[r] = 0;
                    sum += d;
                    blockSum += d;
                    nonNegative &= d >= 0;
                }
            } else {
                // First the rows the new center may be nearer to, then their
                // distances with the next rows' values on their way into
                // the cache: few rows of a block are measured, far apart.
                int measured[drawBlockRows];
                int n = 0;
                if (pruned) {
                    for (int r = a; r < stop; ++r) {
                        measured[n] = r;
                        n += !farther(0, segment[r], dist[r]);
                    }
                } else {
                    for (int r = a; r < stop; ++r) measured[n++] = r;
                }
                for (int k = 0; k < n; ++k) {
                    if (k + prefetchRows < n) __builtin_prefetch(rows[measured[k + prefetchRows]]);
                    const int r = measured[k];
                    const double d = D(nVars, rows[r], center);
                    if (dist[r] > d) {
                        dist[r] = d;
                        segment[r] = newCenter;
                    }
                }
                for (int r = a; r < stop; ++r) {
                    const double x = dist[r];
                    sum += x;
                    blockSum += x;
                    if (x > largest) largest = x;
                    nonNegative &= x >= 0;
                }
            }
            blockSums[b] = blockSum;
        }
        chunkSums[i] = sum;
        chunkMaxima[i] = largest;
        chunkNonNegative[i] = nonNegative;
    }

    // A pass's partial values, piece by piece: the sums (of candidate j at
    // j * pieces + i), the maxima, the block sums of the distances and
    // whether every distance is non-negative and a number.
    const double* pieceSums() const { return kind == Kind::candidates ? batchSums : chunkSums; }
    const double* pieceMaxima() const { return chunkMaxima; }
    const double* distanceBlockSums() const { return blockSums; }
    int blockCount() const { return nBlocks; }
    const int* blockFirstRows() const { return firstRow; }
    bool distancesNonNegative() const {
        for (int i = 0; i < t; ++i)
            if (!chunkNonNegative[i]) return false;
        return true;
    }

private:
    enum class Kind { firstCenter, candidates, update };

    int pieceBegin(int i) const { return pieces[std::size_t(i)]; }
    int pieceEnd(int i) const { return pieces[std::size_t(i) + 1]; }

    // Rows ahead whose values a pass asks the cache for.
    static constexpr int prefetchRows = 8;

    // Centers up to which a pass first measures the new center's distance
    // to each placed one (a serial step on thread 0).
    static constexpr int maxGapCenters = 4096;

    // SquaredEuclidean, the first c <= maxGapCenters centers placed: lower
    // bounds on the true distance from each of centers[0 .. batch - 1] to
    // each placed center, by which a row's distance to its own center shows
    // that a new one cannot be nearer (the triangle inequality).
    // A row of placed center a at a computed distance here of at most
    // gapMemory[j * gapCenters + a] is at a computed distance above here
    // from centers[j]: its true distance to a is at most reach(here), so
    // its true distance to centers[j] is at least the gap between the two
    // centers less that, which below(here, ...) turns into the computed
    // distance. The threshold is about a quarter of the squared gap; it is
    // checked by below itself (for which a smaller here only widens the
    // margin) and lowered until it holds.
    double threshold(double gap) const {
        if (!(gap > 0) || gap > 1e300) return -1;
        double h = 0.25 * gap * gap * (1.0 - 8.0 * rounding.gamma) - 4.0 * rounding.floor;
        for (int k = 0; k < 8 && h > 0; ++k, h *= 1.0 - 4.0 * rounding.gamma)
            if (rounding.below(h, gap - rounding.upperDistance(h))) return h;
        return -1;
    }
    void measureGaps(int c) {
        pruned = gapMemory && c <= gapCenters;
        if (!pruned) return;
        for (int j = 0; j < batch; ++j)
            for (int a = 0; a < c; ++a)
                gapMemory[std::size_t(j) * std::size_t(gapCenters) + std::size_t(a)] =
                    threshold(rounding.lowerDistance(D(nVars, placed[a], centers[j])));
    }
    // Whether centers[j] is provably farther (its computed distance above
    // here) from a row at computed distance here from placed center a.
    bool farther(int j, int a, double here) const {
        return here <= gapMemory[std::size_t(j) * std::size_t(gapCenters) + std::size_t(a)];
    }

    double sumOf(const double* partial) const {
        double sum = 0;
        for (int i = 0; i < t; ++i) sum += partial[i];
        return sum;
    }

    const float* const* rows;
    double* dist;
    std::int32_t* segment;
    const DistanceFunction D;
    const int nRows, nVars, t;
    const float* const* placed; // the centers placed so far
    const SquaredRounding rounding;
    const int gapCenters;
    std::vector<int> pieces;        // t + 1: piece i holds rows pieces[i] .. pieces[i + 1] - 1
    MallocHandle<double> gapMemory; // maxBatch * gapCenters, SquaredEuclidean only
    bool pruned = false;
    int nBlocks = 0;
    MallocHandle<char> memory;
    double* blockSums;
    double* chunkSums;
    double* chunkMaxima;
    double* batchSums; // maxBatch * t
    int* firstRow;     // nBlocks + 1
    int* firstBlock;   // t
    int* chunkNonNegative;
    WeightBlocks blocks;

    // The pass that runs.
    Kind kind = Kind::firstCenter;
    const float* centers[maxBatch] = {};
    int batch = 0;
    int newCenter = 0;
};

} // namespace

void runSeedingPass(const KMeansWork& w, SeedingPass pass, int nPlaced, const float* const* newCenters, int batch,
                    SeedingShare& share) {
    SeedingPasses passes(w, share.pieceStart, share.nPieces);
    double maxDistance = 0;
#pragma omp parallel num_threads(std::max(1, w.nThreads))
    {
        if (omp_get_thread_num() == 0) {
            if (pass == SeedingPass::firstCenter)
                passes.firstCenter(newCenters[0]);
            else if (pass == SeedingPass::candidates)
                passes.candidates(nPlaced, std::min(batch, int(SeedingPasses::maxBatch)), newCenters);
            else
                passes.update(nPlaced, newCenters[0], &maxDistance);
            passes.crew.finish();
        } else {
            passes.crew.serve();
        }
    }
    const std::size_t n = std::size_t(share.nPieces);
    const std::size_t sums = pass == SeedingPass::candidates ? std::size_t(batch) * n : n;
    share.sums.assign(passes.pieceSums(), passes.pieceSums() + sums);
    share.maxima.assign(passes.pieceMaxima(), passes.pieceMaxima() + n);
    share.blockSums.assign(passes.distanceBlockSums(), passes.distanceBlockSums() + passes.blockCount());
    share.blockFirstRows.assign(passes.blockFirstRows(), passes.blockFirstRows() + passes.blockCount());
    share.nonNegative = passes.distancesNonNegative();
}

namespace {

// Rows per chunk of an iteration's search: a chunk costs a distance to every
// center for each of its rows, so the run state is read at every chunk and a
// stop is seen within a fraction of a second however many centers there
// are; many small chunks also share out the rows of a thread put aside.
constexpr int searchChunkRows = 64;

// The two passes of an iteration. search: each row's center and distance,
// in chunks of searchChunkRows rows (each row's own values only, so any
// thread may do any chunk). sums: the rows of chunk i of a static schedule
// on the team's thread count added into accumulators[i], counts i,
// threadSums[i] and threadMaxima[i], in row order.
class IterationPasses final : public ChunkJob {
public:
    // pieceStart (nPieces + 1 entries), when given: the rows' pieces in
    // place of the static chunks.
    IterationPasses(KMeansWork& w, ChunkCrew& crew, int nCenters, bool fastPath, const int* pieceStart = nullptr,
                    int nPieces = 0)
        : crew(crew), w(w), nCenters(nCenters), fastPath(fastPath), pieceStart(pieceStart), nPieces(nPieces) {
        if (w.centerBlocks && w.distance == &SquaredEuclidean) {
            blocks.nVars = w.nVars;
            blocks.nCenters = nCenters;
            blocks.values = w.centerBlocks;
            layCenterBlocks(w.centers, blocks);
            lowerBound = w.lowerBound;
            if (lowerBound && w.neighbours && nCenters >= 2) neighbours = w.neighbours;
        }
        // The crew's chunk numbers hold 20 bits.
        chunkRows = std::max(searchChunkRows, int((std::int64_t(w.nRows) + (1 << 19) - 1) >> 19));
    }

    ChunkCrew& crew; // the team's, served by its other threads

    bool usesBounds() const { return lowerBound; }

    // Thread 0 of the team; false when the run was ended.
    bool run(int teamSize) {
        if (neighbours) {
            kind = Kind::neighbours;
            crew.run(*this, (nCenters + neighbourChunk - 1) / neighbourChunk);
        }
        kind = Kind::search;
        crew.run(*this, (w.nRows + chunkRows - 1) / chunkRows);
        if (stopped.load(std::memory_order_relaxed)) return false;
        kind = Kind::sums;
        t = pieceStart ? nPieces : teamSize;
        crew.run(*this, t);
        return true;
    }

    void runChunk(int i) const override {
        if (kind == Kind::neighbours)
            listNeighbours(i);
        else if (kind == Kind::search)
            search(i);
        else
            addUp(i);
    }

private:
    enum class Kind { neighbours, search, sums };

    // Centers per chunk of the neighbour lists.
    static constexpr int neighbourChunk = 8;
    static constexpr int listLength = centerNeighbourCount + 1;

    struct Measured {
        float value;
        std::int32_t center;
        bool operator<(const Measured& o) const { return value < o.value || (value == o.value && center < o.center); }
    };

    // The lists of centers 8i .. 8i + 7: the centerNeighbourCount nearest
    // other centers by computed distance (of equal ones the lower first),
    // then an entry that bounds all the others: the next one's distance
    // with center -1, or, when every other center is listed, infinity. A
    // center at a NaN distance is left out: no row is ever nearer to it
    // than to another.
    void listNeighbours(int i) const {
        char* scratch = w.neighbourScratch + std::size_t(omp_get_thread_num()) * neighbourScratchBytes(w.capacity);
        float* distances = reinterpret_cast<float*>(scratch);
        Measured* measured = reinterpret_cast<Measured*>(distances + CenterBlocks::floatsFor(w.capacity, 1));
        const int end = std::min(nCenters, (i + 1) * neighbourChunk);
        for (int a = i * neighbourChunk; a < end; ++a) {
            measureCenters(blocks, w.centers[a], distances);
            int count = 0;
            for (int j = 0; j < nCenters; ++j)
                if (j != a && distances[j] == distances[j]) measured[count++] = {distances[j], j};
            const int m = std::min(count, listLength);
            std::partial_sort(measured, measured + m, measured + count);
            CenterNeighbour* list = neighbours + std::size_t(a) * listLength;
            for (int k = 0; k < m; ++k) list[k] = {rounding.lowerDistance(measured[k].value), measured[k].center};
            if (count < listLength)
                list[count] = {HUGE_VAL, -1};
            else
                list[listLength - 1].center = -1;
        }
    }

    // Row r of own center c at computed distance d (finite) through the
    // neighbours of c: every center that can be as near as c is measured;
    // false when the list runs out first. The nearest, of equal ones the
    // highest, as the search of every center would find it, and a lower
    // bound on the true distance to every other center.
    bool searchNeighbours(int r, int c, double d, int* nearest, double* distance, double* lower) const {
        const float* row = w.rows[r];
        const double reach = rounding.upperDistance(d);
        const CenterNeighbour* list = neighbours + std::size_t(c) * listLength;
        double best = d, second = HUGE_VAL;
        int found = c;
        for (int k = 0;; ++k) {
            const CenterNeighbour& n = list[k];
            // Every center at least n.lower from c is at least n.lower -
            // reach from the row: farther than c.
            if (rounding.below(d, n.lower - reach)) {
                *lower = std::min(rounding.lowerDistance(second), n.lower - reach);
                break;
            }
            if (n.center < 0) return false;
            const double dj = w.distance(w.nVars, row, w.centers[n.center]);
            if (dj < best || (dj == best && n.center > found)) {
                second = best;
                best = dj;
                found = n.center;
            } else if (dj < second) {
                second = dj;
            }
        }
        *nearest = found;
        *distance = best;
        return true;
    }

    void search(int i) const {
        if (stopped.load(std::memory_order_relaxed)) return;
        if (!w.signal.isRunning()) {
            stopped.store(true, std::memory_order_relaxed);
            return;
        }
        const float* const* rows = w.rows;
        const float* const* centers = w.centers;
        double* __restrict dist = w.rowDistance;
        std::int32_t* __restrict segment = w.rowSegment;
        const DistanceFunction D = w.distance;
        const int nVars = w.nVars;
        const int begin = i * chunkRows, end = std::min(w.nRows, begin + chunkRows);
        double* __restrict lower = lowerBound;
        // The rows whose center may change.
        int which[maxChunkRows];
        int n = 0;
        for (int r = begin; r < end; ++r) {
            const int c = segment[r];
            double l = -HUGE_VAL;
            if (lower) {
                if (w.boundsValid) l = lower[r] - (c == w.largestMover ? w.secondMove : w.largestMove);
                lower[r] = l;
            }
            if (c < nCenters && (fastPath || lower)) {
                const double d = D(nVars, rows[r], centers[c]);
                // The search would come back to c with d: no other center
                // is as near.
                if ((fastPath && d <= dist[r]) || (lower && rounding.below(d, l))) {
                    dist[r] = d;
                    continue;
                }
                int found;
                double best;
                if (neighbours && d <= FLT_MAX && searchNeighbours(r, c, d, &found, &best, &l)) {
                    keep(r, found, best);
                    lower[r] = l;
                    continue;
                }
            }
            which[n++] = r;
        }
        if (blocks.values) {
            for (int k0 = 0; k0 < n; k0 += searchChunkRows) {
                const int m = std::min(searchChunkRows, n - k0);
                int nearest[searchChunkRows];
                double distance[searchChunkRows], second[searchChunkRows];
                findNearestCenters(blocks, rows, which + k0, m, nearest, distance, second);
                for (int k = 0; k < m; ++k) {
                    const int r = which[k0 + k];
                    keep(r, nearest[k], distance[k]);
                    if (lower) lower[r] = rounding.lowerDistance(second[k]);
                }
            }
            return;
        }
        for (int k = 0; k < n; ++k) {
            const int r = which[k];
            double best = 1e300;
            int found = -1;
            for (int j = nCenters - 1; j >= 0; --j) {
                const double dj = D(nVars, rows[r], centers[j]);
                if (dj < best) {
                    best = dj;
                    found = j;
                }
            }
            keep(r, found, best);
        }
    }

    // No center below the bound (distances that overflowed): all are
    // equally far, and of equal distances the highest center wins.
    void keep(int r, int found, double d) const {
        w.rowSegment[r] = found >= 0 ? found : nCenters - 1;
        w.rowDistance[r] = d;
    }

    void addUp(int i) const {
        const float* const* rows = w.rows;
        const double* __restrict dist = w.rowDistance;
        const std::int32_t* __restrict segment = w.rowSegment;
        const int nVars = w.nVars;
        float* const* acc = w.accumulators[i];
        std::int32_t* __restrict counts = w.counts + std::size_t(i) * std::size_t(w.capacity);
        const std::size_t centerFloats = std::size_t(nCenters) * std::size_t(RowBlocks::strideFor(nVars));
        fillVector(int(centerFloats), 0.0f, acc[0]);
        std::fill_n(counts, nCenters, 0);
        double sum = 0, largest = 0;
        const int end = pieceStart ? pieceStart[i + 1] : chunkBegin(w.nRows, t, i + 1);
        for (int r = pieceStart ? pieceStart[i] : chunkBegin(w.nRows, t, i); r < end; ++r) {
            const int c = segment[r];
            const double d = dist[r];
            sum += d;
            ++counts[c];
            addScaledVector(nVars, 1.0f, rows[r], acc[c]);
            if (d > largest) largest = d;
        }
        w.threadSums[i] = sum;
        w.threadMaxima[i] = largest;
    }

    static constexpr int maxChunkRows = 1 << 12;

    KMeansWork& w;
    const int nCenters;
    const bool fastPath;
    const int* const pieceStart;
    const int nPieces;
    const SquaredRounding rounding{w.nVars};
    CenterBlocks blocks;
    double* lowerBound = nullptr;          // the work's, with blocks
    CenterNeighbour* neighbours = nullptr; // the work's, with lowerBound
    int chunkRows = searchChunkRows;
    Kind kind = Kind::search;
    int t = 1;
    mutable std::atomic<bool> stopped{false};
};

} // namespace

std::size_t neighbourScratchBytes(int capacity) {
    const std::size_t bytes = CenterBlocks::floatsFor(capacity, 1) * sizeof(float) +
                              std::size_t(capacity) * (sizeof(float) + sizeof(std::int32_t));
    return (bytes + 63) / 64 * 64;
}

namespace {

// The largest moves of the centers from the ones the rows were assigned to
// (accumulators[0]) to the means (centers), as upper bounds on the true
// distance; the bounds hold from here on.
void noteMoves(KMeansWork& w, int nCenters, bool complete) {
    w.boundsValid = false;
    if (!complete) return;
    const CenterMoves moves = measureCenterMoves(w.accumulators[0], w.centers, nCenters, w.nVars);
    w.largestMove = moves.largest;
    w.secondMove = moves.second;
    w.largestMover = moves.mover;
    w.boundsValid = true;
}

constexpr double degreesPerRadian = 57.29577951308232;

// The Earth distance's centers: the direction of the sum of their rows' unit
// vectors, as latitude and longitude in degrees. A center whose rows cancel
// out (points spread evenly round the sphere) keeps the plain mean.
void placeSphericalMeans(const KMeansWork& w, int nCenters, float* const* means) {
    double* sums = w.sphereSums;
    std::fill_n(sums, 3 * std::size_t(nCenters), 0.0);
    addUnitVectorSums(w.unitVectors, w.rowSegment, w.nRows, sums);
    ::placeSphericalMeans(sums, nCenters, means);
}

} // namespace

CenterMoves measureCenterMoves(const float* const* assigned, const float* const* means, int nCenters, int nVars) {
    CenterMoves moves;
    for (int j = 0; j < nCenters; ++j) {
        const float* a = means[j];
        const float* b = assigned[j];
        double s = 0;
        for (int v = 0; v < nVars; ++v) {
            const double d = double(a[v]) - double(b[v]);
            s += d * d;
        }
        // A NaN allows for any move.
        const double move = s >= 0 ? std::sqrt(s) * (1.0 + 0x1p-40) : HUGE_VAL;
        if (move > moves.largest) {
            moves.second = moves.largest;
            moves.largest = move;
            moves.mover = j;
        } else if (move > moves.second) {
            moves.second = move;
        }
    }
    return moves;
}

void addUnitVectorSums(const float* unitVectors, const std::int32_t* segments, int nRows, double* sums) {
    for (int r = 0; r < nRows; ++r) {
        const float* u = unitVectors + 3 * std::size_t(r);
        double* sum = sums + 3 * std::size_t(segments[r]);
        sum[0] += u[0];
        sum[1] += u[1];
        sum[2] += u[2];
    }
}

void placeSphericalMeans(const double* sums, int nCenters, float* const* means) {
    for (int j = 0; j < nCenters; ++j) {
        const double* sum = sums + 3 * std::size_t(j);
        const double flat = std::hypot(sum[0], sum[1]);
        if (!(flat + std::fabs(sum[2]) > 1e-9)) continue;
        means[j][0] = float(std::atan2(sum[2], flat) * degreesPerRadian);
        means[j][1] = float(std::atan2(sum[1], sum[0]) * degreesPerRadian);
    }
}

void addKMeansPiece(int nCenters, int nVars, const float* pieceSums, const std::int32_t* pieceCounts, float* sums,
                    std::int32_t* counts) {
    const std::size_t centerFloats = std::size_t(nCenters) * std::size_t(RowBlocks::strideFor(nVars));
    addScaledVector(int(centerFloats), 1.0f, pieceSums, sums);
    for (int j = 0; j < nCenters; ++j) counts[j] += pieceCounts[j];
}

void scaleKMeansMeans(int nCenters, int nVars, const std::int32_t* counts, float* const* means) {
    for (int j = 0; j < nCenters; ++j)
        if (counts[j] > 0) scaleVector(nVars, float(1.0 / counts[j]), means[j]);
}

void fillUnitVectors(const float* const* rows, int nRows, float* unitVectors) {
    for (int r = 0; r < nRows; ++r) {
        const double latitude = double(rows[r][0]) / degreesPerRadian;
        const double longitude = double(rows[r][1]) / degreesPerRadian;
        float* u = unitVectors + 3 * std::size_t(r);
        u[0] = float(std::cos(latitude) * std::cos(longitude));
        u[1] = float(std::cos(latitude) * std::sin(longitude));
        u[2] = float(std::sin(latitude));
    }
}

namespace {

// runKMeansIteration on thread 0 of a team of teamSize threads whose other
// threads serve crew.
double iterateOnTeam(KMeansWork& w, ChunkCrew& crew, int teamSize, int nCenters, bool fastPath, double* maxDistance) {
    clearThreadValues(w);
    IterationPasses passes(w, crew, nCenters, fastPath);
    const bool complete = passes.run(teamSize);
    // An iteration cut short leaves its result to be discarded.
    const int nStarted = complete ? teamSize : 0;

    const std::size_t centerFloats = std::size_t(nCenters) * std::size_t(RowBlocks::strideFor(w.nVars));
    float* const* means = w.accumulators[0];
    std::int32_t* counts0 = w.counts;
    if (!complete) {
        fillVector(int(centerFloats), 0.0f, means[0]);
        std::fill_n(counts0, nCenters, 0);
    }
    // Only the chunks that ran have cleared their accumulators.
    for (int i = 1; i < nStarted; ++i)
        addKMeansPiece(nCenters, w.nVars, w.accumulators[i][0], w.counts + std::size_t(i) * std::size_t(w.capacity),
                       means[0], counts0);
    scaleKMeansMeans(nCenters, w.nVars, counts0, means);
    if (w.sphereSums) placeSphericalMeans(w, nCenters, means);
    std::swap(w.centers, w.accumulators[0]);
    if (passes.usesBounds()) noteMoves(w, nCenters, complete);
    *maxDistance = maxOfThreads(w);
    return sumOfThreads(w);
}

} // namespace

bool sumKMeansPieces(KMeansWork& w, int nCenters, bool fastPath, const int* pieceStart, int nPieces) {
    ChunkCrew crew;
    bool complete = false;
#pragma omp parallel num_threads(std::max(1, w.nThreads))
    {
        if (omp_get_thread_num() == 0) {
            IterationPasses passes(w, crew, nCenters, fastPath, pieceStart, nPieces);
            complete = passes.run(omp_get_num_threads());
            crew.finish();
        } else {
            crew.serve();
        }
    }
    return complete;
}

double runKMeansIteration(KMeansWork& w, int nCenters, bool fastPath, double* maxDistance) {
    ChunkCrew crew;
    double potential = 0;
#pragma omp parallel num_threads(w.nThreads)
    {
        if (omp_get_thread_num() == 0) {
            potential = iterateOnTeam(w, crew, omp_get_num_threads(), nCenters, fastPath, maxDistance);
            crew.finish();
        } else {
            crew.serve();
        }
    }
    return potential;
}

namespace {

void copyRow(int nVars, const float* row, float* center) {
    std::memcpy(center, row, std::size_t(nVars) * sizeof(float));
}

// Every center matrix of a run, whatever role the swaps of the iterations
// and of the retries give it.
class MatrixPool {
public:
    MatrixPool(int nRows, int nVars) : nRows(nRows), nVars(nVars) {}
    float** make() {
        all.emplace_back(allocateRowMatrix(nRows, nVars));
        return all.back().get();
    }
    RowMatrixHandle take(float** matrix) {
        for (RowMatrixHandle& m : all)
            if (m.get() == matrix) return RowMatrixHandle(m.release());
        return nullptr;
    }

private:
    int nRows, nVars;
    std::vector<RowMatrixHandle> all;
};

// The most centers for which the iterations list each center's neighbours.
constexpr int maxListedCenters = 1 << 15;

// One reduction's working state.
class KMeansRun {
public:
    KMeansRun(const float* const* rows, int nRows, const KMeansSettings& settings, const RunSignal& signal);
    // The retries; false when the run was ended.
    bool runRetries();
    KMeansResult result();

private:
    // false when the run was ended.
    bool placeRandomCenters();
    // Smart centers: returns the number placed, or -1 when the run was ended.
    int placeSmartCenters(int retry, double* potential, double* maxDist);
    // The centers after the first, on thread 0 of the seeding team.
    int placeCenters(SeedingPasses& passes, double* potential, double* maxDist);
    // false when the run was ended.
    bool iterate(int nCenters, double* potential, double* maxDist);
    // iterate's loop, on thread 0 of its team.
    bool iterateOnTeam(ChunkCrew& crew, int teamSize, int nCenters, double* potential, double* maxDist);
    void keepIfBest(double potential);

    const float* const* rows;
    const int nRows;
    const KMeansSettings& settings;
    const RunSignal& signal;
    const int K;
    const int nThreads;
    const bool keepCopies; // more than one retry: the best one is copied aside
    const std::size_t resultBytes;

    MallocHandle<char> working;
    std::int32_t* keys = nullptr;        // random centers: nRows
    std::int32_t* permutation = nullptr; // random centers: nRows
    MatrixPool matrices;
    float** keptCenters = nullptr;
    MallocHandle<char> current; // the retry's distances and segments
    MallocHandle<char> kept;    // the best retry's
    MallocHandle<float> centerBlocks;
    MallocHandle<double> lowerBounds;
    MallocHandle<CenterNeighbour> neighbours;
    MallocHandle<char> neighbourScratch;
    MallocHandle<char> sphere; // the Earth distance's unit vectors and sums
    KMeansWork w;
    double bestPotential = -1;
    double previousPotential = 0; // carried over from one retry to the next
    int iterationsRun = 0;        // the retry's iterations so far
    bool converged = false;       // the retry's potential stopped falling before nIter
};

KMeansRun::KMeansRun(const float* const* rows, int nRows, const KMeansSettings& settings, const RunSignal& signal)
    : rows(rows), nRows(nRows), settings(settings), signal(signal), K(std::min(nRows, settings.newSize)),
      nThreads(std::max(1, settings.nThreads)), keepCopies(settings.nRetry > 1),
      resultBytes(std::size_t(nRows) * (sizeof(double) + sizeof(std::int32_t))), matrices(K, settings.nVars) {
    const int t = nThreads;
    // Working memory, one allocation: pointers and doubles first, then ints.
    const std::size_t keyEntries = settings.smartCenters ? 0 : std::size_t(nRows);
    const std::size_t bytes = std::size_t(t) * sizeof(float**) + 2 * std::size_t(t) * sizeof(double) +
                              std::size_t(t) * std::size_t(K) * sizeof(std::int32_t) +
                              2 * keyEntries * sizeof(std::int32_t);
    working.reset(static_cast<char*>(std::malloc(bytes)));
    checkAllocation(working.get());
    float*** accumulators = reinterpret_cast<float***>(working.get());
    double* threadMaxima = reinterpret_cast<double*>(accumulators + t);
    double* threadSums = threadMaxima + t;
    std::int32_t* counts = reinterpret_cast<std::int32_t*>(threadSums + t);
    keys = counts + std::size_t(t) * std::size_t(K);
    permutation = keys + keyEntries;

    float** centers = matrices.make();
    for (int i = 0; i < t; ++i) accumulators[i] = matrices.make();
    if (keepCopies) keptCenters = matrices.make();
    current.reset(static_cast<char*>(std::calloc(1, resultBytes)));
    checkAllocation(current.get());
    if (keepCopies) {
        kept.reset(static_cast<char*>(std::calloc(1, resultBytes)));
        checkAllocation(kept.get());
    }

    w.rows = rows;
    w.nRows = nRows;
    w.nVars = settings.nVars;
    w.capacity = K;
    w.nThreads = t;
    w.distance = selectDistanceFunction(settings.distanceDefinition);
    w.centers = centers;
    w.accumulators = accumulators;
    w.counts = counts;
    w.threadMaxima = threadMaxima;
    w.threadSums = threadSums;
    w.rowDistance = reinterpret_cast<double*>(current.get());
    w.rowSegment = reinterpret_cast<std::int32_t*>(w.rowDistance + nRows);
    w.signal = signal;
    if (w.distance == &SquaredEuclidean) {
        const std::size_t bytes = CenterBlocks::floatsFor(K, settings.nVars) * sizeof(float);
        centerBlocks.reset(static_cast<float*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64)));
        checkAllocation(centerBlocks.get());
        w.centerBlocks = centerBlocks.get();
        lowerBounds.reset(static_cast<double*>(std::malloc(std::size_t(nRows) * sizeof(double))));
        checkAllocation(lowerBounds.get());
        w.lowerBound = lowerBounds.get();
        // The lists cost K distances per center and iteration, and their
        // entries a few hundred bytes per center.
        if (K <= maxListedCenters) {
            neighbours.reset(static_cast<CenterNeighbour*>(
                std::malloc(std::size_t(K) * (centerNeighbourCount + 1) * sizeof(CenterNeighbour))));
            checkAllocation(neighbours.get());
            neighbourScratch.reset(
                static_cast<char*>(std::aligned_alloc(64, std::size_t(t) * neighbourScratchBytes(K))));
            checkAllocation(neighbourScratch.get());
            w.neighbours = neighbours.get();
            w.neighbourScratch = neighbourScratch.get();
        }
    }
    if (settings.distanceDefinition == earthDefinition) {
        sphere.reset(static_cast<char*>(
            std::malloc(3 * std::size_t(K) * sizeof(double) + 3 * std::size_t(nRows) * sizeof(float))));
        checkAllocation(sphere.get());
        w.sphereSums = reinterpret_cast<double*>(sphere.get());
        float* unitVectors = reinterpret_cast<float*>(w.sphereSums + 3 * std::size_t(K));
        fillUnitVectors(rows, nRows, unitVectors);
        w.unitVectors = unitVectors;
    }
}

bool KMeansRun::placeRandomCenters() {
    if (!drawRandomCenterRows(nRows, keys, permutation, signal)) return false;
    for (int c = 0; c < K; ++c) {
        copyRow(settings.nVars, rows[permutation[c]], w.centers[c]);
        w.rowSegment[permutation[c]] = c;
    }
    return true;
}

int KMeansRun::placeSmartCenters(int retry, double* potential, double* maxDist) {
    MainUI::addLog(LogLevel::progress, smartCentersStartLine(retry));
    copyRow(settings.nVars, rows[int(randomDouble() * nRows)], w.centers[0]);
    SeedingPasses passes(w);
    int placed = -1;
    // One team for the whole seeding: the passes of a center are short, and
    // a team per pass would wait for every thread at every start and end.
#pragma omp parallel num_threads(nThreads)
    {
        if (omp_get_thread_num() == 0) {
            // Nothing may leave the region: a failure to grow a log text
            // ends the process, as anywhere else.
            runWithAllocationPolicy([&] {
                placed = placeCenters(passes, potential, maxDist);
                return true;
            });
            passes.crew.finish();
        } else {
            passes.crew.serve();
        }
    }
    return placed;
}

int KMeansRun::placeCenters(SeedingPasses& passes, double* potential, double* maxDist) {
    const int nVars = settings.nVars;
    float** centers = w.centers;
    *potential = passes.firstCenter(centers[0]);
    for (int c = 1; c < K; ++c) {
        const WeightBlocks* blocks = passes.weightBlocks();
        if (settings.smartRetry >= 2) {
            // The candidates are drawn from the same distances, so several
            // can be drawn first and measured in one pass.
            double bestCandidate = 1e300;
            int bestRow = -1, lastRow = -1;
            for (int s0 = 0; s0 < settings.smartRetry; s0 += SeedingPasses::maxBatch) {
                // A large smartRetry makes one center a long loop of its own.
                if (!signal.isRunning()) return -1;
                const int n = std::min(SeedingPasses::maxBatch, settings.smartRetry - s0);
                for (int j = 0; j < n; ++j) {
                    lastRow = drawWeightedRow(nRows, nVars, w.rowDistance, rows, *potential, centers[c], blocks);
                    if (lastRow < 0) return c;
                    passes.drawnRows[j] = lastRow;
                }
                passes.candidates(c, n);
                for (int j = 0; j < n; ++j)
                    if (passes.candidatePotentials[j] < bestCandidate) {
                        bestCandidate = passes.candidatePotentials[j];
                        bestRow = passes.drawnRows[j];
                    }
            }
            copyRow(nVars, rows[bestRow >= 0 ? bestRow : lastRow], centers[c]);
            const double updated = passes.update(c, centers[c], maxDist);
            *potential = bestRow >= 0 ? bestCandidate : updated;
        } else {
            if (drawWeightedRow(nRows, nVars, w.rowDistance, rows, *potential, centers[c], blocks) < 0) return c;
            *potential = passes.update(c, centers[c], maxDist);
        }
        if (c % 100 == 0) signal.progress(RunPhase::centers, c, K);
        if (c % 100 == 0) MainUI::addLog(LogLevel::progress, centerPlacedLine(c, K, *potential, *maxDist));
        if (settings.maxDistance > *maxDist) return c; // the center just placed is not used
        if (!signal.isRunning()) return -1;
    }
    return K;
}

bool KMeansRun::iterate(int nCenters, double* potential, double* maxDist) {
    // One team for all the iterations of a retry: a team per iteration
    // would wait at its end for every thread, also one the system has put
    // aside, at every iteration.
    ChunkCrew crew;
    bool ran = false;
#pragma omp parallel num_threads(nThreads)
    {
        if (omp_get_thread_num() == 0) {
            const int teamSize = omp_get_num_threads();
            // Nothing may leave the region: a failure to grow a log text
            // ends the process, as anywhere else.
            runWithAllocationPolicy([&] {
                ran = iterateOnTeam(crew, teamSize, nCenters, potential, maxDist);
                return true;
            });
            crew.finish();
        } else {
            crew.serve();
        }
    }
    return ran;
}

bool KMeansRun::iterateOnTeam(ChunkCrew& crew, int teamSize, int nCenters, double* potential, double* maxDist) {
    std::fill_n(w.rowDistance, nRows, -1.0);
    w.boundsValid = false;
    int fullSearchAfter = settings.nIter - 2;
    iterationsRun = 0;
    converged = false;
    signal.progress(RunPhase::iterations, 0, settings.nIter);
    for (int k = 0; k < settings.nIter; ++k) {
        if (!signal.isRunning()) return false;
        signal.markBusy();
        *potential = ::iterateOnTeam(w, crew, teamSize, nCenters, k <= fullSearchAfter, maxDist);
        if (!signal.isRunning()) return false; // the iteration was cut short
        MainUI::addLog(LogLevel::progress, iterationLine(k, *potential, *maxDist));
        iterationsRun = k + 1;
        signal.progress(RunPhase::iterations, k + 1, settings.nIter);
        reportPoint(signal.observer, "potentialByIteration", *potential);
        if (*potential * 1.001 >= previousPotential) {
            if (k > fullSearchAfter) {
                // The first iteration has only the previous retry's
                // potential to compare with.
                converged = k > 0;
                break;
            }
            fullSearchAfter = k - 2;
        }
        previousPotential = *potential;
    }
    return true;
}

void KMeansRun::keepIfBest(double potential) {
    if (!(bestPotential < 0 || bestPotential > potential)) return;
    bestPotential = potential;
    reportFigure(signal.observer, "potential", potential);
    reportFigure(signal.observer, "iterations", iterationsRun);
    reportFigure(signal.observer, "converged", converged ? 1 : 0);
    if (!keepCopies) return;
    std::memcpy(kept.get(), current.get(), resultBytes);
    // accumulators[0] holds the centers this retry's rows were assigned to;
    // the next iteration overwrites it, so it simply trades places with the
    // kept matrix.
    std::swap(keptCenters, w.accumulators[0]);
}

bool KMeansRun::runRetries() {
    for (int retry = 0; retry < settings.nRetry; ++retry) {
        int nCenters = K;
        double potential = 0;
        double maxDist = 0;
        if (!settings.smartCenters) {
            if (!placeRandomCenters()) return false;
        } else {
            nCenters = placeSmartCenters(retry, &potential, &maxDist);
            if (nCenters < 0) return false;
        }
        MainUI::addLog(LogLevel::progress, kMeansStartLine(retry, nCenters));
        if (!iterate(nCenters, &potential, &maxDist)) return false;
        keepIfBest(potential);
        MainUI::addLog(LogLevel::progress, retryCompleteLine(retry, bestPotential, potential, nCenters, maxDist));
    }
    return true;
}

KMeansResult KMeansRun::result() {
    KMeansResult r;
    r.block = keepCopies ? std::move(kept) : std::move(current);
    r.rowDistances = reinterpret_cast<double*>(r.block.get());
    r.rowSegments = reinterpret_cast<std::int32_t*>(r.rowDistances + nRows);
    r.centers = matrices.take(keepCopies ? keptCenters : w.accumulators[0]);
    r.segmentWeights.reset(static_cast<std::uint32_t*>(std::calloc(std::size_t(K), sizeof(std::uint32_t))));
    checkAllocation(r.segmentWeights.get());
    for (int row = nRows - 1; row >= 0; --row) ++r.segmentWeights[r.rowSegments[row]];
    return r;
}

} // namespace

QString smartCentersStartLine(int retry) {
    return QStringLiteral("Starting Smart Centers (Global Retry=%1)").arg(retry);
}

QString centerPlacedLine(int center, int K, double potential, double maxDistance) {
    return QStringLiteral("   Center %1/%2 placed - Potential: %3 - Max_My_Dist=%4")
        .arg(center)
        .arg(K)
        .arg(potential)
        .arg(maxDistance);
}

QString kMeansStartLine(int retry, int nCenters) {
    return QStringLiteral("Starting k-Means (Global Retry=%1)(nRows in new dataset=%2)").arg(retry).arg(nCenters);
}

QString iterationLine(int iteration, double potential, double maxDistance) {
    return QStringLiteral("  K-Means Iteration=%1 - Potential=%2 - Max_My_Dist=%3")
        .arg(iteration)
        .arg(potential)
        .arg(maxDistance);
}

QString retryCompleteLine(int retry, double bestPotential, double potential, int nCenters, double maxDistance) {
    return QStringLiteral("   Potential=%3 - nRows in new dataset=%4 - Max_My_Dist=%5\nGlobal "
                          "Retry %1 complete  - BestPotential=%2")
        .arg(retry)
        .arg(bestPotential)
        .arg(potential)
        .arg(nCenters)
        .arg(maxDistance);
}

bool drawRandomCenterRows(int nRows, std::int32_t* keys, std::int32_t* permutation, const RunSignal& signal) {
    for (int r = nRows - 1; r >= 0; --r) {
        keys[r] = std::int32_t(randomUInt32());
        permutation[r] = r;
    }
    return sortIntIntUnlessStopped(keys, permutation, nRows, signal);
}

double kMeansCenterBytes(int nRows, const KMeansSettings& settings) {
    const double K = std::min(nRows, settings.newSize);
    const double t = std::max(1, settings.nThreads);
    const double matrices = 1 + t + (settings.nRetry > 1 ? 1 : 0);
    const double centerBytes = double(RowBlocks::strideFor(settings.nVars)) * sizeof(float);
    const double blocked = settings.distanceDefinition == squaredEuclideanDefinition ? centerBytes : 0;
    return K * (matrices * centerBytes + blocked + t * sizeof(std::int32_t));
}

std::optional<KMeansResult> runKMeansReduction(const float* const* rows, int nRows, const KMeansSettings& settings,
                                               const RunSignal& signal) {
    KMeansRun run(rows, nRows, settings, signal);
    if (!run.runRetries()) return std::nullopt;
    return run.result();
}
