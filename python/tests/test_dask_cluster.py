"""A real dask.distributed cluster on loopback: one scheduler and two workers, each its own
process with a memory limit below the size of the three rasters together, classifying a
4000 x 4000 map read in chunks by rioxarray; the map must equal korven-map's cell for cell."""

import json
import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import korven

distributed = pytest.importorskip("distributed")
rioxarray = pytest.importorskip("rioxarray")
xr = pytest.importorskip("xarray")
kx = pytest.importorskip("korven.xarray")

SIZE = 4000
CHUNK = 1000
WORKER_MEMORY = 340 * 2**20  # the three float64 rasters take 366 MiB


def write_rasters(folder):
    """Sand, silt and clay in g/kg (float64, nodata NaN), georeferenced on a 30 m grid."""
    rng = np.random.default_rng(2024)
    sand = rng.integers(0, 1001, (SIZE, SIZE)).astype("float64")
    clay = np.minimum(rng.integers(0, 1001, (SIZE, SIZE)), 1000 - sand).astype("float64")
    silt = 1000 - sand - clay
    sand[rng.integers(0, SIZE, 500), rng.integers(0, SIZE, 500)] = np.nan
    coords = {"y": 7.5e6 - 30.0 * (np.arange(SIZE) + 0.5), "x": 5e5 + 30.0 * (np.arange(SIZE) + 0.5)}
    paths = {}
    for name, values in (("sand", sand), ("silt", silt), ("clay", clay)):
        da = xr.DataArray(values, dims=("y", "x"), coords=coords).rio.write_crs("EPSG:31983")
        da = da.rio.write_nodata(np.nan)
        paths[name] = folder / f"{name}.tif"
        da.rio.to_raster(paths[name], tiled=True, blockxsize=512, blockysize=512)
    return paths


class Cluster:
    """dask-scheduler and dask-worker as separate processes, as on separate machines."""

    def __init__(self, folder):
        self.folder = folder
        self.processes = []
        # GDAL's block cache would otherwise take 5 % of the machine's memory per worker,
        # beyond what the limit leaves.
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), GDAL_CACHEMAX="32")
        self.scheduler_file = folder / "scheduler.json"
        common = ["--no-dashboard"]
        self.start([sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                    "--port", "0", "--scheduler-file", str(self.scheduler_file), *common], env)
        deadline = time.monotonic() + 60
        while not self.scheduler_file.exists():
            if time.monotonic() > deadline:
                raise RuntimeError("the scheduler did not start")
            time.sleep(0.1)
        for i in range(2):
            self.start([sys.executable, "-m", "distributed.cli.dask_worker",
                        "--scheduler-file", str(self.scheduler_file), "--host", "127.0.0.1",
                        "--nthreads", "1", "--memory-limit", str(WORKER_MEMORY), "--no-nanny",
                        "--local-directory", str(folder / f"worker{i}"), "--name", f"worker{i}",
                        *common], env)

    def start(self, command, env):
        log = open(self.folder / f"process{len(self.processes)}.log", "wb")
        self.processes.append(subprocess.Popen(command, env=env, stdout=log, stderr=log, cwd=self.folder))

    def address(self):
        return json.loads(self.scheduler_file.read_text())["address"]

    def stop(self):
        # Workers first, then the scheduler; each by its own pid.
        for p in reversed(self.processes):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
            try:
                p.wait(timeout=30)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


@pytest.fixture
def cluster(tmp_path):
    c = Cluster(tmp_path)
    try:
        yield c
    finally:
        c.stop()


def test_a_cluster_of_two_workers_maps_what_korven_map_maps(tmp_path, cluster):
    korven_map = os.environ.get("KORVEN_MAP")
    if not korven_map:
        pytest.skip("KORVEN_MAP names the korven-map to compare with")
    paths = write_rasters(tmp_path)
    reference = tmp_path / "korven-map.tif"
    subprocess.run([korven_map, "-q", "--sand", str(paths["sand"]), "--silt", str(paths["silt"]),
                    "--clay", str(paths["clay"]), "-o", str(reference)], check=True)

    client = distributed.Client(cluster.address(), timeout=60)
    try:
        client.wait_for_workers(2, timeout=60)
        limits = [w["memory_limit"] for w in client.scheduler_info()["workers"].values()]
        assert all(limit < 3 * SIZE * SIZE * 8 for limit in limits)

        def opened(name):
            da = rioxarray.open_rasterio(paths[name], chunks={"x": CHUNK, "y": CHUNK}, lock=False)
            return da.squeeze("band", drop=True)

        classes = kx.classify(opened("sand"), opened("silt"), opened("clay"), units="g/kg")
        assert classes.chunks is not None
        written = tmp_path / "dask.tif"
        with distributed.get_task_stream(client) as tasks:
            writing = classes.rio.to_raster(
                written, tiled=True, lock=distributed.Lock("map", client=client), compute=False)
            client.compute(writing).result(timeout=300)
        assert len({t["worker"] for t in tasks.data}) == 2
    finally:
        client.close()

    got = rioxarray.open_rasterio(written).squeeze("band", drop=True)
    want = rioxarray.open_rasterio(reference).squeeze("band", drop=True)
    assert got.rio.crs == want.rio.crs
    assert got.rio.transform() == want.rio.transform()
    np.testing.assert_array_equal(got.values, want.values)
    assert (want.values == korven.MISSING).sum() > 0
