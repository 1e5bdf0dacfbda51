"""KORVEN over xarray DataArrays, NumPy- or Dask-backed: lazily, chunk by chunk.

On a dask.distributed cluster the chunks go to the workers, like any other dask array.
plot (or the .korven.plot() accessor) draws a class map with its names, with matplotlib.
"""

import numpy as np
import xarray as xr

import korven

_SYSTEMS = (
    "korven", "sibcs", "usda", "hypres", "uk", "ka5", "geppa", "isss", "canada", "australia")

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


def _meanings(classes):
    """{code: name} from the array's CF flag attributes (blanks back in), or None."""
    values = classes.attrs.get("flag_values")
    meanings = classes.attrs.get("flag_meanings")
    if values is None or not isinstance(meanings, str):
        return None
    if isinstance(values, str):
        # A GeoTIFF's metadata gives them back as text: "[  0   1   2 ...]".
        values = values.strip("[]").replace(",", " ").split()
    codes = [int(v) for v in np.atleast_1d(values)]
    words = meanings.split()
    if len(codes) != len(words):
        return None
    return {c: w.replace("_or_", "/").replace("_", " ") for c, w in zip(codes, words)}


def _legend_of(classes, system, system_file, groups, tolerance):
    """The names and colours of the array's codes, from the system given or, without one, from
    the system whose names its flag_meanings hold."""
    meanings = _meanings(classes)
    if system is not None or system_file is not None or groups:
        if groups:
            names = korven.group_names(tolerance=tolerance or 0)
        else:
            names = korven.class_names(
                system or "korven", tolerance=tolerance or 0, system_file=system_file)
        colours = korven.class_colours(system or "korven", groups=groups, system_file=system_file)
    else:
        if meanings is None:
            raise ValueError(
                "these classes carry no flag_meanings to tell their system by: pass system=, "
                "system_file= or groups=True")
        candidates = [(s, False) for s in _SYSTEMS] + [("korven", True)]
        for candidate, candidate_groups in candidates:
            if candidate_groups:
                names = korven.group_names()
            else:
                names = korven.class_names(candidate)
            # The sum's name depends on the tolerance the map was made with: not compared.
            if {c: n for c, n in names.items() if c != korven.SUM_OUTSIDE} == {
                    c: n for c, n in meanings.items() if c != korven.SUM_OUTSIDE}:
                colours = korven.class_colours(candidate, groups=candidate_groups)
                break
        else:
            raise ValueError(
                "these classes' flag_meanings name no system of korven's: pass system_file= "
                "(a triangle of one's own) or system=")
    if tolerance is None and meanings and korven.SUM_OUTSIDE in meanings:
        # The sum's name as the map has it: with the tolerance it was made with.
        names[korven.SUM_OUTSIDE] = meanings[korven.SUM_OUTSIDE]
    return names, colours


def _codes(classes, names):
    """The codes as uint8, a float map's NaN (a GeoTIFF read with its nodata masked) as
    missing, and the codes the map holds."""
    values = np.asarray(classes)
    if values.dtype.kind == "f":
        values = np.where(np.isnan(values), korven.MISSING, values)
        if not np.array_equal(values, np.round(values)):
            raise ValueError("class codes are whole numbers; these classes hold fractions")
    elif values.dtype.kind not in "iu":
        raise TypeError(f"class codes are numbers, not {values.dtype}")
    if values.size and (values.min() < 0 or values.max() > 255):
        raise ValueError("codes that name no class of this system: outside 0 to 255")
    codes = values.astype(np.uint8)
    # Counted rather than sorted (np.unique): linear in the cells, for large maps.
    present = np.flatnonzero(np.bincount(codes.ravel(), minlength=256)).tolist()
    unknown = [c for c in present if c not in names]
    if unknown:
        raise ValueError(
            "codes that name no class of this system: " + ", ".join(map(str, unknown[:10])))
    return codes, set(present)


