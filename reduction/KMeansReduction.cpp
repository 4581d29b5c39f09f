#include "KMeansReduction.h"

#include "common/Allocation.h"
#include "common/Random.h"
#include "common/RowBlocks.h"
#include "host/MainUI.h"
#include "host/Sort.h"

#include <algorithm>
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

int drawWeightedRow(int nRows, int nVars, const double* weights, const float* const* rows, double total,
                    float* destination) {
    double u = randomDouble() * total;
    int drawn = -1;
    for (int r = 0; r < nRows; ++r) {
        u -= weights[r];
        if (u < 0) {
            drawn = r;
            break;
        }
    }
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

// Rows between two reads of the run state in an iteration's row loop.
constexpr int stopCheckRows = 64;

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

// Smart centers: every row's distance to the first center; returns their sum.
double distancesToFirstCenter(KMeansWork& w, const float* center) {
    clearThreadValues(w);
    const float* const* rows = w.rows;
    double* __restrict dist = w.rowDistance;
    const DistanceFunction D = w.distance;
    const int nVars = w.nVars;
    const int nRows = w.nRows;
#pragma omp parallel num_threads(w.nThreads)
    {
        double sum = 0;
#pragma omp for schedule(static)
        for (int r = 0; r < nRows; ++r) {
            const double d = D(nVars, rows[r], center);
            dist[r] = d;
            sum += d;
        }
        w.threadSums[omp_get_thread_num()] = sum;
    }
    return sumOfThreads(w);
}

// Smart centers: the potential if center were added (reads only).
double candidatePotential(KMeansWork& w, const float* center) {
    clearThreadValues(w);
    const float* const* rows = w.rows;
    const double* __restrict dist = w.rowDistance;
    const DistanceFunction D = w.distance;
    const int nVars = w.nVars;
    const int nRows = w.nRows;
#pragma omp parallel num_threads(w.nThreads)
    {
        double sum = 0;
#pragma omp for schedule(static)
        for (int r = 0; r < nRows; ++r) sum += std::min(dist[r], D(nVars, rows[r], center));
        w.threadSums[omp_get_thread_num()] = sum;
    }
    return sumOfThreads(w);
}

// Smart centers: rows closer to the new center c move to it. Returns the new
// potential; *maxDistance: the largest distance of a row to its closest center.
double addCenter(KMeansWork& w, int c, const float* center, double* maxDistance) {
    clearThreadValues(w);
    const float* const* rows = w.rows;
    double* __restrict dist = w.rowDistance;
    std::int32_t* __restrict segment = w.rowSegment;
    const DistanceFunction D = w.distance;
    const int nVars = w.nVars;
    const int nRows = w.nRows;
#pragma omp parallel num_threads(w.nThreads)
    {
        double sum = 0, largest = 0;
#pragma omp for schedule(static)
        for (int r = 0; r < nRows; ++r) {
            const double d = D(nVars, rows[r], center);
            if (dist[r] > d) {
                dist[r] = d;
                segment[r] = c;
            }
            sum += dist[r];
            if (dist[r] > largest) largest = dist[r];
        }
        const int id = omp_get_thread_num();
        w.threadSums[id] = sum;
        w.threadMaxima[id] = largest;
    }
    *maxDistance = maxOfThreads(w);
    return sumOfThreads(w);
}

} // namespace

