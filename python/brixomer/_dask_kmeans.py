"""k-means over dask partitions (brixomer.dask.segment): the DatasetReduction
action's random and smart centers with the rows left where they are.

Every step is a map over the partitions, each task running the reduction's
own kernels on its partition's rows (the extension module's kmeans_*
functions), and a merge in the table's row order. One machine adds its rows
up in `threads` blocks of consecutive rows (the chunks of a static schedule)
and merges the blocks in order; here a partition adds up its part of each
block separately (a piece) and the pieces are merged in the same order. So
when every boundary between partitions is also a boundary between blocks
(row_blocks gives such partitions), every sum is formed in the same order as
on one machine and the segments, centers, distances and potential are the
same bits. Otherwise a block cut by a partition boundary is summed in two
parts, which can round differently in the last place.

The draws of the shared generator (the random centers' order, the smart
centers' rows) are made here, on the calling machine, in the order one
machine makes them; the weighted draw finds its row through the block sums
the partitions report, and by the serial scan, partition by partition, where
those cannot decide, as one machine does.

A task never changes its arguments: each step gives every partition's new
state as new arrays, so a step that the cluster runs again after a lost
worker gives the same state again.
"""

import uuid

import numpy as np

from . import _brixomer, _engine, _segment, _settings, _tables

SQUARED_EUCLIDEAN = 0
EARTH = 4
# Candidates of the smart centers measured in one pass.
CANDIDATE_BATCH = 8


def row_blocks(n_rows, threads):
    """The sizes of the blocks one machine adds its rows up in on `threads`
    threads: partitions of these sizes (or unions of neighbouring ones)
    give the single machine's k-means results bit for bit."""
    n_rows, threads = int(n_rows), int(threads)
    if threads < 1 or n_rows < 0:
        raise ValueError("row_blocks needs n_rows >= 0 and threads >= 1")
    starts = _block_starts(n_rows, threads)
    return tuple(int(b - a) for a, b in zip(starts[:-1], starts[1:]))


def _block_starts(n_rows, threads):
    q, extra = divmod(n_rows, threads)
    return [q * i + min(i, extra) for i in range(threads + 1)]


def _named(what, error):
    text = "%s: %s" % (what, error)
    try:
        return type(error)(text)
    except Exception:
        return RuntimeError(text)


def _call(what, fn, *args):
    try:
        return fn(*args)
    except Exception as error:
        raise _named(what, error) from error


class _Cluster:
    """Where the tasks run: the current distributed.Client, or this process
    (Dask's local scheduler for the partitions themselves)."""

    def __init__(self):
        self.client = None
        try:
            from distributed import get_client
            self.client = get_client()
        except (ImportError, ValueError):
            pass
        self.run = uuid.uuid4().hex[:12]
        self.step = 0

    def submit(self, what, fn, *args):
        if self.client is None:
            return _call(what, fn, *args)
        self.step += 1
        key = "brixomer-kmeans-%s-%d %s" % (self.run, self.step, what)
        return self.client.submit(_call, what, fn, *args, key=key, pure=False)

    def share(self, value):
        """A value many tasks take, sent to the cluster once, as a task's
        result (scattered data would be lost with its worker; a task's
        result is computed again)."""
        return self.submit("the centers", _same, value)

    def gather(self, items):
        if self.client is None:
            return items
        try:
            return self.client.gather(items)
        except Exception as error:
            # A task's own error names its partition already; the
            # scheduler's (a worker lost beyond its retries) names the
            # task, whose key ends with what it worked on.
            if "partition" in str(error) or "merging" in str(error):
                raise
            failed = [f.key for f in items if getattr(f, "status", "finished") not in ("finished", "pending")]
            if not failed:
                raise
            raise _named(str(failed[0]).split(" ", 1)[-1], error) from error

    def compute(self, delayed):
        if self.client is None:
            import dask
            return list(dask.compute(*delayed))
        return self.client.compute(delayed)


# The tasks: module-level functions, so the workers import them.