def plot(
    classes, ax=None, *, system=None, system_file=None, groups=False, tolerance=None,
    all_classes=False, legend="legend", colours=None, legend_kw=None, **kw
):
    """Draw a class map in korven-map's colours, with a legend (or colorbar) of the class names.

    classes: a 2-D DataArray of codes, as classify or grupamento give them (a GeoTIFF of them
    read back, NaN for nodata, too). Its system is told by its flag_meanings; system,
    system_file or groups=True name it otherwise. tolerance names the sum's code (by default
    as the map's flag_meanings name it).
    all_classes: every class of the system in the legend, not only those on the map (the
    codes for no class, a sum outside 100 and no data appear where the map has them).
    legend: "legend" (patches beside the map), "colorbar", or None. legend_kw goes to
    Axes.legend or Figure.colorbar. colours: {code: any matplotlib colour} in place of the
    system's (e.g. {255: "none"} leaves nodata transparent). kw goes to
    DataArray.plot.imshow (x, y, figsize, ...); the cells are drawn square unless aspect or
    size is given there.

    Returns the image, as xarray's plots do (its colorbar, when drawn, is image.colorbar).
    """
    # Imported here: matplotlib is needed only to draw.
    import matplotlib.colors as mcolors
    import matplotlib.patches as mpatches

    if classes.ndim != 2:
        raise ValueError(
            f"a class map has two dimensions; this one has {classes.dims}: select or squeeze one")
    if legend not in ("legend", "colorbar", None, False):
        raise ValueError(f"legend takes 'legend', 'colorbar' or None, not {legend!r}")
    names, system_colours = _legend_of(classes, system, system_file, groups, tolerance)
    codes, present = _codes(classes, names)
    special = (korven.NO_CLASS, korven.SUM_OUTSIDE, korven.MISSING)
    # The classes in their system's order, then what is not a class.
    shown = [c for c in sorted(names) if c not in special and (all_classes or c in present)]
    shown += [c for c in special if c in names and c in present]

    def colour(code):
        given = (colours or {}).get(code)
        if given is not None:
            return mcolors.to_rgba(given)
        return tuple(v / 255 for v in system_colours[code]) + (1.0,)

    # The image holds each cell's place in the legend, so that the colours are one list.
    if not shown:
        raise ValueError("an empty map has no classes to draw")
    place = np.zeros(256, dtype=np.uint8)
    place[shown] = np.arange(len(shown), dtype=np.uint8)
    image_data = classes.copy(data=place[codes])
    # The CRS's coordinate is no slice of the data: xarray would make it the title.
    mapping = classes.attrs.get("grid_mapping", "spatial_ref")
    if mapping in image_data.coords and image_data.coords[mapping].ndim == 0:
        image_data = image_data.drop_vars(mapping)
    cmap = mcolors.ListedColormap([colour(c) for c in shown])
    norm = mcolors.BoundaryNorm(np.arange(len(shown) + 1) - 0.5, len(shown))
    image = image_data.plot.imshow(ax=ax, cmap=cmap, norm=norm, add_colorbar=False, **kw)
    if "aspect" not in kw and "size" not in kw:
        # Square cells, as a map has them (xarray stretches an image to its axes).
        image.axes.set_aspect("equal")
    # A cursor over the map reads the class name, not the place in the legend.
    image.format_cursor_data = lambda value: (
        "" if value is None or np.ma.is_masked(value) else f"[{names[shown[int(value)]]}]")

    axes = image.axes
    options = dict(legend_kw or {})
    if legend == "legend":
        handles = [
            mpatches.Patch(facecolor=colour(c), edgecolor="0.4", linewidth=0.5, label=names[c])
            for c in shown
        ]
        options.setdefault("loc", "upper left")
        options.setdefault("bbox_to_anchor", (1.02, 1.0))
        options.setdefault("borderaxespad", 0.0)
        options.setdefault("frameon", False)
        axes.legend(handles=handles, **options)
    elif legend == "colorbar":
        options.setdefault("ax", axes)
        colorbar = axes.figure.colorbar(image, **options)
        colorbar.set_ticks(np.arange(len(shown)), labels=[names[c] for c in shown])
        colorbar.ax.tick_params(length=0)
        if colorbar.orientation == "vertical":
            colorbar.ax.invert_yaxis()  # the first class on top, as a legend reads
    return image


@xr.register_dataarray_accessor("korven")
class _Accessor:
    """classes.korven.plot(...): korven.xarray.plot on a class map."""

    def __init__(self, data_array):
        self._data = data_array

    def plot(self, ax=None, **kw):
        return plot(self._data, ax, **kw)
