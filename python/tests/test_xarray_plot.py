"""Class maps drawn with matplotlib's Agg backend: the legend names the codes on the map and
every cell is drawn in the colour korven-map gives its class, read back from the saved PNG."""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import korven

xr = pytest.importorskip("xarray")
kx = pytest.importorskip("korven.xarray")

# One sample a cell (sand, silt, clay): classes of every system, a missing value and a sum of 90.
SAMPLES = [
    [(20, 20, 60), (40, 40, 20), (90, 5, 5), (10, 85, 5)],
    [(0, 80, 20), (np.nan, 40, 20), (30, 30, 30), (20, 20, 60)],
]
COORDS = {"y": 7.5e6 - 30.0 * np.arange(2), "x": 5e5 + 30.0 * np.arange(4)}


@pytest.fixture(scope="module")
def plt(tmp_path_factory):
    # matplotlib's settings and font cache in the test's folder, not in ~/.config or ~/.cache.
    with pytest.MonkeyPatch.context() as patch:
        patch.setenv("MPLCONFIGDIR", str(tmp_path_factory.mktemp("matplotlib")))
        matplotlib = pytest.importorskip("matplotlib")
        matplotlib.use("Agg")
        import matplotlib.pyplot as pyplot

        yield pyplot
        pyplot.close("all")


def sample_map(function=None, **options):
    values = np.array(SAMPLES, dtype="float64")
    sand, silt, clay = (
        xr.DataArray(values[..., i], dims=("y", "x"), coords=COORDS) for i in range(3)
    )
    return (function or kx.classify)(sand, silt, clay, **options)


def bare(classes):
    """The map without its attributes, as arithmetic or a format without them leaves it."""
    out = classes.copy()
    out.attrs = {}
    return out


def draw(plt, classes, folder, **options):
    """The map drawn and saved; the image, the PNG's RGB pixels, and a function that gives
    the pixel at a display point."""
    figure = plt.figure(figsize=(8, 4.5), dpi=100)
    axes = figure.add_axes([0.05, 0.1, 0.45, 0.8])
    image = kx.plot(classes, axes, **options)
    figure.canvas.draw()
    path = folder / "map.png"
    figure.savefig(path, dpi=figure.dpi)
    pixels = np.round(plt.imread(path)[..., :3] * 255).astype(int)
    height = pixels.shape[0]

    def at(point):
        x, y = point
        return tuple(pixels[int(height - y), int(x)])

    return image, at


def centre(artist, renderer=None):
    box = artist.get_window_extent(renderer)
    return ((box.x0 + box.x1) / 2, (box.y0 + box.y1) / 2)


@pytest.mark.parametrize(
    "make, options, names, colours, want",
    [
        pytest.param(
            lambda: sample_map(system="usda"), {}, korven.class_names("usda"),
            korven.class_colours("usda"),
            ["clay", "loam", "silt loam", "silt", "sand", "soma diferente de 100", "sem dados"],
            id="the classes on the map in the system's order, then the sum and nodata",
        ),
        pytest.param(
            lambda: sample_map(tolerance=1), {}, korven.class_names(tolerance=1),
            korven.class_colours(),
            ["Silte", "Franca", "Areia", "Argila/Muito Argilosa", "sem classe",
             "soma fora de 100 ± 1", "sem dados"],
            id="the program's rules with a tolerance: no class, and the sum named with it",
        ),
        pytest.param(
            lambda: sample_map(kx.grupamento), {}, korven.group_names(),
            korven.class_colours(groups=True),
            ["arenosa", "média", "argilosa", "siltosa", "soma diferente de 100", "sem dados"],
            id="the groups told from their names",
        ),
        pytest.param(
            lambda: sample_map(system="usda"), {"all_classes": True},
            korven.class_names("usda"), korven.class_colours("usda"),
            [korven.class_names("usda")[c] for c in range(1, 13)]
            + ["soma diferente de 100", "sem dados"],
            id="every class of the system",
        ),
        pytest.param(
            lambda: sample_map(system="sibcs").copy(data=np.full((2, 4), 4, np.uint8)),
            {"system": "usda"}, korven.class_names("usda"), korven.class_colours("usda"),
            ["clay loam"],
            id="the system given names a map whose flags say otherwise",
        ),
        pytest.param(
            lambda: bare(sample_map(system="usda", tolerance=1)), {"system": "usda", "tolerance": 1},
            korven.class_names("usda", tolerance=1), korven.class_colours("usda"),
            ["clay", "loam", "silt loam", "silt", "sand", "soma fora de 100 ± 1", "sem dados"],
            id="a map that lost its attributes, its system and tolerance given",
        ),
    ],
)
def test_the_legend_names_the_classes_and_each_cell_has_its_class_colour(
    plt, tmp_path, make, options, names, colours, want
):
    classes = make()
    image, at = draw(plt, classes, tmp_path, **options)
    axes = image.axes
    legend = axes.get_legend()
    assert [t.get_text() for t in legend.get_texts()] == want
    codes = classes.values
    for row, y in enumerate(classes.y.values):
        for column, x in enumerate(classes.x.values):
            code = int(codes[row, column])
            assert at(axes.transData.transform((x, y))) == colours[code], (row, column, code)
    # Each legend patch in its class's colour: the code whose name it carries.
    by_name = {n: c for c, n in names.items()}
    for patch, text in zip(legend.get_patches(), want):
        assert at(centre(patch)) == colours[by_name[text]], text
    # A cursor over a cell reads its class's name.
    first = int(image.get_array()[0, 0])
    assert image.format_cursor_data(first) == f"[{want[first]}]"


