"""assign(): which products each customer is shown, through the
AssignmentSolver action."""

import collections

import numpy as np

from . import _engine, _settings, _tables

ASSIGN_SETTINGS = ("n_ads", "algo", "key", "high_level_iteration", "intensification", "n_iter_diversification",
                   "stop_without_improvement", "stop_inner_loop", "n_iter", "tabu_list_size",
                   "rho_start_percentile", "seed", "progress")

KEYWORDS = {"nAds": "n_ads", "highLevelIteration": "high_level_iteration",
            "nIterDiversification": "n_iter_diversification",
            "stoppinCriteriaNIterWithoutImprovements": "stop_without_improvement",
            "stopInnerLoop": "stop_inner_loop", "nIter": "n_iter", "tabuListSize": "tabu_list_size",
            "rhoStartPercentile": "rho_start_percentile"}

# The product table's columns on pin 1 (the action's default names).
_NAME, _MARGIN, _MAX = "ProductName", "Margin", "MaxQuantity"

Assignment = collections.namedtuple("Assignment", "shown revenue customer_revenue total upper_bound gap")
Assignment.__doc__ = """What assign() gives: shown (bool, customers x products: the product is
shown to the customer), revenue (float64, customers x products: the pair's
expected revenue, the probability times the margin, shown or not; NaN for a
product of maximum quantity 0, which takes no part), customer_revenue (the
customer's total over the shown products), total (their sum, as the action
reports it), and for algo 1 upper_bound and gap (percent), the bound on any
assignment's revenue the price method proved; else None."""

def assign_attributes(n_ads, algo, high_level_iteration, intensification, n_iter_diversification,
                      stop_without_improvement, stop_inner_loop, n_iter, tabu_list_size, rho_start_percentile,
                      seed):
    return _settings.checked("AssignmentSolver", {
        "nAds": _settings.integer("n_ads", n_ads),
        "algo": _settings.integer("algo", algo),
        "highLevelIteration": _settings.integer("high_level_iteration", high_level_iteration),
        "intensification": _settings.flag("intensification", intensification),
        "nIterDiversification": _settings.integer("n_iter_diversification", n_iter_diversification),
        "stoppinCriteriaNIterWithoutImprovements": _settings.integer("stop_without_improvement",
                                                                     stop_without_improvement),
        "stopInnerLoop": _settings.integer("stop_inner_loop", stop_inner_loop),
        "nIter": _settings.integer("n_iter", n_iter),
        "tabuListSize": _settings.integer("tabu_list_size", tabu_list_size),
        "rhoStartPercentile": _settings.finite_or_none("rho_start_percentile", rho_start_percentile, "0.5"),
        "seed": _settings.integer("seed", seed),
        "useNameFromList": "1",
    }, KEYWORDS)


def _per_product(name, values, products, frame_given):
    """margins or max_quantity: one value per product, or by product name."""
    if isinstance(values, dict) or hasattr(values, "index") and hasattr(values, "to_numpy") and frame_given:
        try:
            values = [values[p] for p in products]
        except KeyError as missing:
            raise KeyError("%s has no value for product %s" % (name, missing)) from None
    array = np.asarray(values)
    if array.shape != (len(products),):
        raise ValueError("%s must have one value per product (%d), not shape %s" % (name, len(products),
                                                                                  array.shape))
    return _tables.numeric_column_of(name, array, products)


