"""brixomer.dask.knn on a local Dask cluster against brixomer.knn in one
process, same rows, same run: time, peak memory per worker and the growth
with rows. Called by bench/dask-scale.sh; see there for the settings."""

import os
import resource
import sys
import time

import numpy as np


def mixture(n, d, seed, chunk):
    """n rows of a 50-cluster Gaussian mixture, generated inside the
    partitions (never one table in the client)."""
    import dask.array as da

    centers = np.random.default_rng(seed).normal(scale=4.0, size=(50, d)).astype(np.float32)

    def block(block_id=None):
        i = block_id[0]
        rows = min(chunk, n - i * chunk)
        rng = np.random.default_rng([seed, i])
        return (centers[rng.integers(0, 50, rows)] + rng.normal(size=(rows, d))).astype(np.float32)

    chunks = ((chunk,) * (n // chunk) + ((n % chunk,) if n % chunk else ()), (d,))
    return da.map_blocks(block, chunks=chunks, dtype=np.float32)


def worker_peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def main():
    import distributed
    import brixomer
    import brixomer.dask

    sizes = [int(s) for s in os.environ.get("SIZES", "1000000 4000000 10000000").split()]
    d = int(os.environ.get("VARS", "8"))
    k = int(os.environ.get("K", "10"))
    chunk = int(os.environ.get("CHUNK", "1000000"))
    workers = int(os.environ.get("WORKERS", "4"))
    threads = int(os.environ.get("THREADS", "3"))
    single_max = int(os.environ.get("SINGLE_MAX", "10000000"))
    cluster = distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                       dashboard_address=None, silence_logs=50, memory_limit=0)
    client = distributed.Client(cluster)
    print("| rows | partitions | cluster s (growth) | worker peak MB (max) | gather s | one process s "
          "| one process peak MB | same lists |")
    print("|---|---|---|---|---|---|---|---|")
    first = None
    for n in sizes:
        rows = mixture(n, d, 7, chunk)
        client.restart()
        # The lists computed and held on the workers; then brought to this
        # process (timed apart: a user may write them out per partition).
        start = time.perf_counter()
        held = client.persist(list(brixomer.dask.knn(rows, k=k, threads=threads)))
        distributed.wait(held)
        cluster_s = time.perf_counter() - start
        peak = max(client.run(worker_peak_mb).values())
        start = time.perf_counter()
        indices, distances = client.compute(held, sync=True)
        gather_s = time.perf_counter() - start
        del held
        single_s = single_mb = same = "-"
        if n <= single_max:
            whole = client.compute(rows, sync=True)
            start = time.perf_counter()
            one_i, one_d = brixomer.knn(whole, k=k, exact=True, threads=workers * threads)
            single_s = "%.1f" % (time.perf_counter() - start)
            single_mb = "%.0f" % worker_peak_mb()
            same = "yes" if np.array_equal(one_i, indices) and np.array_equal(one_d, distances) else "NO"
            del whole, one_i, one_d
        first = first or (n, cluster_s)
        print("| %d | %d | %.1f (%.1fx the first) | %.0f | %.1f | %s | %s | %s |" % (
            n, rows.numblocks[0], cluster_s, cluster_s / first[1], peak, gather_s, single_s, single_mb, same))
        sys.stdout.flush()
        del indices, distances
    client.close()
    cluster.close()


if __name__ == "__main__":
    main()
