"""assign() over customers partitioned on a Dask cluster: the price method
(algo 1) of the AssignmentSolver action, with the assignment, total, bound
and log lines of brixomer.assign(..., algo=1) on the whole table.

Each part of the customers stays on its worker with its cells and its
priced lists. A price step sends the prices to every part and gets back
each customer's terms along the product; the price is chosen from all of
them in customer order where they are gathered (the selection and the
sums are the ones one machine makes, in its order). The bound of a
subgradient step is summed the same way from the parts' best sums, the
demand added up per product. The assignment of the prices (each escape's
trial and the result, with its repair and polish) needs every customer at
once: it runs in the calling process on the gathered cells.
"""

import math
import operator

import numpy as np

from . import _assign, _brixomer, _engine, _tables

ASSIGN_SETTINGS = ("n_ads", "algo", "key", "high_level_iteration", "intensification", "n_iter_diversification",
                   "stop_without_improvement", "stop_inner_loop", "n_iter", "tabu_list_size",
                   "rho_start_percentile", "seed")

# The price search's limits and rules, as the action has them.
_MAX_ROUNDS = 200
_STALL_FALL = 1e-8
_SAMPLE_CUSTOMERS = 1024
_SAMPLE_STALL_FALL = 1e-6
_MAX_ESCAPES = 8
_SUBGRADIENT_STEPS = 40
_CLOSE_GAP = 1e-5


def _log(level, text):
    _engine.logger.log(_engine._python_level(level, text), "%s", text)


def _g(value, precision=-1):
    return _brixomer.assign_log_number(float(value), precision)


def _gap_percent(bound, er):
    return max(0.0, bound - er) / bound * 100.0 if bound > 0.0 else 0.0


def _named(what, error):
    text = "%s: %s" % (what, error)
    try:
        return type(error)(text)
    except Exception:  # an exception type with other constructor arguments
        return RuntimeError(text)


def _gather(client, futures, parts, what):
    """The futures' results; the first that failed, or whose worker was
    lost, raises its error with its partition named."""
    import distributed

    distributed.wait(futures)
    for future, part in zip(futures, parts):
        if future.status == "error":
            error = future.exception()
            raise _named("partition %d (%s)" % (part, what), error) from error
        if future.status != "finished":
            raise RuntimeError("partition %d (%s): the task ended %s (a worker was lost)" % (part, what,
                                                                                           future.status))
    return client.gather(futures)


# --- the tasks on the workers ---------------------------------------------

def _part_cells(block, columns, kept, margins):
    table = _tables.numeric_table(block, columns, what="the partition")
    rows = table.rows
    probabilities = np.empty((rows, len(kept)), dtype=np.float64)
    for j, column in enumerate(kept):
        probabilities[:, j] = table.columns[column]
    return _brixomer.assign_part_cells(probabilities, margins)


def _part_outputs(block, columns, key, kept, margins, shown_lists, n_products, frame):
    """A part's result: shown, revenue (NaN for the products that take no
    part) and each customer's revenue, summed as the action sums its ER
    cell: over its products from the least valuable."""
    table = _tables.numeric_table(block, columns, what="the partition")
    rows = table.rows
    shown = np.zeros((rows, n_products), dtype=bool)
    revenue = np.full((rows, n_products), np.nan)
    for j, column in enumerate(kept):
        revenue[:, column] = table.columns[column].astype(np.float64) * margins[j]
    kept_revenue = revenue[:, kept] if kept else np.zeros((rows, 0))
    customer = np.zeros(rows)
    at = np.arange(rows)
    for j in reversed(range(shown_lists.shape[1] if kept else 0)):
        product = shown_lists[:, j]
        has = product >= 0
        customer = customer + np.where(has, kept_revenue[at, np.maximum(product, 0)], 0.0)
        shown[at[has], np.asarray(kept, dtype=np.int64)[product[has]]] = True
    if frame:
        import pandas

        index = block.index if key is None else pandas.Index(block[key].to_numpy(), name=key)
        return (pandas.DataFrame(shown, index=index, columns=table.names),
                pandas.DataFrame(revenue, index=index, columns=table.names),
                pandas.Series(customer, index=index, name="ER"))
    return shown, revenue, customer


