"""brixomer.dask on a local cluster of three worker processes: the same
lists as one machine on uneven partitions, a lost worker never gives a
wrong answer, and what a cluster cannot do is refused."""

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


def rows(n=240, seed=3):
    x = np.random.default_rng(seed).normal(size=(n, 3)).astype(np.float32)
    x[40:52] = x[7]  # a run of repeated rows: equal distances across partitions
    return np.round(x, 1)


# Uneven partitions: one of a single row, one empty.
CHUNKS = (1, 0, 90, 70, 79)


@pytest.mark.parametrize("distance, min_dist, flags", [
    ("euclidean", None, False),
    ("manhattan", 0.25, True),
    ("max90", None, True),
    ("max95", 0.1, False),
])
def test_lists_equal_one_machine(client, distance, min_dist, flags):
    x = rows()
    rng = np.random.default_rng(5)
    from_ = to = None
    if flags:
        from_ = (rng.uniform(size=len(x)) < 0.6).astype(float)
        to = (rng.uniform(size=len(x)) < 0.7).astype(float)
    expected = brixomer.knn(x, k=6, exact=True, distance=distance, min_dist=min_dist, from_=from_, to=to)
    indices, distances = bdask.knn(da.from_array(x, chunks=(CHUNKS, 3)), k=6, distance=distance,
                                   min_dist=min_dist, from_=from_, to=to)
    assert indices.chunks[0] == CHUNKS
    got = client.compute([indices, distances], sync=True)
    np.testing.assert_array_equal(got[0], expected[0])
    np.testing.assert_array_equal(got[1], expected[1])


def clustered_rows(seed=4):
    """Tight clusters far apart, a line of rows bridging two of them and
    repeated rows, in shuffled order: most lists stay in one cell of
    space, those along the line and at the clusters' edges cross cells."""
    rng = np.random.default_rng(seed)
    centers = np.array([[0, 0, 0], [40, 0, 0], [0, 40, 0], [0, 0, 40]], dtype=np.float32)
    x = np.concatenate([centers[rng.integers(0, 4, 300)] + rng.normal(size=(300, 3)),
                        np.column_stack([np.linspace(0, 40, 60), np.zeros(60), np.zeros(60)])])
    x = np.round(x, 1).astype(np.float32)
    x[100:110] = x[3]
    return x[rng.permutation(len(x))]


@pytest.mark.parametrize("distance, min_dist, flags", [
    ("euclidean", None, True),
    ("manhattan", None, False),
    ("max90", 0.2, False),
    ("max95", None, True),
])
def test_cells_of_space_give_one_machines_lists(client, distance, min_dist, flags):
    x = clustered_rows()
    rng = np.random.default_rng(9)
    from_ = to = None
    if flags:
        from_ = (rng.uniform(size=len(x)) < 0.7).astype(float)
        to = (rng.uniform(size=len(x)) < 0.5).astype(float)
    expected = brixomer.knn(x, k=7, exact=True, distance=distance, min_dist=min_dist, from_=from_, to=to)
    got = client.compute(list(bdask.knn(da.from_array(x, chunks=((50, 0, 130, 1, 179), 3)), k=7,
                                        distance=distance, min_dist=min_dist, from_=from_, to=to)), sync=True)
    np.testing.assert_array_equal(got[0], expected[0])
    np.testing.assert_array_equal(got[1], expected[1])


def test_only_cells_within_a_lists_reach_are_searched():
    from brixomer import _dask_knn

    settings = _dask_knn.Settings({"k": "3", "distanceDefinition": "1", "minDist": "-1", "ncpu": "1"})
    # Rows 0, 1, .. 399 on a line: four cells of a hundred rows each.
    line = np.column_stack([np.arange(400.0), np.zeros(400)]).astype(np.float32)
    prepared, sample = _dask_knn.prepare(0, line, None, None, 0, None, settings)
    cells = _dask_knn.place_cells([sample], 4)
    cell = _dask_knn.gather_cell(_dask_knn.route(prepared, cells, 4)[1])
    assert cell[1].tolist() == list(range(100, 200))
    pieces = _dask_knn.route(prepared, cells, 4)
    boxes = [_dask_knn.cell_box(_dask_knn.gather_cell(piece), settings) for piece in pieces]
    own = _dask_knn.search_own(_dask_knn.build(cell, settings), cell, settings)
    wanted = _dask_knn.requests(1, cell, own, boxes, settings)
    assert wanted[1] is None
    # Row 100's 3rd neighbour in its cell is 3 away, row 101's 2: cell 0's
    # box is 1 and 2 away, so those two search it, row 102 (2, 3) does not;
    # rows 199 and 198 likewise reach cell 2; nothing reaches cell 3.
    assert sorted(wanted[0][2].tolist()) == [100, 101]
    assert sorted(wanted[2][2].tolist()) == [198, 199]
    assert len(wanted[3][0]) == 0


def test_an_index_sent_to_another_worker_gives_the_same_lists():
    import pickle

    from brixomer import _brixomer, _dask_knn

    x = clustered_rows()
    numbers = np.arange(len(x), dtype=np.int32) * 2  # the lists' numbers, not the positions
    index = _brixomer.ExactPartIndex(x[:200], numbers[:200], 0, 2)
    moved = pickle.loads(pickle.dumps(index))
    assert len(moved) == 200
    lists = _dask_knn.empty_lists(len(x) - 200, 4)
    got = [i.query(x[200:], numbers[200:], 4, -1.0, *lists, threads=2) for i in (index, moved)]
    for a, b in zip(*got):
        np.testing.assert_array_equal(a, b)
    assert set(got[0][1][got[0][1] >= 0].tolist()) <= set(numbers[:200].tolist())


