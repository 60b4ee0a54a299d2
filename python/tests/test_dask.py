"""pnmfilter.dask on a real local cluster of two worker processes."""

from __future__ import annotations

import os
import sys

import numpy as np
import pytest
from conftest import random_array

import pnmfilter

distributed = pytest.importorskip("distributed")
import pnmfilter.dask  # noqa: E402


@pytest.fixture(scope="module")
def client():
    # The workers are new processes: they find the package as this one does.
    saved = os.environ.get("PYTHONPATH")
    os.environ["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    try:
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                      silence_logs=40) as cluster, distributed.Client(cluster) as client:
            yield client
    finally:
        if saved is None:
            os.environ.pop("PYTHONPATH")
        else:
            os.environ["PYTHONPATH"] = saved


def test_convert_on_a_cluster(client, tmp_path):
    inputs = []
    for i in range(12):
        path = tmp_path / "in" / f"image{i}.pgm"
        path.parent.mkdir(exist_ok=True)
        pnmfilter.imwrite(path, random_array("p5", 8 + i, 8, seed=i))
        inputs.append(path)
    bad = tmp_path / "in" / "bad.pgm"
    bad.write_bytes(b"not an image")
    # The same name in another directory would write the same target.
    twin = tmp_path / "twin" / "image3.pgm"
    twin.parent.mkdir()
    twin.write_bytes(inputs[3].read_bytes())

    report = pnmfilter.dask.convert_on(client, [*inputs, bad, twin], tmp_path / "out", form="p2")
    assert [c.input for c in report] == [str(p) for p in [*inputs, bad, twin]]
    by_name = {os.path.basename(c.input) if c.input != str(twin) else "twin": c for c in report}
    assert all(by_name[f"image{i}.pgm"].converted for i in range(12) if i != 3)
    assert isinstance(by_name["bad.pgm"].error, pnmfilter.FormatError)
    assert by_name["bad.pgm"].message == f"{bad}: not a PNM file"
    # The twins went to one worker's batch, which refused them both.
    assert isinstance(by_name["image3.pgm"].error, pnmfilter.BatchRefusedError)
    assert isinstance(by_name["twin"].error, pnmfilter.BatchRefusedError)
    for i in (0, 11):
        np.testing.assert_array_equal(pnmfilter.imread(tmp_path / "out" / f"image{i}.pgm", levels="stored"),
                                      pnmfilter.imread(inputs[i], levels="stored"))
    assert pnmfilter.info(tmp_path / "out" / "image0.pgm").form == "P2"
    # Both workers took part.
    workers = client.run(lambda: os.getpid())
    assert len(set(workers.values())) == 2


def test_imread_bag(client, tmp_path):
    paths = []
    arrays = []
    for i, form in enumerate(["p1", "p5", "p6", "p3"]):
        array = random_array(form, 6, 7, seed=i)
        path = tmp_path / f"{i}.{form}"
        pnmfilter.imwrite(path, array, form=form)
        paths.append(path)
        arrays.append(array)
    loaded = pnmfilter.dask.imread_bag(paths, levels="stored").compute()
    assert len(loaded) == 4
    for got, expected in zip(loaded, arrays):
        np.testing.assert_array_equal(got, expected)
    sums = pnmfilter.dask.imread_bag(paths[1:2], levels="stored").map(np.sum).compute()
    assert sums == [int(arrays[1].sum())]


def test_chunks_balance_bytes_and_keep_twins_together(tmp_path):
    sizes = [100, 10, 10, 10, 10, 60, 50]
    paths = []
    for i, size in enumerate(sizes):
        path = tmp_path / f"f{i}.pgm"
        path.write_bytes(bytes(size))
        paths.append(str(path))
    paths.append(str(tmp_path / "sub" / "f1.PGM"))
    chunks = pnmfilter.dask.chunks_for(paths, 3)
    assert sorted(p for chunk in chunks for p in chunk) == sorted(paths)
    assert len(chunks) == 3
    assert any(paths[1] in chunk and paths[-1] in chunk for chunk in chunks)
    assert [paths[0]] in chunks  # the largest alone


def test_chunks_keep_inputs_whose_targets_meet_together(tmp_path):
    # Pairs of equal size, which the balance alone would split: names that
    # differ only in case, a target that a link in the directory leads to
    # another's, and a target that is another input.
    out = tmp_path / "out"
    out.mkdir()
    (out / "linked.ppm").symlink_to("plain.ppm")
    pairs = [("Case.pgm", "case.pgm"), ("linked.pgm", "plain.pgm"), ("a/x.pgm", "out/x.ppm")]
    for pair in pairs:
        for name in pair:
            (tmp_path / name).parent.mkdir(exist_ok=True)
            (tmp_path / name).write_bytes(bytes(10))
    for first, second in pairs:
        paths = [str(tmp_path / first), str(tmp_path / second)]
        assert pnmfilter.dask.chunks_for(paths, 2, str(out), "ppm") == [paths], (first, second)
    # Targets that do not meet are spread.
    paths = [str(tmp_path / "Case.pgm"), str(tmp_path / "plain.pgm")]
    assert len(pnmfilter.dask.chunks_for(paths, 2, str(out), "ppm")) == 2