def _load(block, columns, definition):
    """A partition's rows as float32 row vectors, refused as one machine
    would refuse them (naming the column and the partition's row)."""
    table = _tables.numeric_table(block, columns, what="partition")
    n_vars = len(table.names)
    squared, difference, averaged = _brixomer.kmeans_row_limits(n_vars)
    values = np.empty((table.rows, n_vars), dtype=np.float32)
    for j, (name, column) in enumerate(zip(table.names, table.columns)):
        column = np.asarray(column, dtype=np.float64)
        magnitude = np.abs(column)
        if definition == SQUARED_EUCLIDEAN:
            limit, kind = squared, "the squared Euclidean distance of %d variables" % n_vars
        elif definition == EARTH:
            limit, kind = (90.0, "a latitude for the Earth distance") if j == 0 else (None, None)
        else:
            limit, kind = min(difference, averaged), "this distance kind and the centers' means"
        if limit is not None and (magnitude > limit).any():
            row = int(np.argmax(magnitude > limit))
            raise ValueError("column %r, %s: %r is too large for %s (largest magnitude %g)"
                             % (name, table.row_label(row), column[row].item(), kind, limit))
        values[:, j] = column
    return values


def _spread_sums(rows, sums, means):
    return _brixomer.kmeans_spread_sums(rows, sums, means)


def _standardise(rows, means, deviations):
    return _brixomer.kmeans_standardise(rows, means, deviations)


def _measure_spreads(cluster, parts, n_vars):
    """Every variable's mean and deviation, summed partition after
    partition in row order, as one machine sums them: (means, deviations)."""
    sums = np.zeros(n_vars)
    for p, rows, _, _, _ in parts.parts:
        sums = cluster.submit("partition %d" % p, _spread_sums, rows, sums, None)
    means = cluster.gather([sums])[0] / parts.n_rows
    squares = np.zeros(n_vars)
    for p, rows, _, _, _ in parts.parts:
        squares = cluster.submit("partition %d" % p, _spread_sums, rows, squares, means)
    return means, np.sqrt(cluster.gather([squares])[0] / parts.n_rows)


# A partition's state lives on its worker as (state, extra): state is
# (segment, distance, lower bounds or None) of every row, extra what the
# step that made it reports (its pieces' sums, a seeding pass's shares),
# which a small task takes out for the merge, so that no step needs a task
# of its own to take the state out.

def _fresh_state(rows, squared):
    n = len(rows)
    return (np.zeros(n, dtype=np.int32), np.zeros(n), np.zeros(n) if squared else None), None


def _iterate(rows, held, centers, n_centers, fast_path, bounds_valid, moves, definition, pieces, threads, fresh):
    segment, distance, lower = held[0]
    if fresh:  # a retry's first iteration: no row has a distance yet
        distance = np.full(len(rows), -1.0)
    out = _brixomer.kmeans_iterate(rows, segment, distance, lower, centers, n_centers, fast_path, bounds_valid, moves,
                                   definition, pieces, threads)
    return (out[0], out[1], out[2]), (out[3], out[4], out[5], out[6])


def _same(value):
    return value


def _extra(held):
    return held[1]


def _means(merged):
    return merged[0]


def _counts(merged):
    return merged[1]


def _figures(merged):
    return merged[2], merged[3], merged[4]


def _rows_at(rows, local):
    return rows[np.asarray(local, dtype=np.int64)]


def _with_centers(held, local, centers):
    state = held[0]
    segment = state[0].copy()
    segment[np.asarray(local, dtype=np.int64)] = np.asarray(centers, dtype=np.int32)
    return (segment,) + tuple(state[1:]), None


def _unit_sums(rows, held, sums):
    return _brixomer.kmeans_unit_sums(rows, held[0][0], sums)


def _merge(pieces, n_centers, assigned, definition, sphere):
    return _brixomer.kmeans_merge(list(pieces), n_centers, assigned, definition, sphere)


def _seed(rows, held, placed, n_placed, kind, new_centers, capacity, definition, pieces, threads):
    state = None if held is None else held[0]
    segment, distance = (None, None) if state is None else state[:2]
    out = _brixomer.kmeans_seed_pass(rows, segment, distance, placed, n_placed, kind, new_centers, capacity,
                                     definition, pieces, threads)
    new_state = state if kind == "candidates" else (out[0], out[1], None if state is None else state[2])
    return new_state, out[2:]


def _seed_state(held, squared):
    """A seeding's state as the iterations take it: the lower bounds come
    with the squared Euclidean kind."""
    segment, distance, lower = held[0]
    if squared and lower is None:
        lower = np.zeros(len(segment))
    return (segment, distance, lower), None


