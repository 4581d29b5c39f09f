"""brixomer.dask.segment's k-means on a local cluster of three worker
processes: partitions that follow one machine's row blocks give that
machine's segments, centers, distances, potential and log bit for bit; uneven
partitions (one of a single row, an empty one) do too where every sum is
exact; a lost worker never gives other segments; errors name the
partition."""

import logging
import os
import signal

import numpy as np
import pandas
import pytest

import brixomer

pytest.importorskip("distributed", reason="python3-distributed is not installed")
da = pytest.importorskip("dask.array")
dd = pytest.importorskip("dask.dataframe")
import brixomer.dask as bdask  # noqa: E402
from brixomer import _dask_kmeans  # noqa: E402


def normal_rows(n=1200, seed=3):
    return np.random.default_rng(seed).normal(size=(n, 3)).astype(np.float32)


def wide_rows(n=1200, seed=6):
    """One variable a thousand times wider than the others: warned of, or
    standardised."""
    return normal_rows(n, seed).astype(np.float64) * [1.0, 1000.0, 0.5]


def log_lines(caplog):
    lines = [(r.levelno, r.getMessage()) for r in caplog.records if r.name == "brixomer"]
    caplog.clear()
    return lines


def earth_rows(n=900, seed=4):
    rng = np.random.default_rng(seed)
    return np.column_stack([rng.uniform(-60, 60, n), rng.uniform(-179.9, 179.9, n)])


def brixrun_input(x):
    """The header and rows brixrun reads for x, keyed r0, r1, ..."""
    return (["id"] + ["x%d" % j for j in range(x.shape[1])],
            [["r%d" % i] + [float(v) for v in row] for i, row in enumerate(x)])


def assert_same_segments(got, expected):
    np.testing.assert_array_equal(got.labels.compute(), expected.labels)
    np.testing.assert_array_equal(got.distances.compute(), expected.distances)
    np.testing.assert_array_equal(got.centers, expected.centers)
    np.testing.assert_array_equal(got.weights, expected.weights)
    assert got.potential == expected.potential
    assert got.n_iter == expected.n_iter


# One machine's thread count (the tests' processes run on two threads), the
# partitions as block sizes: an empty partition between the two blocks.
@pytest.mark.parametrize("method, distance, settings", [
    ("kmeans", "euclidean", {"new_size": 9, "n_retry": 2, "seed": 3}),
    ("kmeans-smart", "euclidean", {"new_size": 7, "smart_retry": 10, "seed": 5}),
    ("kmeans-smart", "manhattan", {"new_size": 6, "n_retry": 2}),
    ("kmeans", "max95", {"new_size": 5, "n_iter": 4}),
    ("kmeans-smart", "earth", {"new_size": 6, "smart_retry": 2}),
    ("kmeans", "euclidean", {"new_size": 8, "wide": True}),
    ("kmeans-smart", "euclidean", {"new_size": 101, "wide": True, "standardise": True}),
])
def test_partitions_on_the_row_blocks_equal_one_machine(client, caplog, method, distance, settings):
    settings = dict(settings)
    x = wide_rows() if settings.pop("wide", False) else earth_rows() if distance == "earth" else normal_rows()
    caplog.set_level(logging.DEBUG, logger="brixomer")
    expected = brixomer.segment(x, method, distance=distance, threads=2, **settings)
    expected_log = log_lines(caplog)
    first, second = bdask.row_blocks(len(x), 2)
    parted = da.from_array(x, chunks=((first, 0, second), x.shape[1]))
    got = bdask.segment(parted, method, distance=distance, threads=2, **settings)
    assert got.labels.chunks[0] == (first, 0, second)
    assert_same_segments(got, expected)
    assert log_lines(caplog) == expected_log


def test_four_blocks_in_three_partitions_equal_brixrun(client, brixrun, monkeypatch):
    """Against brixrun on four threads: a partition holding two blocks adds
    each up on its own, and the pieces are merged in row order."""
    x = normal_rows(1000, seed=7).astype(np.float64)
    monkeypatch.setenv("OMP_NUM_THREADS", "4")
    settings = {"algo": 1, "newSize": 8, "nRetry": 2, "seed": 4, "ncpu": 4, "primaryKey": "id"}
    header, rows = brixrun("DatasetReduction", settings, ["x0", "x1", "x2"], {0: brixrun_input(x)})
    b = bdask.row_blocks(len(x), 4)
    got = bdask.segment(da.from_array(x, chunks=((b[0] + b[1], 0, b[2], b[3]), 3)), "kmeans", new_size=8,
                        n_retry=2, seed=4, threads=4)
    labels = got.labels.compute()
    np.testing.assert_array_equal(labels, [int(r[1]) for r in rows])
    np.testing.assert_array_equal(got.weights[labels], [int(r[2]) for r in rows])
    np.testing.assert_array_equal(got.distances.compute(), [float(r[3]) for r in rows])
    np.testing.assert_array_equal(got.centers[labels], [[float(v) for v in r[4:]] for r in rows])