def assign(probabilities, margins, max_quantity, n_ads=3, *, algo=0, key=None, high_level_iteration=0,
           intensification=False, n_iter_diversification=1, stop_without_improvement=30, stop_inner_loop=1000,
           n_iter=3, tabu_list_size=80, rho_start_percentile=0.5, seed=5, progress=None, **other):
    """Which products each customer is shown (the AssignmentSolver action):
    exactly n_ads distinct products or none per customer, each product to at
    most its maximum quantity of customers, for the largest expected revenue.

    probabilities: customers x products, the purchase probabilities (a 2-D
    array, or a DataFrame whose columns are the products; key then names a
    column that is no product, else the index keys the customers).
    margins, max_quantity: one value per product (in the probabilities'
    column order, or a dict / Series by product name). A product of
    maximum quantity 0 takes no part.

    Returns Assignment(shown, revenue, customer_revenue, total, upper_bound,
    gap); for a DataFrame shown and revenue are DataFrames and
    customer_revenue a Series on the customers.

    Settings, as the action's (docs/assignment.md), same defaults: algo 0
    (regret greedy and tabu searches) or 1 (capacity prices with a proven
    upper bound), high_level_iteration, intensification,
    n_iter_diversification, stop_without_improvement (the action's
    stoppinCriteriaNIterWithoutImprovements), stop_inner_loop, n_iter,
    tabu_list_size, rho_start_percentile, seed; progress: a
    callable(phase, done, total) or True for a tqdm bar.

    Refusals, the GIL and Ctrl-C as for knn().
    """
    _settings.reject_unknown("assign", other, ASSIGN_SETTINGS)
    attributes = assign_attributes(n_ads, algo, high_level_iteration, intensification, n_iter_diversification,
                                   stop_without_improvement, stop_inner_loop, n_iter, tabu_list_size,
                                   rho_start_percentile, seed)
    frame = probabilities if _tables._is_frame(probabilities) else None
    columns = None
    if frame is not None and key is not None:
        if key not in frame.columns:
            raise KeyError("probabilities has no column %r (the key setting)" % (key,))
        columns = [c for c in frame.columns if c != key]
    table = _tables.numeric_table(probabilities, columns, what="probabilities")
    products = table.names
    if len(set(products)) != len(products):
        raise ValueError("probabilities has two products of one name")
    margin = _per_product("margins", margins, products, frame is not None)
    quantity = _per_product("max_quantity", max_quantity, products, frame is not None)

    product_pin = [(_NAME, "text", products), (_MARGIN, "f8", margin), (_MAX, "f8", quantity)]
    attributes = dict(attributes, primaryKey=_tables.ROW_COLUMN)
    result = _engine.run("AssignmentSolver", attributes, products, [table.pin(), product_pin],
                         expected_rows=table.rows, progress=progress,
                         describe_row=lambda pin, row: table.row_label(row) if pin == 0 else "product %d" % row)
    shown, revenue, customer_revenue = _matrices(result["columns"], products, table.rows)
    figures = result["figures"]
    total = figures.get("totalExpectedRevenue", float(customer_revenue.sum()))
    upper_bound = figures.get("bound")
    gap = figures.get("gapPercent")
    if frame is None:
        return Assignment(shown, revenue, customer_revenue, total, upper_bound, gap)
    import pandas

    index = frame.index if key is None else pandas.Index(frame[key].to_numpy(), name=key)
    return Assignment(pandas.DataFrame(shown, index=index, columns=products),
                      pandas.DataFrame(revenue, index=index, columns=products),
                      pandas.Series(customer_revenue, index=index, name="ER"), total, upper_bound, gap)


def _matrices(columns, products, n_customers):
    """The result columns by place: key, kept flags, ER_ of the kept, ER,
    then the dropped products' flags."""
    shown = np.zeros((n_customers, len(products)), dtype=bool)
    revenue = np.full((n_customers, len(products)), np.nan)
    if not columns:
        return shown, revenue, np.zeros(n_customers)
    place = {p: j for j, p in enumerate(products)}
    # The flags are text columns, the first typed (double) one is the first
    # kept product's ER_ (or ER when none is kept).
    n_kept = next(i for i, c in enumerate(columns[1:]) if c[1] != 0)
    for i in range(n_kept):
        name, _, flags = columns[1 + i]
        shown[:, place[name]] = np.asarray(flags, dtype=object) == "1"
        revenue[:, place[name]] = columns[1 + n_kept + i][2]
    return shown, revenue, columns[1 + 2 * n_kept][2]
