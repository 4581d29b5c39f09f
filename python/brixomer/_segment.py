"""segment(): the rows' segments, through the DatasetReduction action."""

import collections

import numpy as np

from . import _engine, _settings, _tables

# method: the action's algo.
METHODS = {"graph": 0, "kmeans": 1, "kmeans-smart": 2, "random-centers": 1, "smart-centers": 2,
           "exact-graph": 3}
# The methods whose output is the segment alone (no centers).
GRAPH_ALGOS = ("0", "3")

SEGMENT_SETTINGS = ("method", "columns", "key", "new_size", "n_iter", "n_retry", "smart_retry", "max_distance",
                    "reduction_factor", "m", "max_neighbour", "distance", "threads", "seed", "block_size",
                    "standardise", "progress")

KEYWORDS = {"algo": "method", "newSize": "new_size", "nIter": "n_iter", "nRetry": "n_retry",
            "smartRetry": "smart_retry", "maxDistance": "max_distance", "reductionFactor": "reduction_factor",
            "maxNeighbour": "max_neighbour", "distanceDefinition": "distance", "ncpu": "threads",
            "blockSize": "block_size"}

Segments = collections.namedtuple("Segments", "labels centers weights distances n_iter potential")
Segments.__doc__ = """What segment() gives: labels, one segment number per input row; for the
k-means methods also centers (segments x variables, the action's
single-precision centers; a segment no row ended in has NaN), weights (rows
per segment) and distances (each row's distance to its center: the square
root of the distance kind's value), else None; n_iter, the k-means
iterations of the retry that won (None for graph grouping); potential, the
action's potential of the result (k-means: the sum of the rows' distance-kind
values to their centers, squared Euclidean for the default kind)."""


def method_number(method):
    if isinstance(method, str):
        try:
            return METHODS[method]
        except KeyError:
            raise ValueError("method=%r is none of 'graph', 'kmeans', 'kmeans-smart', 'exact-graph'" % (method,)) from None
    return int(_settings.integer("method", method))


def segment_attributes(method, new_size, n_iter, n_retry, smart_retry, max_distance, reduction_factor, m,
                       max_neighbour, distance, threads, seed, block_size, standardise=False):
    return _settings.checked("DatasetReduction", {
        "algo": str(method_number(method)),
        "newSize": _settings.integer("new_size", new_size),
        "nIter": _settings.integer("n_iter", n_iter),
        "nRetry": _settings.integer("n_retry", n_retry),
        "smartRetry": _settings.integer("smart_retry", smart_retry),
        "maxDistance": _settings.number("max_distance", max_distance),
        "reductionFactor": _settings.integer("reduction_factor", reduction_factor),
        "m": _settings.integer("m", m),
        "maxNeighbour": _settings.integer("max_neighbour", max_neighbour),
        "distanceDefinition": _settings.distance(distance),
        "ncpu": _settings.threads(threads),
        "seed": _settings.integer("seed", seed),
        "blockSize": _settings.integer("block_size", block_size),
        "standardise": _settings.flag("standardise", standardise),
    }, KEYWORDS)


def run_segment(table, attributes, progress=None):
    """Runs DatasetReduction on the table: Segments over its rows, as arrays."""
    attributes = dict(attributes, primaryKey=_tables.ROW_COLUMN)
    result = _engine.run("DatasetReduction", attributes, table.names, [table.pin()], expected_rows=table.rows,
                         progress=progress, describe_row=lambda pin, row: table.row_label(row))
    columns = result["columns"]
    if not columns:
        empty = np.zeros(0, dtype=np.int64)
        return Segments(empty, None, None, None, None, None)
    labels = columns[1][2]
    figures = result["figures"]
    potential = figures.get("potential")
    if attributes["algo"] in GRAPH_ALGOS:
        return Segments(labels, None, None, None, None, potential)
    n_segments = int(labels.max()) + 1 if len(labels) else 0
    first = np.full(n_segments, -1, dtype=np.int64)
    first[labels[::-1]] = np.arange(len(labels) - 1, -1, -1)  # each segment's first row
    centers = np.full((n_segments, len(table.names)), np.nan)
    weights = np.zeros(n_segments, dtype=np.int64)
    seen = first >= 0
    row_centers = np.column_stack([c[2] for c in columns[4:4 + len(table.names)]])
    centers[seen] = row_centers[first[seen]]
    weights[seen] = columns[2][2][first[seen]]
    iterations = figures.get("iterations")
    return Segments(labels, centers, weights, columns[3][2], None if iterations is None else int(iterations),
                    potential)


def segment(data, method="graph", *, columns=None, key=None, new_size=300000, n_iter=50, n_retry=1,
            smart_retry=1, max_distance=0.01, reduction_factor=1, m=10, max_neighbour=300, distance="euclidean",
            threads=None, seed=0, block_size=125000, standardise=False, progress=None, **other):
    """The rows' segments (the DatasetReduction action).

    method: 'graph' (graph grouping: nearest-neighbour arcs, shortest first,
    groups of at most reduction_factor rows; the action's algo 0),
    'kmeans' (k-means from random centers, algo 1), 'kmeans-smart'
    (from smart centers, algo 2) or 'exact-graph' (groups joined along
    exact nearest-neighbour lists, bounded cost on every table, its own
    segments; algo 3).

    data: a 2-D array (float32 or float64, C or Fortran order) or a
    DataFrame (columns: its variables, default all).

    Returns Segments(labels, centers, weights, distances, n_iter): labels
    the segment of every input row, in input order; for k-means the centers
    (segments x variables), the rows per segment, each row's distance to
    its center and the iterations of the winning retry, else None. For a
    DataFrame, labels and distances are Series on its index (or on the
    column key) and centers a DataFrame of the variables.

    Settings, as the action's (docs/reduction.md), same defaults:
      new_size centers wanted (k-means; at most the rows), n_iter largest
      iterations per retry, n_retry global retries (the lowest potential
      wins), smart_retry candidates per smart center, max_distance (smart
      centers stop once every row is closer), reduction_factor largest
      group (graph, 1..255), m and max_neighbour (the graph's pivot
      index), distance ('euclidean', 'manhattan', 'max90', 'max95',
      'earth' or the kind's number), threads (None: all), seed,
      block_size, standardise (True: z-scores first; distances then in
      z-score units, centers in the input's); progress: a callable(phase, done, total) or True for a
      tqdm bar.

    Refusals, the GIL and Ctrl-C as for knn().
    """
    _settings.reject_unknown("segment", other, SEGMENT_SETTINGS)
    attributes = segment_attributes(method, new_size, n_iter, n_retry, smart_retry, max_distance,
                                    reduction_factor, m, max_neighbour, distance, threads, seed, block_size,
                                    standardise)
    table = _tables.numeric_table(data, columns)
    result = run_segment(table, attributes, progress)
    if table.frame is None:
        return result
    import pandas

    index = _row_index(table.frame, key)
    labels = pandas.Series(result.labels, index=index, name="segment")
    if result.centers is None:
        return result._replace(labels=labels)
    return Segments(labels, pandas.DataFrame(result.centers, columns=table.names),
                    pandas.Series(result.weights, name="weight"),
                    pandas.Series(result.distances, index=index, name="distance"), result.n_iter,
                    result.potential)


def _row_index(frame, key):
    import pandas

    if key is None:
        return frame.index
    if key not in frame.columns:
        raise KeyError("data has no column %r (the key setting)" % (key,))
    return pandas.Index(frame[key].to_numpy(), name=key)