def test_earth_kind_and_dataframes(client):
    rng = np.random.default_rng(8)
    e = np.column_stack([rng.uniform(-60, 60, 150), rng.uniform(-179.9, 179.9, 150)])
    expected = brixomer.knn(e, k=4, exact=True, distance="earth")
    got = client.compute(list(bdask.knn(da.from_array(e, chunks=((40, 1, 0, 109), 2)), k=4, distance="earth")),
                         sync=True)
    np.testing.assert_array_equal(got[0], expected[0])
    np.testing.assert_array_equal(got[1], expected[1])
    # Towns around a few places, one across the antimeridian, one at a pole:
    # most lists stay in their cell of the globe. Only the first place's
    # towns are searched: cells elsewhere have no row to search.
    places = np.array([[51.5, -0.1], [-33.9, 151.2], [64.1, 179.9], [89.9, 20.0], [0.0, -78.5]])
    place = rng.integers(0, 5, 400)
    towns = np.round(places[place] + rng.normal(scale=0.4, size=(400, 2)), 2)
    towns[:, 0] = np.clip(towns[:, 0], -90, 90)
    searched = (place == 0).astype(float)
    expected = brixomer.knn(towns, k=5, exact=True, distance="earth", min_dist=1.0, from_=searched)
    got = client.compute(list(bdask.knn(da.from_array(towns, chunks=((150, 0, 100, 150), 2)), k=5,
                                        distance="earth", min_dist=1.0, from_=searched)), sync=True)
    np.testing.assert_array_equal(got[0], expected[0])
    np.testing.assert_array_equal(got[1], expected[1])

    x = rows()
    frame = pandas.DataFrame({"id": ["c%d" % i for i in range(len(x))], "a": x[:, 0], "b": x[:, 1], "c": x[:, 2],
                              "on": (np.arange(len(x)) % 3 != 0).astype(float)})
    expected = brixomer.knn(frame, k=3, exact=True, columns=["a", "b", "c"], key="id", to="on")
    parted = dd.from_pandas(frame, npartitions=4)
    result = bdask.knn(parted, k=3, columns=["a", "b", "c"], key="id", to="on")
    assert result.npartitions == 4
    pandas.testing.assert_frame_equal(client.compute(result, sync=True).reset_index(drop=True), expected)


def test_a_lost_worker_gives_the_lists_or_an_error(client):
    x = np.random.default_rng(11).normal(size=(6000, 4)).astype(np.float32)
    expected = brixomer.knn(x, k=5, exact=True)
    indices, distances = bdask.knn(da.from_array(x, chunks=1000), k=5)
    futures = client.compute([indices, distances])
    victim = sorted(client.run(os.getpid).values())[0]
    os.kill(victim, signal.SIGKILL)
    try:
        got = client.gather(futures)
    except Exception as error:  # the scheduler gave up on the lost tasks: said so, not a partial result
        assert "Killed" in type(error).__name__ or "worker" in str(error).lower()
        return
    np.testing.assert_array_equal(got[0], expected[0])
    np.testing.assert_array_equal(got[1], expected[1])


def test_refusals_and_errors_name_the_partition(client):
    x = da.from_array(rows(), chunks=((100, 140), 3))
    with pytest.raises(ValueError, match="exact lists only"):
        bdask.knn(x, k=3, exact=False)
    with pytest.raises(ValueError, match="outside its range"):
        bdask.knn(x, k=300)
    with pytest.raises(TypeError, match="closest|did you mean"):
        bdask.knn(x, kk=3)
    with pytest.raises(ValueError, match="one machine only"):
        bdask.segment(x, "graph")
    with pytest.raises(ValueError, match=r"partition \d: Earth distance is not defined using 2 variables"):
        client.compute(bdask.knn(x, k=3, distance="earth")[0], sync=True)
    # Other kinds are Manhattan's, as on one machine; values out of a kind's
    # range are refused in a searched row only.
    big = rows()
    big[150, 0] = 1e30
    big_from = (np.arange(len(big)) != 150).astype(float)
    big_to = big_from.copy()
    expected = brixomer.knn(big, k=3, exact=True, distance=9, from_=big_from, to=big_to)
    got = client.compute(list(bdask.knn(da.from_array(big, chunks=((100, 140), 3)), k=3, distance=9,
                                        from_=big_from, to=big_to)), sync=True)
    np.testing.assert_array_equal(got[0], expected[0])
    np.testing.assert_array_equal(got[1], expected[1])
    with pytest.raises(ValueError, match=r"partition 1: var x0 is too large for the squared Euclidean.*row 50"):
        client.compute(bdask.knn(da.from_array(big, chunks=((100, 140), 3)), k=3)[0], sync=True)
    bad = rows()
    bad[130, 1] = np.nan
    indices, _ = bdask.knn(da.from_array(bad, chunks=((100, 140), 3)), k=3)
    with pytest.raises(ValueError, match=r"partition 1.*x1.*row 30"):
        client.compute(indices, sync=True)
