"""What a notebook user meets besides the results: input kinds, refusals,
estimators, the log, progress, Ctrl-C and the GIL."""

import logging
import threading
import _thread

import numpy as np
import pandas
import pytest

import brixomer


def points(n=300, d=3, seed=1):
    # float32 values, so every dtype below holds the very same numbers.
    return np.random.default_rng(seed).normal(size=(n, d)).astype(np.float32)


@pytest.mark.parametrize("make", [
    lambda x: x.astype(np.float64),
    lambda x: np.asfortranarray(x),
    lambda x: np.asfortranarray(x.astype(np.float64)),
    lambda x: np.repeat(x, 2, axis=0)[::2],  # a strided view
    lambda x: np.concatenate([x, x], axis=1)[:, :3],
    lambda x: pandas.DataFrame(x, columns=["a", "b", "c"]),
])
def test_every_dtype_and_order_gives_the_same_lists(make):
    x = points()
    expected = brixomer.knn(x, k=4, exact=True)
    data = make(x)
    if isinstance(data, pandas.DataFrame):
        long = brixomer.knn(data, k=4, exact=True)
        np.testing.assert_array_equal(long["neighbour"].to_numpy().reshape(-1, 4), expected[0])
        np.testing.assert_array_equal(long["distance"].to_numpy().reshape(-1, 4), expected[1])
    else:
        got = brixomer.knn(data, k=4, exact=True)
        np.testing.assert_array_equal(got[0], expected[0])
        np.testing.assert_array_equal(got[1], expected[1])


def test_dataframe_results_are_keyed_and_joinable():
    x = points(50, 2)
    frame = pandas.DataFrame(x, columns=["lat", "lon"], index=["r%d" % i for i in range(50)])
    frame["id"] = np.arange(50) * 10
    frame["name"] = ["n%d" % i for i in range(50)]
    long = brixomer.knn(frame, k=2, columns=["lat", "lon"], key="id")
    assert list(long.columns) == ["id", "rank", "neighbour", "distance"]
    assert list(long["id"][:4]) == [0, 0, 10, 10] and list(long["rank"][:2]) == [1, 2]
    joined = long.merge(frame, left_on="neighbour", right_on="id", suffixes=("", "_n"))
    assert len(joined) == 100
    seg = brixomer.segment(frame, "kmeans-smart", columns=["lat", "lon"], new_size=3)
    assert list(seg.labels.index) == list(frame.index) and list(seg.centers.columns) == ["lat", "lon"]
    assert seg.weights.sum() == 50


