"""Every action from Python gives, cell for cell, what brixrun writes for the
same rows and settings."""

import numpy as np
import pytest

import brixomer
from conftest import cell_number


def table(seed, n, d, dtype=np.float64):
    rng = np.random.default_rng(seed)
    # Clusters with exact duplicates, so ties and minDist matter.
    x = rng.normal(size=(n, d)) + rng.integers(0, 4, size=(n, 1)) * 3.0
    x[5] = x[6]
    return x.astype(dtype)


def knn_rows(x):
    return (["id"] + ["x%d" % j for j in range(x.shape[1])],
            [["r%d" % i] + [float(v) for v in row] for i, row in enumerate(x)])


KNN_CASES = [
    # (python keywords, brixrun settings)
    ({"k": 4}, {"k": 4}),
    ({"k": 5, "exact": True}, {"k": 5, "algo": 1}),
    ({"k": 3, "distance": "manhattan", "min_dist": 0.0}, {"k": 3, "distanceDefinition": 1, "minDist": 0}),
    ({"k": 6, "distance": "max95", "exact": True, "threads": 2}, {"k": 6, "distanceDefinition": 3, "algo": 1,
                                                                 "ncpu": 2}),
    ({"k": 3, "m": 3, "max_neighbour": 50, "optimistic_stop": 0.5, "seed": 7},
     {"k": 3, "m": 3, "maxNeighbour": 50, "optimisticStop": 0.5, "seed": 7}),
    ({"k": 4, "exact": True, "standardise": True}, {"k": 4, "algo": 1, "standardise": 1}),
]


@pytest.mark.parametrize("keywords,settings", KNN_CASES)
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_knn_matches_brixrun(brixrun, keywords, settings, dtype):
    x = table(3, 300, 4, dtype)
    header, rows = brixrun("KNN", dict(settings, primaryKey="id"), header_names(x), {0: knn_rows(x)})
    indices, distances = brixomer.knn(x, **keywords)
    k = keywords["k"]
    assert header == ["id", "This_Idx"] + [c for j in range(1, k + 1) for c in ("NN_Idx_%d" % j, "NN_Dist_%d" % j)]
    expected_indices = np.array([[int(r[2 + 2 * j] or -1) for j in range(k)] for r in rows])
    expected_distances = np.array([[cell_number(r[3 + 2 * j]) for j in range(k)] for r in rows])
    np.testing.assert_array_equal(indices, expected_indices)
    np.testing.assert_array_equal(distances, expected_distances)  # equal doubles, NaN where null


def header_names(x):
    return ["x%d" % j for j in range(x.shape[1])]


def test_knn_earth_with_flags_matches_brixrun(brixrun):
    rng = np.random.default_rng(4)
    x = np.column_stack([rng.uniform(-80, 80, 200), rng.uniform(-180, 180, 200)])
    flags_from = (np.arange(200) % 3 != 0).astype(int)
    flags_to = (np.arange(200) % 5 != 1).astype(int)
    rows = [["r%d" % i, float(a), float(b), int(f), int(t)]
            for i, (a, b, f, t) in enumerate(zip(x[:, 0], x[:, 1], flags_from, flags_to))]
    header, out = brixrun("KNN", {"primaryKey": "id", "k": 3, "distanceDefinition": 4, "algo": 1, "from": "f",
                                  "to": "t"}, ["lat", "lon"], {0: (["id", "lat", "lon", "f", "t"], rows)})
    indices, distances = brixomer.knn(x, k=3, distance="earth", exact=True, from_=flags_from, to=flags_to)
    kept = [i for i in range(200) if flags_from[i] or flags_to[i]]
    assert [r[0] for r in out] == ["r%d" % i for i in kept]
    for r, row in zip(kept, out):
        expected = [kept[int(row[2 + 2 * j])] if row[2 + 2 * j] else -1 for j in range(3)]
        assert list(indices[r]) == expected
        np.testing.assert_array_equal(distances[r], [cell_number(row[3 + 2 * j]) for j in range(3)])
    dropped = [i for i in range(200) if not (flags_from[i] or flags_to[i])]
    assert (indices[dropped] == -1).all()


