"""Running one action of the engine: the settings element, the log, the
progress and the errors, shared by every function and estimator."""

import logging
from xml.sax.saxutils import escape

from . import _brixomer

logger = logging.getLogger("brixomer")

# The last run's times in seconds from its start: the end of the intake, the
# first output row, the end (-1 for what did not happen); for the benchmarks.
last_phases = None
logger.addHandler(logging.NullHandler())



def _attribute(value):
    return escape(str(value), {"'": "&apos;", '"': "&quot;", "\n": "&#10;", "\r": "&#13;", "\t": "&#9;"})


def element(action, attributes, names):
    """The action's settings element: attributes as the action reads them and
    its list of names (variables or products)."""
    text = "<" + action
    for name, value in attributes.items():
        text += " %s='%s'" % (name, _attribute(value))
    text += "><StringList>"
    for n in names:
        text += "<S>%s</S>" % _attribute(n)
    return text + "</StringList></" + action + ">"


def _python_level(level, text):
    if level == 1:
        return logging.ERROR
    if level == 2:
        return logging.WARNING
    # The step lines (indented) are what brixrun shows only with --verbose.
    return logging.DEBUG if text[:1] == " " else logging.INFO


class _Progress:
    """Passes the action's progress on as (phase, done, total) calls of the
    user's callback and a tqdm bar: "reading" (the rows handed over), then
    the phases the action reports ("index", "lists", "centers",
    "iterations", "grouping", "fresh searches", "greedy", "search",
    "prices", "writing"; total 0 where it is not known)."""

    def __init__(self, callback, bar):
        self.callback = callback
        self.bar = None
        self.last = None
        if bar:
            try:
                import tqdm
            except ImportError:
                tqdm = None
                logger.warning("progress=True draws its bar with tqdm, which is not installed")
            if tqdm is not None:
                self.bar = tqdm.tqdm(total=0, leave=False)

    def __call__(self, phase, done, total):
        event = (phase, done, total)
        if event == self.last:
            return
        self.last = event
        if self.callback is not None:
            self.callback(phase, done, total)
        if self.bar is not None:
            if self.bar.desc != phase or self.bar.total != total:
                self.bar.reset(total=total or None)
                self.bar.set_description(phase, refresh=False)
            self.bar.n = done
            self.bar.refresh()

    def close(self):
        if self.bar is not None:
            self.bar.close()


def run(action, attributes, names, pins, expected_rows=0, progress=None, row_number_column=-1,
        describe_row=None):
    """Runs the action; returns (columns, errors, log) where columns is a
    list of (name, meta type, values). A refused setting or a refused cell
    raises ValueError with the action's message; Ctrl-C raises
    KeyboardInterrupt once the action has stopped."""
    callback = progress if callable(progress) else None
    tracker = _Progress(callback, progress is True) if progress else None
    errors = []
    lines = []

    def on_log(level, text):
        shown = text.lstrip("\n")
        lines.append((level, shown))
        if level == 1:
            errors.append(shown)
        logger.log(_python_level(level, shown), "%s", shown)

    on_progress = tracker
    try:
        result = _brixomer.run(element(action, attributes, names), pins, expected_rows, on_log, on_progress,
                               row_number_column)
    finally:
        if tracker is not None:
            tracker.close()
    global last_phases
    last_phases = result["phases"]
    outcome = result["outcome"]
    if outcome in ("refused", "failed"):
        message = "\n".join(errors) if errors else "the %s run failed" % action
        if outcome == "failed" and result["reading"] is not None and describe_row is not None:
            message += " (while reading %s)" % describe_row(*result["reading"])
        raise ValueError(message)
    if outcome != "finished":
        raise RuntimeError("the %s run ended: %s" % (action, outcome))
    result["log"] = lines
    return result