@pytest.mark.parametrize("method", ["kmeans", "kmeans-smart"])
def test_uneven_partitions_with_exact_sums_equal_one_machine(client, method):
    # Quarters between -4 and 4: every sum of a few hundred of them is exact
    # in single precision, whatever the order, so any partitions agree.
    x = np.round(np.random.default_rng(9).normal(size=(240, 3)) * 4) / 4
    expected = brixomer.segment(x, method, new_size=6, smart_retry=3, threads=1, seed=2)
    got = bdask.segment(da.from_array(x, chunks=((1, 0, 90, 70, 79), 3)), method, new_size=6, smart_retry=3,
                        seed=2)
    assert got.labels.chunks[0] == (1, 0, 90, 70, 79)
    assert_same_segments(got, expected)


@pytest.mark.parametrize("smart_retry", [1, 3])
def test_smart_centers_drawn_by_the_serial_scan_equal_one_machine(client, monkeypatch, smart_retry):
    """Where the block sums cannot tell the drawn row, the running value
    goes from partition to partition: the same rows as one machine."""
    monkeypatch.setattr(_dask_kmeans._KMeans, "locate", lambda self, u: "undecided")
    x = normal_rows(600, seed=12)
    expected = brixomer.segment(x, "kmeans-smart", new_size=5, smart_retry=smart_retry, threads=2)
    first, second = bdask.row_blocks(len(x), 2)
    got = bdask.segment(da.from_array(x, chunks=((first, 0, second), 3)), "kmeans-smart", new_size=5,
                        smart_retry=smart_retry, threads=2)
    assert_same_segments(got, expected)


def test_dataframe_partitions(client):
    x = normal_rows(300)
    frame = pandas.DataFrame({"id": ["c%d" % i for i in range(len(x))], "a": x[:, 0], "b": x[:, 1], "c": x[:, 2]})
    expected = brixomer.segment(frame, "kmeans", columns=["a", "b", "c"], key="id", new_size=4, threads=1)
    got = bdask.segment(dd.from_pandas(frame, npartitions=1), "kmeans", columns=["a", "b", "c"], key="id",
                        new_size=4, threads=1)
    pandas.testing.assert_series_equal(got.labels.compute(), expected.labels, check_dtype=False)
    pandas.testing.assert_series_equal(got.distances.compute(), expected.distances)
    pandas.testing.assert_frame_equal(got.centers, expected.centers)


def test_a_lost_worker_gives_the_segments_or_an_error(client, monkeypatch):
    x = normal_rows(3000, seed=11)
    expected = brixomer.segment(x, "kmeans", new_size=12, threads=2, seed=1)
    log = _dask_kmeans._log
    killed = []

    def kill_after_first_iteration(line):
        log(line)
        if "Iteration=1 " in line and not killed:
            victim = sorted(client.run(os.getpid).values())[0]
            os.kill(victim, signal.SIGKILL)
            killed.append(victim)

    monkeypatch.setattr(_dask_kmeans, "_log", kill_after_first_iteration)
    try:
        first, second = bdask.row_blocks(len(x), 2)
        got = bdask.segment(da.from_array(x, chunks=((first, 0, second), 3)), "kmeans", new_size=12, threads=2,
                            seed=1)
        labels, distances = got.labels.compute(), got.distances.compute()
    except Exception as error:  # the scheduler gave up on the lost tasks: said so, not a partial result
        assert "Killed" in type(error).__name__ or "worker" in str(error).lower() or "partition" in str(error)
        return
    assert killed
    np.testing.assert_array_equal(labels, expected.labels)
    np.testing.assert_array_equal(distances, expected.distances)
    np.testing.assert_array_equal(got.centers, expected.centers)


def test_refusals_and_errors_name_the_partition(client):
    x = da.from_array(normal_rows(240), chunks=((100, 140), 3))
    for method in ("graph", "exact-graph"):
        with pytest.raises(ValueError, match="one machine only"):
            bdask.segment(x, method)
    with pytest.raises(TypeError, match="did you mean 'new_size'"):
        bdask.segment(x, "kmeans", newsize=3)
    with pytest.raises(ValueError, match="outside its range|new_size"):
        bdask.segment(x, "kmeans", new_size=0)
    bad = normal_rows(240)
    bad[130, 1] = np.nan
    with pytest.raises(ValueError, match=r"partition 1.*x1.*row 30"):
        bdask.segment(da.from_array(bad, chunks=((100, 140), 3)), "kmeans", new_size=3)
    big = normal_rows(240).astype(np.float64)
    big[7, 2] = 1e30
    with pytest.raises(ValueError, match=r"partition 0.*x2.*row 7.*too large"):
        bdask.segment(da.from_array(big, chunks=((100, 140), 3)), "kmeans", new_size=3)
