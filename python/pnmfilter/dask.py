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
from ._pnmfilter import batch_target_name

if TYPE_CHECKING:
    import dask.bag
    import distributed

__all__ = ["convert_on", "imread_bag", "convert_chunk", "chunks_for"]

# Chunks per worker thread: enough that a slow chunk does not leave the
# other workers idle at the end, few enough that scheduling costs little.
CHUNKS_PER_THREAD = 4

# The types whose extension a target may take when no form is asked for.
_TYPES = ("pbm", "pgm", "ppm")


def _meeting_keys(path: str, out_dir: str | None, form: str | None) -> list[str]:
    """What the input and the targets it may write resolve to, as the library
    tells files that meet: an existing file by its device and inode (links
    followed), a new target by its path with links resolved and its name
    compared without case (as on a directory that ignores case). Without
    out_dir, the targets' names alone."""
    keys = []
    try:
        status = os.stat(path)
        keys.append(f"file {status.st_dev}:{status.st_ino}")
    except OSError:
        pass
    # Without a form, each input's own type (read on the worker) names the extension.
    for name in {batch_target_name(os.fsencode(path), written) for written in ([form] if form else _TYPES)}:
        if out_dir is None:
            keys.append("name " + name.lower())
            continue
        target = os.path.join(out_dir, name)
        try:
            status = os.stat(target)
            keys.append(f"file {status.st_dev}:{status.st_ino}")
        except OSError:
            pass
        resolved = os.path.realpath(target)
        keys.append("name " + os.path.join(os.path.dirname(resolved), os.path.basename(resolved).lower()))
    return keys


def _meeting_groups(paths: Sequence[str], out_dir: str | None, form: str | None) -> list[list[int]]:
    """The inputs' indices in groups whose files meet, each group in the inputs' order."""
    parent = list(range(len(paths)))

    def root(index: int) -> int:
        while parent[index] != index:
            parent[index] = parent[parent[index]]
            index = parent[index]
        return index

    first_with: dict[str, int] = {}
    for index, path in enumerate(paths):
        for key in _meeting_keys(path, out_dir, form):
            parent[root(index)] = root(first_with.setdefault(key, index))
    groups: dict[int, list[int]] = {}
    for index in range(len(paths)):
        groups.setdefault(root(index), []).append(index)
    return list(groups.values())


def _size(path: str) -> int:
    try:
        return os.stat(path).st_size
    except OSError:
        return 0


def chunks_for(paths: Sequence[str], chunks: int, out_dir: str | None = None,
               form: str | None = None) -> list[list[str]]:
    """Splits the inputs into about ``chunks`` lists of about equal bytes.

    Inputs that could write one target in ``out_dir`` (the library's target
    names, compared without case and with links resolved), or whose target
    could be another input, go into one chunk, so that the library's batch
    refuses them together as it would in one process. The order of the
    inputs within a chunk is kept.
    """
    weighted = sorted(((sum(_size(paths[i]) for i in members) or 1, members)
                       for members in _meeting_groups(paths, out_dir, form)), key=lambda item: -item[0])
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
    # The batch makes a missing directory only after planning, and its plan
    # names a target's directory by path while it is missing, by identity
    # once it exists: made first, another worker making it meanwhile cannot
    # make two targets of this chunk that meet look apart.
    try:
        os.makedirs(out_dir, exist_ok=True)
    except OSError:
        pass  # the batch reports why it cannot be made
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
    parts = chunks_for(paths, chunks, directory, form)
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
