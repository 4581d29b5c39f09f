#pragma once
// The thread count of a numeric action's run (KNN, DatasetReduction).

// The OpenMP threads available to runs: the count when the library was
// loaded (OMP_NUM_THREADS or the machine's). Every run changes the OpenMP
// thread count, so what omp_get_max_threads says later is an earlier run's
// choice, not what is available.
int availableThreads();

// All available threads unless 1 <= ncpu < available.
int runThreadCount(int ncpu, int available);

// Switches nested parallelism off and sets the thread count of the parallel
// regions that follow to runThreadCount(ncpu, availableThreads()); returns it.
// The action's thread only, before its parallel work.
int applyRunThreadCount(int ncpu);
