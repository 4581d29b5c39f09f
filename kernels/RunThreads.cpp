/*
 * Settles how many OpenMP threads a run gets, working from a count taken at load, before
 * applyRunThreadCount overwrites OpenMP's own setting.
 */
#include "RunThreads.h"

#include <omp.h>

namespace {

const int threadsAtLoad = omp_get_max_threads();

} // namespace

int availableThreads() {
    return threadsAtLoad;
}

int runThreadCount(int ncpu, int available) {
    return ncpu >= 1 && ncpu < available ? ncpu : available;
}

int applyRunThreadCount(int ncpu) {
    const int threads = runThreadCount(ncpu, availableThreads());
    omp_set_max_active_levels(1);
    omp_set_num_threads(threads);
    return threads;
}
