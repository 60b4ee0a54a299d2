"""The array conventions, for every form: against Netpbm's read-back, against
Pillow's arrays, and through round trips of random arrays."""

from __future__ import annotations

import numpy as np
import pytest
from conftest import ASCII, FORMS, kind_of, netpbm_read, parse_plain, random_array

import pnmfilter

EXPECTED_LAYOUT = {"bilevel": (bool, 2), "grey": (np.uint8, 2), "colour": (np.uint8, 3)}


@pytest.mark.parametrize("form", FORMS)
def test_written_files_read_back_alike_in_netpbm(form, tmp_path, netpbm):
    # Odd width: a bilevel row ends inside a byte.
    array = random_array(form, 7, 13, seed=1)
    path = tmp_path / f"image.{form}"
    assert pnmfilter.imwrite(path, array, form=form) is None
    magic, _, samples = netpbm_read(path)
    assert magic == {"bilevel": "P1", "grey": "P2", "colour": "P3"}[kind_of(form)]
    np.testing.assert_array_equal(samples, array)
    np.testing.assert_array_equal(pnmfilter.imread(path, levels="stored"), array)


@pytest.mark.parametrize("form", FORMS)
def test_arrays_match_pillow(form, tmp_path):
    Image = pytest.importorskip("PIL.Image")
    array = random_array(form, 9, 17, seed=2)
    path = tmp_path / f"image.{form}"
    pnmfilter.imwrite(path, array, form=form)
    ours = pnmfilter.imread(path)
    theirs = np.asarray(Image.open(path))
    dtype, ndim = EXPECTED_LAYOUT[kind_of(form)]
    assert ours.dtype == dtype and ours.ndim == ndim and ours.flags.c_contiguous
    assert ours.dtype == theirs.dtype
    np.testing.assert_array_equal(ours, theirs)


# Files of a maximum below 255, written by hand: scaled like Pillow, stored as held.
SMALL_MAXIMUM = [
    (b"P2 3 2 15\n0 1 2\n7 8 15\n", 15, [[0, 1, 2], [7, 8, 15]]),
    (b"P5 2 1 3\n\x00\x03", 3, [[0, 3]]),
    (b"P3 2 1 7\n1 2 3 4 5 7\n", 7, [[[1, 2, 3], [4, 5, 7]]]),
    (b"P6 1 1 100\n\x00\x32\x64", 100, [[[0, 50, 100]]]),
]