BAD_INPUT = [
    # (call, exception, words the message holds)
    (lambda: brixomer.knn(np.array([[0.0, 1.0]] * 7 + [[0.0, np.nan]])), ValueError, ["'x1'", "row 7", "nan"]),
    (lambda: brixomer.knn(np.array([[np.inf, 1.0]] * 3)), ValueError, ["'x0'", "row 0", "inf"]),
    (lambda: brixomer.knn(pandas.DataFrame({"a": [1.0, 2.0], "b": [1.0, "x"]})), ValueError, ["'b'", "row 1", "'x'"]),
    (lambda: brixomer.knn(pandas.DataFrame({"a": [1.0, 2.0], "b": ["1", "2"]})), ValueError, ["'b'", "row 0"]),
    (lambda: brixomer.knn(pandas.DataFrame({"a": [1.0, 2.0], "b": pandas.array([1, None], dtype="Int64")})),
     ValueError, ["'b'", "row 1"]),
    (lambda: brixomer.knn(np.array([[1.0, 2.0], [1e39, 0.0], [0.0, 0.0]])), ValueError,
     ["x0", "(while reading row 1)"]),
    (lambda: brixomer.knn(np.zeros(5)), ValueError, ["two-dimensional"]),
    (lambda: brixomer.knn(np.array([["a"]])), ValueError, ["not numeric"]),
    (lambda: brixomer.knn(points(), kk=3), TypeError, ["'kk'", "did you mean 'k'"]),
    (lambda: brixomer.knn(points(), maxNeighbour=3), TypeError, ["did you mean 'max_neighbour'"]),
    (lambda: brixomer.knn(points(), k="3"), TypeError, ["k must be an integer"]),
    (lambda: brixomer.knn(points(), exact="yes"), TypeError, ["exact"]),
    (lambda: brixomer.knn(points(), k=300), ValueError, ["k=300", "1..255"]),
    (lambda: brixomer.knn(points(), m=0), ValueError, ["m=0"]),
    (lambda: brixomer.knn(points(), distance="cosine"), ValueError, ["'cosine'", "euclidean"]),
    (lambda: brixomer.knn(points(d=3), distance="earth"), ValueError,
     ["Earth distance is not defined using 2 variables"]),
    (lambda: brixomer.knn(points(), from_=[1, 0]), ValueError, ["one flag per row"]),
    (lambda: brixomer.knn(points(3), k=1, to=[1, np.nan, 1]), ValueError, ["to flag", "not a number",
                                                                         "(while reading row 1)"]),
    (lambda: brixomer.knn(points(2, 2), k=1, distance="earth", standardise=True), ValueError, ["standardise"]),
    (lambda: brixomer.segment(points(), "tree"), ValueError, ["'tree'"]),
    (lambda: brixomer.segment(points(), reduction_factor=0), ValueError, ["reduction_factor=0"]),
    (lambda: brixomer.segment(points(), new_sise=3), TypeError, ["did you mean 'new_size'"]),
    (lambda: brixomer.assign(np.full((4, 2), 0.5), [1, 2], [2, 2], n_ads=3), ValueError, ["Too many ads"]),
    (lambda: brixomer.assign(np.full((4, 2), 0.5), [1, np.nan], [2, 2]), ValueError, ["margins", "nan"]),
    (lambda: brixomer.assign(np.full((4, 2), 0.5), [1, 2, 3], [2, 2]), ValueError, ["one value per product"]),
]


@pytest.mark.parametrize("call,exception,words", BAD_INPUT)
def test_bad_input_is_refused_with_its_reason(call, exception, words):
    with pytest.raises(exception) as raised:
        call()
    for word in words:
        assert word in str(raised.value)


def test_knn_array_and_frame_defaults_are_the_actions():
    from brixomer import _settings

    defaults = _settings.table_defaults("KNN")
    given = brixomer._knn.knn_attributes(10, "euclidean", False, None, None, 1, 30000, 0.9, 0, 125000)
    assert given == {name: defaults[name] for name in given}
    defaults = _settings.table_defaults("DatasetReduction")
    given = brixomer._segment.segment_attributes("graph", 300000, 50, 1, 1, 0.01, 1, 10, 300, "euclidean", None, 0,
                                                 125000)
    assert given == {name: defaults[name] for name in given}
    defaults = _settings.table_defaults("AssignmentSolver")
    given = brixomer._assign.assign_attributes(3, 0, 0, False, 1, 30, 1000, 3, 80, 0.5, 5)
    assert given == {name: defaults[name] for name in given}


# The settings no keyword carries: the package sets them itself.
SET_BY_THE_PACKAGE = {"primaryKey", "from", "to", "useNameFromList", "productName", "productMargin",
                      "productMaxQuantity"}
# Kept and saved by the action, never used by a run.
UNUSED = {"productMinQuantity", "productCategory", "categoryName", "categoryMaxQuantity"}
# Other layouts of the output rows: the package reads the default layout and
# gives arrays and DataFrames of its own shape.
OUTPUT_LAYOUT = {"longFormat", "neighbourKeys", "centerPrefix"}


