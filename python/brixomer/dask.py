"""The actions on a Dask cluster: rows partitioned as a dask array or a dask
DataFrame, the work done by whatever distributed.Client is current (or by
Dask's local scheduler when there is none), the same answers as one machine.

    import brixomer.dask
    indices, distances = brixomer.dask.knn(rows, k=10)     # rows: dask.array

Exact neighbour lists: every partition's rows are searched against every
partition's rows by the exact index of the KNN action, one task per pair of
partitions, and each row's lists are merged by (distance, row number), the
order the exact lists keep on one machine. The result equals
brixomer.knn(..., exact=True) on the whole table for every distance kind,
from_ / to and min_dist. Graph grouping stays on one machine: it joins
groups in one global order of arcs, which a partition cannot know.
"""

import numpy as np

from . import _knn, _settings, _tables

KNN_SETTINGS = ("k", "columns", "key", "distance", "exact", "min_dist", "from_", "to", "threads")


def _dask():
    try:
        import dask
        import dask.array
    except ImportError:
        raise ImportError("brixomer.dask needs Dask (Debian: apt-get install python3-dask python3-distributed)") \
            from None
    return dask


def _is_dask_frame(data):
    try:
        import dask.dataframe
    except ImportError:
        return False
    return isinstance(data, dask.dataframe.DataFrame)


def _is_dask_array(data):
    import dask.array
    return isinstance(data, dask.array.Array)


def _named(what, error):
    """error again, its message prefixed by the partition(s) it came from,
    of the same type where that type takes a message."""
    text = "%s: %s" % (what, error)
    try:
        return type(error)(text)
    except Exception:  # an exception type with other constructor arguments
        return RuntimeError(text)


def _block_table(block, columns):
    return _tables.numeric_table(block, columns, what="partition")


def _block_flags(name, value, table, all_on=False):
    """One partition's from/to flags: a column of a DataFrame partition or a
    partition of a flag array; no flags (None) is every row on, given as
    ones where all_on asks for an array."""
    if value is None:
        return np.ones(table.rows) if all_on else None
    if isinstance(value, str):
        return _tables.flag_column(name, value, table)
    return _tables.flag_column(name, np.asarray(value), table)


def _pair_lists(i, j, query_block, query_from, index_block, index_to, columns, attributes, from_name, to_name):
    """The exact lists of partition i's rows (those flagged from) among
    partition j's rows (those flagged to): n_i x k arrays, row numbers
    counted within partition j."""
    try:
        query = _block_table(query_block, columns)
        if i == j:  # the partition among itself: as brixomer.knn would run it
            return _knn.run_knn(query, attributes, _block_flags(from_name, query_from, query),
                                _block_flags(to_name, index_to, query))
        qfrom = _block_flags(from_name, query_from, query, all_on=True)
        index = _block_table(index_block, columns)
        ito = _block_flags(to_name, index_to, index, all_on=True)
        if index.rows == 0 or query.rows == 0:
            k = int(attributes["k"])
            return np.full((query.rows, k), -1, dtype=np.int64), np.full((query.rows, k), np.nan)
        # One table: partition j's rows, which may be neighbours, then
        # partition i's, which get them. Partition j's rows come first and
        # in their order, so a row number below index.rows is one of them
        # and equal distances keep the order of the whole table.
        both = _tables.NumericTable(query.names, [np.concatenate([a, b]) for a, b in zip(index.columns,
                                                                                       query.columns)])
        from_flags = np.concatenate([np.zeros(index.rows), qfrom])
        to_flags = np.concatenate([ito, np.zeros(query.rows)])
        indices, distances = _knn.run_knn(both, attributes, from_flags, to_flags)
        return indices[index.rows:], distances[index.rows:]
    except Exception as error:
        raise _named("query partition %d against partition %d" % (i, j), error) from error


def _global(pair, offset):
    """A pair's lists with row numbers over the whole table."""
    indices, distances = pair
    return np.where(indices >= 0, indices + offset, -1), distances


def _merge_two(i, k, first, second):
    """The k smallest (distance, row number) of two lists per row: the
    order of one machine's exact lists, so merging in any grouping gives
    the same lists."""
    try:
        rows = np.concatenate([first[0], second[0]], axis=1)
        dist = np.concatenate([first[1], second[1]], axis=1)
        n, width = rows.shape
        if n == 0:
            return first
        missing = rows < 0
        # Missing entries sort last: infinite distance, then the largest row.
        sort_dist = np.where(missing, np.inf, dist)
        sort_rows = np.where(missing, np.iinfo(np.int64).max, rows)
        row_of = np.repeat(np.arange(n), width)
        # Sorted by row first, so each row's entries stay in its own block.
        order = (np.lexsort((sort_rows.ravel(), sort_dist.ravel(), row_of)) % width).reshape(n, width)[:, :k]
        return np.take_along_axis(rows, order, axis=1), np.take_along_axis(dist, order, axis=1)
    except Exception as error:
        raise _named("merging the lists of partition %d" % i, error) from error


def _frame_keys(frame, key):
    return _knn._keys(frame, key)[0]


