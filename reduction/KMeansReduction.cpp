#include "KMeansReduction.h"

#include "DatasetReduction.h"
#include "ReductionCompute.h"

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

float** allocateRowMatrix(int nRows, int nVars) {
    const std::size_t stride = std::size_t(RowBlocks::strideFor(nVars));
    const std::size_t dataBytes = std::size_t(nRows) * stride * sizeof(float); // a multiple of 16
    void* block = allocateAligned16(dataBytes + std::size_t(nRows) * sizeof(float*));
    checkAllocation(block);
    float* data = static_cast<float*>(block);
    float** table = reinterpret_cast<float**>(static_cast<char*>(block) + dataBytes);
    for (int r = 0; r < nRows; ++r) table[r] = data + std::size_t(r) * stride;
    return table;
}

void freeRowMatrix(float** matrix) {
    if (matrix) freeAligned16(matrix[0]);
}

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
    const std::atomic<int>* const runStatus = w.runStatus;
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
            if (r % stopCheckRows == 0 && runStatus && runStatus->load(std::memory_order_relaxed) != RunStatus::Running) stopped = true;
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

// Output pin 0: key, Segment, Segment_Weight, DistanceToClosestCenter and
// one coordinate column per variable; the distance and coordinate cells
// point at the action's own values, overwritten for every row.
void declareKMeansColumns(DatasetReduction& a) {
    const int nVars = int(a.variables.size());
    OneRow* out = a.getOutputRowForOutputPin(0);
    out->setNumberOfColumns(nVars + 4);
    out->setColName(0, a.primaryKey);
    out->setColName(1, QStringLiteral("Segment"));
    out->setMetaType(1, MetaInfo(MetaInfo::Key, -1));
    out->setColName(2, QStringLiteral("Segment_Weight"));
    out->setMetaType(2, MetaInfo(MetaInfo::Key, -1));
    out->setColName(3, QStringLiteral("DistanceToClosestCenter"));
    out->setMetaType(3, MetaInfo(MetaInfo::Double, -1));
    for (int j = 0; j < nVars; ++j) {
        out->setColName(4 + j, a.variables[j]);
        out->setMetaType(4 + j, MetaInfo(MetaInfo::Double, -1));
    }
    a.outputValues.fill(0.0, nVars + 1);
    const void** cells = out->getAllColForWrite();
    for (int j = 0; j <= nVars; ++j) cells[3 + j] = &a.outputValues[j];
}

void copyRow(int nVars, const float* row, float* center) {
    std::memcpy(center, row, std::size_t(nVars) * sizeof(float));
}

} // namespace