def _scan_block(rows, held, first, end, estimate, margin):
    """The drawn row within a block and its vector, or (-2, None) when the
    block's values cannot tell."""
    found = _brixomer.kmeans_scan_block(np.ascontiguousarray(held[0][1][first:end]), estimate, margin)
    return (found, rows[first + found].copy()) if found >= 0 else (found, None)


def _subtract(rows, held, u):
    found, u = _brixomer.kmeans_subtract_weights(held[0][1], u)
    return found, u, rows[found].copy() if found >= 0 else None


def _last_weighted(rows, held):
    weighted = np.flatnonzero(held[0][1] != 0)
    return (int(weighted[-1]), rows[weighted[-1]].copy()) if len(weighted) else (-1, None)


def _seed_drawn(rows, held, placed, n_placed, drawn, capacity, definition, pieces, threads):
    """The update pass for a drawn center; nothing changes when the draw's
    block could not tell its row (the caller then draws by the serial scan)."""
    found, vector = drawn
    if found < 0:
        return held[0], None
    return _seed(rows, held, placed, n_placed, "update", vector[None, :], capacity, definition, pieces, threads)


def _labels(held):
    return held[0][0].astype(np.int64)


def _distances(held):
    return np.sqrt(held[0][1])


class _Partitions:
    """The table's non-empty partitions: rows (futures or arrays), their
    first rows over the table, and each one's pieces."""

    def __init__(self, cluster, loaded, lengths, threads):
        self.cluster = cluster
        self.lengths = lengths
        self.offsets = np.concatenate([[0], np.cumsum(lengths)]).astype(np.int64)
        self.n_rows = int(self.offsets[-1])
        starts = _block_starts(self.n_rows, threads)
        self.parts = []  # (partition number, rows, offset, length, pieces)
        for p, (rows, n) in enumerate(zip(loaded, lengths)):
            if n == 0:
                continue
            first, end = int(self.offsets[p]), int(self.offsets[p] + n)
            cuts = [first] + [s for s in starts if first < s < end] + [end]
            self.parts.append((p, rows, first, n, np.asarray(cuts, dtype=np.int32) - np.int32(first)))

    def where(self, row):
        """The part holding a row of the table, and the row within it."""
        for i, (_, _, first, n, _) in enumerate(self.parts):
            if first <= row < first + n:
                return i, row - first
        raise IndexError(row)

    def rows_of(self, rows):
        """The row vectors of table rows, in the order given."""
        rows = np.asarray(rows, dtype=np.int64)
        by_part = {}
        for k, r in enumerate(rows):
            i, local = self.where(int(r))
            by_part.setdefault(i, []).append((k, local))
        order, fetched = [], []
        for i, entries in by_part.items():
            p = self.parts[i]
            order.append([k for k, _ in entries])
            fetched.append(self.cluster.submit("partition %d" % p[0], _rows_at, p[1], [l for _, l in entries]))
        values = self.cluster.gather(fetched)
        out = None
        for ks, v in zip(order, values):
            if out is None:
                out = np.empty((len(rows), v.shape[1]), dtype=np.float32)
            out[ks] = v
        return out


