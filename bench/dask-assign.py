"""brixomer.dask.assign (the price method, algo 1) on a local Dask cluster
against brixomer.assign in one process, same customers, same run. Called
by bench/dask-assign.sh; see there for the settings.

    dask-assign.py                 the table (runs the two sides below)
    dask-assign.py cluster N OUT   one cluster run of N customers
    dask-assign.py single N OUT    one process's run of N customers
Each side runs in a process of its own, so that its peak memory is its own.
"""

import os
import pickle
import resource
import subprocess
import sys
import time

import numpy as np

PRODUCTS = int(os.environ.get("PRODUCTS", "10"))
ADS = int(os.environ.get("ADS", "3"))
CHUNK = int(os.environ.get("CHUNK", "250000"))
SEED = 11


def block(i, rows):
    """Partition i's purchase probabilities (float32, rounded to 3
    decimals): a customer propensity, a product appeal, noise."""
    appeal = np.random.default_rng(SEED).normal(size=(1, PRODUCTS))
    rng = np.random.default_rng([SEED, i])
    logit = rng.normal(size=(rows, 1)) + appeal + rng.normal(size=(rows, PRODUCTS)) - 2.0
    return np.round(1.0 / (1.0 + np.exp(-logit)), 3).astype(np.float32)


def sizes(n):
    return [min(CHUNK, n - s) for s in range(0, n, CHUNK)]


def products(n):
    rng = np.random.default_rng(SEED + 1)
    margins = np.round(rng.uniform(1, 10, PRODUCTS), 2)
    quantity = np.floor(0.25 * n * rng.uniform(0.3, 1.0, PRODUCTS))
    return margins, quantity


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def run_cluster(n, out):
    import dask
    import dask.array as da
    import distributed
    import brixomer.dask

    workers = int(os.environ.get("WORKERS", "4"))
    threads = int(os.environ.get("THREADS", "3"))
    cluster = distributed.LocalCluster(n_workers=workers, threads_per_worker=threads, processes=True,
                                       dashboard_address=None, silence_logs=50, memory_limit=0)
    client = distributed.Client(cluster)
    parts = [da.from_delayed(dask.delayed(block)(i, r), shape=(r, PRODUCTS), dtype=np.float32)
             for i, r in enumerate(sizes(n))]
    data = da.concatenate(parts, axis=0)
    margins, quantity = products(n)
    start = time.perf_counter()
    result = brixomer.dask.assign(data, margins, quantity, ADS)
    shown = client.compute(result.shown, sync=True)
    seconds = time.perf_counter() - start
    worker_peak = max(client.run(peak_mb).values())
    pickle.dump({"seconds": seconds, "worker_mb": worker_peak, "client_mb": peak_mb(), "shown": np.packbits(shown),
                 "total": result.total, "bound": result.upper_bound, "partitions": len(parts)}, open(out, "wb"))
    client.close()
    cluster.close()


def run_single(n, out):
    import brixomer

    whole = np.concatenate([block(i, r) for i, r in enumerate(sizes(n))])
    margins, quantity = products(n)
    start = time.perf_counter()
    result = brixomer.assign(whole, margins, quantity, ADS, algo=1)
    seconds = time.perf_counter() - start
    pickle.dump({"seconds": seconds, "mb": peak_mb(), "shown": np.packbits(result.shown), "total": result.total,
                 "bound": result.upper_bound}, open(out, "wb"))


def side(kind, n):
    out = "dask-assign-%s-%d-%d.pickle" % (kind, n, os.getpid())
    try:
        subprocess.run([sys.executable, __file__, kind, str(n), out], check=True)
        with open(out, "rb") as f:
            return pickle.load(f)
    finally:
        if os.path.exists(out):
            os.remove(out)


def main():
    if len(sys.argv) == 4:
        (run_cluster if sys.argv[1] == "cluster" else run_single)(int(sys.argv[2]), sys.argv[3])
        return
    print("| customers x products | partitions | cluster s | worker peak MB (max) | client peak MB | "
          "one process s | one process peak MB | cluster / one | same assignment, total, bound |")
    print("|---|---|---|---|---|---|---|---|---|")
    for n in [int(s) for s in os.environ.get("SIZES", "1000000 10000000").split()]:
        c = side("cluster", n)
        s = side("single", n)
        same = np.array_equal(c["shown"], s["shown"]) and c["total"] == s["total"] and c["bound"] == s["bound"]
        print("| %d x %d | %d | %.1f | %.0f | %.0f | %.1f | %.0f | %.1fx | %s |" % (
            n, PRODUCTS, c["partitions"], c["seconds"], c["worker_mb"], c["client_mb"], s["seconds"], s["mb"],
            c["seconds"] / s["seconds"], "yes" if same else "NO"))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
