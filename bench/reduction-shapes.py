#!/usr/bin/python3
# The tables on which graph grouping used to fall into slow corners, and
# their benign twins of the same size, as CSV files "id,v1,v2,...".
#
#   reduction-shapes.py SHAPE ROWS OUT.csv
#
# SHAPE:
#   customers     income (~1e5, in hundreds) beside age, children, visits,
#                 tenure and a 1..10 score, all on their natural scales: one
#                 column dominates every distance and the others repeat.
#   customers-std the same rows, every column standardised (mean 0, sd 1).
#   cities        latitude, longitude of points in 40 dense cities,
#                 coordinates rounded to 1/1000 degree and a third of the
#                 points repeated exactly.
#   places        the same count of points spread uniformly over the
#                 inhabited latitudes, no repeats (the twin of cities).
#   uniform3      three uniform values in [0, 1).
# Every table is the same for the same arguments (fixed seeds).
import sys

import numpy as np


def customers(n, rng):
    income = np.round(rng.lognormal(np.log(60000.0), 0.5, n) / 100.0) * 100.0
    age = rng.integers(18, 91, n).astype(float)
    children = rng.integers(0, 6, n).astype(float)
    visits = rng.poisson(5.0, n).astype(float)
    tenure = rng.integers(0, 41, n).astype(float)
    score = rng.integers(1, 11, n).astype(float)
    return np.column_stack([income, age, children, visits, tenure, score])


def cities(n, rng):
    centres = np.column_stack([rng.uniform(-40.0, 60.0, 40), rng.uniform(-120.0, 140.0, 40)])
    which = rng.integers(0, 40, n)
    points = centres[which] + rng.normal(0.0, 0.03, (n, 2))
    points = np.round(points, 3)
    repeated = rng.random(n) < 1.0 / 3.0
    sources = rng.integers(0, n, n)
    points[repeated] = points[sources[repeated]]
    return points


def places(n, rng):
    return np.column_stack([rng.uniform(-55.0, 70.0, n), rng.uniform(-180.0, 180.0, n)])


def main():
    shape, n, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    rng = np.random.default_rng(20260)
    if shape in ("customers", "customers-std"):
        data = customers(n, rng)
        if shape == "customers-std":
            data = (data - data.mean(axis=0)) / data.std(axis=0)
    elif shape == "cities":
        data = cities(n, rng)
    elif shape == "places":
        data = places(n, rng)
    elif shape == "uniform3":
        data = rng.random((n, 3))
    else:
        sys.exit("unknown shape " + shape)
    header = "id," + ",".join("v%d" % (j + 1) for j in range(data.shape[1]))
    with open(out, "w") as f:
        f.write(header + "\n")
        for i, row in enumerate(data):
            f.write("r%d,%s\n" % (i, ",".join("%.9g" % v for v in row)))


main()