class _KMeans:
    def __init__(self, parts, settings, log):
        self.parts = parts
        self.cluster = parts.cluster
        self.s = settings
        self.log = log
        self.definition = settings["definition"]
        self.squared = self.definition == SQUARED_EUCLIDEAN
        self.K = min(settings["new_size"], parts.n_rows)
        self.task_threads = settings["task_threads"]
        self.states = [self.cluster.submit("partition %d" % p[0], _fresh_state, p[1], self.squared)
                       for p in parts.parts]
        self.best_potential = -1.0
        self.previous_potential = 0.0
        self.kept = None

    def name(self, i):
        return "partition %d" % self.parts.parts[i][0]

    # The random centers.
    def place_random(self, n_vars):
        order = _brixomer.kmeans_random_center_rows(self.parts.n_rows)[:self.K].astype(np.int64)
        centers = self.parts.rows_of(order)
        by_part = {}
        for c, r in enumerate(order):
            i, local = self.parts.where(int(r))
            by_part.setdefault(i, ([], []))
            by_part[i][0].append(local)
            by_part[i][1].append(c)
        for i, (local, cs) in by_part.items():
            self.states[i] = self.cluster.submit(self.name(i), _with_centers, self.states[i], local, cs)
        return centers

    # The smart centers.
    def seed_pass(self, kind, placed, n_placed, new_centers):
        p = self.parts.parts
        futures = [self.cluster.submit(self.name(i), _seed, part[1], None if kind == "first" else self.states[i],
                                       placed, n_placed, kind, new_centers, self.K, self.definition, part[4],
                                       self.task_threads)
                   for i, part in enumerate(p)]
        if kind != "candidates":
            self.states = futures
        shares = self.cluster.gather([self.cluster.submit(self.name(i), _extra, f) for i, f in enumerate(futures)])
        return shares

    def note_blocks(self, shares):
        """The block sums of the distances over the table, for the draws;
        None when a distance is negative or no number."""
        if not all(s[4] for s in shares):
            self.blocks = None
            return
        sums, firsts = [], []
        for part, s in zip(self.parts.parts, shares):
            sums.append(s[2])
            firsts.append(s[3].astype(np.int64) + part[2])
        firsts.append(np.array([self.parts.n_rows]))
        first_rows = np.concatenate(firsts)
        self.blocks = (np.ascontiguousarray(np.concatenate(sums)), first_rows.astype(np.int32),
                       int(np.diff(first_rows).max()) if len(first_rows) > 1 else 0)

    def locate(self, u):
        """Where the block sums put a draw's row: None (the running value
        never falls below 0), "undecided", or the block as (part, first and
        end row within the part, estimate, margin, the block's first row)."""
        if self.blocks is None:
            return "undecided"
        sums, first_rows, largest = self.blocks
        block, estimate, margin = _brixomer.kmeans_locate_draw(self.parts.n_rows, u, sums, first_rows, largest)
        if block == -1:
            return None
        if block < 0:
            return "undecided"
        first, end = int(first_rows[block]), int(first_rows[block + 1])
        i, local = self.parts.where(first)
        return i, local, local + end - first, estimate, margin, first

    def scan(self, place):
        i, local, end, estimate, margin, _ = place
        return self.cluster.submit(self.name(i), _scan_block, self.parts.parts[i][1], self.states[i], local, end,
                                   estimate, margin)

    def draw_rest(self, u, place):
        """The draw where the block sums did not decide: the serial scan,
        partition after partition, then past the end the last row with a
        weight. (row, its vector); row -1: every weight is 0."""
        if place is not None:
            v = u
            for i, part in enumerate(self.parts.parts):
                found, v, vector = self.cluster.gather([self.cluster.submit(self.name(i), _subtract, part[1],
                                                                            self.states[i], v)])[0]
                if found >= 0:
                    return part[2] + found, vector
        for i in range(len(self.parts.parts) - 1, -1, -1):
            part = self.parts.parts[i]
            found, vector = self.cluster.gather([self.cluster.submit(self.name(i), _last_weighted, part[1],
                                                                     self.states[i])])[0]
            if found >= 0:
                return part[2] + found, vector
        return -1, None

    def draw(self, total):
        """A row with probability its distance over total, as one machine's
        weighted draw (the row where the running value falls below 0):
        (row, its vector)."""
        u = _brixomer.random_double() * total
        place = self.locate(u)
        if isinstance(place, tuple):
            found, vector = self.cluster.gather([self.scan(place)])[0]
            if found >= 0:
                return place[5] + found, vector
        return self.draw_rest(u, place)

    def draw_and_place(self, total, centers, c):
        """A row drawn and placed as center c; where the block sums decide,
        the block's scan and the update pass go to the cluster together.
        The update's shares, or None when every weight is 0."""
        u = _brixomer.random_double() * total
        place = self.locate(u)
        if isinstance(place, tuple):
            drawn = self.scan(place)
            futures = [self.cluster.submit(self.name(i), _seed_drawn, part[1], self.states[i], centers[:c], c, drawn,
                                           self.K, self.definition, part[4], self.task_threads)
                       for i, part in enumerate(self.parts.parts)]
            got = self.cluster.gather([drawn] + [self.cluster.submit(self.name(i), _extra, f)
                                                 for i, f in enumerate(futures)])
            if got[0][0] >= 0:
                centers[c] = got[0][1]
                self.states = futures
                return got[1:]
        row, vector = self.draw_rest(u, place)
        if row < 0:
            return None
        centers[c] = vector
        return self.seed_pass("update", centers[:c], c, centers[c:c + 1])

    def place_smart(self, retry, n_vars):
        """The smart centers: (centers, centers placed, potential, largest distance)."""
        self.log(_brixomer.kmeans_log_line("smart", (retry,)))
        K = self.K
        centers = np.zeros((K, n_vars), dtype=np.float32)
        first = int(_brixomer.random_double() * self.parts.n_rows)
        centers[0] = self.parts.rows_of([first])[0]
        shares = self.seed_pass("first", centers[:1], 0, centers[:1])
        potential = _fold(s[0] for s in shares)
        max_dist = 0.0
        self.note_blocks(shares)
        smart_retry = self.s["smart_retry"]
        for c in range(1, K):
            if smart_retry >= 2:
                best, best_row, last_row, best_vector = 1e300, -1, -1, None
                for s0 in range(0, smart_retry, CANDIDATE_BATCH):
                    n = min(CANDIDATE_BATCH, smart_retry - s0)
                    drawn, vectors = [], []
                    for _ in range(n):
                        last_row, vector = self.draw(potential)
                        if last_row < 0:
                            return centers, c, potential, max_dist
                        drawn.append(last_row)
                        vectors.append(vector)
                    vectors = np.array(vectors, dtype=np.float32)
                    shares = self.seed_pass("candidates", centers[:c], c, vectors)
                    for j in range(n):
                        candidate = _fold(s[0][j * len(s[1]):(j + 1) * len(s[1])] for s in shares)
                        if candidate < best:
                            best, best_row, best_vector = candidate, drawn[j], vectors[j]
                centers[c] = best_vector if best_row >= 0 else vectors[-1]
                shares = self.seed_pass("update", centers[:c], c, centers[c:c + 1])
                updated = _fold(s[0] for s in shares)
                max_dist = _largest(s[1] for s in shares)
                potential = best if best_row >= 0 else updated
            else:
                shares = self.draw_and_place(potential, centers, c)
                if shares is None:
                    return centers, c, potential, max_dist
                potential = _fold(s[0] for s in shares)
                max_dist = _largest(s[1] for s in shares)
            self.note_blocks(shares)
            if c % 100 == 0:
                self.log(_brixomer.kmeans_log_line("center", (c, K, potential, max_dist)))
            if self.s["max_distance"] > max_dist:
                return centers, c, potential, max_dist
        return centers, K, potential, max_dist

    def iterate(self, centers, n_centers):
        """A retry's iterations: (potential, largest distance, the centers
        the rows were assigned to, their counts, iterations run)."""
        n_iter = self.s["n_iter"]
        full_search_after = n_iter - 2
        bounds_valid, moves = False, (0.0, 0.0, -1)
        potential = max_dist = 0.0
        assigned, counts, run = centers, None, 0
        for k in range(n_iter):
            fast = k <= full_search_after
            futures = self._iteration(centers, n_centers, fast, bounds_valid, moves, k == 0)
            self.states = futures
            pieces = [self.cluster.submit(self.name(i), _extra, f) for i, f in enumerate(futures)]
            sphere = None
            if self.definition == EARTH:
                sphere = np.zeros(3 * self.K)
                for i, p in enumerate(self.parts.parts):
                    sphere = self.cluster.submit(self.name(i), _unit_sums, p[1], self.states[i], sphere)
            # The means stay on the cluster for the next iteration; only the
            # figures come back.
            merged = self.cluster.submit("merging the pieces", _merge, pieces, n_centers, centers, self.definition,
                                         sphere)
            means = self.cluster.submit("merging the pieces", _means, merged)
            counts = self.cluster.submit("merging the pieces", _counts, merged)
            potential, max_dist, moves = self.cluster.gather([self.cluster.submit("merging the pieces", _figures,
                                                                                  merged)])[0]
            self.log(_brixomer.kmeans_log_line("iteration", (k, potential, max_dist)))
            run = k + 1
            assigned, centers = centers, means
            bounds_valid = self.squared
            if potential * 1.001 >= self.previous_potential:
                if k > full_search_after:
                    break
                full_search_after = k - 2
            self.previous_potential = potential
        return potential, max_dist, assigned, counts, run

    def _iteration(self, centers, n_centers, fast, bounds_valid, moves, fresh):
        return [self.cluster.submit(self.name(i), _iterate, p[1], self.states[i], centers, n_centers, fast,
                                    bounds_valid, moves, self.definition, p[4], self.task_threads, fresh)
                for i, p in enumerate(self.parts.parts)]

    def run(self, n_vars):
        for retry in range(self.s["n_retry"]):
            n_centers, potential, max_dist = self.K, 0.0, 0.0
            if not self.s["smart"]:
                centers = self.place_random(n_vars)
            else:
                centers, n_centers, potential, max_dist = self.place_smart(retry, n_vars)
                self.states = [self.cluster.submit(self.name(i), _seed_state, s, self.squared)
                               for i, s in enumerate(self.states)]
            self.log(_brixomer.kmeans_log_line("start", (retry, n_centers)))
            full = np.zeros((self.K, n_vars), dtype=np.float32)
            full[:len(centers)] = centers
            potential, max_dist, assigned, counts, run = self.iterate(self.cluster.share(full), n_centers)
            if self.best_potential < 0 or self.best_potential > potential:
                self.best_potential = potential
                self.kept = (list(self.states), assigned, counts, run)
            self.log(_brixomer.kmeans_log_line("retry", (retry, self.best_potential, potential, n_centers, max_dist)))
        states, assigned, counts, run = self.kept
        assigned, counts = self.cluster.gather([assigned, counts])
        return states, assigned, counts, run