double runKMeansIteration(KMeansWork& w, int nCenters, bool fastPath, double* maxDistance) {
    clearThreadValues(w);
    const int stride = RowBlocks::strideFor(w.nVars);
    const std::size_t centerFloats = std::size_t(nCenters) * std::size_t(stride);
    const float* const* rows = w.rows;
    const float* const* centers = w.centers;
    double* __restrict dist = w.rowDistance;
    std::int32_t* __restrict segment = w.rowSegment;
    const DistanceFunction D = w.distance;
    const int nVars = w.nVars;
    const int nRows = w.nRows;
    const RunSignal signal = w.signal;
    int nStarted = w.nThreads;
#pragma omp parallel num_threads(w.nThreads)
    {
        const int id = omp_get_thread_num();
        if (id == 0) nStarted = omp_get_num_threads();
        float* const* acc = w.accumulators[id];
        std::int32_t* __restrict counts = w.counts + std::size_t(id) * std::size_t(w.capacity);
        fillVector(int(centerFloats), 0.0f, acc[0]);
        std::fill_n(counts, nCenters, 0);
        double sum = 0, largest = 0;
        bool stopped = false;
#pragma omp for schedule(static)
        for (int r = 0; r < nRows; ++r) {
            // A row may cost a distance to every center: the run state is
            // read every stopCheckRows rows so that a stop is seen within a
            // fraction of a second however many centers there are.
            if (r % stopCheckRows == 0 && !signal.isRunning()) stopped = true;
            if (stopped) continue;
            const float* row = rows[r];
            int c = segment[r];
            double d = c < nCenters ? D(nVars, row, centers[c]) : 1e300;
            if (!(fastPath && c < nCenters && d <= dist[r])) {
                double best = 1e300;
                int found = -1;
                for (int j = nCenters - 1; j >= 0; --j) {
                    const double dj = D(nVars, row, centers[j]);
                    if (dj < best) {
                        best = dj;
                        found = j;
                    }
                }
                // No center below the bound (distances that overflowed):
                // all are equally far, and of equal distances the highest
                // center wins.
                c = found >= 0 ? found : nCenters - 1;
                d = best;
                segment[r] = c;
            }
            dist[r] = d;
            sum += d;
            ++counts[c];
            addScaledVector(nVars, 1.0f, row, acc[c]);
            if (d > largest) largest = d;
        }
        // The implicit barrier of the loop has passed: every row is counted.
        w.threadSums[id] = sum;
        w.threadMaxima[id] = largest;
    }

    float* const* means = w.accumulators[0];
    std::int32_t* counts0 = w.counts;
    // Only the threads that ran have cleared their accumulators.
    for (int i = 1; i < nStarted; ++i) {
        addScaledVector(int(centerFloats), 1.0f, w.accumulators[i][0], means[0]);
        const std::int32_t* counts = w.counts + std::size_t(i) * std::size_t(w.capacity);
        for (int j = 0; j < nCenters; ++j) counts0[j] += counts[j];
    }
    for (int j = 0; j < nCenters; ++j)
        if (counts0[j] > 0) scaleVector(nVars, float(1.0 / counts0[j]), means[j]);
    std::swap(w.centers, w.accumulators[0]);
    *maxDistance = maxOfThreads(w);
    return sumOfThreads(w);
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

// One reduction's working state.
class KMeansRun {
public:
    KMeansRun(const float* const* rows, int nRows, const KMeansSettings& settings, const RunSignal& signal);
    // The retries; false when the run was ended.
    bool runRetries();
    KMeansResult result();

private:
    void placeRandomCenters();
    // Smart centers: returns the number placed, or -1 when the run was ended.
    int placeSmartCenters(int retry, double* potential, double* maxDist);
    // false when the run was ended.
    bool iterate(int nCenters, double* potential, double* maxDist);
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
    KMeansWork w;
    double bestPotential = -1;
    double previousPotential = 0; // carried over from one retry to the next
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
}

void KMeansRun::placeRandomCenters() {
    for (int r = nRows - 1; r >= 0; --r) {
        keys[r] = std::int32_t(randomUInt32());
        permutation[r] = r;
    }
    sortIntInt(keys, permutation, 0, nRows);
    for (int c = 0; c < K; ++c) {
        copyRow(settings.nVars, rows[permutation[c]], w.centers[c]);
        w.rowSegment[permutation[c]] = c;
    }
}

int KMeansRun::placeSmartCenters(int retry, double* potential, double* maxDist) {
    const int nVars = settings.nVars;
    float** centers = w.centers;
    MainUI::addLog(3, QStringLiteral("Starting Smart Centers (Global Retry=%1)").arg(retry));
    copyRow(nVars, rows[int(randomDouble() * nRows)], centers[0]);
    *potential = distancesToFirstCenter(w, centers[0]);
    for (int c = 1; c < K; ++c) {
        if (settings.smartRetry >= 2) {
            double bestCandidate = 1e300;
            int bestRow = -1, lastRow = -1;
            for (int s = 0; s < settings.smartRetry; ++s) {
                lastRow = drawWeightedRow(nRows, nVars, w.rowDistance, rows, *potential, centers[c]);
                if (lastRow < 0) break;
                const double candidate = candidatePotential(w, centers[c]);
                if (candidate < bestCandidate) {
                    bestCandidate = candidate;
                    bestRow = lastRow;
                }
            }
            if (lastRow < 0) return c;
            copyRow(nVars, rows[bestRow >= 0 ? bestRow : lastRow], centers[c]);
            const double updated = addCenter(w, c, centers[c], maxDist);
            *potential = bestRow >= 0 ? bestCandidate : updated;
        } else {
            if (drawWeightedRow(nRows, nVars, w.rowDistance, rows, *potential, centers[c]) < 0) return c;
            *potential = addCenter(w, c, centers[c], maxDist);
        }
        if (c % 100 == 0)
            MainUI::addLog(3, QStringLiteral("   Center %1/%2 placed - Potential: %3 - Max_My_Dist=%4")
                                  .arg(c)
                                  .arg(K)
                                  .arg(*potential)
                                  .arg(*maxDist));
        if (settings.maxDistance > *maxDist) return c; // the center just placed is not used
        if (!signal.isRunning()) return -1;
    }
    return K;
}

bool KMeansRun::iterate(int nCenters, double* potential, double* maxDist) {
    std::fill_n(w.rowDistance, nRows, -1.0);
    int fullSearchAfter = settings.nIter - 2;
    for (int k = 0; k < settings.nIter; ++k) {
        if (!signal.isRunning()) return false;
        signal.markBusy();
        *potential = runKMeansIteration(w, nCenters, k <= fullSearchAfter, maxDist);
        if (!signal.isRunning()) return false; // the iteration was cut short
        MainUI::addLog(3, QStringLiteral("  K-Means Iteration=%1 - Potential=%2 - Max_My_Dist=%3")
                              .arg(k)
                              .arg(*potential)
                              .arg(*maxDist));
        if (*potential * 1.001 >= previousPotential) {
            if (k > fullSearchAfter) break;
            fullSearchAfter = k - 2;
        }
        previousPotential = *potential;
    }
    return true;
}

void KMeansRun::keepIfBest(double potential) {
    if (!(bestPotential < 0 || bestPotential > potential)) return;
    bestPotential = potential;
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
            placeRandomCenters();
        } else {
            nCenters = placeSmartCenters(retry, &potential, &maxDist);
            if (nCenters < 0) return false;
        }
        MainUI::addLog(
            3, QStringLiteral("Starting k-Means (Global Retry=%1)(nRows in new dataset=%2)").arg(retry).arg(nCenters));
        if (!iterate(nCenters, &potential, &maxDist)) return false;
        keepIfBest(potential);
        MainUI::addLog(3, QStringLiteral("   Potential=%3 - nRows in new dataset=%4 - Max_My_Dist=%5\nGlobal "
                                         "Retry %1 complete  - BestPotential=%2")
                              .arg(retry)
                              .arg(bestPotential)
                              .arg(potential)
                              .arg(nCenters)
                              .arg(maxDist));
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

std::optional<KMeansResult> runKMeansReduction(const float* const* rows, int nRows, const KMeansSettings& settings,
                                               const RunSignal& signal) {
    KMeansRun run(rows, nRows, settings, signal);
    if (!run.runRetries()) return std::nullopt;
    return run.result();
}
