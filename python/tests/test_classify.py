import pathlib
import threading
import time

import numpy as np
import pytest

import korven

SUM_MESSAGE = "A soma das frações deve ser igual a 100."


def whole_samples():
    """Every sample of whole percentages summing to 100 (5151 of them)."""
    return [(s, 100 - s - c, c) for s in range(101) for c in range(101 - s)]


def tenth_grid():
    """Sand and clay every 0.1 %, silt the rest, as texts with one decimal."""
    rows = []
    for s in range(1001):
        for c in range(1001 - s):
            rows.append((f"{s / 10:.1f}", f"{(1000 - s - c) / 10:.1f}", f"{c / 10:.1f}"))
    return rows


def expected_codes(table, names, column="classe"):
    """korven-classify's answer per row as a code: the class's, 0 for a sum of 100 that no
    rule classifies, 254 for a sum not 100."""
    by_name = {name: code for code, name in names.items()}
    codes = []
    for row in table:
        if row[column]:
            codes.append(by_name[row[column]])
        elif row["aviso"] == SUM_MESSAGE or row["aviso"].startswith("Soma"):
            codes.append(korven.SUM_OUTSIDE)
        elif column == "classe" and row["aviso"].startswith("Nenhuma regra"):
            codes.append(korven.NO_CLASS)
        else:
            raise AssertionError(f"unexpected row {row}")
    return np.array(codes, dtype=np.uint8)


def columns(rows):
    return [np.array([float(r[i]) for r in rows]) for i in range(3)]


@pytest.mark.parametrize(
    "system, options, cli",
    [
        ("korven", {}, []),
        ("korven", {"round": True}, ["--round"]),
        ("sibcs", {}, ["--system", "sibcs"]),
        ("usda", {}, ["--system", "usda"]),
    ]
    + [
        (name, {}, ["--system", name])
        for name in ("hypres", "uk", "ka5", "geppa", "isss", "canada", "australia")
    ],
)
def test_every_whole_sample_and_the_tenth_grid_as_korven_classify(
    korven_classify, system, options, cli
):
    rows = [tuple(str(v) for v in r) for r in whole_samples()]
    if system != "korven" or options:
        rows += tenth_grid()
    table = korven_classify(rows, *cli, "--grupamento")
    sand, silt, clay = columns(rows)
    got = korven.classify(sand, silt, clay, system=system, **options)
    want = expected_codes(table, korven.class_names(system))
    assert got.dtype == np.uint8
    np.testing.assert_array_equal(got, want)
    groups = korven.grupamento(sand, silt, clay)
    np.testing.assert_array_equal(
        groups, expected_codes(table, korven.group_names(), column="grupamento")
    )


@pytest.mark.parametrize(
    "options, cli, scale",
    [
        ({"units": "g/kg"}, ["--units", "g/kg"], 10),
        ({"units": "fraction", "round": True}, ["--units", "fraction", "--round"], 0.01),
        ({"tolerance": 0.5}, ["--tolerance", "0.5"], 1),
        ({"tolerance": "1,5", "system": "usda"}, ["--tolerance", "1,5", "--system", "usda"], 1),
        ({"silt_by_difference": True, "system": "sibcs"}, ["--silt-by-difference", "--system", "sibcs"], 1),
        ({"tolerance": 1, "system": "ka5"}, ["--tolerance", "1", "--system", "ka5"], 1),
        ({"input_limits": "2,63,2000", "system": "usda"}, ["--input-limits", "2,63,2000", "--system", "usda"], 1),
        ({"input_limits": (2, 20, 2000), "system": "uk"}, ["--input-limits", "2,20,2000", "--system", "uk"], 1),
    ],
)
def test_units_tolerance_and_silt_by_difference_as_korven_classify(
    korven_classify, options, cli, scale
):
    # Sums off 100 by up to 2 points, on a coarse grid that still crosses every border
    # region, in the unit asked for.
    rng = np.random.default_rng(7)
    sand = rng.integers(0, 1001, 20000) / 10
    clay = np.minimum(rng.integers(0, 1001, 20000) / 10, 100 - sand)
    silt = np.clip(100 - sand - clay + rng.integers(-20, 21, 20000) / 10, 0, 100)
    values = [np.round(v * scale, 4) for v in (sand, silt, clay)]
    # Each value as its shortest text, as classify reads it: 945.0 is "945".
    rows = [tuple(str(int(x)) if x.is_integer() else repr(float(x)) for x in r) for r in zip(*values)]
    table = korven_classify(rows, *cli)
    system = options.get("system", "korven")
    names = korven.class_names(system, tolerance=options.get("tolerance", 0))
    got = korven.classify(*values, **options)
    np.testing.assert_array_equal(got, expected_codes(table, names))
    assert (got != korven.SUM_OUTSIDE).any()
    assert (got == korven.SUM_OUTSIDE).any() != options.get("silt_by_difference", False)


