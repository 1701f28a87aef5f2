"""pellucine.Pellucine against the files that the built `pellucine render`
writes: with one seed, the same bits for both precisions."""

from __future__ import annotations

import subprocess

import numpy as np
import pytest

import pellucine
from helpers import make_signal, same_bits
from wav_files import read_wav, write_wav


@pytest.mark.parametrize("dtype,precision", [(np.float32, "32"), (np.float64, "64")])
@pytest.mark.parametrize("seed", [7, 4000000000])
def test_process_gives_the_file_that_render_writes_with_the_same_seed(program, vst_binary, tmp_path, dtype,
                                                                      precision, seed):
    audio = make_signal(48000 + 123, dtype)  # many blocks, and a last one that is shorter
    source, rendered = tmp_path / "in.wav", tmp_path / "out.wav"
    write_wav(source, audio)
    assert same_bits(read_wav(source), audio)
    subprocess.run([program, "render", str(source), str(rendered), "--plugin", vst_binary, "--dust", "0.6",
                    "--mix", "0.8", "--seed", str(seed), "--precision", precision, "--quiet"], check=True)
    fx = pellucine.Pellucine(dust=0.6, dry_wet=0.8, seed=seed)
    halves = [fx.process(audio[:, :1000]), fx.process(audio[:, 1000:])]
    assert same_bits(np.concatenate(halves, axis=1), read_wav(rendered))
