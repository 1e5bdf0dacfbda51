"""KORVEN over xarray DataArrays, NumPy- or Dask-backed: lazily, chunk by chunk.

On a dask.distributed cluster the chunks go to the workers, like any other dask array.
"""

import numpy as np
import xarray as xr

import korven

_CLASS_OPTIONS = {
    "system", "units", "tolerance", "silt_by_difference", "round", "input_limits", "system_file",
    "threads"}


def _flag_attributes(names, long_name):
    codes = sorted(names)
    # CF flag meanings are words separated by blanks: a name's own blanks become '_'.
    meanings = " ".join("_".join(names[c].replace("/", "_or_").split()) for c in codes)
    return {
        "long_name": long_name,
        "flag_values": np.array(codes, dtype=np.uint8),
        "flag_meanings": meanings,
        "_FillValue": np.uint8(korven.MISSING),
    }


def _apply(function, sand, silt, clay, options, names, long_name):
    by_difference = options.get("silt_by_difference", False)
    inputs = [sand, clay] if by_difference or silt is None else [sand, silt, clay]
    dask_backed = any(getattr(a, "chunks", None) for a in inputs)
    # Inside a dask task the scheduler already runs chunks side by side.
    options.setdefault("threads", 1 if dask_backed else 0)

    def chunk(*arrays):
        if len(arrays) == 2:
            return function(arrays[0], None, arrays[1], **options)
        return function(*arrays, **options)

    out = xr.apply_ufunc(
        chunk,
        *inputs,
        dask="parallelized",
        output_dtypes=[np.uint8],
        keep_attrs=False,
    )
    # The coordinates as the first input has them, attributes included (apply_ufunc drops
    # those of a coordinate that several inputs share): the CRS of spatial_ref among them.
    out = out.assign_coords({name: inputs[0].coords[name] for name in out.coords})
    out.attrs.update(_flag_attributes(names, long_name))
    # The georeference: the CF grid mapping that rioxarray and netCDF readers follow (its
    # coordinate came along with the inputs' coordinates).
    for source in (inputs[0].attrs, inputs[0].encoding):
        if "grid_mapping" in source:
            out.attrs["grid_mapping"] = source["grid_mapping"]
    out.name = long_name.replace(" ", "_")
    return out


def classify(sand, silt, clay, **options):
    """korven.classify over DataArrays: a uint8 DataArray with the inputs' coordinates
    (georeference included) and CF flag_values / flag_meanings, nodata 255."""
    unknown = set(options) - _CLASS_OPTIONS
    if unknown:
        raise TypeError("unknown options: " + ", ".join(sorted(unknown)))
    names = korven.class_names(
        options.get("system", "korven"),
        tolerance=options.get("tolerance", 0),
        system_file=options.get("system_file"),
    )
    return _apply(korven.classify, sand, silt, clay, dict(options), names, "soil texture class")


def grupamento(sand, silt, clay, **options):
    """korven.grupamento over DataArrays, like classify."""
    unknown = set(options) - (_CLASS_OPTIONS - {"system", "round", "input_limits", "system_file"})
    if unknown:
        raise TypeError("unknown options: " + ", ".join(sorted(unknown)))
    names = korven.group_names(tolerance=options.get("tolerance", 0))
    return _apply(korven.grupamento, sand, silt, clay, dict(options), names, "textural group")
