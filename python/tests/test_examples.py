"""The scripts of examples/ run as printed in their headers."""

import glob
import os
import subprocess
import sys

import pytest

EXAMPLES = sorted(glob.glob(os.path.join(os.path.dirname(__file__), "..", "..", "examples", "*.py")))


def test_there_is_an_example_per_action():
    assert {os.path.basename(e) for e in EXAMPLES} >= {"knn_example.py", "segment_example.py", "assign_example.py"}


@pytest.mark.parametrize("script", EXAMPLES, ids=os.path.basename)
def test_example_runs(script, tmp_path):
    done = subprocess.run([sys.executable, script, str(tmp_path / "segments.png")], capture_output=True, text=True,
                          cwd=tmp_path, env=dict(os.environ, MPLBACKEND="Agg"))
    assert done.returncode == 0, done.stderr
    assert done.stdout


def python_blocks(path):
    text = open(path).read()
    blocks = text.split("```python\n")[1:]
    return [b.split("```", 1)[0] for b in blocks]


DOCS = [os.path.join(os.path.dirname(__file__), "..", "..", name) for name in ("README.md", "docs/python.md")]


@pytest.mark.parametrize("path", DOCS, ids=os.path.basename)
def test_python_blocks_of_the_docs_run(path, tmp_path):
    blocks = python_blocks(path)
    assert blocks
    for block in blocks:
        done = subprocess.run([sys.executable, "-c", block], capture_output=True, text=True, cwd=tmp_path)
        assert done.returncode == 0, block + done.stderr
