#!/usr/bin/python3
"""Peers and recall for bench/knn-peers.sh (run by it; not on its own).

  knn-peers.py globe ROWS OUT.csv
      writes a great-circle table "id,lat,lon": 50 clusters on both
      hemispheres, a fifth of them straddling the antimeridian.
  knn-peers.py peers TABLE.csv VARS KIND THREADS REPEATS
      times the peers on the table and prints "name seconds" lines (the
      median of REPEATS runs), the neighbour lists of each kept in
      TABLE.<name>.npy for the recall.
  knn-peers.py recall TABLE.csv VARS KIND EXACT.npy LISTS...
      prints "name recall" for every list file (a brixrun output CSV or a
      .npy of row numbers), against the 10th distance of the exact lists.

KIND is "euclid" (the mixture tables, distance kind 0) or "earth" (kind 4,
the project's Earth distance: latitude-dependent radius). Every table is
read as single-precision values, as brixrun holds them.
"""
import multiprocessing
import os
import sys
import time

import numpy as np

K = 10


def load(path, nVars):
    return np.loadtxt(path, delimiter=",", skiprows=1, usecols=range(1, nVars + 1), dtype=np.float32, ndmin=2)


def earth(a, b):
    """The project's Earth distance (km) between rows of (lat, lon) arrays."""
    a = a.astype(np.float32)
    b = b.astype(np.float32)
    dlat = (a[..., 0] - b[..., 0]).astype(np.float64)
    dlon = (a[..., 1] - b[..., 1]).astype(np.float64)
    slat = (a[..., 0] + b[..., 0]).astype(np.float64)
    rad = np.pi / 180.0
    h = np.cos(a[..., 0] * rad) * np.cos(b[..., 0] * rad) * np.sin(dlon * rad * 0.5) ** 2 + np.sin(dlat * rad * 0.5) ** 2
    radius = 6378.0 - np.abs(np.sin(slat * rad * 0.5)) * 21.0
    return np.arcsin(np.sqrt(np.minimum(h, 1.0))) * radius * 2.0


def distances(data, kind, lists):
    """Distance from every row to each entry of its list (-1: none)."""
    n = data.shape[0]
    safe = np.where(lists < 0, 0, lists)
    q = np.repeat(np.arange(n), lists.shape[1]).reshape(lists.shape)
    if kind == "earth":
        d = earth(data[q], data[safe])
    else:
        diff = data[q].astype(np.float64) - data[safe].astype(np.float64)
        d = np.sqrt((diff * diff).sum(axis=-1))
    d[lists < 0] = np.inf
    return d