def test_every_setting_of_the_actions_has_its_keyword():
    from brixomer import _brixomer

    given = {
        "KNN": brixomer._knn.knn_attributes(10, "euclidean", False, None, None, 1, 30000, 0.9, 0, 125000),
        "DatasetReduction": brixomer._segment.segment_attributes("graph", 300000, 50, 1, 1, 0.01, 1, 10, 300,
                                                                 "euclidean", None, 0, 125000),
        "AssignmentSolver": brixomer._assign.assign_attributes(3, 0, 0, False, 1, 30, 1000, 3, 80, 0.5, 5),
    }
    for action, attributes in given.items():
        names = {s["name"] for s in _brixomer.settings_table(action)}
        assert names - set(attributes) - SET_BY_THE_PACKAGE - UNUSED - OUTPUT_LAYOUT == set(), action


def test_signatures_hold_those_defaults():
    import inspect

    knn = inspect.signature(brixomer.knn).parameters
    args = [knn[n].default for n in ("k", "distance", "exact", "min_dist", "threads", "m", "max_neighbour",
                                     "optimistic_stop", "seed", "block_size")]
    assert brixomer._knn.knn_attributes(*args) == brixomer._knn.knn_attributes(10, "euclidean", False, None, None,
                                                                                1, 30000, 0.9, 0, 125000)
    seg = inspect.signature(brixomer.segment).parameters
    args = [seg[n].default for n in ("method", "new_size", "n_iter", "n_retry", "smart_retry", "max_distance",
                                     "reduction_factor", "m", "max_neighbour", "distance", "threads", "seed",
                                     "block_size")]
    assert args == ["graph", 300000, 50, 1, 1, 0.01, 1, 10, 300, "euclidean", None, 0, 125000]
    asg = inspect.signature(brixomer.assign).parameters
    args = [asg[n].default for n in ("n_ads", "algo", "high_level_iteration", "intensification",
                                     "n_iter_diversification", "stop_without_improvement", "stop_inner_loop",
                                     "n_iter", "tabu_list_size", "rho_start_percentile", "seed")]
    assert args == [3, 0, 0, False, 1, 30, 1000, 3, 80, 0.5, 5]


@pytest.mark.parametrize("make", [lambda: brixomer.NearestNeighbours(3), lambda: brixomer.KMeansSegments(4),
                                  lambda: brixomer.GraphSegments(5)])
def test_estimators_follow_scikit_learn_conventions(make):
    estimator = make()
    params = estimator.get_params()
    assert type(estimator)(**params).get_params() == params  # what sklearn.base.clone does
    assert estimator.set_params(seed=4) is estimator and estimator.get_params()["seed"] == 4
    with pytest.raises(TypeError, match="did you mean 'seed'"):
        estimator.set_params(sed=1)
    assert not [a for a in vars(estimator) if a.endswith("_")]
    x = points()
    assert estimator.fit(x) is estimator
    assert estimator.n_features_in_ == 3
    assert [a for a in vars(estimator) if a.endswith("_") and not a.startswith("_")]


def test_nearest_neighbours_queries_new_rows_exactly():
    x, q = points(400, 3, 1), points(30, 3, 2)
    model = brixomer.NearestNeighbours(5).fit(x)
    distances, indices = model.kneighbors(q)
    exact = np.sqrt(((q[:, None, :].astype(np.float64) - x[None].astype(np.float64)) ** 2).sum(-1))
    np.testing.assert_array_equal(indices, np.argsort(exact, axis=1, kind="stable")[:, :5])
    np.testing.assert_allclose(distances, np.sort(exact, axis=1)[:, :5], rtol=1e-6)
    own = model.kneighbors()
    np.testing.assert_array_equal(own[1], brixomer.knn(x, k=5)[0])
    assert model.kneighbors(q, k=2, return_distance=False).shape == (30, 2)
    with pytest.raises(ValueError, match="fitted with 3"):
        model.kneighbors(points(3, 4))
    with pytest.raises(AttributeError, match="not fitted"):
        brixomer.NearestNeighbours().kneighbors(q)