bool runKMeansReduction(DatasetReduction& a, int nThreads) {
    const int nRows = a.nRows;
    const int nVars = int(a.variables.size());
    const int K = std::min(nRows, a.newSize);
    const bool smartStart = a.algo == 2;
    const bool keepCopies = a.nRetry > 1;
    const int t = std::max(1, nThreads);

    // Working memory, one allocation: pointers and doubles first, then ints.
    const std::size_t keyEntries = smartStart ? 0 : std::size_t(nRows);
    const std::size_t bytes =
        std::size_t(nRows) * sizeof(float*) + std::size_t(t) * sizeof(float**) + 2 * std::size_t(t) * sizeof(double) +
        std::size_t(t) * std::size_t(K) * sizeof(std::int32_t) + 2 * keyEntries * sizeof(std::int32_t);
    char* working = static_cast<char*>(std::malloc(bytes));
    checkAllocation(working);
    const float** rows = reinterpret_cast<const float**>(working);
    float*** accumulators = reinterpret_cast<float***>(working + std::size_t(nRows) * sizeof(float*));
    double* threadMaxima = reinterpret_cast<double*>(accumulators + t);
    double* threadSums = threadMaxima + t;
    std::int32_t* counts = reinterpret_cast<std::int32_t*>(threadSums + t);
    std::int32_t* keys = counts + std::size_t(t) * std::size_t(K);
    std::int32_t* permutation = keys + keyEntries;

    float** matrixA = allocateRowMatrix(K, nVars);
    for (int i = 0; i < t; ++i) accumulators[i] = allocateRowMatrix(K, nVars);
    float** keptCenters = keepCopies ? allocateRowMatrix(K, nVars) : nullptr;

    const std::size_t resultBytes = std::size_t(nRows) * (sizeof(double) + sizeof(std::int32_t));
    void* result = std::calloc(1, resultBytes);
    checkAllocation(result);
    void* kept = nullptr;
    if (keepCopies) {
        kept = std::calloc(1, resultBytes);
        checkAllocation(kept);
    }

    KMeansWork w;
    w.rows = rows;
    w.nRows = nRows;
    w.nVars = nVars;
    w.capacity = K;
    w.nThreads = t;
    w.distance = selectDistanceFunction(a.distanceDefinition);
    w.centers = matrixA;
    w.accumulators = accumulators;
    w.counts = counts;
    w.threadMaxima = threadMaxima;
    w.threadSums = threadSums;
    w.rowDistance = static_cast<double*>(result);
    w.rowSegment = reinterpret_cast<std::int32_t*>(w.rowDistance + nRows);
    w.runStatus = &a.runStatus;
    collectRowPointers(a, rows);

    const auto release = [&]() {
        for (int i = 0; i < t; ++i) freeRowMatrix(accumulators[i]);
        freeRowMatrix(w.centers);
        std::free(working);
    };
    const auto stop = [&]() {
        release();
        freeRowMatrix(keptCenters);
        std::free(result);
        std::free(kept);
        return true;
    };

    double bestPotential = -1;
    double previousPotential = 0;
    for (int retry = 0; retry < a.nRetry; ++retry) {
        int nCenters = K;
        double potential = 0;
        double maxDist = 0;
        float** centers = w.centers;
        if (!smartStart) {
            for (int r = nRows - 1; r >= 0; --r) {
                keys[r] = std::int32_t(randomUInt32());
                permutation[r] = r;
            }
            sortIntInt(keys, permutation, 0, nRows);
            for (int c = 0; c < K; ++c) {
                copyRow(nVars, rows[permutation[c]], centers[c]);
                w.rowSegment[permutation[c]] = c;
            }
        } else {
            MainUI::addLog(3, QStringLiteral("Starting Smart Centers (Global Retry=%1)").arg(retry));
            copyRow(nVars, rows[int(randomDouble() * nRows)], centers[0]);
            potential = distancesToFirstCenter(w, centers[0]);
            for (int c = 1; c < K; ++c) {
                if (a.smartRetry >= 2) {
                    double bestCandidate = 1e300;
                    int bestRow = -1, lastRow = -1;
                    for (int s = 0; s < a.smartRetry; ++s) {
                        lastRow = drawWeightedRow(nRows, nVars, w.rowDistance, rows, potential, centers[c]);
                        if (lastRow < 0) break;
                        const double candidate = candidatePotential(w, centers[c]);
                        if (candidate < bestCandidate) {
                            bestCandidate = candidate;
                            bestRow = lastRow;
                        }
                    }
                    if (lastRow < 0) {
                        nCenters = c;
                        break;
                    }
                    copyRow(nVars, rows[bestRow >= 0 ? bestRow : lastRow], centers[c]);
                    const double updated = addCenter(w, c, centers[c], &maxDist);
                    potential = bestRow >= 0 ? bestCandidate : updated;
                } else {
                    if (drawWeightedRow(nRows, nVars, w.rowDistance, rows, potential, centers[c]) < 0) {
                        nCenters = c;
                        break;
                    }
                    potential = addCenter(w, c, centers[c], &maxDist);
                }
                if (c % 100 == 0)
                    MainUI::addLog(3, QStringLiteral("   Center %1/%2 placed - Potential: %3 - Max_My_Dist=%4")
                                          .arg(c)
                                          .arg(K)
                                          .arg(potential)
                                          .arg(maxDist));
                if (a.maxDistance > maxDist) {
                    nCenters = c; // the center just placed is not used
                    break;
                }
                if (a.runStatus.load() != RunStatus::Running) return stop();
            }
        }

        MainUI::addLog(
            3, QStringLiteral("Starting k-Means (Global Retry=%1)(nRows in new dataset=%2)").arg(retry).arg(nCenters));
        std::fill_n(w.rowDistance, nRows, -1.0);
        int fullSearchAfter = a.nIter - 2;
        for (int k = 0; k < a.nIter; ++k) {
            if (a.runStatus.load() != RunStatus::Running) return stop();
            a.busyMark = BusyMark::Computing;
            potential = runKMeansIteration(w, nCenters, k <= fullSearchAfter, &maxDist);
            if (a.runStatus.load() != RunStatus::Running) return stop(); // the iteration was cut short
            MainUI::addLog(3, QStringLiteral("  K-Means Iteration=%1 - Potential=%2 - Max_My_Dist=%3")
                                  .arg(k)
                                  .arg(potential)
                                  .arg(maxDist));
            if (potential * 1.001 >= previousPotential) {
                if (k > fullSearchAfter) break;
                fullSearchAfter = k - 2;
            }
            previousPotential = potential;
        }

        if (bestPotential < 0 || bestPotential > potential) {
            bestPotential = potential;
            if (keepCopies) {
                std::memcpy(kept, result, resultBytes);
                // accumulators[0] holds the centers this retry's rows were
                // assigned to; the next iteration overwrites it, so it simply
                // trades places with the kept matrix.
                std::swap(keptCenters, accumulators[0]);
            }
        }
        MainUI::addLog(3, QStringLiteral("   Potential=%3 - nRows in new dataset=%4 - Max_My_Dist=%5\nGlobal "
                                         "Retry %1 complete  - BestPotential=%2")
                              .arg(retry)
                              .arg(bestPotential)
                              .arg(potential)
                              .arg(nCenters)
                              .arg(maxDist));
    }

    // The action keeps the result, the weights and the assignment centers.
    if (keepCopies) {
        std::free(result);
        result = kept;
        a.centers = keptCenters;
    } else {
        a.centers = accumulators[0];
        accumulators[0] = nullptr;
    }
    release();
    a.resultBlock = result;
    a.rowDistances = static_cast<double*>(result);
    a.rowSegments = reinterpret_cast<std::int32_t*>(a.rowDistances + nRows);
    a.segmentWeights = static_cast<std::uint32_t*>(std::calloc(std::size_t(K), sizeof(std::uint32_t)));
    checkAllocation(a.segmentWeights);
    for (int r = nRows - 1; r >= 0; --r) ++a.segmentWeights[a.rowSegments[r]];
    declareKMeansColumns(a);
    return false;
}
