"""Round trips of arbitrary arrays through every form: any shape, any
samples, bilevel rows that end anywhere inside a byte."""

from __future__ import annotations

import numpy as np
import pytest

import pnmfilter

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402
from hypothesis.extra.numpy import arrays  # noqa: E402

sides = st.integers(min_value=1, max_value=40)


@st.composite
def images(draw):
    form = draw(st.sampled_from(["p1", "p2", "p3", "p4", "p5", "p6"]))
    height, width = draw(sides), draw(sides)
    if form in ("p1", "p4"):
        return form, draw(arrays(bool, (height, width)))
    shape = (height, width, 3) if form in ("p3", "p6") else (height, width)
    return form, draw(arrays(np.uint8, shape))


# No example database: the tests leave nothing in the working directory.
@settings(max_examples=150, deadline=None, database=None)
@given(images())
def test_any_array_comes_back_as_it_was(image):
    form, array = image
    data = pnmfilter.imwrite(None, array, form=form)
    info = pnmfilter.info(data)
    assert (info.form, info.height, info.width) == (form.upper(), *array.shape[:2])
    np.testing.assert_array_equal(pnmfilter.imread(data, levels="stored"), array)
