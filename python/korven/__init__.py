"""KORVEN's soil texture classifiers over numbers held in memory.

The classes are the ones korven-classify and korven-map give: ``classify`` returns the codes
korven-map writes (``class_names`` names them; 0 is a sample no rule of the program's chain
classifies, 254 a sum outside 100 +/- the tolerance, 255 a missing value: NaN or masked).

Inputs may be scalars, lists, NumPy arrays of any numeric dtype (masked arrays too) or
pandas Series; they broadcast against each other. A pandas Series in gives a Series out,
on its index. The work runs without the GIL, on several threads for large arrays.
"""

import numbers

import numpy as np

from . import _korven

__all__ = [
    "classify",
    "grupamento",
    "whole_percentages",
    "class_names",
    "group_names",
    "class_colours",
    "NO_CLASS",
    "SUM_OUTSIDE",
    "MISSING",
]

NO_CLASS = 0
SUM_OUTSIDE = _korven.SUM_OUTSIDE
MISSING = _korven.MISSING


def _series_index(values):
    """The index of the first pandas Series among values, or None."""
    for v in values:
        if v is not None and type(v).__module__.startswith("pandas") and hasattr(v, "index"):
            return v.index
    return None


def _single(value):
    """Whether value holds single- (or half-) precision numbers, read as their own shortest
    decimals: 40.4 in float32 is 40.4, not 40.400001525878906."""
    dtype = getattr(value, "dtype", None)
    return dtype is not None and dtype.kind == "f" and dtype.itemsize <= 4


def _as_doubles(value, role):
    if value is None:
        return None
    if type(value).__module__.startswith("pandas") and hasattr(value, "to_numpy"):
        # Nullable dtypes (Int64, Float64) hold pd.NA, which becomes NaN: missing.
        return np.asarray(value.to_numpy(dtype="float64", na_value=np.nan))
    if isinstance(value, np.ma.MaskedArray):
        return np.ma.filled(value.astype("float64"), np.nan)
    array = np.asarray(value)
    if array.dtype.kind == "O":
        # A list with None in it: None is missing.
        array = np.array([np.nan if v is None else v for v in array.ravel()], dtype="float64")
        return array.reshape(np.shape(value))
    if array.dtype.kind not in "iuf":
        raise TypeError(
            f"{role} takes numbers (any integer or floating-point dtype), not {array.dtype}"
        )
    return array.astype("float64", copy=False)


def _prepare(sand, silt, clay, silt_by_difference):
    index = _series_index((sand, silt, clay))
    arrays = [_as_doubles(sand, "sand"), _as_doubles(silt, "silt"), _as_doubles(clay, "clay")]
    if arrays[1] is None and not silt_by_difference:
        raise ValueError("silt is needed, or silt_by_difference=True")
    present = [a for a in arrays if a is not None]
    try:
        shape = np.broadcast_shapes(*(a.shape for a in present))
    except ValueError:
        raise ValueError(
            "sand, silt and clay do not broadcast together: shapes "
            + ", ".join(str(a.shape) for a in present)
        ) from None
    flat = [
        None if a is None else np.ascontiguousarray(np.broadcast_to(a, shape)).ravel()
        for a in arrays
    ]
    if silt_by_difference:
        flat[1] = None
    used = [v for v in ((sand, clay) if silt_by_difference else (sand, silt, clay))]
    singles = all(_single(v) for v in used)
    return flat, shape, index, singles


def _finish(out, shape, index):
    out = out.reshape(shape + out.shape[1:])
    if index is not None:
        import pandas as pd

        if out.ndim == 1:
            return pd.Series(out, index=index)
        return pd.DataFrame(out, index=index, columns=["sand", "silt", "clay"])
    if shape == ():
        return out[()]
    return out


def _tolerance(tolerance):
    if isinstance(tolerance, str):
        return tolerance
    if isinstance(tolerance, numbers.Integral) and not isinstance(tolerance, bool):
        return str(int(tolerance))
    if type(tolerance).__name__ == "Decimal":
        return str(tolerance)
    return tolerance


