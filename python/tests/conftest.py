"""Shared fixtures: the default Host, small images in every form, and
readers of Netpbm's plain output to hold arrays against."""

from __future__ import annotations

import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

import pnmfilter

FORMS = ["p1", "p2", "p3", "p4", "p5", "p6"]
ASCII = {"p1", "p2", "p3"}


def kind_of(form: str) -> str:
    """'bilevel', 'grey' or 'colour'."""
    return {"1": "bilevel", "4": "bilevel", "2": "grey", "5": "grey", "3": "colour", "6": "colour"}[form[-1]]


def random_array(form: str, height: int, width: int, seed: int = 0) -> np.ndarray:
    rng = np.random.default_rng(seed)
    kind = kind_of(form)
    if kind == "bilevel":
        return rng.integers(0, 2, (height, width)).astype(bool)
    shape = (height, width, 3) if kind == "colour" else (height, width)
    return rng.integers(0, 256, shape, dtype=np.uint8)


def parse_plain(text: bytes) -> tuple[str, int, np.ndarray]:
    """A plain (ASCII) PNM file as (magic, maxval, samples as stored): bool
    True white for P1 (the file's 1 is black), uint8 otherwise."""
    lines = [line.split(b"#")[0] for line in text.splitlines()]
    tokens = b" ".join(lines).split()
    magic = tokens[0].decode()
    width, height = int(tokens[1]), int(tokens[2])
    if magic == "P1":
        digits = [c for c in b"".join(tokens[3:]) if c in b"01"]
        bits = np.array(digits[: width * height], dtype=np.uint8).reshape(height, width) - ord("0")
        return magic, 1, bits == 0
    maxval = int(tokens[3])
    samples = np.array([int(t) for t in tokens[4:]], dtype=np.uint8)
    shape = (height, width, 3) if magic == "P3" else (height, width)
    return magic, maxval, samples.reshape(shape)


def netpbm_read(path: Path) -> tuple[str, int, np.ndarray]:
    """What Netpbm reads from a file, through its plain output."""
    plain = subprocess.run(["pnmtoplainpnm", str(path)], check=True, capture_output=True).stdout
    return parse_plain(plain)


@pytest.fixture(scope="session")
def host() -> pnmfilter.Host:
    return pnmfilter.default_host()


@pytest.fixture(scope="session")
def netpbm() -> None:
    if shutil.which("pnmtoplainpnm") is None:
        pytest.skip("Netpbm's pnmtoplainpnm is not installed")


@pytest.fixture(scope="session")
def pnmkit(host: pnmfilter.Host) -> Path:
    """The pnmkit of the module's tree: beside it in the build tree, in the
    prefix's bin/ when installed; else one on the PATH."""
    module_dir = Path(host.module_path).parent
    candidate = next((p for p in (module_dir / "pnmkit", module_dir.parent.parent / "bin" / "pnmkit") if p.is_file()),
                     module_dir / "pnmkit")
    if not candidate.is_file():
        found = shutil.which("pnmkit")
        if found is None:
            pytest.skip("no pnmkit beside the module or on the PATH")
        candidate = Path(found)
    return candidate