def _fold(values):
    """Partial sums added up as one machine adds its threads' values: from
    0, in order."""
    total = 0.0
    for v in values:
        for x in np.asarray(v, dtype=np.float64):
            total += float(x)
    return total


def _largest(values):
    m = None
    for v in values:
        for x in np.asarray(v, dtype=np.float64):
            m = float(x) if m is None else max(m, float(x))
    return 0.0 if m is None else m


def _log(line):
    """A k-means line to the package's log, as a run on one machine passes it on."""
    text = line.lstrip("\n")
    _engine.logger.log(_engine._python_level(3, text), "%s", text)


def _frame_series(block, values, name, key):
    import pandas

    index = block.index if key is None else pandas.Index(block[key].to_numpy(), name=key)
    return pandas.Series(values, index=index, name=name)


def segment(data, method, columns=None, key=None, new_size=300000, n_iter=50, n_retry=1, smart_retry=1,
            max_distance=0.01, distance="euclidean", threads=None, seed=0, standardise=False, task_threads=1):
    """k-means segments over a dask array or dask DataFrame; see
    brixomer.dask.segment."""
    import dask
    import dask.array as da

    algo = _segment.method_number(method)
    attributes = _segment.segment_attributes(algo, new_size, n_iter, n_retry, smart_retry, max_distance, 1, 10, 300,
                                             distance, threads, seed, 125000, standardise)
    standardise = attributes["standardise"] != "0"
    settings = {
        "definition": int(attributes["distanceDefinition"]), "new_size": int(attributes["newSize"]),
        "n_iter": int(attributes["nIter"]), "n_retry": int(attributes["nRetry"]),
        "smart_retry": int(attributes["smartRetry"]), "max_distance": float(attributes["maxDistance"]),
        "smart": algo == 2, "task_threads": int(_settings.integer("task_threads", task_threads)),
    }
    if settings["task_threads"] < 1:
        raise ValueError("task_threads must be at least 1")

    frame = None
    try:
        import dask.dataframe as dd
        if isinstance(data, dd.DataFrame):
            frame = data
    except ImportError:
        dd = None
    if frame is not None:
        blocks = frame.to_delayed()
        lengths = [int(n) for n in frame.map_partitions(len).compute()]
        names = [str(c) for c in frame.columns] if columns is None else [str(c) for c in columns]
    elif isinstance(data, da.Array):
        if data.ndim != 2:
            raise ValueError("data must be two-dimensional (rows x variables), not %d-dimensional" % data.ndim)
        if columns is not None or key is not None:
            raise TypeError("columns and key are for DataFrames: pick an array's variables with array[:, [...]]")
        if any(np.isnan(c) for c in data.chunks[0]):
            data = data.compute_chunk_sizes()
        data = data.rechunk({1: -1})
        lengths = [int(c) for c in data.chunks[0]]
        blocks = list(data.to_delayed().ravel())
        names = ["x%d" % j for j in range(int(data.shape[1]))]
    else:
        raise TypeError("brixomer.dask.segment takes a dask array or a dask DataFrame; for numpy arrays and "
                        "pandas DataFrames use brixomer.segment")
    t = len(lengths) if threads is None else int(attributes["ncpu"])
    if t < 1:
        raise ValueError("threads must be at least 1 (None: one block per partition)")

    cluster = _Cluster()
    definition = settings["definition"]
    loaded = cluster.compute([dask.delayed(_call, pure=True)("partition %d" % p, _load, b, columns, definition)
                              for p, b in enumerate(blocks)])
    parts = _Partitions(cluster, loaded, lengths, t)
    n = parts.n_rows
    if n == 0:
        empty = np.zeros(0, dtype=np.int64)
        return _segment.Segments(empty, None, None, None, None, None)
    n_vars = len(names)
    spreads = None
    if definition != EARTH:  # latitude and longitude are angles on one scale: neither measured nor standardised
        spreads = _measure_spreads(cluster, parts, n_vars)
        if standardise:
            parts.parts = [(p, cluster.submit("partition %d" % p, _standardise, rows, *spreads), first, length, pieces)
                           for p, rows, first, length, pieces in parts.parts]
        else:
            warning = _brixomer.kmeans_spread_warning(names, *spreads)
            if warning:
                _engine.logger.warning("%s", warning)
    if settings["new_size"] >= n:
        _engine.logger.warning("DatasetReduction WARNING: newSize=%d is at least the number of rows (%d): as many "
                               "segments as rows may be made, up to one per row; give newSize the number of "
                               "segments wanted", settings["new_size"], n)
    _brixomer.seed_random(int(attributes["seed"]))
    run = _KMeans(parts, settings, _log)
    states, assigned, counts, iterations = run.run(n_vars)
    potential = run.best_potential

    labels = [cluster.submit("partition %d" % p[0], _labels, s) for p, s in zip(parts.parts, states)]
    distances = [cluster.submit("partition %d" % p[0], _distances, s) for p, s in zip(parts.parts, states)]
    # The segments no row took have no center.
    used = np.flatnonzero(counts > 0)
    n_segments = int(used.max()) + 1 if len(used) else 0
    centers = np.full((n_segments, n_vars), np.nan)
    centers[used] = assigned[used].astype(np.float64)
    if standardise and spreads is not None:  # the centers in the input's units
        centers[used] = centers[used] * spreads[1] + spreads[0]
    weights = np.zeros(n_segments, dtype=np.int64)
    weights[used] = counts[used]

    by_partition = {p[0]: i for i, p in enumerate(parts.parts)}
    label_parts, distance_parts = [], []
    for p, length in enumerate(lengths):
        i = by_partition.get(p)
        if i is None:
            label_parts.append(da.zeros((0,), dtype=np.int64))
            distance_parts.append(da.zeros((0,), dtype=np.float64))
            continue
        label_parts.append(da.from_delayed(dask.delayed(labels[i]), shape=(length,), dtype=np.int64))
        distance_parts.append(da.from_delayed(dask.delayed(distances[i]), shape=(length,), dtype=np.float64))
    if frame is not None:
        import pandas

        meta_index = frame._meta.index if key is None else pandas.Index([], name=key)
        series = []
        for name, values, dtype in (("segment", label_parts, np.int64), ("distance", distance_parts, np.float64)):
            meta = pandas.Series(np.zeros(0, dtype=dtype), index=meta_index, name=name)
            series.append(dd.from_delayed([dask.delayed(_frame_series, pure=True)(b, v.to_delayed()[0], name, key)
                                           for b, v in zip(blocks, values)], meta=meta, verify_meta=False))
        return _segment.Segments(series[0], pandas.DataFrame(centers, columns=names),
                                 pandas.Series(weights, name="weight"), series[1], iterations, potential)
    label_array = da.concatenate(label_parts)
    distance_array = da.concatenate(distance_parts)
    if 0 in lengths:  # concatenate drops empty pieces; the result keeps the input's partitions
        label_array = label_array.rechunk((tuple(lengths),))
        distance_array = distance_array.rechunk((tuple(lengths),))
    return _segment.Segments(label_array, centers, weights, distance_array, iterations, potential)
