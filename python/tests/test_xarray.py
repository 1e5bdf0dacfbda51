import numpy as np
import pytest

import korven

xr = pytest.importorskip("xarray")
kx = pytest.importorskip("korven.xarray")


def sample_rasters(height, width, chunks=None):
    """Sand, silt and clay in g/kg on a small georeferenced grid, a few cells missing."""
    rng = np.random.default_rng(11)
    sand = rng.integers(0, 1001, (height, width)).astype("float32")
    clay = np.minimum(rng.integers(0, 1001, (height, width)), 1000 - sand).astype("float32")
    silt = 1000 - sand - clay
    sand[0, :3] = np.nan
    coords = {"y": 7.5e6 - 30.0 * np.arange(height), "x": 5e5 + 30.0 * np.arange(width)}
    arrays = [xr.DataArray(v, dims=("y", "x"), coords=coords) for v in (sand, silt, clay)]
    if chunks:
        arrays = [a.chunk(chunks) for a in arrays]
    return arrays


def test_dask_backed_inputs_are_classified_lazily_chunk_by_chunk():
    pytest.importorskip("dask")
    sand, silt, clay = sample_rasters(60, 50, chunks=(16, 20))
    out = kx.classify(sand, silt, clay, units="g/kg", system="usda")
    # Nothing is computed yet: the result is a dask array of the inputs' chunks.
    assert out.chunks == sand.chunks
    assert out.dtype == np.uint8
    want = korven.classify(sand.values, silt.values, clay.values, units="g/kg", system="usda")
    np.testing.assert_array_equal(out.compute().values, want)
    assert (want[0, :3] == korven.MISSING).all()
    np.testing.assert_array_equal(out.x, sand.x)
    np.testing.assert_array_equal(out.y, sand.y)


def test_numpy_backed_inputs_and_the_flag_attributes():
    sand, silt, clay = sample_rasters(8, 9)
    out = kx.classify(sand, silt, clay, units="g/kg")
    np.testing.assert_array_equal(
        out.values, korven.classify(sand.values, silt.values, clay.values, units="g/kg")
    )
    names = korven.class_names()
    meanings = out.attrs["flag_meanings"].split(" ")
    assert list(out.attrs["flag_values"]) == sorted(names)
    assert len(meanings) == len(names)
    assert meanings[0] == "sem_classe" and meanings[-1] == "sem_dados"
    assert "Franco_Argilo-Siltoso" in meanings
    groups = kx.grupamento(sand, None, clay, units="g/kg", silt_by_difference=True)
    np.testing.assert_array_equal(
        groups.values, korven.grupamento(sand.values, silt.values, clay.values, units="g/kg")
    )
    with pytest.raises(TypeError, match="unknown options: colour"):
        kx.classify(sand, silt, clay, colour="red")


def test_rioxarray_writes_the_map_as_a_geotiff(tmp_path):
    rioxarray = pytest.importorskip("rioxarray")
    sand, silt, clay = sample_rasters(40, 30, chunks=(16, 16))
    sand, silt, clay = [a.rio.write_crs("EPSG:31983") for a in (sand, silt, clay)]
    out = kx.classify(sand, silt, clay, units="g/kg", system="sibcs")
    path = tmp_path / "classes.tif"
    out.rio.to_raster(path)
    back = rioxarray.open_rasterio(path, mask_and_scale=False).squeeze("band", drop=True)
    assert back.dtype == np.uint8
    assert back.rio.nodata == korven.MISSING
    assert back.rio.crs.to_epsg() == 31983
    np.testing.assert_array_equal(back.values, out.values)
    np.testing.assert_allclose(back.x, sand.x)