def globe(rows, out):
    rng = np.random.default_rng(2024)
    nClusters = 50
    lat = rng.uniform(-70, 70, nClusters)
    lon = rng.uniform(-180, 180, nClusters)
    lon[: nClusters // 5] = rng.choice([-179.5, 179.5], nClusters // 5)
    spread = rng.uniform(0.2, 3.0, nClusters)
    c = rng.integers(0, nClusters, rows)
    la = np.clip(lat[c] + rng.normal(0, 1, rows) * spread[c], -89.9, 89.9)
    lo = lon[c] + rng.normal(0, 1, rows) * spread[c] / np.cos(np.radians(la))
    lo = (lo + 180.0) % 360.0 - 180.0
    with open(out, "w") as f:
        f.write("id,lat,lon\n")
        for i in range(rows):
            f.write("g%d,%r,%r\n" % (i, float(np.float32(la[i])), float(np.float32(lo[i]))))


def without_self(lists):
    """k + 1 lists that include the query itself (anywhere) -> k others."""
    n = lists.shape[0]
    out = np.empty((n, K), dtype=np.int64)
    for i in range(n):
        row = lists[i][lists[i] != i]
        out[i] = row[:K]
    return out


_tree = None


def _ball_query(chunk):
    return _tree.query(chunk, k=K + 1, return_distance=False)


def peers(path, nVars, kind, threads, repeats):
    import hnswlib
    from sklearn.neighbors import BallTree, NearestNeighbors

    data = load(path, nVars)
    n = data.shape[0]
    if kind == "euclid":
        times = {50: [], 200: []}
        for _ in range(repeats):
            start = time.perf_counter()
            index = hnswlib.Index(space="l2", dim=nVars)
            index.init_index(max_elements=n, M=16, ef_construction=200, random_seed=100)
            index.set_num_threads(threads)
            index.add_items(data, np.arange(n), num_threads=threads)
            build = time.perf_counter() - start
            for ef in (50, 200):
                start = time.perf_counter()
                index.set_ef(ef)
                labels, _ = index.knn_query(data, k=K + 1, num_threads=threads)
                times[ef].append(build + time.perf_counter() - start)
                np.save("%s.hnsw%d.npy" % (path, ef), without_self(labels.astype(np.int64)))
            del index
        for ef in (50, 200):
            print("hnswlib_M16_ef%d %.3f" % (ef, np.median(times[ef])), flush=True)
        spent = []
        for _ in range(repeats):
            start = time.perf_counter()
            nn = NearestNeighbors(n_neighbors=K + 1, algorithm="kd_tree", n_jobs=threads).fit(data)
            labels = nn.kneighbors(data, return_distance=False)
            spent.append(time.perf_counter() - start)
        print("sklearn_kd_tree %.3f" % np.median(spent), flush=True)
        np.save("%s.kdtree.npy" % path, without_self(labels))
    else:
        global _tree
        radians = np.radians(data.astype(np.float64))
        spent = []
        for _ in range(repeats):
            start = time.perf_counter()
            _tree = BallTree(radians, metric="haversine")
            chunks = np.array_split(radians, threads * 4)
            with multiprocessing.get_context("fork").Pool(threads) as pool:
                labels = np.vstack(pool.map(_ball_query, chunks))
            spent.append(time.perf_counter() - start)
        print("sklearn_ball_tree_haversine %.3f" % np.median(spent), flush=True)
        np.save("%s.balltree.npy" % path, without_self(labels))


def read_lists(path, n):
    if path.endswith(".npy"):
        return np.load(path)
    # brixrun output: key, This_Idx, then NN_Idx_i, NN_Dist_i pairs; null cells are empty.
    cols = list(range(2, 2 + 2 * K, 2))
    raw = np.genfromtxt(path, delimiter=",", skip_header=1, usecols=cols, dtype=np.float64, filling_values=-1)
    return raw.astype(np.int64).reshape(n, K)


def recall(path, nVars, kind, exact, lists):
    data = load(path, nVars)
    n = data.shape[0]
    truth = read_lists(exact, n)
    kth = distances(data, kind, truth[:, K - 1 : K])[:, 0]
    # A neighbour counts when it is no farther than the exact 10th one: ties
    # at the 10th place are all right answers.
    tolerance = 1e-6 if kind == "euclid" else 1e-5
    for name in lists:
        got = read_lists(name, n)
        d = distances(data, kind, got)
        hits = (d <= kth[:, None] * (1 + tolerance) + 1e-9).sum()
        print("%s %.4f" % (os.path.basename(name), hits / (n * K)), flush=True)


def check_exact(path, nVars, kind, exact, samples=300):
    """Brute force on sample rows: the exact lists' 10th distance is the true one."""
    data = load(path, nVars)
    n = data.shape[0]
    truth = read_lists(exact, n)
    rng = np.random.default_rng(7)
    worst = 0.0
    for q in rng.choice(n, size=min(samples, n), replace=False):
        if kind == "earth":
            d = earth(np.broadcast_to(data[q], data.shape), data)
        else:
            diff = data.astype(np.float64) - data[q].astype(np.float64)
            d = np.sqrt((diff * diff).sum(axis=-1))
        d[q] = np.inf
        true10 = np.partition(d, K - 1)[K - 1]
        got10 = d[truth[q, K - 1]]
        worst = max(worst, abs(got10 - true10) / max(true10, 1e-12))
    print("exact_check_worst_relative %.2e" % worst, flush=True)


if __name__ == "__main__":
    what = sys.argv[1]
    if what == "globe":
        globe(int(sys.argv[2]), sys.argv[3])
    elif what == "peers":
        peers(sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5]), int(sys.argv[6]))
    elif what == "recall":
        recall(sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6:])
    elif what == "check":
        check_exact(sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5])
    else:
        sys.exit("unknown command " + what)