# The engine's functions are reached through these: a task's function goes
# to the worker by its module and name. A part's state is a tuple whose
# first item is its lists; the step that made it left its results beside.
def _part_lists(cells, first, active, prices, n_ads, stride):
    return (_brixomer.assign_part_lists(cells, active, prices, n_ads, stride, first),)


def _part_step(cells, state, first, active, prices, n_ads, stride, changed, old, product):
    return _brixomer.assign_part_step(cells, state[0], active, prices, n_ads, stride, first, changed, old, product)


def _part_evaluate(cells, active, prices, n_ads):
    return _brixomer.assign_part_evaluate(cells, active, prices, n_ads)


def _results(state):
    """What a step gives the search: its state but the lists."""
    return state[1:]


class _Parts:
    """The non-empty partitions' cells and lists on the workers, and the
    steps the price search takes on them."""

    def __init__(self, client, cells, offsets, lengths, parts, n_customers, n_products, n_ads, max_quantity):
        self.client = client
        self.cells = cells
        self.offsets = offsets
        self.lengths = lengths
        self.parts = parts
        self.n_customers = n_customers
        self.n_products = n_products
        self.n_ads = n_ads
        self.max_quantity = max_quantity
        self.active = np.array([p for p in range(n_products) if max_quantity[p] > 0], dtype=np.int32)
        self.lists = None
        self.stride = 1
        self.pending = (-1, 0.0)
        self.gathered = None

    def _first(self, i):
        return (-int(self.offsets[i])) % self.stride

    def _firsts(self):
        return [self._first(i) for i in range(len(self.cells))]

    def rebuild(self, prices, stride):
        """Every part's lists at the prices, every stride-th customer."""
        self.stride = stride
        self.pending = (-1, 0.0)
        p = np.array(prices)
        self.lists = self.client.map(_part_lists, self.cells, self._firsts(), active=self.active, prices=p,
                                     n_ads=self.n_ads, stride=stride, pure=False)

    def listed(self):
        return sum(len(range(self._first(i), int(n), self.stride)) for i, n in enumerate(self.lengths))

    def step(self, prices, product, quantity, others):
        """One exact minimisation along product's price: sets it in prices
        and returns L there (others: the other products' price terms)."""
        changed, old = self.pending
        p = np.array(prices)
        steps = self.client.map(_part_step, self.cells, self.lists, self._firsts(), active=self.active, prices=p,
                                n_ads=self.n_ads, stride=self.stride, changed=changed, old=old, product=product,
                                pure=False)
        self.lists = steps
        terms = _gather(self.client, self.client.map(_results, steps, pure=False), self.parts, "a price step")
        q = quantity[product]
        price, rest, gain = _brixomer.assign_price_from_parts([t[0] for t in terms], [t[1] for t in terms], q)
        old = prices[product]
        prices[product] = price
        self.pending = (product, old) if price != old else (-1, 0.0)
        return others + price * q + rest + gain

    def evaluate(self, prices, quantity, demand):
        """L at the prices over all customers (the lists rebuilt there), with
        each product's priced demand in demand."""
        self.stride = 1
        self.pending = (-1, 0.0)
        p = np.array(prices)
        steps = self.client.map(_part_evaluate, self.cells, active=self.active, prices=p, n_ads=self.n_ads,
                                pure=False)
        self.lists = steps
        found = _gather(self.client, self.client.map(_results, steps, pure=False), self.parts,
                        "a subgradient step")
        counts = np.zeros(self.n_products, dtype=np.int64)
        for _, d in found:
            counts += d
        for j in range(self.n_products):
            demand[j] = float(counts[j])
        return _brixomer.assign_sum_in_order(_price_term(self.active, prices, quantity), [f[0] for f in found])

    def everyone(self):
        """All customers' cells in this process, for the assignment."""
        if self.gathered is None:
            gathered = _brixomer.AssignGatheredCustomers(self.n_customers, self.n_products, self.n_ads,
                                                         [int(q) for q in self.max_quantity])
            # One partition at a time: the cells are held twice only for it.
            for future, part in zip(self.cells, self.parts):
                gathered.add(_gather(self.client, [future], [part], "gathering the cells")[0])
            self.gathered = gathered
        return self.gathered