@pytest.mark.parametrize("data, maxval, stored", SMALL_MAXIMUM)
def test_levels_scaled_like_pillow_or_stored(data, maxval, stored, tmp_path):
    Image = pytest.importorskip("PIL.Image")
    path = tmp_path / "image.pnm"
    path.write_bytes(data)
    stored = np.array(stored, dtype=np.uint8)
    assert pnmfilter.info(path).maxval == maxval
    np.testing.assert_array_equal(pnmfilter.imread(path, levels="stored"), stored)
    scaled = pnmfilter.imread(path)
    expected = ((stored.astype(np.uint32) * 255 + maxval // 2) // maxval).astype(np.uint8)
    np.testing.assert_array_equal(scaled, expected)
    np.testing.assert_array_equal(scaled, np.asarray(Image.open(path)))


def test_bilevel_is_true_for_white():
    # P1: 1 is black. The top-left pixel is black, the next white.
    array = pnmfilter.imread(b"P1 2 1\n1 0\n")
    assert array.dtype == bool and array.tolist() == [[False, True]]
    # P4: bits set for black; 0x40 is the second pixel black.
    assert pnmfilter.imread(b"P4 3 1\n\x40").tolist() == [[True, False, True]]
    data = pnmfilter.imwrite(None, np.array([[False, True, True]]), form="p4")
    assert data[-1] >> 5 == 0b100  # the bits beyond the row are padding


def test_rows_from_the_top_in_rgb_order():
    data = b"P6 1 2 255\n\x01\x02\x03\x04\x05\x06"
    assert pnmfilter.imread(data).tolist() == [[[1, 2, 3]], [[4, 5, 6]]]


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("shape", [(1, 1), (3, 8), (5, 9), (64, 31)])
def test_round_trips_of_random_arrays(form, shape):
    array = random_array(form, *shape, seed=shape[0] * 100 + shape[1])
    data = pnmfilter.imwrite(None, array, form=form)
    assert data.startswith(f"P{form[1]}".encode())
    np.testing.assert_array_equal(pnmfilter.imread(data, levels="stored"), array)


@pytest.mark.parametrize("form", ["p2", "p5", "p3", "p6"])
def test_maxval_is_written_and_read_back(form, tmp_path):
    array = random_array(form, 4, 5) // 4  # levels 0..63
    path = tmp_path / f"image.{form}"
    pnmfilter.imwrite(path, array, form=form, maxval=63)
    assert pnmfilter.info(path).maxval == 63
    # The file's samples, with its maximum, come back as they were.
    again = tmp_path / f"again.{form}"
    pnmfilter.imwrite(again, pnmfilter.imread(path, levels="stored"), form=form, maxval=pnmfilter.info(path).maxval)
    assert again.read_bytes() == path.read_bytes()
    # Without maxval the maximum is 255, whatever the largest sample.
    pnmfilter.imwrite(path, array, form=form)
    assert pnmfilter.info(path).maxval == 255
    np.testing.assert_array_equal(pnmfilter.imread(path), array)


def test_maxval_is_checked():
    grey = np.full((2, 2), 200, np.uint8)
    with pytest.raises(ValueError, match="largest sample 200"):
        pnmfilter.imwrite(None, grey, maxval=100)
    for maxval in (0, 256):
        with pytest.raises(ValueError, match="expected 1 to 255"):
            pnmfilter.imwrite(None, grey, maxval=maxval)
    with pytest.raises(ValueError, match="bilevel"):
        pnmfilter.imwrite(None, grey > 0, maxval=255)


def test_form_from_argument_extension_or_array(tmp_path):
    grey = random_array("p5", 3, 4)
    cases = [
        ("image.pgm", None, False, "P5"),
        ("image.PPM", None, False, "P6"),
        ("image.pbm", None, True, "P1"),
        ("image.pgm", "p3", False, "P3"),
        ("image.out", None, False, "P5"),
        ("image.out", "ppm", True, "P3"),
    ]
    for name, form, plain, magic in cases:
        path = tmp_path / name
        pnmfilter.imwrite(path, grey, form=form, plain=plain)
        assert pnmfilter.info(path).form == magic, (name, form, plain)
    assert pnmfilter.imwrite(None, grey > 100)[:2] == b"P4"
    assert pnmfilter.imwrite(None, np.stack([grey] * 3, axis=2))[:2] == b"P6"
    with pytest.raises(ValueError, match="p1 to p6"):
        pnmfilter.imwrite(None, grey, form="p7")


def test_depth_converted_to_the_form():
    grey = np.array([[0, 100, 200]], np.uint8)
    assert pnmfilter.imread(pnmfilter.imwrite(None, grey, form="pbm")).tolist() == [[False, False, True]]
    colour = pnmfilter.imread(pnmfilter.imwrite(None, grey, form="ppm"), levels="stored")
    np.testing.assert_array_equal(colour, np.stack([grey] * 3, axis=2))


def test_views_are_written_as_their_values():
    base = random_array("p6", 8, 10, seed=5)
    views = [base[::-1], base[:, ::2], base[1:6, 2:9], base[..., ::-1], np.asfortranarray(base)]
    for view in views:
        np.testing.assert_array_equal(pnmfilter.imread(pnmfilter.imwrite(None, view), levels="stored"), view)
    grey = random_array("p5", 4, 4)
    np.testing.assert_array_equal(pnmfilter.imread(pnmfilter.imwrite(None, grey[:, :, None]), levels="stored"), grey)
    assert pnmfilter.imread(pnmfilter.imwrite(None, [[True, False]])).tolist() == [[True, False]]


@pytest.mark.parametrize("array, error, words", [
    (np.zeros((2, 2), np.float32), TypeError, "bool .* or uint8"),
    (np.zeros((2, 2), np.uint16), TypeError, "astype"),
    (np.zeros((2, 2, 4), np.uint8), ValueError, r"\(height, width, 3\), got shape \(2, 2, 4\)"),
    (np.zeros(5, np.uint8), ValueError, "got shape"),
    (np.zeros((2, 2, 3), bool), ValueError, r"bool array of shape \(height, width\)"),
])
def test_other_arrays_are_refused(array, error, words):
    with pytest.raises(error, match=words):
        pnmfilter.imwrite(None, array)


def test_info_fields(tmp_path):
    path = tmp_path / "image.ppm"
    pnmfilter.imwrite(path, random_array("p6", 3, 5))
    info = pnmfilter.info(path)
    assert (info.form, info.width, info.height, info.bits_per_pixel) == ("P6", 5, 3, 24)
    assert info.file_size == path.stat().st_size
    assert info.header_size == info.file_size - 3 * 5 * 3
    assert (info.mode, info.shape, info.dtype) == ("RGB", (3, 5, 3), np.dtype(np.uint8))
    with pytest.raises(AttributeError):
        info.width = 1  # frozen
    assert pnmfilter.info(b"P1 4 2\n").mode == "1"


@pytest.mark.parametrize("form", sorted(ASCII))
def test_plain_output_parses_as_written(form):
    array = random_array(form, 3, 10, seed=9)
    magic, _, samples = parse_plain(pnmfilter.imwrite(None, array, form=form))
    assert magic == form.upper()
    np.testing.assert_array_equal(samples, array)
