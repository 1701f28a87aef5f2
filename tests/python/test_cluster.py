"""pellucine.render_files on a real Dask cluster (Debian's python3-distributed):
a scheduler and two worker processes on this machine, on the loopback
interface. Every output is the renderer's byte for byte, also for the files
of a worker killed mid-batch, which other workers render again."""

from __future__ import annotations

import collections
import logging
import os
import signal
import subprocess
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

import pellucine
from helpers import make_signal
from wav_files import write_wav

distributed = pytest.importorskip("distributed", reason="python3-distributed is not installed")
pytestmark = pytest.mark.cluster

# What the test effect reads in the workers' environment.
LOAD_LOG = "PELLUCINE_TEST_LOAD_LOG"
STALL_MARKER = "PELLUCINE_TEST_STALL_MARKER"


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    """A client of two worker processes of one thread each, and the folder of
    the test effect's logs, named in the environment the workers start in."""
    logs = tmp_path_factory.mktemp("cluster")
    saved = {name: os.environ.get(name) for name in (LOAD_LOG, STALL_MARKER)}
    os.environ[LOAD_LOG], os.environ[STALL_MARKER] = str(logs / "loads"), str(logs / "stalled")
    try:
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                      dashboard_address=None, silence_logs=logging.CRITICAL) as local, \
                distributed.Client(local) as client:
            yield client, logs
    finally:
        for name, value in saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value


@pytest.fixture(scope="module")
def inputs(tmp_path_factory) -> list:
    folder = tmp_path_factory.mktemp("inputs")
    for number in range(6):
        write_wav(folder / f"take{number}.wav", make_signal(20000 + 1000 * number, seed=number), 44100)
    subprocess.run(["sox", "-q", str(folder / "take0.wav"), "-b", "16", str(folder / "take16.wav")], check=True)
    (folder / "notes.wav").write_text("not audio\n")
    return sorted(str(path) for path in folder.iterdir())


def render_with_cli(program: str, inputs: list, folder: Path, arguments: list) -> None:
    # Without the test effect's environment, so that it neither stalls nor logs.
    environment = {name: value for name, value in os.environ.items() if name not in (LOAD_LOG, STALL_MARKER)}
    subprocess.run([program, "render", *inputs, "--output-dir", str(folder), "-q", *arguments], env=environment)


def assert_same_bytes(results, cli_folder: Path):
    for result in results:
        assert result.rendered, result.error
        assert Path(result.output).read_bytes() == (cli_folder / Path(result.output).name).read_bytes(), result.output


def test_a_batch_on_the_cluster_writes_the_bytes_the_renderer_writes(cluster, program, own_plugins, inputs,
                                                                     tmp_path):
    client, _ = cluster
    options = {"plugin": own_plugins["vst2"], "dust": 0.6, "mix": 0.9, "seed": 11}
    results = pellucine.render_files(inputs, tmp_path / "cluster", client=client, **options)
    render_with_cli(program, inputs, tmp_path / "cli",
                    ["--plugin", own_plugins["vst2"], "--dust", "0.6", "--mix", "0.9", "--seed", "11"])
    assert [r.input for r in results] == inputs
    failed = [r for r in results if not r.rendered]
    assert [(r.input, r.error) for r in failed] == [(inputs[0], f"{inputs[0]}: not an audio file "
                                                                "(Format not recognised.)")]
    assert_same_bytes([r for r in results if r.rendered], tmp_path / "cli")
    # The same results as the batch in this process, which the workers ran.
    local = pellucine.render_files(inputs, tmp_path / "local", **options)
    assert [(r.rendered, r.frames, r.sample_format, r.clipped_samples) for r in results] == \
        [(r.rendered, r.frames, r.sample_format, r.clipped_samples) for r in local]


def test_a_batch_that_cannot_start_is_refused_from_the_workers(cluster, own_plugins, inputs, tmp_path):
    client, _ = cluster
    with pytest.raises(pellucine.PluginError, match="^/nonexistent.so: no such file$"):
        pellucine.render_files(inputs[1:], tmp_path, plugin="/nonexistent.so", client=client)
    (tmp_path / "take1.wav").write_bytes(b"keep me")
    with pytest.raises(pellucine.RenderError, match="take1.wav: exists; give --overwrite"):
        pellucine.render_files(inputs[1:], tmp_path, plugin=own_plugins["vst2"], client=client)
    assert sorted(path.name for path in tmp_path.iterdir()) == ["take1.wav"]
    with pytest.raises(ValueError, match="jobs is for rendering in this process"):
        pellucine.render_files(inputs[1:], tmp_path, client=client, jobs=2)


def _when(found, seconds: float):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = found()
        if value:
            return value
        time.sleep(0.02)
    pytest.fail(f"nothing after {seconds} s")


def test_the_files_of_a_worker_killed_mid_batch_are_rendered_again_elsewhere(cluster, program, stall_plugin,
                                                                           inputs, tmp_path):
    client, logs = cluster
    workers = set(client.run(os.getpid).values())
    marker = logs / "stalled"
    with ThreadPoolExecutor(1) as background:
        batch = background.submit(pellucine.render_files, inputs[1:], tmp_path / "cluster", plugin=stall_plugin,
                                  format="vst2", seed=2, client=client)
        # The first instance to process, of the whole batch, stalls in its
        # worker, which then holds no other file: one thread each.
        stalled = _when(lambda: marker.exists() and marker.read_text().strip(), 30)
        killed = int(stalled)
        assert killed in workers
        os.kill(killed, signal.SIGKILL)
        results = batch.result(timeout=60)
    render_with_cli(program, inputs[1:], tmp_path / "cli", ["--plugin", stall_plugin, "--seed", "2"])
    assert_same_bytes(results, tmp_path / "cli")
    # Each worker process loaded the plug-in once, the one killed among them.
    loads = collections.Counter(int(line) for line in (logs / "loads").read_text().split())
    assert killed in loads and set(loads.values()) == {1}
    client.wait_for_workers(2, timeout=30)  # the worker's nanny starts it again
    assert killed not in client.run(os.getpid).values()
