#!/usr/bin/env python3
"""pnmfilter's Python package beside the PNM readers and writers that Python
users know: OpenCV, Pillow and imageio; and beside the floor of reading the
file's bytes into an array for the binary forms.

Run by hand, never in CI, with the package built (e.g. in build/):

    PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py [--sizes 512 4096] [--rounds 5]

Every form at every size is written once by pnmfilter (random samples of
maximum 255), then each round times each reader and writer once, cell by
cell, so that the tools share the machine's state alike; a cell shows the
median in milliseconds. A tool whose first run of a cell takes longer than
--budget seconds runs there only once. Then convert_many converts a batch
into one directory beside `pnmkit convert --jobs N` and the two outputs are
compared byte for byte. A third table writes into bytes in memory
(imwrite(None) beside cv2.imencode and Pillow into a BytesIO): no file, so
no fsync. Prints Markdown.
"""

from __future__ import annotations

import argparse
import io
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from collections.abc import Callable
from pathlib import Path

import numpy as np

import pnmfilter

try:
    import cv2
except ImportError:  # pragma: no cover
    cv2 = None
try:
    import PIL
    import PIL.Image
except ImportError:  # pragma: no cover
    PIL = None
try:
    import imageio
except ImportError:  # pragma: no cover
    imageio = None

FORMS = ["p1", "p2", "p3", "p4", "p5", "p6"]
EXTENSION = {"p1": "pbm", "p4": "pbm", "p2": "pgm", "p5": "pgm", "p3": "ppm", "p6": "ppm"}


def random_image(form: str, side: int, seed: int) -> np.ndarray:
    rng = np.random.default_rng(seed)
    if form in ("p1", "p4"):
        return rng.integers(0, 2, (side, side)).astype(bool)
    shape = (side, side, 3) if form in ("p3", "p6") else (side, side)
    array = rng.integers(0, 256, shape, dtype=np.uint8)
    array.flat[0] = 255
    return array


# ---------------------------------------------------------------- readers


def floor_reader(path: Path) -> Callable[[], object]:
    info = pnmfilter.info(path)
    count = info.file_size - info.header_size

    def read() -> object:
        with open(path, "rb") as stream:
            return np.frombuffer(stream.read(), np.uint8, count, info.header_size)

    return read


def readers(path: Path, form: str) -> dict[str, Callable[[], object]]:
    tools: dict[str, Callable[[], object]] = {"pnmfilter": lambda: pnmfilter.imread(path)}
    if cv2 is not None:
        tools["cv2"] = lambda: cv2.imread(str(path), cv2.IMREAD_UNCHANGED)
    if PIL is not None:
        tools["Pillow"] = lambda: np.asarray(PIL.Image.open(path))
    if imageio is not None:
        tools["imageio"] = lambda: imageio.imread(path)
    if form not in ("p1", "p2", "p3"):
        tools["floor"] = floor_reader(path)
    return tools


# ---------------------------------------------------------------- writers


def writers(directory: Path, form: str, array: np.ndarray) -> dict[str, Callable[[], object]]:
    ascii_form = form in ("p1", "p2", "p3")
    def through_file_object() -> None:
        with open(directory / f"ours-stream.{EXTENSION[form]}", "wb") as stream:
            pnmfilter.imwrite(stream, array, form=form)

    # To a path the library replaces the file only once the save is whole
    # and on disk (fsync of the file and its directory); a file object
    # takes the bytes as the other tools write them.
    tools: dict[str, Callable[[], object]] = {
        "pnmfilter": lambda: pnmfilter.imwrite(directory / f"ours.{EXTENSION[form]}", array, form=form),
        "pnmfilter, file object": through_file_object,
    }
    if cv2 is not None:
        # OpenCV writes bilevel images from 0/255 levels and colour as BGR:
        # its own conventions, converted beforehand, outside the timing.
        theirs = (array * np.uint8(255)) if array.dtype == bool else array
        if theirs.ndim == 3:
            theirs = np.ascontiguousarray(theirs[..., ::-1])
        params = [cv2.IMWRITE_PXM_BINARY, 0 if ascii_form else 1]
        tools["cv2"] = lambda: cv2.imwrite(str(directory / f"cv2.{EXTENSION[form]}"), theirs, params)
    if PIL is not None and not ascii_form:  # Pillow writes the binary forms only
        image = PIL.Image.fromarray(array)
        tools["Pillow"] = lambda: image.save(directory / f"pil.{EXTENSION[form]}", format="PPM")
    return tools


