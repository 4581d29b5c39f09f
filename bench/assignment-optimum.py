#!/usr/bin/python3
"""The exact optimum of an AssignmentSolver instance, by scipy.optimize.milp.

    assignment-optimum.py CUSTOMERS.csv PRODUCTS.csv NADS [TIME_LIMIT_S]

Tables as bench_AssignmentGen writes them (customers: id, P1..Pn; products:
ProductName, Margin, MaxQuantity, in column order). Pair values are computed
the way the solver holds them: single-precision probability times margin plus
0.00001, rounded to single precision, less 0.00001 per shown ad. Prints the
optimum (or the best value found at the time limit, flagged) and the LP value.
"""
import csv
import sys

import numpy as np
from scipy.optimize import Bounds, LinearConstraint, linprog, milp
from scipy.sparse import coo_matrix, csr_matrix, hstack, vstack


def main():
    customers, products, n_ads = sys.argv[1], sys.argv[2], int(sys.argv[3])
    limit = float(sys.argv[4]) if len(sys.argv) > 4 else 600.0
    with open(products) as f:
        rows = list(csv.reader(f))[1:]
    margin = np.array([float(r[1]) for r in rows])
    quantity = np.array([max(0, int(float(r[2]))) for r in rows])
    with open(customers) as f:
        prob = np.array([[float(x) for x in r[1:]] for r in list(csv.reader(f))[1:]], dtype=np.float64)
    n_c, n_p = prob.shape
    cell = (prob.astype(np.float32).astype(np.float64) * margin + 0.00001).astype(np.float32)
    value = cell.astype(np.float64) - 0.00001
    # Variables: x[c, p] customer-major, then y[c].
    nx = n_c * n_p
    c_obj = np.concatenate([-value.ravel(), np.zeros(n_c)])
    idx = np.arange(nx)
    # sum_p x[c, p] - nAds * y[c] = 0
    a_ads = hstack([coo_matrix((np.ones(nx), (idx // n_p, idx)), shape=(n_c, nx)),
                    coo_matrix((-n_ads * np.ones(n_c), (np.arange(n_c), np.arange(n_c))), shape=(n_c, n_c))])
    # sum_c x[c, p] <= quantity[p]
    a_cap = hstack([coo_matrix((np.ones(nx), (idx % n_p, idx)), shape=(n_p, nx)), csr_matrix((n_p, n_c))])
    # x[c, p] - y[c] <= 0
    a_link = hstack([coo_matrix((np.ones(nx), (idx, idx)), shape=(nx, nx)),
                     coo_matrix((-np.ones(nx), (idx, idx // n_p)), shape=(nx, n_c))])
    constraints = [LinearConstraint(a_ads, 0, 0), LinearConstraint(a_cap, -np.inf, quantity),
                   LinearConstraint(a_link, -np.inf, 0)]
    bounds = Bounds(np.zeros(nx + n_c), np.ones(nx + n_c))
    lp = linprog(c_obj, A_ub=vstack([a_cap, a_link]).tocsr(), b_ub=np.concatenate([quantity, np.zeros(nx)]),
                 A_eq=a_ads, b_eq=np.zeros(n_c), bounds=(0, 1), method="highs")
    res = milp(c_obj, constraints=constraints, integrality=np.ones(nx + n_c), bounds=bounds,
               options={"time_limit": limit, "mip_rel_gap": 1e-9})
    if res.x is None:
        print("optimum none lp %.6f" % (-lp.fun))
        return
    exact = "exact" if res.status == 0 else "limit"
    print("optimum %.6f %s lp %.6f" % (-res.fun, exact, -lp.fun))


if __name__ == "__main__":
    main()