def _price_term(active, prices, quantity):
    s = 0.0
    for p in active:
        s += prices[p] * quantity[p]
    return s


def _price_search(parts):
    """The price method over the parts; returns (lists, er, violations,
    ads, bound, rounds) as the action's search ends with them."""
    n_customers, n_products, n_ads = parts.n_customers, parts.n_products, parts.n_ads
    active = [int(p) for p in parts.active]
    if len(active) < n_ads or n_customers == 0:
        return np.full((n_customers, n_ads), -1, dtype=np.int32), 0.0, 0, 0, 0.0, 0
    state = {"steps": 0, "rounds": 0, "bound": 0.0, "prices": [0.0] * n_products, "have": False, "feasible": 0.0}
    prices = [0.0] * n_products

    def log_step(what):
        _log(3, "  Price step %d (%s): bound=%s  best feasible=%s  gap=%s %%"
             % (state["steps"], what, _g(state["bound"], 9), _g(state["feasible"], 9),
                _g(_gap_percent(state["bound"], state["feasible"]), 3)))

    def keep_lowest(bound):
        if state["have"] and not (bound < state["bound"]):
            return False
        state["have"] = True
        state["bound"] = bound
        state["prices"] = list(prices)
        return True

    def coordinate_rounds(quantity, level):
        bound = math.inf
        for round_ in range(_MAX_ROUNDS):
            start = bound
            for p in active:
                others = _price_term(active, prices, quantity) - prices[p] * quantity[p]
                bound = parts.step(prices, p, quantity, others)
                if level == 1:
                    keep_lowest(bound)
            state["steps"] += 1
            if level == 1:
                state["rounds"] += 1
                if (round_ & (round_ + 1)) == 0:
                    log_step("round %d over all customers" % (round_ + 1))
            if not (start - bound > (_STALL_FALL if level == 1 else _SAMPLE_STALL_FALL) * abs(bound)):
                break

    stride = 1
    while n_customers // (stride * 8) >= _SAMPLE_CUSTOMERS:
        stride *= 8
    max_quantity = [int(q) for q in parts.max_quantity]
    while stride > 1:
        parts.rebuild(prices, stride)
        quantity = _brixomer.assign_listed_quantities(max_quantity, parts.listed(), n_customers)
        coordinate_rounds(quantity, stride)
        _log(3, "  Price step %d (every %dth customer): sample estimate of the bound done" % (state["steps"], stride))
        stride //= 8

    parts.rebuild(prices, 1)
    quantity = _brixomer.assign_listed_quantities(max_quantity, n_customers, n_customers)
    coordinate_rounds(quantity, 1)
    demand = [0.0] * n_products
    stop_rule = "escape limit"
    everyone = parts.everyone()
    for _ in range(_MAX_ESCAPES):
        prices[:] = state["prices"]
        er = everyone.trial_er(np.array(prices))
        state["feasible"] = max(state["feasible"], er)
        log_step("assignment of the prices")
        if not (state["bound"] - er > _CLOSE_GAP * abs(state["bound"])):
            stop_rule = "gap below %s %%" % _g(_CLOSE_GAP * 100.0)
            break
        before = state["bound"]
        step = 1.0
        misses = 0
        for _k in range(_SUBGRADIENT_STEPS):
            bound = parts.evaluate(prices, quantity, demand)
            state["steps"] += 1
            if keep_lowest(bound):
                misses = 0
            else:
                misses += 1
                if misses == 3:
                    step *= 0.5
                    misses = 0
            norm = 0.0
            for p in active:
                g = quantity[p] - demand[p]
                if prices[p] <= 0.0 and g > 0.0:
                    g = 0.0
                demand[p] = g
                norm += g * g
            if norm == 0.0:
                break
            length = step * (bound - er) / norm
            for p in active:
                prices[p] = max(0.0, prices[p] - length * demand[p])
        prices[:] = state["prices"]
        parts.rebuild(prices, 1)
        coordinate_rounds(quantity, 1)
        if not (before - state["bound"] > _STALL_FALL * abs(before)):
            stop_rule = "bound stalled"
            break
    _log(3, "  Price search ends (%s) after %d steps" % (stop_rule, state["steps"]))
    lists, er, violations, ads, lines = everyone.build(np.array(state["prices"]), state["bound"])
    for level, text in lines:
        _log(level, text.lstrip("\n"))
    return lists, er, violations, ads, state["bound"], state["rounds"]