SEGMENT_CASES = [
    ({"method": "graph", "reduction_factor": 5}, {"algo": 0, "reductionFactor": 5}),
    ({"method": "graph", "reduction_factor": 3, "distance": "manhattan", "m": 4, "max_neighbour": 40, "seed": 2},
     {"algo": 0, "reductionFactor": 3, "distanceDefinition": 1, "m": 4, "maxNeighbour": 40, "seed": 2}),
    ({"method": "exact-graph", "reduction_factor": 6}, {"algo": 3, "reductionFactor": 6}),
    ({"method": "kmeans", "new_size": 6, "n_retry": 2, "seed": 3}, {"algo": 1, "newSize": 6, "nRetry": 2, "seed": 3}),
    ({"method": "kmeans-smart", "new_size": 7, "smart_retry": 3, "threads": 2},
     {"algo": 2, "newSize": 7, "smartRetry": 3, "ncpu": 2}),
    ({"method": "kmeans-smart", "new_size": 4, "distance": "max90", "n_iter": 5},
     {"algo": 2, "newSize": 4, "distanceDefinition": 2, "nIter": 5}),
    ({"method": "kmeans-smart", "new_size": 5, "standardise": True}, {"algo": 2, "newSize": 5, "standardise": 1}),
]


@pytest.mark.parametrize("keywords,settings", SEGMENT_CASES)
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_segment_matches_brixrun(brixrun, keywords, settings, dtype):
    x = table(5, 400, 3, dtype)
    header, rows = brixrun("DatasetReduction", dict(settings, primaryKey="id"), header_names(x), {0: knn_rows(x)})
    result = brixomer.segment(x, **keywords)
    assert [r[0] for r in rows] == ["r%d" % i for i in range(len(x))]
    np.testing.assert_array_equal(result.labels, [int(r[1]) for r in rows])
    if settings["algo"] in (0, 3):
        assert header == ["id", "Segment"] and result.centers is None
        return
    assert header == ["id", "Segment", "Segment_Weight", "DistanceToClosestCenter"] + header_names(x)
    labels = result.labels
    np.testing.assert_array_equal(result.weights[labels], [int(r[2]) for r in rows])
    np.testing.assert_array_equal(result.distances, [float(r[3]) for r in rows])
    np.testing.assert_array_equal(result.centers[labels], [[float(v) for v in r[4:]] for r in rows])


def customers(seed, n, products):
    rng = np.random.default_rng(seed)
    p = rng.uniform(0, 0.5, size=(n, len(products))) * rng.uniform(0.2, 1, size=(1, len(products)))
    return p


ASSIGN_CASES = [
    ({"n_ads": 2}, {"nAds": 2}),
    ({"n_ads": 1, "high_level_iteration": 1, "intensification": True, "stop_inner_loop": 40, "seed": 9},
     {"nAds": 1, "highLevelIteration": 1, "intensification": 1, "stopInnerLoop": 40, "seed": 9}),
    ({"n_ads": 2, "algo": 1}, {"nAds": 2, "algo": 1}),
]


@pytest.mark.parametrize("keywords,settings", ASSIGN_CASES)
def test_assign_matches_brixrun(brixrun, keywords, settings):
    products = ["P%d" % j for j in range(6)]
    margins = [12.0, 8.5, 3.25, 20.0, 1.0, 7.0]
    quantities = [15, 10, 0, 8, 30, 12]  # P2 takes no part
    p = customers(8, 60, products)
    rows = [["c%d" % i] + [float(v) for v in row] for i, row in enumerate(p)]
    header, out = brixrun("AssignmentSolver", dict(settings, primaryKey="id"), products, {
        0: (["id"] + products, rows),
        1: (["ProductName", "Margin", "MaxQuantity"], [[n, m, q] for n, m, q in zip(products, margins, quantities)]),
    })
    result = brixomer.assign(p, margins, quantities, **keywords)
    kept = [q != 0 for q in quantities]
    kept_names = [n for n, k in zip(products, kept) if k]
    assert header == ["id"] + kept_names + ["ER_" + n for n in kept_names] + ["ER", "P2"]
    col = {name: i for i, name in enumerate(header)}
    for name in kept_names:
        j = products.index(name)
        assert [r[col[name]] == "1" for r in out] == list(result.shown[:, j])
        np.testing.assert_array_equal(result.revenue[:, j], [float(r[col["ER_" + name]]) for r in out])
    assert not result.shown[:, 2].any() and np.isnan(result.revenue[:, 2]).all()
    assert all(r[col["P2"]] == "0" for r in out)
    np.testing.assert_array_equal(result.customer_revenue, [float(r[col["ER"]]) for r in out])
    assert result.total == pytest.approx(sum(float(r[col["ER"]]) for r in out), rel=1e-12)
    assert (result.upper_bound is not None) == (settings.get("algo") == 1)
    if result.upper_bound is not None:
        assert result.upper_bound >= result.total and result.gap >= 0
