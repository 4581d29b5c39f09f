"""The actions on a Dask cluster: rows partitioned as a dask array or a dask
DataFrame, the work done by whatever distributed.Client is current (or by
Dask's local scheduler when there is none), the same answers as one machine.

    import brixomer.dask
    indices, distances = brixomer.dask.knn(rows, k=10)     # rows: dask.array

Exact neighbour lists: the rows are regrouped into cells of space (as many
as partitions), each cell's exact index is built once and kept on its
worker, every row is searched against its own cell and against the other
cells its list can still reach (the cell's box within its k-th distance),
and the lists are merged by (distance, row number), the order the exact
lists keep on one machine (_dask_knn). The result equals
brixomer.knn(..., exact=True) on the whole table for every distance kind,
from_ / to and min_dist. Graph grouping stays on one machine: it joins
groups in one global order of arcs, which a partition cannot know.

The assignment's price method (algo 1) over partitioned customers: assign
(_dask_assign), with one machine's assignment, total, bound and log lines;
it needs a distributed.Client, which keeps each partition's state.

k-means from random or smart centers: segment (_dask_kmeans), every
iteration a map over the partitions and a merge of their sums in row order;
on partitions that follow one machine's row blocks (row_blocks) the
segments, centers, distances, potential and log lines are that machine's.
"""

import numpy as np

from . import _dask_knn, _knn, _settings, _tables
from ._dask_assign import assign  # noqa: F401 (re-exported)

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


class _Task:
    """A task's function, its error re-raised with the part it worked on
    named; dask names the task after the function (the task stream shows
    where the time goes)."""

    def __init__(self, function):
        self.function = function
        self.__name__ = function.__name__

    def __call__(self, what, *args):
        try:
            return self.function(*args)
        except Exception as error:
            raise _named(what, error) from error

    def __dask_tokenize__(self):
        return ("brixomer.dask task", self.function.__module__, self.__name__)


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
    if offsets[-1] > np.iinfo(np.int32).max:
        raise ValueError("brixomer.dask.knn numbers rows up to 2^31 - 1, not %d" % offsets[-1])
    merged = _knn_graph(dask, blocks, from_parts, to_parts, lengths, offsets, columns,
                        _dask_knn.Settings(attributes))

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


def _knn_graph(dask, blocks, from_parts, to_parts, lengths, offsets, columns, settings):
    """The tasks of the lists (_dask_knn): per partition a delayed
    (indices, distances)."""
    def task(function, nout=None):
        return dask.delayed(_Task(function), pure=True, nout=nout)

    k = _dask_knn
    n_parts = len(blocks)
    n_cells = max(1, n_parts)
    prepared = [task(k.prepare, 2)("partition %d" % p, p, blocks[p], from_parts[p], to_parts[p], int(offsets[p]),
                                   columns, settings) for p in range(n_parts)]
    cells = task(k.place_cells)("placing the cells", [x[1] for x in prepared], n_cells)
    routed = [task(k.route, n_cells)("partition %d" % p, prepared[p][0], cells, n_cells) for p in range(n_parts)]
    cell = [task(k.gather_cell)("cell %d" % c, *[routed[p][c] for p in range(n_parts)]) for c in range(n_cells)]
    index = [task(k.build)("cell %d" % c, cell[c], settings) for c in range(n_cells)]
    boxes = [task(k.cell_box)("cell %d" % c, cell[c], settings) for c in range(n_cells)]
    own = [task(k.search_own)("cell %d" % c, index[c], cell[c], settings) for c in range(n_cells)]
    wanted = [task(k.requests, n_cells)("cell %d" % c, c, cell[c], own[c], boxes, settings)
              for c in range(n_cells)]
    merged = []
    for c in range(n_cells):
        found = [task(k.search_other)("cell %d against cell %d" % (c, o), index[o], wanted[c][o], settings)
                 for o in range(n_cells) if o != c]
        merged.append(task(k.merge_lists)("cell %d" % c, own[c], settings, *found))
    unrouted = [task(k.unroute, n_parts)("cell %d" % c, cell[c], merged[c], offsets) for c in range(n_cells)]
    return [task(k.assemble, 2)("partition %d" % p, lengths[p], settings, *[unrouted[c][p] for c in range(n_cells)])
            for p in range(n_parts)]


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
    """Segments over a partitioned table: k-means from random centers
    (method 'kmeans') or smart centers ('kmeans-smart'), the settings of
    brixomer.segment with the same names and meanings,
    plus task_threads (threads per partition's task, default 1). threads
    sets the blocks the rows are added up in, as on one machine with that
    many threads (default: one block per partition); when every partition
    boundary is a block boundary (row_blocks(n, threads) gives such
    partitions), the result equals brixomer.segment(..., threads=threads)
    bit for bit, else a sum may differ in its last place. Runs at once on
    the current distributed.Client (or in this process) and returns
    Segments with labels and distances as dask arrays chunked like the
    input (dask Series for a DataFrame) and the rest as brixomer.segment.
    Graph grouping is refused: it takes the arcs of the whole table
    shortest first and joins groups in that one order, so it runs on one
    machine only."""
    if method == "graph" or method == 0 or method == "exact-graph" or method == 3:
        raise ValueError("graph grouping runs on one machine only: it joins groups in one order of every "
                         "row's arcs, which no partition can know. Compute the rows into one table "
                         "(data.compute()) and use brixomer.segment, or use k-means ('kmeans', 'kmeans-smart')")
    _dask()
    from . import _dask_kmeans

    _settings.reject_unknown("brixomer.dask.segment", {k: v for k, v in settings.items() if k not in SEGMENT_SETTINGS},
                             SEGMENT_SETTINGS)
    return _dask_kmeans.segment(data, method, **settings)


SEGMENT_SETTINGS = ("columns", "key", "new_size", "n_iter", "n_retry", "smart_retry", "max_distance", "distance",
                    "threads", "seed", "standardise", "task_threads")


def row_blocks(n_rows, threads):
    """The sizes of the blocks in which one machine on `threads` threads adds
    up its k-means sums: partitions of these sizes, or unions of
    neighbouring ones, give brixomer.segment's results bit for bit."""
    from . import _dask_kmeans

    return _dask_kmeans.row_blocks(n_rows, threads)