def test_whole_percentages_are_the_ones_classified(korven_classify):
    rows = [("40.4", "40.3", "19.3"), ("33.4", "33.3", "33.3"), ("40.5", "40", "20"), ("0", "0", "100")]
    table = korven_classify(rows, "--round", "--tolerance", "1")
    got = korven.whole_percentages(*columns(rows), tolerance=1)
    want = [[int(r[c]) for c in ("areia_usada", "silte_usado", "argila_usada")] for r in table]
    np.testing.assert_array_equal(got, want)
    assert korven.whole_percentages(40.5, 40, 20).tolist() == [-1, -1, -1]
    assert korven.whole_percentages(np.nan, 40, 20).tolist() == [-1, -1, -1]


def test_missing_negative_and_out_of_range_values(korven_classify):
    # NaN is missing, whatever the system.
    for system in ("korven", "sibcs", "usda"):
        assert korven.classify([np.nan, 40], 40, [20, 20], system=system, round=True)[0] == 255
    # The program's rules read whole numbers as the dialog does, negatives included...
    rows = [("-5", "85", "20"), ("150", "-20", "-30"), ("50", "50", "50")]
    table = korven_classify(rows)
    np.testing.assert_array_equal(
        korven.classify(*columns(rows)), expected_codes(table, korven.class_names())
    )
    # ...and refuse decimals, which round reads.
    with pytest.raises(ValueError, match=r"the silt value 40\.5 at element 1 is not a valid integer"):
        korven.classify([40, 40], [40, 40.5], [20, 19.5])
    # Values read exactly are refused outside 0 to the whole, as korven-classify's rows are.
    table = korven_classify([("-5", "85", "20")], "--system", "usda")
    assert table[0]["aviso"].startswith("Valor fora de 0 a 100")
    for kwargs, values, message in [
        ({"system": "usda"}, (-5, 85, 20), r"the sand value -5 at element 0 is outside 0 to 100 %"),
        ({"round": True}, (40, 40, 120), r"the clay value 120 .* outside 0 to 100 %"),
        ({"units": "g/kg"}, (400, 1400, 200), r"silt value 1400 .* outside 0 to 1000 g/kg"),
        ({"units": "fraction"}, (0.5, 0.5, np.inf), r"clay value inf .* outside 0 to 1 fraction"),
    ]:
        with pytest.raises(ValueError, match=message):
            korven.classify(*values, **kwargs)


def test_inputs_of_every_kind_give_the_same_codes():
    sand, silt, clay = [40, 10, 70, 0], [40, 80, 10, 0], [20, 10, 20, 100]
    want = korven.classify(np.array(sand), np.array(silt), np.array(clay), system="usda")
    for dtype in (np.int8, np.uint8, np.int16, np.int32, np.int64, np.uint64, np.float32, np.float64):
        got = korven.classify(
            np.array(sand, dtype), np.array(silt, dtype), np.array(clay, dtype), system="usda"
        )
        np.testing.assert_array_equal(got, want, err_msg=str(dtype))
    np.testing.assert_array_equal(korven.classify(sand, silt, clay, system="usda"), want)
    # Scalars give a scalar; broadcasting: one clay for every row, a column against a row.
    assert korven.classify(40, 40, 20, system="usda") == want[0]
    assert korven.classify([40, 30], [40, 50], 20).shape == (2,)
    grid = korven.classify(np.arange(0, 81, 10)[:, None], np.arange(0, 81, 10)[None, :] * 0 + 20,
                           100 - 20 - np.arange(0, 81, 10)[:, None], system="usda")
    assert grid.shape == (9, 9)
    # Decimals in single precision are the numbers typed: 40.4 + 40.3 + 19.3 is 100.
    f32 = np.array([40.4], np.float32), np.array([40.3], np.float32), np.array([19.3], np.float32)
    assert korven.classify(*f32, system="usda")[0] == korven.classify(40.4, 40.3, 19.3, system="usda")
    assert korven.classify(40.4, 40.3, 19.3, system="usda") != korven.SUM_OUTSIDE
    # A masked value is missing, and so is None in a list.
    masked = np.ma.array([40, 40], mask=[False, True])
    np.testing.assert_array_equal(korven.classify(masked, 40, 20), [10, 255])
    np.testing.assert_array_equal(korven.classify([40, None], 40, 20), [10, 255])
    with pytest.raises(TypeError):
        korven.classify(np.array(["40"]), 40, 20)
    with pytest.raises(ValueError, match="broadcast"):
        korven.classify([1, 2], [1, 2, 3], 20)


def test_pandas_series_keep_their_index():
    pd = pytest.importorskip("pandas")
    df = pd.DataFrame(
        {"areia": [40, 10, None], "silte": [40, 80, 40], "argila": [20, 10, 20]},
        index=["a", "b", "c"],
    )
    df["areia"] = df["areia"].astype("Int64")
    classes = korven.classify(df.areia, df.silte, df.argila, system="usda")
    assert isinstance(classes, pd.Series)
    assert list(classes.index) == ["a", "b", "c"]
    names = korven.class_names("usda")
    assert [names[c] for c in classes] == ["loam", "silt", "sem dados"]
    percents = korven.whole_percentages(df.areia, df.silte, df.argila)
    assert list(percents.loc["a"]) == [40, 40, 20]