def test_kmeans_segments_predict_the_nearest_center():
    x = points(500, 2)
    model = brixomer.KMeansSegments(6, seed=3).fit(x)
    assert model.cluster_centers_.shape == (6, 2) and model.weights_.sum() == 500
    np.testing.assert_array_equal(model.predict(x), model.labels_)
    assert model.n_iter_ >= 1
    squared = ((x.astype(np.float64) - model.cluster_centers_[model.labels_]) ** 2).sum()
    assert model.inertia_ == pytest.approx(squared, rel=1e-4)
    assert (brixomer.GraphSegments(4).fit_predict(x) >= 0).all()


def test_log_goes_to_the_brixomer_logger_and_is_quiet_by_default(caplog, capfd):
    brixomer.knn(points(), k=2)
    assert capfd.readouterr().err == ""
    with caplog.at_level(logging.DEBUG, logger="brixomer"):
        brixomer.knn(points(20000), k=2)
    messages = [(r.levelno, r.getMessage()) for r in caplog.records if r.name == "brixomer"]
    assert (logging.INFO, "Starting Distance Computations") in messages
    assert any(level == logging.DEBUG and "Distances" in text for level, text in messages)


def test_progress_callback_sees_each_phase():
    events = []
    brixomer.knn(points(100000, 3), k=2, threads=1, progress=lambda *e: events.append(e))
    phases = [e[0] for e in events]
    assert "writing" in phases and phases[-1] == "writing"
    first = phases.index("writing")
    assert set(phases[first:]) == {"writing"} and "lists" in phases[:first]
    assert all(0 <= done <= total for _, done, total in events if total)


def test_a_failing_callback_stops_the_run_and_is_raised():
    def progress(phase, done, total):
        if phase == "lists":
            raise RuntimeError("stop here")

    # One thread on enough rows that the lists take several of the 20 ms
    # polls of the progress (on all cores of an idle machine 20,000 rows'
    # lists could end between two polls, unseen by the callback).
    with pytest.raises(RuntimeError, match="stop here"):
        brixomer.knn(points(100000, 3), k=2, threads=1, progress=progress)
    # A bar when tqdm is there; without it a warning, and the run goes on.
    assert brixomer.knn(points(), k=1, progress=True)[0].shape == (300, 1)


def big(n=200000, d=16):
    return np.random.default_rng(7).normal(size=(n, d)).astype(np.float32)


def test_ctrl_c_stops_the_run_and_raises_keyboard_interrupt():
    computing = threading.Event()
    seen = []

    def progress(phase, done, total):
        seen.append(phase)
        if phase == "lists":
            computing.set()

    def press_ctrl_c():
        computing.wait(30)
        _thread.interrupt_main()

    presser = threading.Thread(target=press_ctrl_c)
    presser.start()
    with pytest.raises(KeyboardInterrupt):
        # Exact lists of 16 variables on two threads: seconds of work.
        brixomer.knn(big(), k=10, exact=True, threads=2, progress=progress)
    presser.join()
    assert "writing" not in seen
    # The next run starts as usual.
    assert brixomer.knn(points(), k=1)[0].shape == (300, 1)


class EnoughSeen(Exception):
    pass


def test_other_threads_run_while_the_action_computes():
    counter = [0]
    stop = threading.Event()
    during = []

    def count():
        while not stop.is_set():
            counter[0] += 1

    def progress(phase, done, total):
        if phase == "lists":
            during.append(counter[0])
            if len(during) == 3:
                raise EnoughSeen()  # ends the long run here

    counting = threading.Thread(target=count)
    counting.start()
    try:
        with pytest.raises(EnoughSeen):
            brixomer.knn(big(), k=10, exact=True, threads=2, progress=progress)
    finally:
        stop.set()
        counting.join()
    assert during[0] < during[1] < during[2]
