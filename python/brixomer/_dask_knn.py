"""Exact neighbour lists over dask partitions (brixomer.dask.knn).

The rows are first regrouped into cells of space, as many as the input has
partitions: a few thousand rows of every partition are sampled and split at
medians along the variable of widest spread, the way a kd-tree splits. Each
cell's rows go to one task, which builds the kernels' exact index over the
cell's candidate rows once (the object stays on its worker) and searches
the cell's query rows against it. A query whose k-th distance so far could
be beaten inside another cell (its lower bound to that cell's box is not
above the k-th distance) is then searched against that cell's index too,
carrying its list, so that the index adds only rows that enter it; no other
cell is searched for it. The lists are merged by (distance, row number),
the order of one machine's exact lists, and sent back to the partitions
the rows came from.

Row numbers are those of the whole table, so equal distances keep one
machine's order; the distances stay in the routine's units (squared for
kind 0) until the very end, as on one machine.
"""

import numpy as np

from . import _tables

# Rows sampled from each partition to place the cells' boundaries.
SAMPLE_ROWS = 4096
SQUARED, MANHATTAN, MAX90, MAX95, EARTH = range(5)
FLOAT_MAX = float(np.finfo(np.float32).max)


class Settings:
    """What every task needs to know: k, the distance kind, min_dist (the
    routine's units) and the OpenMP threads of a task."""

    def __init__(self, attributes):
        self.k = int(attributes["k"])
        kind = int(attributes["distanceDefinition"])
        self.kind = kind if SQUARED <= kind <= EARTH else MANHATTAN  # as the routines choose
        self.min_dist = float(attributes["minDist"])
        self.threads = int(attributes["ncpu"])

    def __dask_tokenize__(self):
        return ("brixomer.dask.knn settings", self.k, self.kind, self.min_dist, self.threads)


def _engine():
    from . import _brixomer
    return _brixomer


def _check_range(values, names, kind, kept):
    """The action's refusals of values the routines cannot measure (kept:
    the partition's row of each vector)."""
    n_vars = values.shape[1]
    if kind == SQUARED:
        largest = np.sqrt(FLOAT_MAX / (8.0 * max(n_vars, 1)))
        what = "too large for the squared Euclidean distance of %d variables (largest magnitude %g)" % (n_vars,
                                                                                                         largest)
    elif kind == EARTH:
        largest, what = FLOAT_MAX, "beyond the single-precision range (3.40282e+38)"
    else:
        largest = FLOAT_MAX / 2.0
        what = "too large for the %s (largest magnitude %g)" % (
            "blended maximum distance" if kind in (MAX90, MAX95) else "Manhattan distance", largest)
    for j in range(n_vars):
        column = values[:, j]
        bad = np.flatnonzero(np.abs(column) > largest)
        if kind == EARTH and j == 0 and not len(bad):
            bad = np.flatnonzero(np.abs(column) > 90.0)
            what = "a latitude beyond 90 degrees north or south for the Earth distance"
        if len(bad):
            raise ValueError("var %s is %s: row %d holds %r" % (names[j], what, kept[bad[0]], float(column[bad[0]])))