def test_names_of_every_code():
    names = korven.class_names()
    assert names[0] == "sem classe" and names[254] == "soma diferente de 100"
    assert len([c for c in names if 1 <= c <= 253]) == 33
    assert len(korven.class_names("sibcs")) == 13 + 2
    assert korven.class_names("usda", tolerance=0.5)[254] == "soma fora de 100 ± 0,5"
    assert list(korven.group_names().values())[:5] == [
        "arenosa", "média", "argilosa", "muito argilosa", "siltosa"]


def test_bad_options_are_refused_with_the_commands_messages():
    for kwargs, message in [
        ({"system": "fao"}, "system takes korven, sibcs, usda, hypres, uk, ka5, geppa, isss, canada or australia, not 'fao'"),
        ({"units": "ppm"}, "units takes percent, g/kg or fraction, not 'ppm'"),
        ({"tolerance": 100}, r"tolerance takes percentage points from 0 to below 100 \(at most 9 decimals\), not '100'"),
        ({"tolerance": "x"}, "tolerance takes percentage points"),
    ]:
        with pytest.raises(ValueError, match=message):
            korven.classify(40, 40, 20, **kwargs)
    with pytest.raises(ValueError, match="input_limits is for the standard systems"):
        korven.classify(40, 40, 20, input_limits="2,63,2000")
    with pytest.raises(ValueError, match="input_limits 2,63,1000 cannot be converted to the system's 2,50,2000"):
        korven.classify(40, 40, 20, system="usda", input_limits="2,63,1000")
    with pytest.raises(ValueError, match="silt is needed"):
        korven.classify(40, None, 20)
    assert korven.classify(40, None, 20, silt_by_difference=True) == korven.classify(40, 40, 20)


def test_threads_agree_and_the_gil_is_free_meanwhile():
    rng = np.random.default_rng(3)
    n = 4_000_000
    sand = rng.integers(0, 1001, n) / 10
    clay = np.minimum(rng.integers(0, 1001, n) / 10, 100 - sand)
    silt = 100 - sand - clay
    silt = np.round(silt, 1)
    one = korven.classify(sand, silt, clay, system="sibcs", threads=1)
    many = korven.classify(sand, silt, clay, system="sibcs", threads=4)
    np.testing.assert_array_equal(one, many)
    # While one thread classifies (about a quarter of a second), another runs Python code;
    # with the GIL held it would tick once or twice.
    def classify_three_times():
        for _ in range(3):
            korven.classify(sand, silt, clay, system="sibcs", threads=1)

    ticks = 0
    worker = threading.Thread(target=classify_three_times)
    worker.start()
    while worker.is_alive():
        ticks += 1
        time.sleep(0.001)
    worker.join()
    assert ticks > 10


def test_long_decimals_and_single_precision_as_korven_classify(korven_classify):
    # Values of six decimals that sum to exactly 100, read from their text; and the one-decimal
    # grid in float32, whose values are the decimals typed, not the binary numbers stored.
    rng = np.random.default_rng(5)
    sand = rng.integers(0, 100_000_001, 3000)
    clay = (rng.random(3000) * (100_000_001 - sand)).astype(np.int64)
    silt = 100_000_000 - sand - clay
    rows = [tuple(f"{v / 1e6:.6f}" for v in r) for r in zip(sand, silt, clay)]
    values = columns(rows)
    for system, options, cli in [
        ("usda", {}, ["--system", "usda"]),
        ("korven", {"round": True}, ["--round"]),
    ]:
        table = korven_classify(rows, *cli, "--grupamento")
        got = korven.classify(*values, system=system, **options)
        np.testing.assert_array_equal(got, expected_codes(table, korven.class_names(system)))
        np.testing.assert_array_equal(
            korven.grupamento(*values), expected_codes(table, korven.group_names(), "grupamento")
        )
    grid = columns(tenth_grid())
    np.testing.assert_array_equal(
        korven.classify(*(v.astype(np.float32) for v in grid), system="sibcs"),
        korven.classify(*grid, system="sibcs"),
    )


def test_a_triangle_file_as_korven_classify_reads_it(korven_classify, tmp_path):
    triangle = pathlib.Path(__file__).resolve().parents[2] / "docs" / "usda-triangle.json"
    rows = [tuple(str(v) for v in r) for r in whole_samples()] + tenth_grid()[::7]
    table = korven_classify(rows, "--system-file", str(triangle))
    names = korven.class_names(system_file=triangle)
    got = korven.classify(*columns(rows), system_file=triangle)
    np.testing.assert_array_equal(got, expected_codes(table, names))
    with pytest.raises(ValueError, match="system and system_file both choose the classes"):
        korven.classify(40, 40, 20, system="usda", system_file=triangle)
    broken = tmp_path / "broken.json"
    broken.write_text('{"name": "x"')
    with pytest.raises(ValueError, match="broken.json"):
        korven.classify(40, 40, 20, system_file=broken)
