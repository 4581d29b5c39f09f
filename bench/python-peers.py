#!/usr/bin/python3
"""The Python package beside its peers, from Python on the same arrays, in
one run:

- brixomer.knn (pivot index with the defaults, and exact=True) against
  hnswlib (M 16, ef 50) and scikit-learn's NearestNeighbors (kd-tree, all
  cores): time (index build plus all-rows queries, k = 10) and recall@10
  against the exact lists (a neighbour counts when it is no farther than
  the exact 10th);
- KMeansSegments (smart centers) against scikit-learn's KMeans (k-means++,
  one init): time and potential (the sum of the rows' squared distances to
  their centers, in double precision over the float32 rows);
- the Python path against brixrun on the same rows written to CSV: the
  Python call (arrays in, arrays out; beside it the same span as brixrun's,
  from the last row read to the first written) against brixrun's own computation
  (from the last row it read to the first it wrote, through pipes) and
  against brixrun's whole run (CSV reading and writing included);
- how long a Ctrl-C takes to stop a running knn and raise.

Every time is the median of REPEATS runs; ratios are to the peer in the
same run, so they count more than the seconds on a shared machine.

  bench/python-peers.py [BUILD]       (BUILD default build; run from the checkout)

Environment: ROWS (200000), VARS (16), CLUSTERS (50, the mixture's and
k-means' count), REPEATS (3), THREADS (all), SKLEARN_KNN=0 leaves out
scikit-learn's kd-tree (tens of seconds). Installs the Debian packages
python3-sklearn and python3-hnswlib when missing (as root).
"""
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import _thread

import numpy as np

K = 10


def ensure_peers():
    missing = [p for p in ("python3-sklearn", "python3-hnswlib")
               if subprocess.run(["dpkg", "-s", p], capture_output=True).returncode != 0]
    if not missing:
        return
    if os.geteuid() != 0:
        sys.exit("missing Debian packages; run as root: apt-get install -y " + " ".join(missing))
    print("Installing: " + " ".join(missing), file=sys.stderr)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    if subprocess.run(["apt-get", "install", "-y"] + missing, env=env).returncode != 0:
        subprocess.run(["apt-get", "update"], env=env, check=True)
        subprocess.run(["apt-get", "install", "-y"] + missing, env=env, check=True)


def mixture(rows, nvars, clusters, seed=1):
    rng = np.random.default_rng(seed)
    centers = rng.uniform(-10, 10, size=(clusters, nvars))
    spread = rng.uniform(0.3, 1.5, size=(clusters, 1))
    which = rng.integers(0, clusters, size=rows)
    return (centers[which] + rng.normal(size=(rows, nvars)) * spread[which]).astype(np.float32)


def median_time(repeats, call):
    times, result = [], None
    for _ in range(repeats):
        start = time.perf_counter()
        result = call()
        times.append(time.perf_counter() - start)
    return float(np.median(times)), result


def recall(data, lists, tenth):
    """Share of list entries no farther than the exact 10th neighbour."""
    safe = np.where(lists < 0, 0, lists)
    diff = data[:, None, :].astype(np.float64) - data[safe].astype(np.float64)
    d = np.sqrt((diff * diff).sum(axis=-1))
    d[lists < 0] = np.inf
    return float((d <= tenth[:, None] * (1 + 1e-6)).mean())


def potential(data, labels, centers):
    diff = data.astype(np.float64) - centers[labels].astype(np.float64)
    return float((diff * diff).sum())


def python_and_brixrun(build, csv, nvars, settings, repeats, call):
    """Medians of (the Python call, the same computation span in it,
    brixrun's own computation, brixrun's whole run), timed in turn in each
    repeat. brixrun reads the
    rows from standard input and writes into a FIFO: its own
    computation is the time from the last input byte taken to the first
    output byte (the index, the lists and nothing of the CSV but the parse
    of the last pipe buffer)."""
    program = os.path.join(build, "bin", "brixrun")
    names = ",".join("x%d" % j for j in range(nvars))
    with open(csv, "rb") as f:
        table = f.read()
    fifo = csv + ".out"
    if not os.path.exists(fifo):
        os.mkfifo(fifo)
    calls, spans, own, walls = [], [], [], []
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        calls.append(time.perf_counter() - start)
        read_end, first_row, _ = brixomer_engine().last_phases
        spans.append(first_row - read_end)
        command = [program, "--quiet", "--action", "KNN", "--setting", "primaryKey=id", "--list", names,
                   "--in", "0=-", "--out", "0=" + fifo] + sum((["--setting", s] for s in settings), [])
        marks = {}
        start = time.perf_counter()
        proc = subprocess.Popen(command, stdin=subprocess.PIPE)

        def feed():
            proc.stdin.write(table)
            proc.stdin.close()
            marks["read"] = time.perf_counter()

        feeder = threading.Thread(target=feed)
        feeder.start()
        with open(fifo, "rb") as out:
            first = out.read(1)
            marks["written"] = time.perf_counter()
            while out.read(1 << 20):
                pass
        proc.wait()
        feeder.join()
        walls.append(time.perf_counter() - start)
        if proc.returncode != 0 or not first:
            sys.exit("brixrun failed: " + " ".join(command))
        own.append(marks["written"] - marks["read"])
    return tuple(float(np.median(v)) for v in (calls, spans, own, walls))


def brixomer_engine():
    from brixomer import _engine

    return _engine


