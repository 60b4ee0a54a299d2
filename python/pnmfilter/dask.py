"""Conversions and loads spread over a Dask cluster.

The same code runs on a cluster of this machine and on a real one::

    from distributed import Client, LocalCluster
    import pnmfilter.dask

    with LocalCluster(n_workers=4, threads_per_worker=1) as cluster, Client(cluster) as client:
        report = pnmfilter.dask.convert_on(client, paths, "/shared/out", form="pgm")
    # or: client = Client("tcp://scheduler:8786")

    bag = pnmfilter.dask.imread_bag(paths)       # a dask.bag of numpy arrays
    means = bag.map(lambda a: a.mean()).compute()

The paths name files as the workers see them (a directory that every
worker shares), and every worker needs this package installed (with the
library and its module) and the same Python packages as the client.
"""

from __future__ import annotations

import os
from collections.abc import Iterable, Sequence
from typing import TYPE_CHECKING

import numpy as np

from . import Conversion, Error, Levels, PathType, default_host

if TYPE_CHECKING:
    import dask.bag
    import distributed

__all__ = ["convert_on", "imread_bag", "convert_chunk", "chunks_for"]

# Chunks per worker thread: enough that a slow chunk does not leave the
# other workers idle at the end, few enough that scheduling costs little.
CHUNKS_PER_THREAD = 4


def _stem(path: str) -> str:
    """The part of the target's name that comes from the input (no directory, no PNM extension)."""
    name = os.path.basename(path)
    root, extension = os.path.splitext(name)
    return root if extension.lower() in (".pbm", ".pgm", ".ppm", ".pnm") else name


def _size(path: str) -> int:
    try:
        return os.stat(path).st_size
    except OSError:
        return 0


def chunks_for(paths: Sequence[str], chunks: int) -> list[list[str]]:
    """Splits the inputs into about ``chunks`` lists of about equal bytes.

    Inputs that could write the same target (the same name without
    directory and extension) go into one chunk, so that the library's
    batch refuses them together as it would in one process. The order of
    the inputs within a chunk is kept.
    """
    groups: dict[str, list[int]] = {}
    for index, path in enumerate(paths):
        groups.setdefault(_stem(path), []).append(index)
    weighted = sorted(((sum(_size(paths[i]) for i in members) or 1, members) for members in groups.values()),
                      key=lambda item: -item[0])
    count = max(1, min(chunks, len(weighted)))
    loads = [0] * count
    bins: list[list[int]] = [[] for _ in range(count)]
    # Largest first into the lightest chunk: balanced within the largest file.
    for weight, members in weighted:
        lightest = loads.index(min(loads))
        loads[lightest] += weight
        bins[lightest].extend(members)
    return [[paths[i] for i in sorted(members)] for members in bins if members]


def convert_chunk(paths: list[str], out_dir: str, form: str | None, plain: bool) -> list[Conversion]:
    """Converts one chunk on a worker, one file at a time (the worker's threads run the chunks).

    A batch that the library refuses (two inputs for one target, a target
    that is an input) is reported as the failure of each of its files.
    """
    try:
        return default_host().convert_many(paths, out_dir, form, plain, jobs=1)
    except Error as refusal:
        return [Conversion(path, None, None, refusal) for path in paths]


def convert_on(client: distributed.Client, inputs: Iterable[PathType], out_dir: PathType, form: str | None = None,
               plain: bool = False, *, chunks: int | None = None, retries: int = 1) -> list[Conversion]:
    """Converts files into ``out_dir`` on a Dask cluster's workers.

    Args:
        client: a ``distributed.Client`` of the cluster.
        inputs: paths as the workers see them; ``out_dir`` likewise.
        form, plain: as for :func:`pnmfilter.convert_many`.
        chunks: how many tasks to make; by default four for each worker
            thread, sized to equal bytes.
        retries: how often Dask runs a task again whose worker died.

    Returns:
        One :class:`pnmfilter.Conversion` per input, in the inputs' order:
        converted, or failed with the library's message.
    """
    paths = [os.fsdecode(os.fspath(path)) for path in inputs]
    if not paths:
        return []
    directory = os.fsdecode(os.fspath(out_dir))
    if chunks is None:
        threads = sum(worker.get("nthreads", 1) for worker in client.scheduler_info()["workers"].values())
        chunks = CHUNKS_PER_THREAD * max(1, threads)
    parts = chunks_for(paths, chunks)
    futures = client.map(convert_chunk, parts, out_dir=directory, form=form, plain=plain, pure=False,
                         retries=retries)
    by_input: dict[str, Conversion] = {}
    for done in client.gather(futures):
        for conversion in done:
            by_input[conversion.input] = conversion
    return [by_input[path] for path in paths]


def _imread(path: str, levels: Levels) -> np.ndarray:
    return default_host().imread(path, levels)


def imread_bag(paths: Iterable[PathType], levels: Levels = "scaled", npartitions: int | None = None) -> dask.bag.Bag:
    """A ``dask.bag`` of the images as numpy arrays, read on the workers.

    Each element is what :func:`pnmfilter.imread` returns for that path,
    in the paths' order. Compute it with the client's cluster as usual.
    """
    import dask.bag

    names = [os.fsdecode(os.fspath(path)) for path in paths]
    if npartitions is None:
        npartitions = max(1, min(len(names), 100))
    return dask.bag.from_sequence(names, npartitions=npartitions).map(_imread, levels=levels)