def _blocks(data, key):
    """(blocks, lengths, columns, meta, frame): the partitions as delayed
    objects, their customers and the probability columns."""
    from . import dask as _bdask

    if _bdask._is_dask_frame(data):
        meta = data._meta
        columns = None
        if key is not None:
            if key not in meta.columns:
                raise KeyError("probabilities has no column %r (the key setting)" % (key,))
            columns = [c for c in meta.columns if c != key]
        lengths = [int(n) for n in data.map_partitions(len).compute()]
        return list(data.to_delayed()), lengths, columns, meta, True
    if _bdask._is_dask_array(data):
        if data.ndim != 2:
            raise ValueError("probabilities must be two-dimensional (customers x products), not %d-dimensional"
                             % data.ndim)
        if key is not None:
            raise TypeError("key names a column of a DataFrame; an array's customers are its rows")
        if any(np.isnan(c) for c in data.chunks[0]):
            data = data.compute_chunk_sizes()
        data = data.rechunk({1: -1})
        lengths = [int(c) for c in data.chunks[0]]
        return list(data.to_delayed().ravel()), lengths, None, np.zeros((0, data.shape[1]), dtype=data.dtype), False
    raise TypeError("brixomer.dask.assign takes a dask DataFrame or a dask array; for pandas DataFrames and "
                    "numpy arrays use brixomer.assign")


