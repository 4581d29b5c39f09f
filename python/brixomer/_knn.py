"""knn(): every row's k nearest rows, through the KNN action."""

import numpy as np

from . import _engine, _settings, _tables

KNN_SETTINGS = ("k", "columns", "key", "distance", "exact", "min_dist", "from_", "to", "threads", "m",
                "max_neighbour", "optimistic_stop", "seed", "block_size", "standardise", "progress")


KEYWORDS = {"distanceDefinition": "distance", "algo": "exact", "minDist": "min_dist", "ncpu": "threads",
            "maxNeighbour": "max_neighbour", "optimisticStop": "optimistic_stop", "blockSize": "block_size"}


def knn_attributes(k, distance, exact, min_dist, threads, m, max_neighbour, optimistic_stop, seed, block_size,
                   standardise=False):
    """The KNN action's attributes for the keyword settings."""
    return _settings.checked("KNN", {
        "k": _settings.integer("k", k),
        "distanceDefinition": _settings.distance(distance),
        "algo": "1" if _exact(exact) else "0",
        "minDist": _settings.finite_or_none("min_dist", min_dist, "-1"),
        "ncpu": _settings.threads(threads),
        "m": _settings.integer("m", m),
        "maxNeighbour": _settings.integer("max_neighbour", max_neighbour),
        "optimisticStop": _settings.number("optimistic_stop", optimistic_stop),
        "seed": _settings.integer("seed", seed),
        "blockSize": _settings.integer("block_size", block_size),
        "standardise": _settings.flag("standardise", standardise),
    }, KEYWORDS)


def _exact(value):
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError("exact must be True or False, not %r" % (value,))
    return bool(value)


def run_knn(table, attributes, from_flags=None, to_flags=None, progress=None):
    """Runs KNN on the table; returns (indices, distances) as n x k arrays
    over the table's rows (-1 and NaN where a row has no neighbour)."""
    extra = []
    if from_flags is not None:
        extra.append(("__brixomer_from__", "f8", from_flags))
        attributes = dict(attributes, **{"from": "__brixomer_from__"})
    if to_flags is not None:
        extra.append(("__brixomer_to__", "f8", to_flags))
        attributes = dict(attributes, to="__brixomer_to__")
    attributes = dict(attributes, primaryKey=_tables.ROW_COLUMN)
    k = int(attributes["k"])
    result = _engine.run("KNN", attributes, table.names, [table.pin(extra)], expected_rows=table.rows,
                         progress=progress, row_number_column=0,
                         describe_row=lambda pin, row: table.row_label(row))
    columns = result["columns"]
    n = table.rows
    if not columns:  # no rows
        return np.full((n, k), -1, dtype=np.int64), np.full((n, k), np.nan)
    kept_rows = columns[0][2]  # the input row of every kept row, in order
    kept_indices = np.column_stack([columns[2 + 2 * j][2] for j in range(k)])
    kept_distances = np.column_stack([columns[3 + 2 * j][2] for j in range(k)])
    if len(kept_rows) == n:  # no row dropped: the kept rows are the rows
        return kept_indices, kept_distances
    found = kept_indices >= 0
    indices = np.full((n, k), -1, dtype=np.int64)
    distances = np.full((n, k), np.nan, dtype=np.float64)
    indices[kept_rows] = np.where(found, kept_rows[np.where(found, kept_indices, 0)], -1)
    distances[kept_rows] = kept_distances
    return indices, distances


def knn(data, k=10, *, columns=None, key=None, distance="euclidean", exact=False, min_dist=None, from_=None,
        to=None, threads=None, m=1, max_neighbour=30000, optimistic_stop=0.9, seed=0, block_size=125000,
        standardise=False, progress=None, **other):
    """Every row's k nearest rows (the KNN action).

    data: a 2-D array (float32 or float64, C or Fortran order) or a
    DataFrame; columns picks a DataFrame's variables (default: all).

    Returns, for an array, (indices, distances): n x k arrays, the
    neighbours' row numbers (int64, -1 where a row has fewer than k) and
    their distances (float64, NaN there), nearest first. For a DataFrame,
    a long DataFrame with one row per (row, neighbour): the row's key
    (the column key, else the index), "rank" (1 = nearest), "neighbour"
    (the neighbour's key) and "distance".

    Settings, as the action's (docs/knn.md), same defaults:
      k (1..255) neighbours per row;
      distance: 'euclidean' (or 'squared': kind 0; the distance given is
        Euclidean), 'manhattan', 'max90' (or 'max'), 'max95', 'earth'
        (latitude, longitude in degrees; km), or the kind's number;
      exact: False the pivot index (approximate, the action's algo 0),
        True the exact lists (algo 1);
      min_dist: a neighbour's distance must be greater (squared for
        kind 0); None: -1;
      from_, to: flags (a DataFrame column's name or one value per row):
        only rows with from_ get neighbours, only rows with to may be one;
        a row with neither gets none and is none;
      threads: None for all; m, max_neighbour, optimistic_stop, seed: the
        pivot index's; block_size: rows per buffered block; standardise:
        True puts every variable in z-scores first (distances then in
        z-score units; not with 'earth');
      progress: a callable(phase, done, total), or True for a tqdm bar.

    A setting the action refuses raises ValueError with its message, an
    unknown keyword TypeError naming the closest setting, a value that is
    not a finite number ValueError naming its column and row. The GIL is
    released while the action runs; Ctrl-C stops it and raises
    KeyboardInterrupt.
    """
    _settings.reject_unknown("knn", other, KNN_SETTINGS)
    attributes = knn_attributes(k, distance, exact, min_dist, threads, m, max_neighbour, optimistic_stop, seed,
                                block_size, standardise)
    table = _tables.numeric_table(data, columns)
    from_flags = _tables.flag_column("from_", from_, table)
    to_flags = _tables.flag_column("to", to, table)
    indices, distances = run_knn(table, attributes, from_flags, to_flags, progress)
    if table.frame is None:
        return indices, distances
    return _long_frame(table.frame, key, indices, distances)


def _keys(frame, key):
    if key is None:
        return np.asarray(frame.index), frame.index.name or "key"
    if key not in frame.columns:
        raise KeyError("data has no column %r (the key setting)" % (key,))
    return frame[key].to_numpy(), key


def _long_frame(frame, key, indices, distances, neighbour_keys=None):
    """The long format of frame's lists; neighbour_keys: the keys the
    indices count in (default frame's own)."""
    import pandas

    keys, key_name = _keys(frame, key)
    if neighbour_keys is None:
        neighbour_keys = keys
    rows, ranks = np.nonzero(indices >= 0)
    neighbours = indices[rows, ranks]
    return pandas.DataFrame({
        key_name: keys[rows],
        "rank": (ranks + 1).astype(np.int64),
        "neighbour": neighbour_keys[neighbours],
        "distance": distances[rows, ranks],
    })
