"""Each kind of source and target, and where a file object stands afterwards."""

from __future__ import annotations

import gzip
import io
import os
import pathlib

import numpy as np
import pytest
from conftest import random_array

import pnmfilter

GREY = random_array("p5", 6, 7, seed=3)
GREY[0, 0] = 255  # the largest level, so that scaled levels are the stored ones


@pytest.fixture()
def pgm(tmp_path) -> pathlib.Path:
    path = tmp_path / "grey.pgm"
    pnmfilter.imwrite(path, GREY)
    return path


def sources(path: pathlib.Path):
    data = path.read_bytes()
    yield "str", str(path)
    yield "pathlib", path
    yield "bytes path-like", type("P", (), {"__fspath__": lambda self: os.fsencode(path)})()
    yield "bytes", data
    yield "bytearray", bytearray(data)
    yield "memoryview", memoryview(data)
    yield "file", open(path, "rb")
    yield "unbuffered file", open(path, "rb", buffering=0)
    yield "BytesIO", io.BytesIO(data)
    yield "gzip file", gzip.GzipFile(fileobj=io.BytesIO(gzip.compress(data)))


def test_every_source_kind_reads_the_same(pgm):
    for kind, source in sources(pgm):
        np.testing.assert_array_equal(pnmfilter.imread(source), GREY, err_msg=kind)
        if hasattr(source, "close"):
            source.close()
    for kind, source in sources(pgm):
        assert pnmfilter.info(source).width == 7, kind


def test_file_object_read_from_where_it_stands(pgm, tmp_path):
    # The image after other bytes, read through a file object that stands
    # at its start; afterwards the file object stands where the library
    # stopped reading: at the end.
    both = tmp_path / "both.pgm"
    both.write_bytes(b"other bytes" + pgm.read_bytes())
    with open(both, "rb") as stream:
        stream.read(1)  # a buffered file reads ahead of its position
        stream.seek(len(b"other bytes"))
        np.testing.assert_array_equal(pnmfilter.imread(stream), GREY)
        assert stream.tell() == both.stat().st_size
        assert stream.read() == b""


def test_file_object_after_a_first_image_reads_the_second_through_its_descriptor(tmp_path):
    first, second = random_array("p5", 3, 4, seed=1), random_array("p6", 5, 2, seed=2)
    head = pnmfilter.imwrite(None, first)
    both = tmp_path / "both.pnm"
    both.write_bytes(head + pnmfilter.imwrite(None, second))

    class Unread(io.BufferedReader):
        def read(self, size=-1):
            raise AssertionError("read through read(), not through the descriptor")

    with Unread(io.FileIO(both)) as stream:
        np.testing.assert_array_equal(pnmfilter.imread(stream, levels="stored"), first)
        stream.seek(len(head))
        np.testing.assert_array_equal(pnmfilter.imread(stream, levels="stored"), second)
        assert stream.tell() == both.stat().st_size


def test_every_target_kind_writes_the_same(tmp_path):
    expected = pnmfilter.imwrite(None, GREY)
    path = tmp_path / "a.pgm"
    pnmfilter.imwrite(str(path), GREY)
    assert path.read_bytes() == expected
    pnmfilter.imwrite(path.with_name("b.pgm"), GREY)
    assert path.with_name("b.pgm").read_bytes() == expected
    with open(tmp_path / "c.pgm", "wb") as stream:
        stream.write(b"head")  # still in the file object's buffer
        assert pnmfilter.imwrite(stream, GREY) is None
        stream.write(b"tail")
    assert (tmp_path / "c.pgm").read_bytes() == b"head" + expected + b"tail"
    memory = io.BytesIO()
    pnmfilter.imwrite(memory, GREY)
    assert memory.getvalue() == expected


def test_convert_between_kinds(pgm, tmp_path):
    data = pnmfilter.convert(pgm, None, form="p2")
    assert data.startswith(b"P2")
    with open(pgm, "rb") as source, open(tmp_path / "out.ppm", "wb") as target:
        pnmfilter.convert(source, target)
    assert pnmfilter.info(tmp_path / "out.ppm").form == "P5"  # a file object's name tells no form
    pnmfilter.convert(io.BytesIO(pgm.read_bytes()), tmp_path / "out.ppm")
    assert pnmfilter.info(tmp_path / "out.ppm").form == "P6"
    np.testing.assert_array_equal(pnmfilter.imread(tmp_path / "out.ppm")[..., 1], GREY)


@pytest.mark.parametrize("call", [
    lambda stream: pnmfilter.imread(stream),
    lambda stream: pnmfilter.imwrite(stream, GREY),
])
def test_text_files_are_refused(call, tmp_path):
    with open(tmp_path / "text", "w+") as stream, pytest.raises(TypeError, match="binary mode"):
        call(stream)


@pytest.mark.parametrize("source", [42, 1.5, ["a.pgm"], "x".encode().decode, None])
def test_other_sources_are_refused(source):
    with pytest.raises(TypeError, match="expected a path"):
        pnmfilter.imread(source)
    with pytest.raises(TypeError, match="expected a path"):
        pnmfilter.imwrite(42, GREY)


def test_levels_argument_is_checked(pgm):
    with pytest.raises(ValueError, match="'scaled' or 'stored'"):
        pnmfilter.imread(pgm, levels="raw")


def test_host_with_a_module_path(host, pgm):
    own = pnmfilter.Host(module=host.module_path)
    assert own.module_path == host.module_path
    np.testing.assert_array_equal(own.imread(pgm), GREY)
    assert "pnmfilter.Host(module=" in repr(own)
