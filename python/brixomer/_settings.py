"""Keyword settings: their checks, their XML attribute text, the closest
name for a keyword no function knows."""

import difflib
import math
import numbers

# Distance kinds by name, as the actions number them (distanceDefinition).
DISTANCES = {
    "euclidean": 0,  # squared Euclidean inside; knn gives its square root
    "squared": 0,
    "manhattan": 1,
    "max": 2,  # 0.1 x mean + 0.9 x largest absolute difference
    "max90": 2,
    "max95": 3,
    "earth": 4,  # great-circle km between (latitude, longitude) in degrees
    # the names the settings table gives the kinds
    "squared-euclidean": 0,
    "blended-max-90": 2,
    "blended-max-95": 3,
}

_INT32 = (-(2 ** 31), 2 ** 31 - 1)


def reject_unknown(function, unknown, known):
    """TypeError for the first keyword of unknown, naming the closest of known."""
    if not unknown:
        return
    name = next(iter(unknown))

    def squash(text):
        return text.lower().replace("_", "")

    by_squashed = {squash(k): k for k in known}
    close = difflib.get_close_matches(squash(name), list(by_squashed), n=1, cutoff=0.6)
    hint = "; did you mean '%s'?" % by_squashed[close[0]] if close else ""
    raise TypeError("%s() got an unexpected keyword argument '%s'%s" % (function, name, hint))


def integer(name, value):
    """The text of an int setting: a whole number that fits the action's int."""
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError("%s must be an integer, not %s" % (name, type(value).__name__))
    value = int(value)
    if not _INT32[0] <= value <= _INT32[1]:
        raise ValueError("%s=%d is beyond the range of the setting (%d..%d)" % ((name, value) + _INT32))
    return str(value)


def number(name, value):
    """The text of a number setting, written so that it reads back as the
    same double."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError("%s must be a number, not %s" % (name, type(value).__name__))
    return repr(float(value))


def threads(value):
    """ncpu: None (every thread) or a count."""
    return "-1" if value is None else integer("threads", value)


def distance(value):
    if isinstance(value, str):
        try:
            return str(DISTANCES[value])
        except KeyError:
            raise ValueError("distance=%r is none of %s" % (value, ", ".join(sorted(DISTANCES)))) from None
    return integer("distance", value)


def finite_or_none(name, value, default):
    if value is None:
        return default
    text = number(name, value)
    if not math.isfinite(float(value)):
        raise ValueError("%s=%s must be a finite number" % (name, text))
    return text


def checked(action, attributes, keywords):
    """The attributes (name: text), each checked against the action's own
    table of settings; keywords maps an attribute to the keyword it came
    from, for the message."""
    from . import _brixomer

    for name, text in attributes.items():
        problem = _brixomer.setting_problem(action, name, text)
        if problem:
            raise ValueError("%s=%s: %s (the %s's setting %s)" % (keywords.get(name, name), text, problem, action,
                                                                  name))
    return attributes


def table_defaults(action):
    """The default text of each of the action's settings, by attribute name."""
    from . import _brixomer

    return {s["name"]: s["default"] for s in _brixomer.settings_table(action)}


def flag(name, value):
    if not isinstance(value, (bool, int)) or value not in (0, 1):
        raise TypeError("%s must be True or False, not %r" % (name, value))
    return "1" if value else "0"