def test_a_colorbar_names_the_classes_top_down_in_their_colours(plt, tmp_path):
    classes = sample_map(system="usda")
    image, at = draw(plt, classes, tmp_path, legend="colorbar")
    assert image.axes.get_legend() is None
    bar = image.colorbar.ax
    labels = [t.get_text() for t in bar.get_yticklabels()]
    assert labels == [
        "clay", "loam", "silt loam", "silt", "sand", "soma diferente de 100", "sem dados"]
    colours = korven.class_colours("usda")
    by_name = {n: c for c, n in korven.class_names("usda").items()}
    points = [bar.transData.transform((0.5, i)) for i in range(len(labels))]
    assert points[0][1] > points[-1][1]  # the first class on top
    for point, label in zip(points, labels):
        assert at(point) == colours[by_name[label]], label


def test_a_geotiff_read_back_with_its_nodata_masked_plots_as_the_map_did(plt, tmp_path):
    rioxarray = pytest.importorskip("rioxarray")
    pytest.importorskip("dask")
    classes = sample_map(system="usda", tolerance=1).rio.write_crs("EPSG:31983")
    path = tmp_path / "classes.tif"
    classes.rio.to_raster(path)
    # NaN where nodata was, flag_values as text, the CRS as a coordinate, lazily read.
    back = rioxarray.open_rasterio(path, mask_and_scale=True, chunks=True)
    back = back.squeeze("band", drop=True)
    assert back.dtype.kind == "f" and back.chunks
    direct, _ = draw(plt, classes, tmp_path)
    image, _ = draw(plt, back, tmp_path)
    texts = [t.get_text() for t in image.axes.get_legend().get_texts()]
    assert texts == [t.get_text() for t in direct.axes.get_legend().get_texts()]
    assert "soma fora de 100 ± 1" in texts and texts[-1] == "sem dados"
    np.testing.assert_array_equal(image.get_array(), direct.get_array())
    assert "spatial_ref" not in image.axes.get_title()


def test_maps_it_cannot_name_are_refused_with_what_to_do(plt):
    classes = sample_map(system="usda")
    cases = [
        (bare(classes), {}, "pass system="),
        (classes.copy(data=np.full((2, 4), 200, np.uint8)), {}, "codes that name no class.*200"),
        (classes.where(classes != 255), {"system": "usda"}, None),  # NaN is nodata: drawn
        (classes.astype("float64") + 0.5, {"system": "usda"}, "whole numbers"),
        (classes.expand_dims(band=[1, 2]), {}, "two dimensions"),
        (classes, {"legend": "table"}, "legend takes"),
        (sample_map(system="ka5").copy(data=np.zeros((2, 4), np.uint8)), {"system": "ka5"},
         "codes that name no class.*0"),
    ]
    for data, options, message in cases:
        if message is None:
            kx.plot(data, **options)
            continue
        with pytest.raises((ValueError, TypeError), match=message):
            kx.plot(data, **options)
    plt.close("all")


def test_matplotlib_is_loaded_only_to_draw_and_writes_only_where_it_is_told(tmp_path):
    pytest.importorskip("matplotlib")
    home, work, config, out = (tmp_path / d for d in ("home", "work", "config", "out"))
    for folder in (home, work, out):
        folder.mkdir()
    script = textwrap.dedent(
        f"""
        import sys
        import numpy as np, xarray as xr
        import korven.xarray as kx
        assert "matplotlib" not in sys.modules, "imported with korven.xarray"
        v = xr.DataArray(np.array([[20.0, 90.0]]), dims=("y", "x"))
        classes = kx.classify(v, 100 - v - 5, v * 0 + 5, system="usda")
        assert "matplotlib" not in sys.modules, "imported to classify"
        import matplotlib
        matplotlib.use("Agg")
        image = classes.korven.plot()
        image.figure.savefig({str(out / "map.png")!r})
        """
    )
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
    package = os.path.dirname(os.path.dirname(korven.__file__))
    env.update(HOME=str(home), MPLCONFIGDIR=str(config), PYTHONPATH=package)
    subprocess.run([sys.executable, "-c", script], cwd=work, env=env, check=True)
    assert [p.name for p in out.iterdir()] == ["map.png"]
    assert list(home.iterdir()) == [] and list(work.iterdir()) == []
    assert config.is_dir()  # where its font cache went instead
