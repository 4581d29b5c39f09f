// The floating-point rate of the many-to-many distance kernels beside the
// machine's own peak, measured in the same run:
// - peak: a loop of independent fused multiply-adds in single precision
//   (AVX-512 where the processor has it, else AVX2 + FMA, else SSE2 multiply
//   and add), and with AVX-512 one of fused multiply-adds beside additions,
//   on one thread and on every thread; the shares below are of the larger;
// - the k-means search: every row's nearest center, sixteen centers a lane
//   each (findNearestCenters), and the same search one SquaredEuclidean call
//   per row and center (the iteration's search without the blocks);
// each on one thread and on every thread, the best of three runs. A distance costs 3 operations per
// variable (difference, square, sum), the count behind every GFLOP/s here;
// the exact distance has no fused multiply-add, so its own ceiling is about
// half the FMA peak.
//
//   bench_KernelRates [ROWS [CENTERS [VARS]]]   (default 20000 1000 16)

#include "kernels/DistanceFunction.h"
#include "kernels/NearestCenters.h"
#include "testsupport/RowGenerator.h"

#include <immintrin.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr long peakSteps = 20000000;

// 2 operations per lane and FMA, 12 independent sums to cover the latency.
__attribute__((target("avx512f"))) double fmaLoop512(float seed) {
    __m512 a[12];
    for (int i = 0; i < 12; ++i) a[i] = _mm512_set1_ps(seed + float(i));
    const __m512 x = _mm512_set1_ps(0.999999f), y = _mm512_set1_ps(1e-7f);
    for (long s = 0; s < peakSteps; ++s)
#pragma GCC unroll 12
        for (int i = 0; i < 12; ++i) a[i] = _mm512_fmadd_ps(a[i], x, y);
    __m512 t = a[0];
    for (int i = 1; i < 12; ++i) t = _mm512_add_ps(t, a[i]);
    alignas(64) float out[16];
    _mm512_store_ps(out, t);
    return double(out[0]); // the sum keeps the loop
}

// 8 fused multiply-adds and 8 additions a step (both kinds of pipes of
// processors that add on pipes of their own): 3 * 16 * 8 operations.
__attribute__((target("avx512f"))) double mixedLoop512(float seed) {
    __m512 a[8], b[8];
    for (int i = 0; i < 8; ++i) a[i] = b[i] = _mm512_set1_ps(seed + float(i));
    const __m512 x = _mm512_set1_ps(0.999999f), y = _mm512_set1_ps(1e-7f);
    for (long s = 0; s < peakSteps; ++s)
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) {
            a[i] = _mm512_fmadd_ps(a[i], x, y);
            b[i] = _mm512_add_ps(b[i], y);
        }
    __m512 t = a[0];
    for (int i = 1; i < 8; ++i) t = _mm512_add_ps(t, _mm512_add_ps(a[i], b[i]));
    alignas(64) float out[16];
    _mm512_store_ps(out, _mm512_add_ps(t, b[0]));
    return double(out[0]);
}

__attribute__((target("avx2,fma"))) double fmaLoop256(float seed) {
    __m256 a[12];
    for (int i = 0; i < 12; ++i) a[i] = _mm256_set1_ps(seed + float(i));
    const __m256 x = _mm256_set1_ps(0.999999f), y = _mm256_set1_ps(1e-7f);
    for (long s = 0; s < peakSteps; ++s)
#pragma GCC unroll 12
        for (int i = 0; i < 12; ++i) a[i] = _mm256_fmadd_ps(a[i], x, y);
    __m256 t = a[0];
    for (int i = 1; i < 12; ++i) t = _mm256_add_ps(t, a[i]);
    alignas(32) float out[8];
    _mm256_store_ps(out, t);
    return double(out[0]);
}

double mulAddLoop128(float seed) {
    __m128 a[12];
    for (int i = 0; i < 12; ++i) a[i] = _mm_set1_ps(seed + float(i));
    const __m128 x = _mm_set1_ps(0.999999f), y = _mm_set1_ps(1e-7f);
    for (long s = 0; s < peakSteps; ++s)
#pragma GCC unroll 12
        for (int i = 0; i < 12; ++i) a[i] = _mm_add_ps(_mm_mul_ps(a[i], x), y);
    __m128 t = a[0];
    for (int i = 1; i < 12; ++i) t = _mm_add_ps(t, a[i]);
    alignas(16) float out[4];
    _mm_store_ps(out, t);
    return double(out[0]);
}

// Each loop does 2 * 16 * 12 (or its lanes' share) operations a step.
struct Peak {
    const char* name;
    double (*loop)(float);
    int lanes;
};

Peak choosePeak() {
    if (__builtin_cpu_supports("avx512f")) return {"AVX-512 FMA", &fmaLoop512, 16};
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return {"AVX2 FMA", &fmaLoop256, 8};
    return {"SSE2 multiply + add", &mulAddLoop128, 4};
}

double sink = 0; // printed, so that the loops are kept

// GFLOP/s of the peak loop on nThreads threads.
double peakRate(const Peak& p, int nThreads) {
    const double start = now();
#pragma omp parallel num_threads(nThreads)
    {
        const double v = p.loop(float(omp_get_thread_num()));
#pragma omp atomic
        sink += v;
    }
    const double seconds = now() - start;
    return 2.0 * p.lanes * 12.0 * double(peakSteps) * nThreads / seconds / 1e9;
}

