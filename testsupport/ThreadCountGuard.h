#pragma once
// Sets the OpenMP thread count and nesting depth back when it goes: every
// numeric run changes them for the rest of the process, and a test must not
// leave the next one a count it did not choose.

#include <omp.h>

class ThreadCountGuard {
public:
    ThreadCountGuard() : threads(omp_get_max_threads()), levels(omp_get_max_active_levels()) {}
    // Also sets the count of the parallel regions that follow.
    explicit ThreadCountGuard(int nThreads) : ThreadCountGuard() { omp_set_num_threads(nThreads); }
    ~ThreadCountGuard() {
        omp_set_num_threads(threads);
        omp_set_max_active_levels(levels);
    }
    ThreadCountGuard(const ThreadCountGuard&) = delete;
    ThreadCountGuard& operator=(const ThreadCountGuard&) = delete;

private:
    int threads;
    int levels;
};
