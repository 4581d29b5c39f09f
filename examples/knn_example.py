#!/usr/bin/python3
"""Every row's 5 nearest rows, from an array and from a DataFrame.

    PYTHONPATH=build/python /usr/bin/python3 examples/knn_example.py
"""
import numpy as np
import pandas

import brixomer

rng = np.random.default_rng(0)
points = rng.normal(size=(10000, 4)).astype(np.float32)

# Arrays in, arrays out: row numbers (-1 where none) and Euclidean distances.
indices, distances = brixomer.knn(points, k=5, exact=True)
print("row 0's neighbours:", indices[0], "at", np.round(distances[0], 3))

# A DataFrame gives one row per (row, neighbour), keyed for joins.
shops = pandas.DataFrame({"shop": ["s%d" % i for i in range(500)],
                          "lat": rng.uniform(45, 50, 500), "lon": rng.uniform(0, 8, 500)})
near = brixomer.knn(shops, k=3, columns=["lat", "lon"], key="shop", distance="earth", exact=True)
print(near.head(6).to_string(index=False))

# New rows against fitted ones, scikit-learn style.
model = brixomer.NearestNeighbours(k=2).fit(points)
distances, indices = model.kneighbors(rng.normal(size=(3, 4)))
print("query rows' nearest fitted rows:", indices.tolist())
