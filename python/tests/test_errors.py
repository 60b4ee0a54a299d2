"""Each error class: which failures raise it, which built-in classes it
derives from, and that its words are the library's (as pnmkit prints them)."""

from __future__ import annotations

import errno
import os
import pickle
import subprocess

import numpy as np
import pytest

import pnmfilter

BAD_BYTES = [
    (b"GIF89a", pnmfilter.FormatError, "not-pnm"),
    (b"", pnmfilter.FormatError, "not-pnm"),
    (b"P5 3 x 255\n", pnmfilter.FormatError, "damaged-header"),
    (b"P2 2 1 255\n1 x\n", pnmfilter.FormatError, "damaged-pixels"),
    (b"P5 3 3 255\n12", pnmfilter.TruncatedError, "cut-short"),
    (b"P6 2 2 255\n" + bytes(5), pnmfilter.TruncatedError, "cut-short"),
    (b"P5 2 2 65535\n" + bytes(8), pnmfilter.UnsupportedError, "unsupported"),
    (b"P5 3000000000 1 255\n", pnmfilter.TooLargeError, "too-large"),
    (b"P5 0 1 255\n", pnmfilter.FormatError, "no-pixels"),
]


@pytest.mark.parametrize("data, cls, code", BAD_BYTES)
def test_bad_files_raise_value_errors(data, cls, code):
    with pytest.raises(cls) as raised:
        pnmfilter.imread(data)
    error = raised.value
    assert type(error) is cls
    assert isinstance(error, pnmfilter.Error) and isinstance(error, ValueError)
    assert error.code == code and error.filename == "(memory)"
    assert str(error) == f"(memory): {error.message}"
    assert error.status < 0 and error.status_name.startswith("ERR_")


def test_words_are_the_librarys(tmp_path, pnmkit):
    cases = [b"GIF89a", b"P5 3 3 255\n12", b"P5 2 2 65535\n" + bytes(8)]
    for i, data in enumerate(cases):
        path = tmp_path / f"bad{i}.pgm"
        path.write_bytes(data)
        with pytest.raises(pnmfilter.Error) as raised:
            pnmfilter.imread(path)
        error = raised.value
        run = subprocess.run([str(pnmkit), "check", str(path)], capture_output=True, text=True)
        printed = run.stdout + run.stderr
        assert f"{path}: {error.message} ({error.status_name}, {error.status})" in printed


def test_missing_file_is_file_not_found(tmp_path):
    path = tmp_path / "missing.pgm"
    for call in (pnmfilter.imread, pnmfilter.info, lambda p: pnmfilter.convert(p, None)):
        with pytest.raises(FileNotFoundError) as raised:
            call(path)
        error = raised.value
        assert isinstance(error, pnmfilter.MissingFileError) and isinstance(error, pnmfilter.SystemCallError)
        assert error.errno == errno.ENOENT and error.filename == str(path)
        assert str(error) == f"{path}: {error.message}"


def test_other_system_errors_are_os_errors(tmp_path):
    # A descriptor open for writing only, given as a source.
    with open(tmp_path / "write-only", "wb") as stream, pytest.raises(OSError) as raised:
        pnmfilter.imread(stream)
    error = raised.value
    assert type(error) is pnmfilter.SystemCallError
    assert error.errno == errno.EBADF and error.filename == str(tmp_path / "write-only")
    with pytest.raises(IsADirectoryError) as raised:
        pnmfilter.imread(tmp_path)
    assert isinstance(raised.value, pnmfilter.IsDirectoryError) and raised.value.errno == errno.EISDIR
    if os.geteuid() != 0:
        locked = tmp_path / "locked.pgm"
        locked.write_bytes(b"P5 1 1 255\n\x00")
        locked.chmod(0)
        with pytest.raises(PermissionError):
            pnmfilter.imread(locked)


def test_targets_refused(tmp_path):
    (tmp_path / "file").write_bytes(b"")
    for target in (tmp_path, tmp_path / "file" / "out.pgm", tmp_path / "missing" / "out.pgm"):
        with pytest.raises(pnmfilter.TargetRefusedError) as raised:
            pnmfilter.imwrite(target, np.zeros((1, 1), np.uint8))
        assert isinstance(raised.value, OSError) and raised.value.filename == str(target)


def test_empty_name_and_missing_module(tmp_path):
    with pytest.raises(pnmfilter.NoNameError) as raised:
        pnmfilter.imread("")
    assert isinstance(raised.value, ValueError)
    with pytest.raises(pnmfilter.ModuleError) as raised:
        pnmfilter.Host(module=tmp_path / "none.so")
    assert isinstance(raised.value, OSError) and "none.so" in str(raised.value)


def test_batch_refusal(tmp_path):
    for name in ("a", "b"):
        (tmp_path / name).mkdir()
        pnmfilter.imwrite(tmp_path / name / "x.pgm", np.zeros((1, 1), np.uint8))
    with pytest.raises(pnmfilter.BatchRefusedError) as raised:
        pnmfilter.convert_many([tmp_path / "a" / "x.pgm", tmp_path / "b" / "x.pgm"], tmp_path / "out")
    assert isinstance(raised.value, ValueError)
    assert not (tmp_path / "out").exists()


def test_errors_pickle_as_they_were():
    for data, cls, _ in BAD_BYTES[:1]:
        with pytest.raises(cls) as raised:
            pnmfilter.imread(data)
        again = pickle.loads(pickle.dumps(raised.value))
        assert type(again) is cls and str(again) == str(raised.value) and again.code == raised.value.code
    with pytest.raises(FileNotFoundError) as raised:
        pnmfilter.imread("/nonexistent/x.pgm")
    again = pickle.loads(pickle.dumps(raised.value))
    assert type(again) is pnmfilter.MissingFileError and again.errno == errno.ENOENT and str(again) == str(raised.value)
    assert repr(again).startswith("MissingFileError(")
    assert pnmfilter.MissingFileError.__module__ == "pnmfilter"