def interrupt_latency(brixomer, data, threads, repeats):
    """Median seconds from Ctrl-C (interrupt_main, 50 ms into the
    neighbour lists) to KeyboardInterrupt."""
    latencies = []
    for _ in range(repeats):
        pressed = []
        timers = []

        def press():
            pressed.append(time.perf_counter())
            _thread.interrupt_main()

        def progress(phase, done, total):
            if phase == "lists" and not timers:
                timers.append(threading.Timer(0.05, press))
                timers[0].start()

        try:
            try:
                brixomer.knn(data, k=K, exact=True, threads=threads, progress=progress)
                time.sleep(0.5)  # the run ended first: the press lands here
            except KeyboardInterrupt:
                if pressed:
                    latencies.append(time.perf_counter() - pressed[0])
        except KeyboardInterrupt:
            pass
    return float(np.median(latencies)) if latencies else float("nan")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    sys.path.insert(0, os.path.join(build, "python"))
    import brixomer

    ensure_peers()
    import hnswlib
    from sklearn.cluster import KMeans
    from sklearn.neighbors import NearestNeighbors

    rows = int(os.environ.get("ROWS", 200000))
    nvars = int(os.environ.get("VARS", 16))
    clusters = int(os.environ.get("CLUSTERS", 50))
    repeats = int(os.environ.get("REPEATS", 3))
    threads = int(os.environ["THREADS"]) if os.environ.get("THREADS") else None
    cores = threads or os.cpu_count()
    data = mixture(rows, nvars, clusters)
    print("table %d x %d, %d clusters, k = %d, %d threads, medians of %d runs" % (rows, nvars, clusters, K, cores,
                                                                                   repeats))

    t_exact, (exact_lists, exact_dist) = median_time(repeats, lambda: brixomer.knn(data, k=K, exact=True,
                                                                                   threads=threads))
    tenth = exact_dist[:, K - 1]
    t_pivot, (pivot_lists, _) = median_time(repeats, lambda: brixomer.knn(data, k=K, threads=threads))

    def hnsw():
        index = hnswlib.Index(space="l2", dim=nvars)
        index.init_index(max_elements=rows, M=16, ef_construction=200, random_seed=1)
        index.set_num_threads(cores)
        index.add_items(data)
        index.set_ef(50)
        labels, _ = index.knn_query(data, k=K + 1)
        return labels.astype(np.int64)

    t_hnsw, hnsw_lists = median_time(repeats, hnsw)
    # Drop each row itself (usually the first), keep k.
    own = hnsw_lists == np.arange(rows)[:, None]
    hnsw_lists = np.array([r[~o][:K] for r, o in zip(hnsw_lists, own)])
    results = [("brixomer.knn (defaults)", t_pivot, recall(data, pivot_lists, tenth)),
               ("brixomer.knn exact=True", t_exact, recall(data, exact_lists, tenth)),
               ("hnswlib M 16, ef 50", t_hnsw, recall(data, hnsw_lists, tenth))]
    if os.environ.get("SKLEARN_KNN", "1") != "0":
        def sk():
            model = NearestNeighbors(n_neighbors=K + 1, algorithm="kd_tree", n_jobs=cores).fit(data)
            return model.kneighbors(data, return_distance=False)[:, 1:]

        t_sk, sk_lists = median_time(1, sk)
        results.append(("scikit-learn kd-tree (1 run)", t_sk, recall(data, sk_lists, tenth)))

    print("\n| neighbours | seconds | ratio to hnswlib | recall@10 |\n|---|---|---|---|")
    for name, t, r in results:
        print("| %s | %.2f | %.2f | %.4f |" % (name, t, t / t_hnsw, r))

    t_ours, ours = median_time(repeats, lambda: brixomer.KMeansSegments(clusters, threads=threads).fit(data))
    t_skm, skm = median_time(repeats, lambda: KMeans(clusters, n_init=1, random_state=0).fit(data))
    p_ours = potential(data, ours.labels_, ours.cluster_centers_)
    p_sk = potential(data, skm.labels_, skm.cluster_centers_)
    print("\n| k-means, %d centers | seconds | ratio to scikit-learn | potential | ratio |\n|---|---|---|---|---|"
          % clusters)
    print("| KMeansSegments (smart centers) | %.2f | %.2f | %.6g | %.4f |" % (t_ours, t_ours / t_skm, p_ours,
                                                                          p_ours / p_sk))
    print("| scikit-learn KMeans (k-means++) | %.2f | 1 | %.6g | 1 |" % (t_skm, p_sk))

    with tempfile.TemporaryDirectory() as folder:
        csv = os.path.join(folder, "rows.csv")
        with open(csv, "w") as f:
            f.write("id," + ",".join("x%d" % j for j in range(nvars)) + "\n")
            # 9 significant digits give back each float32 exactly.
            np.savetxt(f, np.column_stack([np.arange(rows), data]), fmt=["%d"] + ["%.9g"] * nvars, delimiter=",")
        extra = ["ncpu=%d" % threads] if threads else []
        print("\n| Python path | Python call s | its computation s | brixrun computation s | call / brixrun"
              " computation | brixrun whole run s | call / whole run |\n|---|---|---|---|---|---|---|")
        for name, exact, settings in (("knn defaults", False, extra), ("knn exact", True, extra + ["algo=1"])):
            t, span, own_t, wall = python_and_brixrun(build, csv, nvars, settings, repeats,
                                                      lambda: brixomer.knn(data, k=K, exact=exact, threads=threads))
            print("| %s | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f |" % (name, t, span, own_t, t / own_t, wall,
                                                                      t / wall))

    # One of the peers' runs leaves SIGINT ignored (then Ctrl-C would do
    # nothing at all in this process): Python's own handler back first.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    print("\nCtrl-C to KeyboardInterrupt during knn exact=True: median %.3f s"
          % interrupt_latency(brixomer, data, threads, repeats))


if __name__ == "__main__":
    main()
