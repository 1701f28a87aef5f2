#!/usr/bin/python3
"""The Python package's speed against the C++ it runs, in one process.

  1. Pellucine.process on 10 s of stereo, against the built Pellucine.so's
     own processing call on the same frames (loaded through its VST 2.4
     entry with ctypes, one call for the whole array, the output array made
     beforehand): the ratio of their frames per second.
  2. Four instances processing in four threads at once, against one
     instance in one thread, each thread 8 calls of the 10 s: the ratio
     of the frames per second, timed from the moment the threads may start.
  3. load_plugin(Pellucine.so).process on the same 10 s, the renderer's
     stream on arrays (a fresh instance per call, blocks of 512 frames,
     the frames interleaved in and out as the renderer reads and writes
     files), against the same processing call.

Each form runs in rounds taken in turn and the best round stands for it, so
a busy machine slows all forms alike. It prints the figures; it asserts
nothing.

usage: bench/python_bench.py [--rounds N] [--package DIR] [--plugin SO]
  defaults: 15 rounds, the package in dist/linux-x64/python, the plug-in
  dist/linux-x64/Pellucine.so (as scripts/build-all leaves them).
"""

from __future__ import annotations

import argparse
import os
import sys
import threading
import time
from pathlib import Path

REPOSITORY = Path(__file__).resolve().parents[1]
SAMPLE_RATE = 48000
SECONDS = 10
THREADS = 4
CALLS_PER_THREAD = 8
BLOCK = 512


def interleaved_best(forms: dict, rounds: int) -> dict:
    """The best time of each form, the forms taken in turn round by round."""
    best = {name: float("inf") for name in forms}
    for _ in range(rounds):
        for name, function in forms.items():
            start = time.perf_counter()
            function()
            best[name] = min(best[name], time.perf_counter() - start)
    return best


def in_threads(instances, audio, calls: int) -> float:
    """Seconds for each instance to process `audio` `calls` times in a
    thread of its own, all at once, from the moment they all may start."""
    start = threading.Barrier(len(instances) + 1)

    def work(fx):
        start.wait()
        for _ in range(calls):
            fx.process(audio)

    threads = [threading.Thread(target=work, args=(fx,)) for fx in instances]
    for thread in threads:
        thread.start()
    start.wait()
    began = time.perf_counter()
    for thread in threads:
        thread.join()
    return time.perf_counter() - began


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--package", default=str(REPOSITORY / "dist/linux-x64/python"))
    parser.add_argument("--plugin", default=str(REPOSITORY / "dist/linux-x64/Pellucine.so"))
    options = parser.parse_args()
    sys.path.insert(0, options.package)
    sys.path.insert(0, str(REPOSITORY / "tests/support"))
    import numpy as np
    import pellucine
    import vst2_ctypes

    frames = SAMPLE_RATE * SECONDS
    t = np.arange(frames)
    audio = np.stack([0.5 * np.sin(0.031 * t), 0.4 * np.sin(0.017 * t + 1.0)]) + \
        0.01 * np.random.default_rng(1).standard_normal((2, frames))
    print(f"{SECONDS} s of stereo at {SAMPLE_RATE} Hz ({frames} frames); best of {options.rounds} rounds; "
          f"{os.cpu_count()} cores; pellucine {pellucine.__version__} from {Path(pellucine.__file__).parent}")
    print(f"{'dust':>5} {'samples':>8} {'C++ M/s':>9} {'process M/s':>12} {'ratio':>7} "
          f"{'process(out=) M/s':>18} {'ratio':>7}")
    lowest = float("inf")
    for dtype in (np.float32, np.float64):
        samples = audio.astype(dtype)
        out = np.empty_like(samples)
        for dust in (0.0, 0.5, 1.0):
            plugin = vst2_ctypes.Vst2Effect(options.plugin, seed=1)
            plugin.set_parameter(0, dust)
            fx = pellucine.Pellucine(dust=dust, seed=1)
            best = interleaved_best({
                "plugin": lambda: plugin.process(samples, out),
                "process": lambda: fx.process(samples),
                "process into out": lambda: fx.process(samples, out=out),
            }, options.rounds)
            plugin.close()
            rate = {name: frames / seconds / 1e6 for name, seconds in best.items()}
            ratio, ratio_out = rate["process"] / rate["plugin"], rate["process into out"] / rate["plugin"]
            if dtype == np.float32:
                lowest = min(lowest, ratio)
            print(f"{dust:5.1f} {np.dtype(dtype).name:>8} {rate['plugin']:9.1f} {rate['process']:12.1f} "
                  f"{ratio:7.3f} {rate['process into out']:18.1f} {ratio_out:7.3f}")

    samples = audio.astype(np.float32)
    instances = [pellucine.Pellucine(dust=0.5, seed=k) for k in range(THREADS)]
    best = {1: float("inf"), THREADS: float("inf")}
    for _ in range(options.rounds):
        for count in best:
            best[count] = min(best[count], in_threads(instances[:count], samples, CALLS_PER_THREAD))
    one = CALLS_PER_THREAD * frames / best[1] / 1e6
    four = THREADS * CALLS_PER_THREAD * frames / best[THREADS] / 1e6
    print(f"\nDust 0.5, float32, {CALLS_PER_THREAD} calls of {SECONDS} s per thread: 1 thread {one:.1f} M frames/s; "
          f"{THREADS} threads on {THREADS} instances {four:.1f} M frames/s: {four / one:.2f}x")

    print(f"\nload_plugin(Pellucine.so).process, dust 0.5, blocks of {BLOCK}:")
    plug = pellucine.load_plugin(options.plugin, block_size=BLOCK)
    plug["Dust"] = 0.5
    for dtype in (np.float32, np.float64):
        samples = audio.astype(dtype)
        out = np.empty_like(samples)
        plugin = vst2_ctypes.Vst2Effect(options.plugin, seed=1)
        plugin.set_parameter(0, 0.5)
        best = interleaved_best({"plugin": lambda: plugin.process(samples, out),
                                 "stream": lambda: plug.process(samples, seed=1)}, options.rounds)
        plugin.close()
        rate = {name: frames / seconds / 1e6 for name, seconds in best.items()}
        print(f"  {np.dtype(dtype).name:>8}: C++ {rate['plugin']:.1f} M frames/s, Plugin.process "
              f"{rate['stream']:.1f} M frames/s: {rate['stream'] / rate['plugin']:.3f}")

    print("\ntargets:")
    print(f"  Pellucine.process over the C++ float path, lowest  {lowest:.3f}  (target >= 0.95) "
          f"{'met' if lowest >= 0.95 else 'MISSED'}")
    print(f"  {THREADS} threads over 1 thread                         {four / one:.2f}x  (target >= 3x) "
          f"{'met' if four / one >= 3 else 'MISSED'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
