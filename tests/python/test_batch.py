"""pellucine.render_files in this process against `pellucine render
--output-dir`: the same options give the same bytes in every output file and
the same report of every file, failures included, with the same safety."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
import threading
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

import pellucine
from helpers import make_signal, same_bits
from wav_files import write_wav

MVERB_VST = "/usr/lib/vst/MVerb-vst.so"
LSP_LIMITER = "/usr/lib/vst/lsp-plugins/limiter-stereo.so"
AUTOMATION = {"Dust": {"ramp": "linear", "points": [[0, 0.1], ["40%", 0.9]]},
              "Dry/Wet": {"ramp": "step", "points": [[0, 1.0], ["0.2s", 0.5]]}}


@pytest.fixture(scope="module")
def inputs(tmp_path_factory) -> list:
    """A batch as people have them: 16-bit WAV, 24-bit FLAC, a mono float WAV
    at another rate, a file cut short, and one that is no audio at all."""
    folder = tmp_path_factory.mktemp("inputs")
    write_wav(folder / "float.wav", make_signal(30000)[:1], sample_rate=44100)
    sox = ["sox", "-q", str(folder / "float.wav"), "-c", "2", "-r", "48000"]
    subprocess.run(sox + ["-b", "16", str(folder / "take.wav")], check=True)
    subprocess.run(sox + ["-b", "24", str(folder / "song.flac")], check=True)
    whole = (folder / "take.wav").read_bytes()
    (folder / "short.wav").write_bytes(whole[:len(whole) // 2])
    (folder / "notes.wav").write_text("not audio\n")
    return [str(folder / name) for name in ("take.wav", "song.flac", "float.wav", "short.wav", "notes.wav")]


def render_with_cli(program: str, inputs: list, folder: Path, arguments: list) -> dict:
    done = subprocess.run([program, "render", *inputs, "--output-dir", str(folder), "--json", *arguments],
                          capture_output=True, text=True)
    return json.loads(done.stdout)


def as_reported(result: pellucine.RenderResult, folder: Path, cli_folder: Path) -> dict:
    """A result in the form of the renderer's JSON, with the other folder's name."""
    def moved(text):
        return text.replace(str(folder), str(cli_folder))

    entry = {"input": result.input, "output": moved(result.output),
             "status": "rendered" if result.rendered else "failed"}
    if not result.rendered:
        return dict(entry, error=moved(result.error))
    return dict(entry, frames=result.frames, expectedFrames=result.expected_frames, seconds=result.seconds,
                channels=result.channels, sampleRate=result.sample_rate, format=result.format,
                sampleFormat=result.sample_format or None, clippedSamples=result.clipped_samples,
                warnings=[moved(w) for w in result.warnings], notes=[moved(n) for n in result.notes])


def assert_same_as_cli(results, summary, folder: Path, cli_folder: Path):
    assert [as_reported(r, folder, cli_folder) for r in results] == summary["files"]
    for result in results:
        if result.rendered:
            written = Path(result.output)
            assert written.read_bytes() == (cli_folder / written.name).read_bytes(), written.name
        else:
            assert not Path(result.output).exists()


# id: (render_files keywords, the renderer's arguments); "PLUGIN:f" names our plug-in of format f,
# "AUTOMATION" the automation, "STATE" a state file of Pellucine
CASES = {
    "dust, mix and seed": ({"plugin": "PLUGIN:vst2", "dust": 0.5, "mix": 0.7, "seed": 3},
                           ["--plugin", "PLUGIN:vst2", "--dust", "0.5", "--mix", "0.7", "--seed", "3"]),
    "third-party parameters and a tail": (
        {"plugin": MVERB_VST, "parameters": {"Mix": 0.3, "decay": 0.8}, "tail": 0.25, "seed": 7},
        ["--plugin", MVERB_VST, "--param", "Mix=0.3", "--param", "decay=0.8", "--tail", "0.25", "--seed", "7"]),
    "lv2, 24-bit without dither": (
        {"plugin": "PLUGIN:lv2", "format": "lv2", "parameters": [("dust", 0.4)], "seed": 1, "sample_format": 24,
         "dither": "none"},
        ["--plugin", "PLUGIN:lv2", "--format", "lv2", "--param", "dust=0.4", "--seed", "1", "--sample-format", "24",
         "--dither", "none"]),
    "automation into FLAC": ({"plugin": "PLUGIN:vst2", "automation": AUTOMATION, "seed": 2, "output_format": "flac"},
                             ["--plugin", "PLUGIN:vst2", "--automation", "AUTOMATION", "--seed", "2",
                              "--output-format", "flac"]),
    "vst3, 64-bit in blocks of 64, two at a time": (
        {"plugin": "PLUGIN:vst3", "precision": 64, "block": 64, "seed": 5, "dust": 1.0, "jobs": 2},
        ["--plugin", "PLUGIN:vst3", "--precision", "64", "--block", "64", "--seed", "5", "--dust", "1", "-j", "2"]),
    "clap from a state": ({"plugin": "PLUGIN:clap", "state": "STATE", "seed": 6},
                          ["--plugin", "PLUGIN:clap", "--state", "STATE", "--seed", "6"]),
    "latency kept, strict, no dither": (
        {"plugin": LSP_LIMITER, "latency_compensation": False, "strict": True, "dither": "none"},
        ["--plugin", LSP_LIMITER, "--no-latency-compensation", "--strict", "--dither", "none"]),
}


@pytest.mark.parametrize("keywords,arguments", CASES.values(), ids=CASES.keys())
def test_the_files_and_the_report_are_the_renderers(program, own_plugins, inputs, tmp_path, keywords, arguments):
    automation = tmp_path / "sweep.json"
    automation.write_text(json.dumps(AUTOMATION))
    state = tmp_path / "warm.fxp"
    subprocess.run([program, "render", inputs[0], str(tmp_path / "x.wav"), "--plugin", own_plugins["vst2"],
                    "--dust", "0.3", "--save-state", str(state), "-q"], check=True)

    def filled(value):
        if not isinstance(value, str):
            return value
        if value.startswith("PLUGIN:"):
            return own_plugins[value[len("PLUGIN:"):]]
        return {"AUTOMATION": str(automation), "STATE": str(state)}.get(value, value)

    keywords = {name: filled(value) for name, value in keywords.items()}
    summary = render_with_cli(program, inputs, tmp_path / "cli", [filled(a) for a in arguments])
    results = pellucine.render_files(inputs, tmp_path / "py", **keywords)
    assert [r.input for r in results] == inputs
    assert sum(r.rendered for r in results) == summary["rendered"] >= 3
    assert_same_as_cli(results, summary, tmp_path / "py", tmp_path / "cli")


def test_existing_outputs_stop_the_batch_unless_overwrite(program, own_plugins, inputs, tmp_path):
    folder = tmp_path / "out"
    folder.mkdir()
    (folder / "song.flac").write_bytes(b"keep me")
    options = {"plugin": own_plugins["vst2"], "dust": 0.2, "seed": 4}
    with pytest.raises(pellucine.RenderError) as raised:
        pellucine.render_files(inputs, folder, **options)
    assert str(raised.value) == f"{folder}/song.flac: exists; give --overwrite (-y) to replace it"
    assert sorted(p.name for p in folder.iterdir()) == ["song.flac"]
    assert (folder / "song.flac").read_bytes() == b"keep me"

    results = pellucine.render_files(inputs, folder, overwrite=True, **options)
    summary = render_with_cli(program, inputs, tmp_path / "cli",
                              ["--plugin", own_plugins["vst2"], "--dust", "0.2", "--seed", "4"])
    assert_same_as_cli(results, summary, folder, tmp_path / "cli")


# (inputs, output folder, keywords, exception, the message), {in} standing for the inputs' folder,
# {out} for the output folder and {plugin} for the plug-in
REFUSED = {
    "onto its own inputs": (["take.wav"], "{in}", {"overwrite": True}, ValueError,
                            "{in}/take.wav: is one of the inputs; a batch never writes over its inputs "
                            "(give another --output-dir)"),
    "two inputs of one name": (["take.wav", "sub/take.wav"], "{out}", {}, ValueError,
                               "{in}/sub/take.wav: another input has the same name; both would be written to "
                               "{out}/take.wav"),
    "a parameter it lacks": (["take.wav"], "{out}", {"parameters": {"Nope": 0.5}}, pellucine.RenderError,
                             "{plugin}: has no parameter 'Nope' (--param Nope=0.5); `pellucine info` lists its "
                             "parameters"),
    "dust outside 0..1": (["take.wav"], "{out}", {"dust": 2}, ValueError, "--dust: 2.0 is outside 0..1"),
    "a plug-in that is not there": (["take.wav"], "{out}", {"plugin": "/nonexistent.so"}, pellucine.PluginError,
                                    "/nonexistent.so: no such file"),
    "an unknown option": (["take.wav"], "{out}", {"save_state": "x.fxp"}, TypeError,
                          "render_files() got an unexpected keyword argument 'save_state'"),
    "a precision of no kind": (["take.wav"], "{out}", {"precision": 48}, ValueError,
                               "precision must be 32 or 64; got 48"),
    "no jobs": (["take.wav"], "{out}", {"jobs": 0}, ValueError, "jobs must be a whole number from 1 to 512; got 0"),
    "one path for the inputs": ("take.wav", "{out}", {}, TypeError, "inputs must be a list of paths, not one path"),
}


@pytest.mark.parametrize("names,output,keywords,error,message", REFUSED.values(), ids=REFUSED.keys())
def test_a_batch_that_cannot_work_is_refused_before_it_starts(own_plugins, inputs, tmp_path, names, output,
                                                              keywords, error, message):
    folder = tmp_path / "in"
    (folder / "sub").mkdir(parents=True)
    for name in ("take.wav", "sub/take.wav"):
        shutil.copy(inputs[0], folder / name)
    places = {"in": folder, "out": tmp_path / "out", "plugin": own_plugins["vst2"]}
    paths = str(folder / names) if isinstance(names, str) else [str(folder / name) for name in names]
    keywords = dict({"plugin": own_plugins["vst2"]}, **keywords)
    with pytest.raises(error) as raised:
        pellucine.render_files(paths, output.format(**places), **keywords)
    assert str(raised.value) == message.format(**places)
    assert sorted(p.name for p in folder.iterdir()) == ["sub", "take.wav"]
    assert not any((tmp_path / "out").glob("*"))


def test_batches_in_threads_at_once_give_the_bytes_of_each_alone(own_plugins, inputs, tmp_path):
    """Instances are made one at a time across the threads of the process,
    so that each seeded one draws its own seeds, effects made meanwhile too."""
    seeds = [21, 22, 23]

    def batch(seed, name):
        return pellucine.render_files(inputs, tmp_path / f"{name}{seed}", plugin=own_plugins["vst2"], dust=0.8,
                                      seed=seed, jobs=2)

    alone = {seed: batch(seed, "alone") for seed in seeds}
    effect = pellucine.Pellucine(dust=0.8, seed=21).process(make_signal(4000))
    start = threading.Barrier(len(seeds) + 1)

    def meanwhile():
        start.wait()
        return [pellucine.Pellucine(dust=0.8, seed=21).process(make_signal(4000)) for _ in range(30)]

    with ThreadPoolExecutor(len(seeds) + 1) as pool:
        effects = pool.submit(meanwhile)
        batches = {seed: pool.submit(lambda s: (start.wait(), batch(s, "together"))[1], seed) for seed in seeds}
        together = {seed: future.result() for seed, future in batches.items()}
    assert all(same_bits(e, effect) for e in effects.result())
    for seed in seeds:
        for one, other in zip(alone[seed], together[seed]):
            assert one.rendered == other.rendered
            if one.rendered:
                assert Path(one.output).read_bytes() == Path(other.output).read_bytes(), (seed, one.output)


SIGNALS_AFTER_A_RENDER = """
import signal, sys, pellucine
results = pellucine.render_files(sys.argv[1:-2], sys.argv[-2], plugin=sys.argv[-1], dust=0.5, seed=1, strict=True)
print(sum(r.rendered for r in results), sum(not r.rendered for r in results))
assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
assert signal.getsignal(signal.SIGTERM) is signal.SIG_DFL
try:
    signal.raise_signal(signal.SIGINT)
except KeyboardInterrupt:
    print("KeyboardInterrupt")
"""


def test_python_keeps_its_signal_handlers_where_files_of_no_name_are_missing(own_plugins, inputs, tmp_path):
    """There the outputs are hidden temporary files, which a failure removes;
    the renderer's program removes them on Ctrl-C too, but Python's own
    handlers stay as they are."""
    # After what is preloaded already (a sanitizer's runtime must come first).
    preloaded = f"{os.environ.get('LD_PRELOAD', '')} {os.environ['PELLUCINE_NO_UNNAMED_FILES']}".strip()
    environment = dict(os.environ, LD_PRELOAD=preloaded)
    done = subprocess.run([sys.executable, "-c", SIGNALS_AFTER_A_RENDER, *inputs, str(tmp_path / "out"),
                           own_plugins["vst2"]], env=environment, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["3", "2", "KeyboardInterrupt"]  # short.wav fails, strict
    assert sorted(p.name for p in (tmp_path / "out").iterdir()) == ["float.wav", "song.flac", "take.wav"]