struct Table {
    Table(int n, int nVars, unsigned seed) : stride((nVars + 3) / 4 * 4), values(std::size_t(n) * stride + 16) {
        auto rows = normalValues(nVars, 30.0f, seed);
        float* base = aligned();
        for (int r = 0; r < n; ++r) {
            rows.next(base + std::size_t(r) * stride);
            pointers.push_back(base + std::size_t(r) * stride);
        }
    }
    float* aligned() {
        const std::uintptr_t p = reinterpret_cast<std::uintptr_t>(values.data());
        return reinterpret_cast<float*>((p + 63) / 64 * 64);
    }
    std::size_t stride;
    std::vector<float> values;
    std::vector<const float*> pointers;
};

} // namespace

int main(int argc, char** argv) {
    const int nRows = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int nCenters = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int nVars = argc > 3 ? std::atoi(argv[3]) : 16;
    const int all = omp_get_max_threads();
    const Peak peak = choosePeak();
    // Best of three: on a shared machine a single run may have met other work.
    auto best = [](auto rate) { return std::max(rate(), std::max(rate(), rate())); };
    double peak1 = best([&] { return peakRate(peak, 1); }), peakAll = best([&] { return peakRate(peak, all); });
    std::printf("peak (%s loop): %.1f GFLOP/s on 1 thread, %.1f GFLOP/s on %d threads\n", peak.name, peak1, peakAll,
                all);
    if (peak.loop == &fmaLoop512) {
        // The exact distance adds and multiplies apart: where additions have
        // pipes of their own, they run beside the fused ones.
        const Peak mixed{"AVX-512 FMA + add", &mixedLoop512, 16};
        const double mixed1 = best([&] { return peakRate(mixed, 1); });
        const double mixedAll = best([&] { return peakRate(mixed, all); });
        std::printf("peak (%s loop): %.1f GFLOP/s on 1 thread, %.1f GFLOP/s on %d threads\n", mixed.name, mixed1,
                    mixedAll, all);
        peak1 = std::max(peak1, mixed1);
        peakAll = std::max(peakAll, mixedAll);
    }

    Table rows(nRows, nVars, 1), centers(nCenters, nVars, 2);
    float* blockValues =
        static_cast<float*>(std::aligned_alloc(64, CenterBlocks::floatsFor(nCenters, nVars) * sizeof(float)));
    CenterBlocks blocks;
    blocks.nVars = nVars;
    blocks.nCenters = nCenters;
    blocks.values = blockValues;
    layCenterBlocks(centers.pointers.data(), blocks);
    std::vector<int> which(nRows), nearest(nRows), plainNearest(nRows);
    for (int i = 0; i < nRows; ++i) which[std::size_t(i)] = i;
    std::vector<double> distance(nRows);
    const double flops = 3.0 * double(nRows) * double(nCenters) * double(nVars);

    auto blocked = [&](int nThreads) {
        const double start = now();
#pragma omp parallel for schedule(dynamic, 1) num_threads(nThreads)
        for (int r0 = 0; r0 < nRows; r0 += 64) {
            const int n = std::min(64, nRows - r0);
            findNearestCenters(blocks, rows.pointers.data(), which.data() + r0, n, nearest.data() + r0,
                               distance.data() + r0);
        }
        return flops / (now() - start) / 1e9;
    };
    auto plain = [&](int nThreads) {
        const double start = now();
#pragma omp parallel for schedule(dynamic, 64) num_threads(nThreads)
        for (int r = 0; r < nRows; ++r) {
            double best = 1e300;
            int found = -1;
            for (int j = nCenters - 1; j >= 0; --j) {
                const double d =
                    SquaredEuclidean(nVars, rows.pointers[std::size_t(r)], centers.pointers[std::size_t(j)]);
                if (d < best) {
                    best = d;
                    found = j;
                }
            }
            plainNearest[std::size_t(r)] = found;
        }
        return flops / (now() - start) / 1e9;
    };
    const double blocked1 = best([&] { return blocked(1); }), blockedAll = best([&] { return blocked(all); });
    const double plain1 = best([&] { return plain(1); }), plainAll = best([&] { return plain(all); });
    int same = 0;
    for (int r = 0; r < nRows; ++r) same += nearest[std::size_t(r)] == plainNearest[std::size_t(r)];
    std::printf("k-means search, %d rows x %d centers x %d variables (3 operations per pair and variable):\n", nRows,
                nCenters, nVars);
    std::printf("  blocks of 16 centers (%s): %7.1f GFLOP/s on 1 thread (%.2f of peak), %7.1f on %d (%.2f of peak)\n",
                nearestCentersInstructionSet(), blocked1, blocked1 / peak1, blockedAll, all, blockedAll / peakAll);
    std::printf("  one SquaredEuclidean call per pair: %7.1f GFLOP/s on 1 thread (%.2f of peak), %7.1f on %d (%.2f of "
                "peak)\n",
                plain1, plain1 / peak1, plainAll, all, plainAll / peakAll);
    std::printf("  same nearest center for %d of %d rows (%g)\n", same, nRows, sink);
    std::free(blockValues);
    return same == nRows ? 0 : 1;
}
