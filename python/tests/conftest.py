import csv
import io
import os
import subprocess

import pytest


def run_classify(rows, *options, header=("sand", "silt", "clay")):
    """korven-classify over rows of texts; its output rows as dicts."""
    table = io.StringIO()
    writer = csv.writer(table, delimiter=";", lineterminator="\n")
    writer.writerow(header)
    writer.writerows(rows)
    done = subprocess.run(
        [os.environ["KORVEN_CLASSIFY"], "-q", *options],
        input=table.getvalue().encode(),
        capture_output=True,
        check=True,
    )
    return list(csv.DictReader(io.StringIO(done.stdout.decode()), delimiter=";"))


@pytest.fixture(scope="session")
def korven_classify():
    if "KORVEN_CLASSIFY" not in os.environ:
        pytest.skip("KORVEN_CLASSIFY names the korven-classify to compare with")
    return run_classify
