"""Threads sharing one Host while the GIL is released, and Ctrl-C (SIGINT)
stopping a long load or save."""

from __future__ import annotations

import itertools
import os
import signal
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
from conftest import random_array

import pnmfilter


def test_a_load_waiting_for_its_input_lets_other_threads_run(tmp_path, host):
    # The load blocks on a FIFO until this thread, which needs the GIL to
    # run, writes the image into it: a load that held the GIL would hang.
    fifo = tmp_path / "fifo.pgm"
    os.mkfifo(fifo)
    grey = random_array("p5", 20, 30)
    results: list[object] = []
    reader = threading.Thread(target=lambda: results.append(host.imread(fifo, levels="stored")), daemon=True)
    reader.start()
    with open(fifo, "wb") as stream:
        stream.write(pnmfilter.imwrite(None, grey))
    reader.join(timeout=60)
    assert not reader.is_alive(), "the load held the GIL"
    np.testing.assert_array_equal(results[0], grey)


def test_threads_share_one_host(tmp_path, host):
    files = []
    for i, form in enumerate(["p1", "p2", "p3", "p4", "p5", "p6"] * 4):
        array = random_array(form, 40 + i, 50, seed=i)
        path = tmp_path / f"{i}.{form}"
        host.imwrite(path, array, form=form)
        files.append((path, array))

    def round_trip(item):
        path, array = item
        again = host.imread(host.imwrite(None, host.imread(path, levels="stored"), form=path.suffix[1:]),
                            levels="stored")
        return np.array_equal(again, array) and np.array_equal(host.imread(path, levels="stored"), array)

    with ThreadPoolExecutor(max_workers=8) as pool:
        assert all(pool.map(round_trip, files))


# A grey image whose ASCII load and save take a good part of a second, so
# that a signal sent once the call is under way arrives during it.
@pytest.fixture(scope="module")
def long_image(tmp_path_factory):
    array = random_array("p2", 4096, 8192, seed=11)
    path = tmp_path_factory.mktemp("long") / "long.pgm"
    pnmfilter.imwrite(path, array, form="p2")
    return path, array


def interrupt_inside(function_name: str) -> threading.Thread:
    """Sends SIGINT to the process once the main thread runs the package's
    `function_name` (the main thread waits in the extension there)."""
    main = threading.main_thread().ident
    package = os.path.dirname(pnmfilter.__file__)

    def watch():
        for _ in range(100000):
            frame = sys._current_frames().get(main)
            if frame is not None and frame.f_code.co_name == function_name and \
                    os.path.dirname(frame.f_code.co_filename) == package:
                os.kill(os.getpid(), signal.SIGINT)
                return
            threading.Event().wait(0.001)

    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    return watcher


def raised_in_package(info: pytest.ExceptionInfo) -> bool:
    return os.path.dirname(str(info.traceback[-1].path)) == os.path.dirname(pnmfilter.__file__)


def test_ctrl_c_stops_a_long_load(long_image, host):
    path, array = long_image
    watcher = interrupt_inside("imread")
    with pytest.raises(KeyboardInterrupt) as raised:
        host.imread(path)
    watcher.join()
    assert raised_in_package(raised)
    # The Host works on afterwards.
    assert host.info(path).height == array.shape[0]


def test_ctrl_c_stops_a_long_save_and_leaves_no_target(long_image, host, tmp_path):
    _, array = long_image
    target = tmp_path / "out.pgm"
    watcher = interrupt_inside("imwrite")
    with pytest.raises(KeyboardInterrupt) as raised:
        host.imwrite(target, array, form="p2")
    watcher.join()
    assert raised_in_package(raised)
    assert os.listdir(tmp_path) == []


def test_ctrl_c_stops_a_batch(long_image, host, tmp_path):
    path, _ = long_image
    watcher = interrupt_inside("convert_many")
    with pytest.raises(KeyboardInterrupt):
        host.convert_many([path], tmp_path / "out", form="p3")
    watcher.join()
    assert not (tmp_path / "out" / "long.ppm").exists()


def test_a_signal_after_a_batch_finished_its_files_leaves_the_result(tmp_path, host):
    # The handler raises while the batch waits on a FIFO, after the first
    # file converted; the FIFO then ends empty and fails by itself. No file
    # stopped for the signal: the call returns its result (which starmap
    # stores from C), and the handler's exception is raised only after.
    big = tmp_path / "big.pgm"
    pnmfilter.imwrite(big, random_array("p5", 64, 64))
    fifo = tmp_path / "fifo.pgm"
    os.mkfifo(fifo)
    handled = threading.Event()

    def handler(signum, frame):
        handled.set()
        raise KeyboardInterrupt

    def sender():
        while not (tmp_path / "out" / "big.ppm").exists():
            threading.Event().wait(0.001)
        os.kill(os.getpid(), signal.SIGUSR1)
        handled.wait(60)
        open(fifo, "wb").close()

    previous = signal.signal(signal.SIGUSR1, handler)
    try:
        threading.Thread(target=sender, daemon=True).start()
        results: list[object] = []
        with pytest.raises(KeyboardInterrupt):
            results.extend(itertools.starmap(host._native.convert_many,
                                             [([bytes(big), bytes(fifo)], bytes(tmp_path / "out"), "p3", False, 1)]))
    finally:
        signal.signal(signal.SIGUSR1, previous)
    assert handled.is_set()
    [[converted, failed]] = results
    assert converted[2] == "P3" and converted[3] is None
    assert failed[3] is not None and not isinstance(failed[3], pnmfilter.CancelledError)
