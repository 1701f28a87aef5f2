"""Test signals and exact comparison for the Python tests."""

from __future__ import annotations

import sys
from pathlib import Path

import numpy as np

# The ctypes VST 2.4 host lives with the other test support.
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))


def make_signal(frames: int, dtype=np.float32, seed: int = 1) -> np.ndarray:
    """Stereo audio of shape (2, frames): tones and noise, a silent stretch
    and a few tiny samples, so that the processing takes all its branches."""
    rng = np.random.default_rng(seed)
    t = np.arange(frames)
    audio = np.stack([0.5 * np.sin(0.031 * t) + 0.05 * rng.standard_normal(frames),
                      0.4 * np.sin(0.017 * t + 1.0) + 0.05 * rng.standard_normal(frames)])
    audio[:, frames // 3: frames // 3 + frames // 10] = 0.0
    audio[:, frames // 2: frames // 2 + 8] = 1e-30
    return audio.astype(dtype)


def same_bits(a: np.ndarray, b: np.ndarray) -> bool:
    """Equal shape, dtype and bit patterns (-0 apart from +0, NaN payloads too)."""
    if a.shape != b.shape or a.dtype != b.dtype:
        return False
    unsigned = np.uint32 if a.dtype == np.float32 else np.uint64
    return bool(np.array_equal(np.ascontiguousarray(a).view(unsigned), np.ascontiguousarray(b).view(unsigned)))