def memory_writers(form: str, array: np.ndarray) -> dict[str, Callable[[], object]]:
    """The same writes into bytes in memory: no file, no fsync."""
    ascii_form = form in ("p1", "p2", "p3")
    tools: dict[str, Callable[[], object]] = {"pnmfilter": lambda: pnmfilter.imwrite(None, array, form=form)}
    if cv2 is not None:
        theirs = (array * np.uint8(255)) if array.dtype == bool else array
        if theirs.ndim == 3:
            theirs = np.ascontiguousarray(theirs[..., ::-1])
        params = [cv2.IMWRITE_PXM_BINARY, 0 if ascii_form else 1]
        extension = "." + EXTENSION[form]
        tools["cv2"] = lambda: cv2.imencode(extension, theirs, params)
    if PIL is not None and not ascii_form:
        image = PIL.Image.fromarray(array)

        def pillow_bytes() -> bytes:
            stream = io.BytesIO()
            image.save(stream, format="PPM")
            return stream.getvalue()

        tools["Pillow"] = pillow_bytes
    return tools


# ---------------------------------------------------------------- timing


def time_once(call: Callable[[], object]) -> float:
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def run_cells(title: str, cells: list[tuple[str, dict[str, Callable[[], object]]]], rounds: int,
              budget: float) -> dict[str, dict[str, list[float]]]:
    """Each round times every tool of every cell once, in turn."""
    times: dict[str, dict[str, list[float]]] = {name: {tool: [] for tool in tools} for name, tools in cells}
    for _ in range(rounds):
        for name, tools in cells:
            for tool, call in tools.items():
                taken = times[name][tool]
                if (taken and taken[0] > budget) or (title, name, tool) in FAILED:
                    continue
                try:
                    taken.append(time_once(call))
                except Exception as error:  # a peer that cannot read the file
                    FAILED[(title, name, tool)] = f"{type(error).__name__}: {error}"
                    taken.clear()
    return times


# Cells where a tool failed, with its error.
FAILED: dict[tuple[str, str, str], str] = {}


def cell_text(title: str, name: str, tool: str, seconds: list[float]) -> str:
    if (title, name, tool) in FAILED:
        return "fails"
    if not seconds:
        return "-"
    median = statistics.median(seconds) * 1000
    text = f"{median:.2f}" if median < 1 else f"{median:.1f}" if median < 100 else f"{median:.0f}"
    return text + ("*" if len(seconds) == 1 else "")


def table(title: str, times: dict[str, dict[str, list[float]]], columns: list[str]) -> str:
    ours = [c for c in columns if c.startswith("pnmfilter")]
    lines = [f"| {title} | " + " | ".join(columns) + " | best peer / " + ", ".join(ours) + " |",
             "|---|" + "---:|" * (len(columns) + 1)]
    for name, tools in times.items():
        peers = [statistics.median(tools[t]) for t in tools if t not in (*ours, "floor") and tools[t]]
        ratios = [f"{min(peers) / statistics.median(tools[o]):.1f}x" for o in ours] if peers else ["-"]
        ratio = ", ".join(ratios)
        if "floor" in tools and tools["floor"]:
            ratio += f" (pnmfilter / floor {statistics.median(tools['pnmfilter']) / statistics.median(tools['floor']):.2f})"
        lines.append(f"| {name} | " + " | ".join(cell_text(title, name, c, tools.get(c, [])) for c in columns) + f" | {ratio} |")
    return "\n".join(lines)


def machine() -> str:
    model = "unknown CPU"
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    versions = [f"Python {platform.python_version()}", f"numpy {np.__version__}"]
    if cv2 is not None:
        versions.append(f"OpenCV {cv2.__version__}")
    if PIL is not None:
        versions.append(f"Pillow {PIL.__version__}")
    if imageio is not None:
        versions.append(f"imageio {imageio.__version__}")
    return f"{model}, {os.cpu_count()} logical cores, {platform.system()} {platform.release()}; " + ", ".join(versions)