def _path(path):
    return None if path is None else str(path)


def _limits(limits):
    if isinstance(limits, str):
        return limits
    return ",".join(repr(float(v)).removesuffix(".0") for v in limits)


def classify(
    sand,
    silt,
    clay,
    *,
    system="korven",
    units="percent",
    tolerance=0,
    silt_by_difference=False,
    round=False,
    input_limits="2,50,2000",
    system_file=None,
    threads=0,
):
    """The class code of every sample, as a uint8 array of the inputs' broadcast shape.

    system: "korven" (the program's own rules, codes 1-33 and 0 for no rule), "sibcs" (the
    13 classes of the Brazilian triangle), "usda" (the 12 USDA classes), or a national
    triangle: "hypres", "uk", "ka5", "geppa", "isss", "canada", "australia"; the standard
    systems classify the exact values, decimals included.
    units: "percent", "g/kg" or "fraction". tolerance: percentage points (a number or a
    text such as "0,5"); sums within 100 +/- it are scaled to 100 first. It implies round.
    silt_by_difference: silt is the whole less sand and clay (silt may then be None).
    system_file: a triangle of one's own, a JSON file as korven-classify --system-file reads
    it (its codes are 1 + the class's place in the file; class_names names them).
    input_limits: the particle-size limits (um) the values were measured at, "A,B,C" or three
    numbers; a standard system converts them to its own limits (log-linear) when they differ.
    round: the program's rules apportion decimals to whole percentages summing to 100;
    without it (and without another unit, a tolerance or silt by difference) they read
    whole numbers as the dialog does.

    Raises ValueError for a bad option, a value outside 0 to the whole of the unit, or a
    decimal that the program's rules would not read without round.
    threads: 0 uses every CPU for large arrays.
    """
    (s, l, c), shape, index, singles = _prepare(sand, silt, clay, silt_by_difference)
    out = _korven.codes(
        s, l, c, system, _path(system_file), units, _tolerance(tolerance), silt_by_difference, round,
        False, threads, singles,
        _limits(input_limits),
    )
    return _finish(out, shape, index)


def grupamento(
    sand, silt, clay, *, units="percent", tolerance=0, silt_by_difference=False, threads=0
):
    """The SiBCS textural group code of every sample (group_names() names them), from the
    exact values; 254 and 255 as in classify."""
    (s, l, c), shape, index, singles = _prepare(sand, silt, clay, silt_by_difference)
    out = _korven.codes(
        s, l, c, "korven", None, units, _tolerance(tolerance), silt_by_difference, True, True, threads, singles,
        "2,50,2000",
    )
    return _finish(out, shape, index)


def whole_percentages(
    sand, silt, clay, *, units="percent", tolerance=0, silt_by_difference=False, threads=0
):
    """The whole percentages (sand, silt, clay; summing to 100) that the program's rules
    classify under round=True: an int32 array of the broadcast shape plus a last axis of 3,
    -1 where a value is missing or the sum is outside the tolerance. The largest remainders
    get the missing points; equal remainders favour sand, then silt, then clay."""
    (s, l, c), shape, index, singles = _prepare(sand, silt, clay, silt_by_difference)
    out = _korven.whole_percentages(
        s, l, c, units, _tolerance(tolerance), silt_by_difference, threads, singles
    )
    return _finish(out, shape, index)


def class_names(system="korven", *, tolerance=0, system_file=None):
    """The name of every code classify can write for system (or system_file), as {code: name}."""
    return {
        code: name
        for code, name, _ in _korven.categories(
            system, _path(system_file), _tolerance(tolerance), False)
    }


def group_names(*, tolerance=0):
    """The name of every code grupamento can write, as {code: name}."""
    return {code: name for code, name, _ in _korven.categories("korven", None, _tolerance(tolerance), True)}


def class_colours(system="korven", *, groups=False, system_file=None):
    """The colour korven-map gives each code, as {code: (red, green, blue)}."""
    return {code: rgb for code, _, rgb in _korven.categories(system, _path(system_file), "0", groups)}
