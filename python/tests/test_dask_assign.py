"""brixomer.dask.assign on a local cluster of three worker processes: the
price method over uneven partitions of the customers gives one machine's
assignment, total, bound and log lines; a lost worker never gives another
answer; errors name their partition."""

import logging
import os
import signal
import threading

import numpy as np
import pandas
import pytest

import brixomer

pytest.importorskip("distributed", reason="python3-distributed is not installed")
da = pytest.importorskip("dask.array")
dd = pytest.importorskip("dask.dataframe")
import dask  # noqa: E402
import brixomer.dask as bdask  # noqa: E402


class Lines(logging.Handler):
    """The package's log lines while it is in use."""

    def __enter__(self):
        self.lines = []
        self.logger = logging.getLogger("brixomer")
        self.level = self.logger.level
        self.logger.addHandler(self)
        self.logger.setLevel(logging.DEBUG)
        return self.lines

    def __exit__(self, *exc):
        self.logger.removeHandler(self)
        self.logger.setLevel(self.level)

    def emit(self, record):
        self.lines.append((record.levelno, record.getMessage()))


def customers(n, products, seed, share):
    """Probabilities with customer and product effects (rounded, so that
    equal values occur), margins and maximum quantities near share of the
    customers."""
    rng = np.random.default_rng(seed)
    logit = rng.normal(size=(n, 1)) + rng.normal(size=(1, products)) + rng.normal(size=(n, products)) - 2
    probabilities = np.round(1 / (1 + np.exp(-logit)), 2)
    margins = np.round(rng.uniform(1, 10, products), 1)
    quantity = np.maximum(1, (share * n * rng.uniform(0.3, 1.0, products)).astype(int)).astype(float)
    return probabilities, margins, quantity


def test_frame_with_key_equals_one_machine(client):
    # A product of maximum quantity 0 (takes no part), cells above 1 (a
    # warning), few customers (the polish tries swaps that pay after trades).
    p, margins, quantity = customers(1200, 5, 1, 0.3)
    p[5:9, 2] = 1.25
    quantity[3] = 0
    frame = pandas.DataFrame(p, columns=["A", "B", "C", "D", "E"])
    frame.insert(2, "id", ["c%04d" % i for i in range(len(p))])
    by_name = dict(zip(["A", "B", "C", "D", "E"], quantity))
    with Lines() as one:
        expected = brixomer.assign(frame, margins, by_name, 2, algo=1, key="id")
    cuts = [0, 1, 1, 601, 1001, 1200]
    parted = dd.from_delayed([dask.delayed(frame.iloc[a:b]) for a, b in zip(cuts, cuts[1:])], meta=frame.iloc[:0])
    assert [len(x) for x in parted.partitions] == [1, 0, 600, 400, 199]
    with Lines() as got:
        result = bdask.assign(parted, margins, by_name, 2, key="id")
    assert got == one and any("WARNING: 4 probability cells" in t for _, t in got)
    assert result.shown.npartitions == 5
    for name in ("shown", "revenue", "customer_revenue"):
        computed = client.compute(getattr(result, name), sync=True)
        (pandas.testing.assert_series_equal if name == "customer_revenue" else pandas.testing.assert_frame_equal)(
            computed, getattr(expected, name))
    assert (result.total, result.upper_bound, result.gap) == (expected.total, expected.upper_bound, expected.gap)


def test_array_with_sample_levels_equals_one_machine(client):
    # Enough customers for the rounds over every 8th customer first.
    p, margins, quantity = customers(70000, 4, 2, 0.35)
    with Lines() as one:
        expected = brixomer.assign(p, margins, quantity, 2, algo=1)
    chunks = (1, 0, 30000, 25003, 14996)
    with Lines() as got:
        result = bdask.assign(da.from_array(p, chunks=(chunks, 4)), margins, quantity, 2)
    assert got == one and any("every 8th customer" in t for _, t in got)
    assert result.shown.chunks[0] == chunks
    shown, revenue, customer = client.compute([result.shown, result.revenue, result.customer_revenue], sync=True)
    np.testing.assert_array_equal(shown, expected.shown)
    np.testing.assert_array_equal(revenue, expected.revenue)
    np.testing.assert_array_equal(customer, expected.customer_revenue)
    assert (result.total, result.upper_bound, result.gap) == (expected.total, expected.upper_bound, expected.gap)


@pytest.mark.parametrize("quantity, n_ads, chunks", [
    ([10, -3, 0, 0], 2, (100, 400)),        # fewer products in stock than n_ads: nobody is shown anything
    ([0, 0, 0, 0], 2, (250, 250)),          # no product takes part: no search, no bound
    ([12, 1000, 30, 7], 2, (1,) * 20 + (480,)),  # one customer a partition
])
def test_edge_problems_equal_one_machine(client, quantity, n_ads, chunks):
    p, margins, _ = customers(500, 4, 5, 0.3)
    with Lines() as one:
        expected = brixomer.assign(p, margins, quantity, n_ads, algo=1)
    with Lines() as got:
        result = bdask.assign(da.from_array(p, chunks=(chunks, 4)), margins, quantity, n_ads)
    assert got == one
    shown, revenue = client.compute([result.shown, result.revenue], sync=True)
    np.testing.assert_array_equal(shown, expected.shown)
    np.testing.assert_array_equal(revenue, expected.revenue)
    assert (result.total, result.upper_bound, result.gap) == (expected.total, expected.upper_bound, expected.gap)


def test_refusals_and_errors_name_the_partition(client):
    p, margins, quantity = customers(300, 3, 3, 0.3)
    x = da.from_array(p, chunks=((100, 200), 3))
    with pytest.raises(ValueError, match="algo=1"):
        bdask.assign(x, margins, quantity, 1, algo=0)
    with pytest.raises(TypeError, match="seed"):
        bdask.assign(x, margins, quantity, 1, sed=3)
    with pytest.raises(TypeError, match="brixomer.assign"):
        bdask.assign(p, margins, quantity, 1)
    with pytest.raises(ValueError, match="whole number"):
        bdask.assign(x, margins, [1.5, 2, 3], 1)
    bad = p.copy()
    bad[130, 1] = np.nan
    with pytest.raises(ValueError, match=r"partition 1.*x1.*row 30"):
        bdask.assign(da.from_array(bad, chunks=((100, 200), 3)), margins, quantity, 1)


def test_a_lost_worker_gives_the_assignment_or_an_error(client):
    p, margins, quantity = customers(3000, 5, 4, 0.3)
    expected = brixomer.assign(p, margins, quantity, 2, algo=1)
    victim = sorted(client.run(os.getpid).values())[0]
    # Killed while the steps go on (or, on a fast machine, after them: the
    # answer is checked the same way).
    killer = threading.Timer(0.3, os.kill, (victim, signal.SIGKILL))
    killer.start()
    try:
        result = bdask.assign(da.from_array(p, chunks=((1000, 1, 1000, 999), 5)), margins, quantity, 2)
        shown = client.compute(result.shown, sync=True)
    except Exception as error:  # said so, naming the partition: not a partial result
        assert "partition" in str(error)
        return
    finally:
        killer.join()
    np.testing.assert_array_equal(shown, expected.shown)
    assert (result.total, result.upper_bound) == (expected.total, expected.upper_bound)
