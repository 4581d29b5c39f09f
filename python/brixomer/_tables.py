"""Input tables: numpy arrays and pandas DataFrames as the engine's columns,
with what the engine would refuse refused here first, naming the column and
the row."""

import numpy as np

# The engine's own key column: the row's number, from which every output row
# is mapped back to the caller's rows and keys.
ROW_COLUMN = "__brixomer_row__"


def _is_frame(data):
    try:
        import pandas
    except ImportError:
        return False
    return isinstance(data, pandas.DataFrame)


def _kind(array):
    return "f4" if array.dtype == np.float32 else "f8"


class NumericTable:
    """The variables of a table: names, one 1-D float32/float64 array per
    variable (views of the caller's data where its dtype allows), the row
    labels for messages and the DataFrame itself when there is one."""

    def __init__(self, names, columns, frame=None):
        self.names = names
        self.columns = columns
        self.frame = frame
        self.rows = len(columns[0]) if columns else 0

    def row_label(self, row):
        if self.frame is not None:
            return "row %r" % (self.frame.index[row],)
        return "row %d" % row

    def pin(self, extra=()):
        """The engine's columns: the row number first, then the variables,
        then extra (name, kind, values)."""
        cols = [(ROW_COLUMN, "row", None)]
        cols += [(name, _kind(c), c) for name, c in zip(self.names, self.columns)]
        cols += list(extra)
        return cols


def _check_finite(name, values, label):
    finite = np.isfinite(values)
    if not finite.all():
        row = int(np.argmin(finite))
        raise ValueError("column %r, %s: %r is not a finite number" % (name, label(row), values[row].item()))


def _numeric_column(name, values, label):
    values = np.asarray(values)
    if values.dtype not in (np.float32, np.float64):
        if values.dtype.kind in "biu":
            values = values.astype(np.float64)
        elif values.dtype.kind == "O":
            converted = np.empty(len(values), dtype=np.float64)
            for r, v in enumerate(values):
                try:
                    converted[r] = float(v) if v is not None and not isinstance(v, (str, bytes)) else np.nan
                except (TypeError, ValueError):
                    converted[r] = np.nan
                if not np.isfinite(converted[r]) and not (isinstance(v, float) and not np.isfinite(v)):
                    raise ValueError("column %r, %s: %r is not a number" % (name, label(r), v))
            values = converted
        else:
            raise ValueError("column %r is not numeric (dtype %s)" % (name, values.dtype))
    if values.dtype.byteorder not in "=|" or not values.flags.aligned:
        values = values.astype(values.dtype.newbyteorder("="))
    _check_finite(name, values, label)
    return values


def numeric_table(data, columns=None, what="data"):
    """The variables of data: a 2-D array (float32 or float64 as it is, any
    order; other number types as float64) or a DataFrame (columns: the
    variables' names, default every column)."""
    if _is_frame(data):
        frame = data
        names = [str(c) for c in frame.columns] if columns is None else [str(c) for c in columns]
        by_name = {str(c): c for c in frame.columns}
        for name in names:
            if name not in by_name:
                raise KeyError("%s has no column %r" % (what, name))

        def label(row):
            return "row %r" % (frame.index[row],)

        cols = []
        for name in names:
            series = frame[by_name[name]]
            if hasattr(series, "columns"):
                raise ValueError("%s has more than one column %r" % (what, name))
            if series.dtype.kind in "fiub" and not hasattr(series.dtype, "na_value"):
                values = series.to_numpy()
            elif series.dtype.kind in "fiu":  # nullable numbers: NA becomes NaN, then refused
                values = series.to_numpy(dtype=np.float64, na_value=np.nan)
            else:
                values = series.to_numpy(dtype=object)
            cols.append(_numeric_column(name, values, label))
        return NumericTable(names, cols, frame)

    array = np.asarray(data)
    if array.ndim != 2:
        raise ValueError("%s must be two-dimensional (rows x variables), not %d-dimensional" % (what, array.ndim))
    if columns is not None:
        raise TypeError("columns is for DataFrames: pick an array's variables with array[:, [...]]")
    if array.dtype not in (np.float32, np.float64):
        if array.dtype.kind in "biu":
            array = array.astype(np.float64)
        else:
            raise ValueError("%s is not numeric (dtype %s)" % (what, array.dtype))
    if array.dtype.byteorder not in "=|" or not array.flags.aligned:
        array = array.astype(array.dtype.newbyteorder("="))
    names = ["x%d" % j for j in range(array.shape[1])]
    cols = [array[:, j] for j in range(array.shape[1])]
    for name, c in zip(names, cols):
        _check_finite(name, c, lambda row: "row %d" % row)
    return NumericTable(names, cols)


def flag_column(name, value, table):
    """A from/to flag: a DataFrame column's name, or one value per row,
    handed to the action as numbers (it takes 0 as off, any other number as
    on, and refuses what is no number)."""
    if value is None:
        return None
    if isinstance(value, str):
        if table.frame is None:
            raise TypeError("%s names a column only with a DataFrame; give an array of flags" % name)
        if value not in table.frame.columns:
            raise KeyError("data has no column %r (the %s setting)" % (value, name))
        values = table.frame[value].to_numpy()
    else:
        values = np.asarray(value)
    if values.shape != (table.rows,):
        raise ValueError("%s must have one flag per row (%d), not shape %s" % (name, table.rows, values.shape))
    try:
        return np.ascontiguousarray(values, dtype=np.float64)
    except (TypeError, ValueError):
        raise ValueError("%s: the flags must be numbers (0 off, anything else on)" % name) from None


def numeric_column_of(name, values, labels):
    """A 1-D float64 array of numbers, one per labels entry; what is no
    finite number is refused naming its label."""
    return np.ascontiguousarray(_numeric_column(name, values, lambda r: repr(labels[r])), dtype=np.float64)