def prepare(part, block, from_flags, to_flags, offset, columns, settings):
    """A partition's kept rows (flagged from or to): float32 vectors, their
    row numbers over the whole table, the two flags; and a sample of them."""
    table = _tables.numeric_table(block, columns, what="partition")
    names = list(table.names)
    # The action's refusals, in its words.
    if settings.kind == EARTH and len(names) != 2:
        raise ValueError("Earth distance is not defined using 2 variables (latitude&longitude)")
    if not names:
        raise ValueError("the variable list is empty: at least 1 variable is needed")
    on_from = _flags("from_", from_flags, table)
    on_to = _flags("to", to_flags, table)
    # As the action: a row flagged neither way is dropped unread.
    kept = np.flatnonzero(on_from | on_to)
    values = np.empty((len(kept), len(table.columns)), dtype=np.float32)
    for j, column in enumerate(table.columns):
        column = column[kept]
        if len(kept) and np.any(np.abs(column) > FLOAT_MAX):
            bad = int(np.flatnonzero(np.abs(column) > FLOAT_MAX)[0])
            raise ValueError("var %s is beyond the single-precision range (3.40282e+38): row %d holds %r"
                             % (names[j], kept[bad], float(column[bad])))
        values[:, j] = column
    _check_range(values, names, settings.kind, kept)
    rows = (offset + kept).astype(np.int32)
    step = max(1, len(kept) // SAMPLE_ROWS)
    return (values, rows, on_from[kept], on_to[kept]), values[::step][:SAMPLE_ROWS]


def _flags(name, value, table):
    if value is None:
        return np.ones(table.rows, dtype=bool)
    flags = _tables.flag_column(name, value if isinstance(value, str) else np.asarray(value), table)
    return np.asarray(flags) != 0


def place_cells(samples, n_cells):
    """The cells' boundaries from the samples: a list of nodes (variable,
    value, left, right) where left/right is a node's index or a cell's
    number as -1 - cell; rows below value go left."""
    sample = np.concatenate(samples) if samples else np.zeros((0, 0), dtype=np.float32)
    nodes = []

    def split(rows, first, count):
        if count == 1 or len(rows) < 2:
            return -1 - first
        spread = rows.max(axis=0) - rows.min(axis=0)
        var = int(np.argmax(spread))
        if not spread[var] > 0:
            return -1 - first
        left_count = count // 2
        ordered = np.sort(rows[:, var])
        value = ordered[len(ordered) * left_count // count]
        if value == ordered[0]:  # the left side would be empty: split above the smallest value
            value = ordered[ordered > ordered[0]][0]
        below = rows[:, var] < value
        node = len(nodes)
        nodes.append(None)
        nodes[node] = (var, value, split(rows[below], first, left_count),
                       split(rows[~below], first + left_count, count - left_count))
        return node

    root = split(sample, 0, n_cells)
    return nodes, root


def cell_of(values, cells):
    """Each row's cell under place_cells' boundaries."""
    nodes, root = cells
    at = np.full(len(values), root, dtype=np.int64)
    while True:
        inner = np.flatnonzero(at >= 0)
        if not len(inner):
            return -1 - at
        for node in np.unique(at[inner]):
            mine = inner[at[inner] == node]
            var, value, left, right = nodes[node]
            at[mine] = np.where(values[mine, var] < value, left, right)


def route(prepared, cells, n_cells):
    """A partition's kept rows cut by cell: one piece per cell."""
    values, rows, on_from, on_to = prepared
    cell = cell_of(values, cells)
    return tuple((values[m], rows[m], on_from[m], on_to[m]) for m in (cell == c for c in range(n_cells)))


def gather_cell(*pieces):
    """A cell's rows from every partition's piece, in partition order: the
    order of the row numbers."""
    return tuple(np.concatenate([p[i] for p in pieces]) for i in range(4))


def build(cell, settings):
    """The cell's exact index over its candidate rows."""
    values, rows, _, on_to = cell
    return _engine().ExactPartIndex(values[on_to], rows[on_to], settings.kind, settings.threads)


def search_own(index, cell, settings):
    """The cell's queries (positions in the cell) and their lists among the
    cell's own candidates."""
    values, rows, on_from, _ = cell
    queries = np.flatnonzero(on_from)
    # The candidates among the queries in the tree's order, so that one
    # query after another meets the same leaves; the others after them.
    position = np.full(len(rows), len(rows), dtype=np.int64)
    position[np.searchsorted(rows, index.order())] = np.arange(len(index))
    queries = queries[np.argsort(position[queries], kind="stable")]
    k = settings.k
    lists = index.query(values[queries], rows[queries], k, settings.min_dist, *empty_lists(len(queries), k),
                        threads=settings.threads)
    return queries, lists


def cell_box(cell, settings):
    """The box of the cell's candidates (False: it has none). Its own task,
    so that the other cells' requests need not wait for this cell's search."""
    values, _, _, on_to = cell
    if not on_to.any():
        return False
    candidates = values[on_to]
    if settings.kind == EARTH:  # the box of the unit vectors, and the largest angles
        units = unit_vectors(candidates)
        return units.min(axis=0), units.max(axis=0), np.abs(candidates).max(axis=0).astype(np.float64)
    return candidates.min(axis=0).astype(np.float64), candidates.max(axis=0).astype(np.float64)


def unit_vectors(angles):
    """(latitude, longitude) in degrees as points on the unit sphere."""
    latitude = angles[:, 0].astype(np.float64) * np.pi / 180.0
    longitude = angles[:, 1].astype(np.float64) * np.pi / 180.0
    return np.column_stack([np.cos(latitude) * np.cos(longitude), np.cos(latitude) * np.sin(longitude),
                            np.sin(latitude)])


def earth_reaches(vectors, box, kth):
    """Whether a row within kth kilometres of each query may lie in the
    box of unit vectors: the chord to the box against the chord of kth on
    the smallest radius, both widened by the routine's rounding."""
    low, high, largest = box
    if not len(vectors):
        return np.zeros(0, dtype=bool)
    units = unit_vectors(vectors)
    gaps = np.maximum(np.maximum(low - units, units - high), 0.0)
    chord = np.sqrt(np.sum(gaps * gaps, axis=1))
    # The routine's single-precision differences of angles: off by a few
    # units of 2^-24 of the largest angles (doubled here), at 6378 km a radian.
    angles = np.maximum(np.abs(vectors).max(axis=0).astype(np.float64), largest)
    slack = 6378.0 * (angles[0] + angles[1]) * np.pi / 180.0 * 2.0 ** -21 + 2e-3
    alpha = (kth * (1.0 + 1e-6) + slack) / (2.0 * 6357.0 * (1.0 - 1e-9))
    reach = 2.0 * np.sin(np.minimum(alpha, np.pi / 2)) + 4e-6
    return (alpha >= np.pi / 2) | (chord <= reach * (1.0 + 1e-6))


def empty_lists(n, k):
    return np.full((n, k), 1e300), np.full((n, k), -1, dtype=np.int32), np.zeros(n, dtype=np.uint8)


def lower_bound(vectors, box, kind):
    """Each vector's lower bound, in the routine's units, of the distance to
    any point of box (float64 differences of float32 values: exact)."""
    low, high = box
    gaps = np.maximum(np.maximum(low - vectors, vectors - high), 0.0)
    if kind == SQUARED:
        return np.sum(gaps * gaps, axis=1)
    if kind == MANHATTAN:
        return np.sum(gaps, axis=1)
    w, w_largest = (0.1, 0.9) if kind == MAX90 else (0.05, 0.95)
    return np.sum(gaps, axis=1) * w / vectors.shape[1] + np.max(gaps, axis=1, initial=0.0) * w_largest


def requests(c, cell, searched, boxes, settings):
    """For every other cell, the queries of cell c that it may hold a
    neighbour for: positions in c's query list, their vectors, row numbers
    and lists. A full list skips a cell whose box lies beyond its k-th
    distance by more than the routines' rounding (Earth: the box of the
    unit vectors); a list of fewer than k goes to every cell."""
    values, rows, _, _ = cell
    queries, (distances, neighbours, counts) = searched
    vectors = values[queries]
    k = settings.k
    full = counts == k
    kth = np.where(full, distances[:, k - 1], np.inf)
    # The routines sum in single precision: a row's value may fall this far
    # below the exact distance; the limit is widened four times that.
    slack = 1.0 + (vectors.shape[1] + 2) * 2.0 ** -20
    wanted = []
    for other, box in enumerate(boxes):
        if other == c or box is False:  # box False: the cell has no candidates
            wanted.append(None)
            continue
        if settings.kind == EARTH:
            need = ~full | earth_reaches(vectors, box, kth)
        else:
            need = ~full | (lower_bound(vectors.astype(np.float64), box, settings.kind) <= kth * slack)
        pick = np.flatnonzero(need)
        wanted.append((pick, vectors[pick], rows[queries[pick]], distances[pick], neighbours[pick], counts[pick]))
    return tuple(wanted)


def search_other(index, wanted, settings):
    """The wanted queries' lists merged with their neighbours among index's
    rows: (positions in the cell's query list, distances, rows, counts)."""
    if wanted is None:
        return None
    pick, vectors, rows, distances, neighbours, counts = wanted
    found = index.query(vectors, rows, settings.k, settings.min_dist, distances, neighbours, counts,
                        threads=settings.threads)
    return (pick,) + tuple(found)


def merge_lists(searched, settings, *found):
    """A cell's lists with what every other cell added: the k smallest
    (distance, row number) of each query, an entry two cells were given
    (the query's own cell's) taken once."""
    queries, lists = searched
    distances, rows, counts = (a.copy() for a in lists)  # a task's inputs stay as they are
    engine = _engine()
    for entry in found:
        if entry is None or not len(entry[0]):
            continue
        pick = entry[0]
        merged = engine.merge_lists(distances[pick], rows[pick], counts[pick], *entry[1:])
        distances[pick], rows[pick], counts[pick] = merged
    k = settings.k
    missing = np.arange(k) >= counts[:, None]
    return queries, np.where(missing, 1e300, distances), np.where(missing, -1, rows)


def unroute(cell, merged, offsets):
    """A cell's final lists cut by the partition its query rows came from:
    per partition (positions within it, distances, rows)."""
    _, rows, _, _ = cell
    queries, distances, neighbours = merged
    global_rows = rows[queries].astype(np.int64)
    part = np.searchsorted(offsets, global_rows, side="right") - 1
    pieces = []
    for p in range(len(offsets) - 1):
        m = part == p
        pieces.append((global_rows[m] - offsets[p], distances[m], neighbours[m]))
    return tuple(pieces)


def assemble(n, settings, *pieces):
    """A partition's n x k lists: row numbers (int64, -1 where none) and
    distances (float64, NaN there; square roots for kind 0)."""
    k = settings.k
    indices = np.full((n, k), -1, dtype=np.int64)
    distances = np.full((n, k), np.nan)
    for positions, d, r in pieces:
        found = r >= 0
        indices[positions] = np.where(found, r, -1)
        distances[positions] = np.where(found, np.sqrt(d) if settings.kind == SQUARED else d, np.nan)
    return indices, distances


def _register_sizes():
    """Dask's measure of an index: its arrays, so that the scheduler moves
    the small queries to the index rather than the index to them."""
    try:
        from dask.sizeof import sizeof
    except ImportError:
        return
    sizeof.register(_engine().ExactPartIndex)(lambda index: index.nbytes)


_register_sizes()
