#!/usr/bin/python3
"""Which 2 of 6 products each customer is shown, within each product's
maximum quantity: the tabu search and the capacity prices with their bound.

    PYTHONPATH=build/python /usr/bin/python3 examples/assign_example.py
"""
import numpy as np
import pandas

import brixomer

rng = np.random.default_rng(2)
products = ["P%d" % j for j in range(1, 7)]
probabilities = pandas.DataFrame(rng.uniform(0, 0.4, size=(200, 6)), columns=products,
                                 index=pandas.Index(["C%03d" % i for i in range(200)], name="customer"))
margins = {"P1": 12, "P2": 8.5, "P3": 20, "P4": 5, "P5": 9, "P6": 15}
max_quantity = {"P1": 60, "P2": 80, "P3": 30, "P4": 100, "P5": 70, "P6": 40}

tabu = brixomer.assign(probabilities, margins, max_quantity, n_ads=2)
print("tabu search: expected revenue %.3f" % tabu.total)
print(tabu.shown.head(3).to_string())
print("shown per product:", tabu.shown.sum().to_dict())

prices = brixomer.assign(probabilities, margins, max_quantity, n_ads=2, algo=1)
print("capacity prices: %.3f, upper bound %g (gap %g %%)" % (prices.total, prices.upper_bound, prices.gap))