def assign(probabilities, margins, max_quantity, n_ads=3, *, algo=1, key=None, **settings):
    """Which products each customer is shown, by the price method (algo 1)
    over customers partitioned on the current distributed.Client.

    probabilities: a dask DataFrame (columns: the products, and key's column
    when key is given; else the index keys the customers) or a dask array
    (customers x products), partitioned by customers in any way. margins,
    max_quantity, n_ads and the other settings as for brixomer.assign.

    Returns brixomer.Assignment(shown, revenue, customer_revenue, total,
    upper_bound, gap): shown, revenue and customer_revenue partitioned like
    the input (dask DataFrames / Series for a DataFrame, dask arrays for an
    array), total, upper_bound and gap numbers. They equal
    brixomer.assign(..., algo=1) on the whole table cell for cell, and the
    log lines of the search are the same. A partition whose task fails, or
    whose worker is lost, raises its error with the partition named.
    """
    _assign._settings.reject_unknown("brixomer.dask.assign", settings, ASSIGN_SETTINGS)
    if _assign._settings.integer("algo", algo) != "1":
        raise ValueError("brixomer.dask.assign runs the price method (algo=1) only: the tabu searches of algo 0 "
                         "move one customer at a time in one global order; use brixomer.assign")
    import distributed

    try:
        client = distributed.get_client()
    except ValueError:
        raise ValueError("brixomer.dask.assign needs a distributed.Client (its steps keep every partition's "
                         "lists on a worker): start one, e.g. distributed.Client(), before calling it") from None

    blocks, lengths, columns, meta, frame = _blocks(probabilities, key)
    # The settings and the product table as one machine checks them: the
    # same refusals, word for word.
    empty = _assign.assign(meta, margins, max_quantity, n_ads, algo=1, key=key, **settings)
    products = list(empty.shown.columns) if frame else ["x%d" % j for j in range(meta.shape[1])]
    margin = _assign._per_product("margins", margins, products, frame)
    quantity = _assign._per_product("max_quantity", max_quantity, products, frame)
    kept = [j for j in range(len(products)) if int(quantity[j]) != 0]
    kept_margin = np.array([float(margin[j]) for j in kept], dtype=np.float64)
    kept_quantity = [int(quantity[j]) for j in kept]
    n_ads = int(_assign._settings.integer("n_ads", n_ads))
    names = products if frame else None

    offsets = np.concatenate([[0], np.cumsum(lengths)]).astype(np.int64)
    n_customers = int(offsets[-1])
    block_futures = client.compute(blocks)
    in_use = [i for i, n in enumerate(lengths) if n > 0]
    made = [client.submit(_part_cells, block_futures[i], names if frame else None, kept, kept_margin, pure=False)
            for i in in_use] if kept else []
    cells = [client.submit(operator.getitem, m, 0, pure=False) for m in made]
    above_one = sum(int(a) for a in _gather(client, [client.submit(operator.getitem, m, 1, pure=False)
                                                     for m in made], in_use, "reading the probabilities"))
    if above_one > 0:
        _log(2, "Assignment WARNING: %d probability cells are above 1 (a purchase probability is at most 1); "
                "their expected revenues are used as they are" % above_one)

    upper_bound = gap = None
    if kept and n_customers > 0:
        _log(3, "Starting price search: Lagrangian bound of the products' quantities")
        sum_max = sum(kept_quantity)
        space = n_customers * n_ads
        if sum_max + len(kept) < space:
            _log(2, "Assignment WARNING: There will be some customers without any products: Total Number of "
                    "products=%d, Total Number of \"space\"=%d" % (sum_max, space))
        parts = _Parts(client, cells, offsets[in_use], [lengths[i] for i in in_use], in_use, n_customers,
                       len(kept), n_ads, kept_quantity)
        lists, er, violations, ads, bound, rounds = _price_search(parts)
        _log(3, "  Price rounds: %d  bound=%s" % (rounds, _g(bound, 6)))
        _log(3, "Price solution: ER=%s   nViolations=%d  nAds=%d" % (_g(er, 6), violations, ads))
        upper_bound = bound if not (bound < er) else er
        gap = _gap_percent(upper_bound, er)
        _log(3, "Upper bound: ER=%s  gap=%s %%" % (_g(upper_bound, 6), _g(gap, 6)))
    else:
        lists = np.full((n_customers, max(n_ads, 0)), -1, dtype=np.int32)

    # Each partition's lists go to the workers as data of their own, not
    # inside a task.
    part_lists = client.scatter([np.ascontiguousarray(lists[offsets[i]:offsets[i + 1]])
                                 for i in range(len(block_futures))])
    outputs = [client.submit(_part_outputs, block, names if frame else None, key, kept, kept_margin, shown,
                             len(products), frame, pure=False)
               for block, shown in zip(block_futures, part_lists)]
    revenues = [client.submit(operator.getitem, o, 2, pure=False) for o in outputs]
    customer = _gather(client, revenues, list(range(len(outputs))), "the result")
    total = _brixomer.assign_sum_in_order(0.0, [np.asarray(c, dtype=np.float64) for c in customer])
    del customer
    return _assign.Assignment(*_collections(outputs, lengths, products, meta, key, frame), total, upper_bound, gap)


def _collections(outputs, lengths, products, meta, key, frame):
    """shown, revenue and customer_revenue as dask collections of the
    parts' results, one partition per input partition."""
    import dask
    import dask.array as da

    pieces = [[dask.delayed(operator.getitem)(o, j) for o in outputs] for j in range(3)]
    if frame:
        import dask.dataframe as dd

        empty = _part_outputs(meta, list(products), key, [], np.zeros(0), np.zeros((0, 0), dtype=np.int32),
                              len(products), True)
        return tuple(dd.from_delayed(p, meta=m, verify_meta=False) for p, m in zip(pieces, empty))
    n = len(products)
    shapes = [lambda r: (r, n), lambda r: (r, n), lambda r: (r,)]
    dtypes = [bool, np.float64, np.float64]
    result = []
    for p, shape, dtype in zip(pieces, shapes, dtypes):
        arrays = [da.from_delayed(x, shape=shape(r), dtype=dtype) for x, r in zip(p, lengths)]
        whole = da.concatenate(arrays, axis=0)
        if 0 in lengths:  # concatenate drops empty pieces; the result keeps the input's partitions
            whole = whole.rechunk((tuple(lengths),) + whole.chunks[1:])
        result.append(whole)
    return tuple(result)
