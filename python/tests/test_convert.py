"""convert and convert_many beside pnmkit, and python3 -m pnmfilter beside pnmkit info."""

from __future__ import annotations

import os
import subprocess
import sys

import numpy as np
import pytest
from conftest import FORMS, random_array

import pnmfilter


@pytest.fixture()
def inputs(tmp_path):
    paths = []
    for i, form in enumerate(FORMS):
        path = tmp_path / "in" / f"image{i}.{'pbm' if form in ('p1', 'p4') else 'pgm' if form in ('p2', 'p5') else 'ppm'}"
        path.parent.mkdir(exist_ok=True)
        pnmfilter.imwrite(path, random_array(form, 5 + i, 9, seed=i), form=form)
        paths.append(path)
    return paths


@pytest.mark.parametrize("form, plain", [(None, False), ("p3", False), ("pgm", True), ("p4", False)])
def test_convert_many_agrees_with_pnmkit(inputs, tmp_path, pnmkit, form, plain):
    ours = pnmfilter.convert_many(inputs, tmp_path / "ours", form=form, plain=plain, jobs=3)
    options = (["--format", form] if form else []) + (["--plain"] if plain else [])
    subprocess.run([str(pnmkit), "convert", *options, "--jobs", "3", "--out-dir", str(tmp_path / "theirs"),
                    *map(str, inputs)], check=True, capture_output=True)
    assert [c.input for c in ours] == [str(p) for p in inputs]
    assert all(c.converted and c.error is None and c.message is None for c in ours)
    assert sorted(os.listdir(tmp_path / "ours")) == sorted(os.listdir(tmp_path / "theirs"))
    for conversion in ours:
        name = os.path.basename(conversion.target)
        assert (tmp_path / "ours" / name).read_bytes() == (tmp_path / "theirs" / name).read_bytes()
        assert pnmfilter.info(conversion.target).form == conversion.form


def test_convert_many_reports_each_failure(inputs, tmp_path):
    bad = tmp_path / "in" / "bad.pgm"
    bad.write_bytes(b"P5 4 4 255\n12")
    missing = tmp_path / "in" / "missing.pgm"
    report = pnmfilter.convert_many([inputs[0], bad, missing, inputs[5]], tmp_path / "out", form="p5")
    assert [c.converted for c in report] == [True, False, False, True]
    assert isinstance(report[1].error, pnmfilter.TruncatedError)
    assert isinstance(report[2].error, FileNotFoundError)
    assert report[1].message.startswith(f"{bad}: cut short")
    assert sorted(os.listdir(tmp_path / "out")) == ["image0.pgm", "image5.pgm"]
    assert pnmfilter.convert_many([], tmp_path / "none") == []
    with pytest.raises(ValueError, match="jobs"):
        pnmfilter.convert_many(inputs, tmp_path / "out", jobs=0)


def test_convert_keeps_samples_and_maximum(tmp_path):
    path = tmp_path / "small.pgm"
    path.write_bytes(b"P2 3 1 15\n1 7 15\n")
    data = pnmfilter.convert(path, None, form="p5")
    assert pnmfilter.info(data).maxval == 15
    assert pnmfilter.imread(data, levels="stored").tolist() == [[1, 7, 15]]
    pnmfilter.convert(path, tmp_path / "colour.ppm")
    np.testing.assert_array_equal(pnmfilter.imread(tmp_path / "colour.ppm", levels="stored")[0, :, 0], [1, 7, 15])


def test_main_prints_what_pnmkit_info_prints(inputs, tmp_path, pnmkit):
    files = [*map(str, inputs), str(tmp_path / "missing.pgm")]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    ours = subprocess.run([sys.executable, "-m", "pnmfilter", *files], capture_output=True, text=True, env=env)
    theirs = subprocess.run([str(pnmkit), "info", *files], capture_output=True, text=True)
    assert (ours.returncode, ours.stdout, ours.stderr) == (theirs.returncode, theirs.stdout, theirs.stderr)
    with open(inputs[2], "rb") as stdin:
        ours = subprocess.run([sys.executable, "-m", "pnmfilter", "-"], stdin=stdin, capture_output=True, text=True,
                              env=env)
    with open(inputs[2], "rb") as stdin:
        theirs = subprocess.run([str(pnmkit), "info", "-"], stdin=stdin, capture_output=True, text=True)
    assert ours.stdout == theirs.stdout and ours.returncode == 0
    usage = subprocess.run([sys.executable, "-m", "pnmfilter"], capture_output=True, text=True, env=env)
    assert usage.returncode == 2 and "usage" in usage.stderr