def knn(data, k=10, *, columns=None, key=None, distance="euclidean", exact=True, min_dist=None, from_=None,
        to=None, threads=None, **other):
    """Every row's exact k nearest rows over a partitioned table.

    data: a dask array (rows x variables; its rows may be split in any
    chunks, its variables are taken as one chunk) or a dask DataFrame
    (columns picks the variables, default all; key names the key column,
    default the index).

    Returns, for a dask array, (indices, distances): dask arrays of n x k
    chunked by the input's rows, the neighbours' row numbers over the whole
    table (int64, -1 where fewer than k) and distances (float64, NaN there).
    For a dask DataFrame, a dask DataFrame in long format, one partition per
    input partition: the row's key, "rank", "neighbour" (the neighbour's
    key), "distance".

    The settings are brixomer.knn's with the same names and meanings;
    from_ / to are column names of a DataFrame, or dask/numpy arrays of one
    flag per row. Only the exact lists are built (exact=True): the pivot
    index's approximate lists depend on the whole table's index. Nothing
    runs until the result is computed; a partition whose task fails raises
    its error with the partition named.
    """
    dask = _dask()
    import dask.array as da

    _settings.reject_unknown("brixomer.dask.knn", other, KNN_SETTINGS)
    if not _knn._exact(exact):
        raise ValueError("brixomer.dask.knn builds exact lists only (exact=True); the approximate lists of "
                         "the pivot index need the whole table in one index: use brixomer.knn")
    attributes = _knn.knn_attributes(k, distance, True, min_dist, threads, 1, 30000, 0.9, 0, 125000)
    k = int(attributes["k"])

    if _is_dask_frame(data):
        frame = data
        blocks = frame.to_delayed()
        lengths = [int(n) for n in frame.map_partitions(len).compute()]
        from_parts = [from_] * len(blocks) if from_ is None or isinstance(from_, str) else None
        to_parts = [to] * len(blocks) if to is None or isinstance(to, str) else None
        if from_parts is None or to_parts is None:
            raise TypeError("with a dask DataFrame, from_ and to name its columns")
    elif _is_dask_array(data):
        if data.ndim != 2:
            raise ValueError("data must be two-dimensional (rows x variables), not %d-dimensional" % data.ndim)
        if columns is not None:
            raise TypeError("columns is for DataFrames: pick an array's variables with array[:, [...]]")
        if any(np.isnan(c) for c in data.chunks[0]):
            data = data.compute_chunk_sizes()
        data = data.rechunk({1: -1})
        lengths = [int(c) for c in data.chunks[0]]
        blocks = list(data.to_delayed().ravel())
        from_parts = _flag_parts("from_", from_, data)
        to_parts = _flag_parts("to", to, data)
    else:
        raise TypeError("brixomer.dask.knn takes a dask array or a dask DataFrame; for numpy arrays and "
                        "pandas DataFrames use brixomer.knn")

    offsets = np.concatenate([[0], np.cumsum(lengths)]).astype(np.int64)
    pair = dask.delayed(_pair_lists, pure=True)
    to_global = dask.delayed(_global, pure=True)
    merge = dask.delayed(_merge_two, pure=True, nout=2)
    merged = []
    for i, block in enumerate(blocks):
        # Partition i's lists folded in pair by pair: a task holds two
        # lists of its rows at a time, never all partitions' at once.
        lists = None
        for j, other_block in enumerate(blocks):
            found = to_global(pair(i, j, block, from_parts[i], other_block, to_parts[j], columns, attributes,
                                   "from_", "to"), offsets[j])
            lists = found if lists is None else merge(i, k, lists, found)
        merged.append(dask.delayed(tuple, pure=True, nout=2)(lists))

    if _is_dask_frame(data):
        import dask.dataframe as dd

        keys = [dask.delayed(_frame_keys, pure=True)(b, key) for b in blocks]
        all_keys = dask.delayed(np.concatenate, pure=True)(keys)
        meta = _knn._long_frame(frame._meta, key, np.zeros((0, k), dtype=np.int64), np.zeros((0, k)))
        parts = [dask.delayed(_knn._long_frame, pure=True)(b, key, m[0], m[1], all_keys)
                 for b, m in zip(blocks, merged)]
        return dd.from_delayed(parts, meta=meta, verify_meta=False)

    index_parts = [da.from_delayed(m[0], shape=(n, k), dtype=np.int64) for m, n in zip(merged, lengths)]
    dist_parts = [da.from_delayed(m[1], shape=(n, k), dtype=np.float64) for m, n in zip(merged, lengths)]
    indices, distances = da.concatenate(index_parts, axis=0), da.concatenate(dist_parts, axis=0)
    if 0 in lengths:  # concatenate drops empty pieces; the result keeps the input's partitions
        indices, distances = indices.rechunk((tuple(lengths), k)), distances.rechunk((tuple(lengths), k))
    return indices, distances


def _flag_parts(name, value, data):
    """A flag array cut like data's rows: one numpy/dask piece per
    partition (None everywhere: every row on)."""
    if value is None:
        return [None] * len(data.chunks[0])
    if isinstance(value, str):
        raise TypeError("%s names a column only with a dask DataFrame; give an array of flags" % name)
    import dask.array as da

    flags = value if _is_dask_array(value) else da.from_array(np.asarray(value), chunks=-1)
    if flags.shape != (data.shape[0],):
        raise ValueError("%s must have one flag per row (%d), not shape %s" % (name, data.shape[0], flags.shape))
    return list(flags.rechunk((data.chunks[0],)).to_delayed().ravel())


def segment(data, method="graph", **settings):
    """Segments over a partitioned table. Graph grouping is refused: it
    takes the arcs of the whole table shortest first and joins groups in
    that one order, so it runs on one machine only (brixomer.segment).
    k-means over partitions is not built yet either: run brixomer.segment
    on one machine."""
    if method == "graph" or method == 0:
        raise ValueError("graph grouping runs on one machine only: it joins groups in one order of every "
                         "row's arcs, which no partition can know. Compute the rows into one table "
                         "(data.compute()) and use brixomer.segment, or use k-means on one machine")
    raise NotImplementedError("k-means over dask partitions is not available yet: compute the rows into "
                              "one table (data.compute()) and use brixomer.segment(data, %r)" % (method,))
