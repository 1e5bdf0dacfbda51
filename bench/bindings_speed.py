"""korven.classify timed beside a vectorised numpy script of the USDA inequalities and beside
korven-classify on the same samples, in one run; then the per-worker throughput of
korven.xarray.classify on a dask.distributed cluster of two worker processes beside
korven.classify on one process with one thread.

    PYTHONPATH=BUILD/python python3 bench/bindings_speed.py BUILD/batch/korven-classify [N]
"""

import os
import subprocess
import sys
import tempfile
import time

import numpy as np

import korven


def usda_numpy(sand, silt, clay):
    """The USDA classes by their published inequalities, as a peer would write them."""
    conditions = [
        silt + 1.5 * clay < 15,
        (silt + 1.5 * clay >= 15) & (silt + 2 * clay < 30),
        ((clay >= 7) & (clay < 20) & (sand > 52) & (silt + 2 * clay >= 30))
        | ((clay < 7) & (silt < 50) & (silt + 2 * clay >= 30)),
        (clay >= 7) & (clay < 27) & (silt >= 28) & (silt < 50) & (sand <= 52),
        ((silt >= 50) & (clay >= 12) & (clay < 27)) | ((silt >= 50) & (silt < 80) & (clay < 12)),
        (silt >= 80) & (clay < 12),
        (clay >= 20) & (clay < 35) & (silt < 28) & (sand > 45),
        (clay >= 27) & (clay < 40) & (sand > 20) & (sand <= 45),
        (clay >= 27) & (clay < 40) & (sand <= 20),
        (clay >= 35) & (sand > 45),
        (clay >= 40) & (silt >= 40),
        (clay >= 40) & (sand <= 45) & (silt < 40),
    ]
    # korven's codes for sand, loamy sand, ... clay.
    codes = [12, 11, 9, 7, 8, 10, 6, 4, 5, 3, 2, 1]
    return np.select(conditions, codes, default=0).astype(np.uint8)


def best(f, repeat=3):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        f()
        times.append(time.perf_counter() - start)
    return min(times)


def samples(n, decimals):
    rng = np.random.default_rng(1)
    scale = 10**decimals
    sand = rng.integers(0, 100 * scale + 1, n)
    clay = (rng.random(n) * (100 * scale - sand + 1)).astype(np.int64)
    silt = 100 * scale - sand - clay
    return [v / scale for v in (sand, silt, clay)]


def table_seconds(program, values, decimals, folder):
    """korven-classify --system usda over the same samples, best of three."""
    path = os.path.join(folder, f"samples{decimals}.csv")
    out = os.path.join(folder, "out.csv")
    columns = np.column_stack(values)
    np.savetxt(path, columns, fmt=f"%.{decimals}f", delimiter=";", header="sand;silt;clay", comments="")
    return best(lambda: subprocess.run([program, "-q", "--system", "usda", "-o", out, path], check=True))


def main():
    program = sys.argv[1]
    n = int(float(sys.argv[2])) if len(sys.argv) > 2 else 10_000_000
    print(f"{len(os.sched_getaffinity(0))} CPUs, {n:.0e} samples, best of three")
    with tempfile.TemporaryDirectory() as folder:
        for decimals in (0, 1):
            values = samples(n, decimals)
            t_korven = best(lambda: korven.classify(*values, system="usda"))
            t_one = best(lambda: korven.classify(*values, system="usda", threads=1))
            t_numpy = best(lambda: usda_numpy(*values))
            t_table = table_seconds(program, values, decimals, folder)
            print(f"{'whole' if decimals == 0 else 'one-decimal'} percentages:"
                  f" korven.classify {t_korven:.3f} s (one thread {t_one:.3f} s),"
                  f" numpy inequalities {t_numpy:.3f} s ({t_numpy / t_korven:.1f} x),"
                  f" korven-classify {t_table:.3f} s ({t_korven / t_table:.2f} of it)")
    dask_throughput()


def dask_throughput(size=8000, chunk=2000):
    try:
        import dask.array as da
        import distributed
        import xarray as xr
        import korven.xarray as kx
    except ImportError:
        return
    rng = np.random.default_rng(5)
    sand = rng.integers(0, 1001, (size, size)).astype("float32")
    clay = np.minimum(rng.integers(0, 1001, (size, size)), 1000 - sand).astype("float32")
    silt = 1000 - sand - clay
    one = best(lambda: korven.classify(sand, silt, clay, units="g/kg", threads=1))
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        times = []
        for _ in range(3):
            # Inputs of new names each time, already on the workers, so that what is timed is
            # the classifying and no result of an earlier run is found by its name.
            arrays = [xr.DataArray(da.from_array(v, chunks=chunk, name=False), dims=("y", "x")).persist()
                      for v in (sand, silt, clay)]
            distributed.wait([a.data for a in arrays])
            start = time.perf_counter()
            # The maps stay on the workers, as when each writes its part of a map.
            result = kx.classify(*arrays, units="g/kg").data.persist()
            distributed.wait(result)
            times.append(time.perf_counter() - start)
            del result, arrays
        t = min(times)
    cells = size * size
    print(f"dask: {size} x {size} g/kg cells in {chunk} x {chunk} chunks on two workers of one thread:"
          f" {cells / t / 2:.3g} cells/s per worker; korven.classify on one thread {cells / one:.3g} cells/s"
          f" ({(cells / one) / (cells / t / 2):.2f} x a worker)")


if __name__ == "__main__":
    main()
