#!/usr/bin/python3
"""Segments of a table: k-means from smart centers and graph grouping; draws
the k-means segments into segments.png when matplotlib is installed.

    PYTHONPATH=build/python /usr/bin/python3 examples/segment_example.py [segments.png]
"""
import sys

import numpy as np

import brixomer

rng = np.random.default_rng(1)
centers = rng.uniform(-10, 10, size=(6, 2))
points = (centers[rng.integers(0, 6, 3000)] + rng.normal(size=(3000, 2))).astype(np.float32)

result = brixomer.segment(points, "kmeans-smart", new_size=6)
print("rows per segment:", result.weights.tolist(), "after", result.n_iter, "iterations")

groups = brixomer.segment(points, "graph", reduction_factor=20)
print("graph grouping: %d groups of at most 20 rows" % (groups.labels.max() + 1))

model = brixomer.KMeansSegments(6).fit(points)
print("inertia %.1f; a new row goes to segment %d" % (model.inertia_, model.predict([[0.0, 0.0]])[0]))

try:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
except ImportError:
    print("(matplotlib is not installed: no drawing)")
else:
    out = sys.argv[1] if len(sys.argv) > 1 else "segments.png"
    plt.scatter(points[:, 0], points[:, 1], c=result.labels, s=3, cmap="tab10")
    plt.scatter(result.centers[:, 0], result.centers[:, 1], c="black", marker="x")
    plt.title("k-means from smart centers")
    plt.savefig(out, dpi=80)
    print("drawn into", out)
