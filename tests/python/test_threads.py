"""Processing releases the GIL: separate instances run side by side in
threads with the bits of serial runs, and one instance refuses a second
caller instead of sharing its state with it."""

from __future__ import annotations

import copy
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import pellucine
from helpers import make_signal, same_bits


def _run(seed: int, dtype) -> list:
    fx = pellucine.Pellucine(dust=0.2 * seed, seed=seed)
    return [fx.process(make_signal(frames, dtype, seed=seed)) for frames in (20000, 333, 65536, 1)]


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_instances_in_threads_give_the_bits_of_serial_runs(dtype):
    seeds = [1, 2, 3, 4, 5]
    serial = [_run(seed, dtype) for seed in seeds]
    # The instances are made one after the other, as their seeds draw from
    # one rand(); only the processing overlaps.
    instances = [pellucine.Pellucine(dust=0.2 * seed, seed=seed) for seed in seeds]
    start = threading.Barrier(len(seeds))

    def work(index: int) -> list:
        start.wait()
        return [instances[index].process(make_signal(frames, dtype, seed=seeds[index]))
                for frames in (20000, 333, 65536, 1)]

    with ThreadPoolExecutor(len(seeds)) as pool:
        parallel = list(pool.map(work, range(len(seeds))))
    for seed, expected, got in zip(seeds, serial, parallel):
        assert all(same_bits(a, b) for a, b in zip(got, expected)), f"seed {seed}"


SECOND_CALLS = {
    "process": lambda fx: fx.process(make_signal(10)),
    "process into out": lambda fx: fx.process(make_signal(10), out=np.zeros((2, 10), np.float32)),
    "reset": lambda fx: fx.reset(),
    "copy": copy.copy,
}


@pytest.mark.parametrize("second_call", SECOND_CALLS.values(), ids=SECOND_CALLS.keys())
def test_a_second_caller_of_a_busy_instance_gets_runtime_error(second_call):
    long_audio = make_signal(1 << 22)
    expected = pellucine.Pellucine(dust=1.0, seed=8).process(long_audio)
    empty = np.zeros((2, 0), np.float32)
    for attempt in range(5):
        fx = pellucine.Pellucine(dust=1.0, seed=8)
        result, refused = {}, None
        worker = threading.Thread(target=lambda: result.update(out=fx.process(long_audio)))
        worker.start()
        # A call of no frames changes nothing; once it is refused, the worker
        # is inside process, and this thread runs only because process has
        # let go of the GIL.
        while worker.is_alive():
            try:
                fx.process(empty)
            except RuntimeError:
                try:
                    second_call(fx)
                except RuntimeError as error:
                    refused = error
                break
        worker.join()
        if refused is not None:
            break
    else:
        pytest.fail("no call met the instance while it processed")
    assert "processing in another thread" in str(refused)
    # The refused call changed nothing: the worker's stream is whole, and the
    # instance goes on from it once free.
    assert same_bits(result["out"], expected)
    rest = make_signal(100)
    reference = pellucine.Pellucine(dust=1.0, seed=8)
    reference.process(long_audio)
    assert same_bits(fx.process(rest), reference.process(rest))


def test_parameters_and_state_may_be_set_while_another_thread_processes():
    fx = pellucine.Pellucine(dust=0.5, seed=3)
    audio = make_signal(1 << 21)
    worker = threading.Thread(target=fx.process, args=(audio,))
    worker.start()
    while worker.is_alive():
        fx.dust = 0.25
        fx.state = fx.state
    worker.join()
    assert fx.dust == 0.25