# ---------------------------------------------------------------- a batch


def batch_line(directory: Path, files: int, side: int, jobs: int, pnmkit: Path | None) -> str:
    inputs = []
    for i in range(files):
        path = directory / "batch" / f"image{i}.ppm"
        path.parent.mkdir(exist_ok=True)
        pnmfilter.imwrite(path, random_image("p3", side, i), form="p3")
        inputs.append(path)
    ours_dir, theirs_dir = directory / "batch-ours", directory / "batch-pnmkit"
    start = time.perf_counter()
    report = pnmfilter.convert_many(inputs, ours_dir, form="p6", jobs=jobs)
    ours = time.perf_counter() - start
    assert all(c.converted for c in report)
    line = f"convert_many of {files} P3 files of {side}x{side} to P6, jobs={jobs}: {ours * 1000:.0f} ms"
    if pnmkit is None:
        return line + " (no pnmkit to compare with)"
    start = time.perf_counter()
    subprocess.run([str(pnmkit), "convert", "--format", "p6", "--jobs", str(jobs), "--out-dir", str(theirs_dir),
                    *map(str, inputs)], check=True, capture_output=True)
    theirs = time.perf_counter() - start
    same = all((ours_dir / p.name).read_bytes() == (theirs_dir / p.name).read_bytes()
               for p in map(Path, (c.target for c in report)))
    return line + f"; pnmkit convert --jobs {jobs}: {theirs * 1000:.0f} ms; outputs {'identical' if same else 'DIFFER'}"


def find_pnmkit() -> Path | None:
    beside = Path(pnmfilter.default_host().module_path).parent / "pnmkit"
    if beside.is_file():
        return beside
    found = shutil.which("pnmkit")
    return Path(found) if found else None


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[512, 4096], help="sides of the square images")
    parser.add_argument("--forms", nargs="+", default=FORMS, choices=FORMS)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--budget", type=float, default=3.0, help="seconds above which a tool runs a cell once")
    parser.add_argument("--dir", type=Path, help="where the images go (default: a temporary directory)")
    parser.add_argument("--batch", type=int, default=64, help="files of the convert_many line (0: none)")
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    arguments = parser.parse_args()

    with tempfile.TemporaryDirectory(dir=arguments.dir) as temporary:
        directory = Path(temporary)
        read_cells, write_cells, memory_cells = [], [], []
        for side in arguments.sizes:
            for form in arguments.forms:
                array = random_image(form, side, seed=side)
                path = directory / f"{form}-{side}.{EXTENSION[form]}"
                pnmfilter.imwrite(path, array, form=form)
                name = f"{form.upper()} {side}²"
                read_cells.append((name, readers(path, form)))
                write_cells.append((name, writers(directory, form, array)))
                memory_cells.append((name, memory_writers(form, array)))
        print(f"Machine: {machine()}\n")
        print(f"Medians of {arguments.rounds} interleaved rounds in ms (* one run only: above the budget).\n")
        print("Reading into a numpy array:\n")
        print(table("read", run_cells("read", read_cells, arguments.rounds, arguments.budget),
                    ["pnmfilter", "cv2", "Pillow", "imageio", "floor"]))
        print("\nWriting a numpy array:\n")
        print(table("write", run_cells("write", write_cells, arguments.rounds, arguments.budget),
                    ["pnmfilter", "pnmfilter, file object", "cv2", "Pillow"]))
        print(f"\n(files in {directory}; a path is replaced only after fsync of the file and its directory)")
        print("\nWriting a numpy array into bytes (imwrite(None), cv2.imencode, Pillow into a BytesIO):\n")
        print(table("encode", run_cells("encode", memory_cells, arguments.rounds, arguments.budget),
                    ["pnmfilter", "cv2", "Pillow"]))
        for (title, name, tool), error in FAILED.items():
            print(f"\n{tool} fails to {title} {name}: {error}")
        if arguments.batch > 0:
            print("\n" + batch_line(directory, arguments.batch, 512, arguments.jobs, find_pnmkit()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
