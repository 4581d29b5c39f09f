"""What the package's tests share: brixrun on CSV files written here, for
comparing the package's results with the command-line host's."""

import csv
import os
import subprocess

import numpy as np
import pytest


def write_csv(path, header, rows):
    """Numbers are written in their shortest exact form (repr), so brixrun
    reads the very doubles the package is given."""
    with open(path, "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(header)
        for row in rows:
            w.writerow([repr(float(v)) if isinstance(v, (float, np.floating)) else str(v) for v in row])


def read_csv(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    return (rows[0], rows[1:]) if rows else ([], [])


class Brixrun:
    def __init__(self, folder):
        self.program = os.environ.get("BRIXRUN")
        if not self.program:
            pytest.skip("BRIXRUN names no brixrun (the tests run from ctest)")
        self.folder = folder

    def __call__(self, action, settings, names, inputs):
        """Runs action with --setting name=value for settings and --list
        names on inputs {pin: (header, rows)}; returns (header, rows) of
        output pin 0 as texts."""
        command = [self.program, "--quiet", "--action", action]
        for name, value in settings.items():
            command += ["--setting", "%s=%s" % (name, value)]
        if names:
            command += ["--list", ",".join(names)]
        for pin, (header, rows) in inputs.items():
            path = str(self.folder / ("in%d.csv" % pin))
            write_csv(path, header, rows)
            command += ["--in", "%d=%s" % (pin, path)]
        out = str(self.folder / "out.csv")
        command += ["--out", "0=" + out]
        done = subprocess.run(command, capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        return read_csv(out)


@pytest.fixture
def brixrun(tmp_path):
    return Brixrun(tmp_path)


def cell_number(text):
    """A brixrun cell as the package gives it: an empty (null) cell is NaN."""
    return float("nan") if text == "" else float(text)


@pytest.fixture(scope="module")
def client():
    """A local Dask cluster of three worker processes, one thread each, for
    a test module's cluster runs."""
    distributed = pytest.importorskip("distributed", reason="python3-distributed is not installed")
    cluster = distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                       dashboard_address=None, silence_logs=50)
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()
