"""brixomer.dask.segment (k-means) on a local Dask cluster against
brixomer.segment in one process, same rows, same run. Called by
bench/dask-kmeans.sh; see there for the settings.

    dask-kmeans.py                        the table (runs the two sides below)
    dask-kmeans.py cluster METHOD N OUT   one cluster run of N rows
    dask-kmeans.py single METHOD N OUT    one process's run of N rows
Each side runs in a process of its own, so that its peak memory is its own.
"""

import os
import pickle
import resource
import subprocess
import sys
import time

import numpy as np

VARIABLES = 8
CENTERS = int(os.environ.get("CENTERS", "100"))
ITERATIONS = int(os.environ.get("ITERATIONS", "20"))
THREADS = int(os.environ.get("THREADS", "12"))  # one machine's, and the row blocks'
SEED = 5


def block(i, rows):
    """Partition i's rows: points round 40 cluster centers."""
    centers = np.random.default_rng(SEED).uniform(-10, 10, size=(40, VARIABLES))
    rng = np.random.default_rng([SEED, i])
    return (centers[rng.integers(0, 40, rows)] + rng.normal(size=(rows, VARIABLES))).astype(np.float32)


def sizes(n):
    import brixomer.dask

    return brixomer.dask.row_blocks(n, THREADS)


def settings(method):
    return dict(new_size=CENTERS, n_iter=ITERATIONS, threads=THREADS, seed=3)


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def run_cluster(method, n, out):
    import dask
    import dask.array as da
    import distributed
    import brixomer.dask

    workers = int(os.environ.get("WORKERS", "4"))
    cluster = distributed.LocalCluster(n_workers=workers, threads_per_worker=THREADS // workers, processes=True,
                                       dashboard_address=None, silence_logs=50, memory_limit=0)
    client = distributed.Client(cluster)
    parts = [da.from_delayed(dask.delayed(block)(i, r), shape=(r, VARIABLES), dtype=np.float32)
             for i, r in enumerate(sizes(n))]
    data = da.concatenate(parts, axis=0)
    start = time.perf_counter()
    result = brixomer.dask.segment(data, method, **settings(method))
    labels, distances = client.compute([result.labels, result.distances], sync=True)
    seconds = time.perf_counter() - start
    worker_peak = max(client.run(peak_mb).values())
    pickle.dump({"seconds": seconds, "worker_mb": worker_peak, "client_mb": peak_mb(), "labels": labels,
                 "distances": distances, "centers": result.centers, "potential": result.potential,
                 "n_iter": result.n_iter, "partitions": len(parts)}, open(out, "wb"))
    client.close()
    cluster.close()


def run_single(method, n, out):
    import brixomer

    whole = np.concatenate([block(i, r) for i, r in enumerate(sizes(n))])
    start = time.perf_counter()
    result = brixomer.segment(whole, method, **settings(method))
    seconds = time.perf_counter() - start
    pickle.dump({"seconds": seconds, "mb": peak_mb(), "labels": result.labels, "distances": result.distances,
                 "centers": result.centers, "potential": result.potential, "n_iter": result.n_iter},
                open(out, "wb"))


def side(kind, method, n):
    out = "dask-kmeans-%s-%d-%d.pickle" % (kind, n, os.getpid())
    try:
        subprocess.run([sys.executable, __file__, kind, method, str(n), out], check=True)
        with open(out, "rb") as f:
            return pickle.load(f)
    finally:
        if os.path.exists(out):
            os.remove(out)


def main():
    if len(sys.argv) == 5:
        (run_cluster if sys.argv[1] == "cluster" else run_single)(sys.argv[2], int(sys.argv[3]), sys.argv[4])
        return
    print("| method | rows x variables | partitions | iterations | cluster s | worker peak MB (max) | client peak MB | "
          "one process s | one process peak MB | cluster / one | same bits |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for method in os.environ.get("METHODS", "kmeans kmeans-smart").split():
        for n in [int(s) for s in os.environ.get("SIZES", "1000000 4000000").split()]:
            c = side("cluster", method, n)
            s = side("single", method, n)
            same = (np.array_equal(c["labels"], s["labels"]) and np.array_equal(c["distances"], s["distances"])
                    and np.array_equal(c["centers"], s["centers"], equal_nan=True)
                    and c["potential"] == s["potential"] and c["n_iter"] == s["n_iter"])
            print("| %s | %d x %d | %d | %d | %.1f | %.0f | %.0f | %.1f | %.0f | %.1fx | %s |" % (
                method, n, VARIABLES, c["partitions"], c["n_iter"], c["seconds"], c["worker_mb"], c["client_mb"],
                s["seconds"], s["mb"], c["seconds"] / s["seconds"], "yes" if same else "NO"))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
