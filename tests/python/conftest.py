"""Fixtures of the Python tests: the built binaries, which the test command
names, and instances of the built Pellucine.so opened through its entry."""

from __future__ import annotations

import os

import pytest

import helpers  # noqa: F401  (puts the ctypes host on the path)
import vst2_ctypes


def _built(variable: str) -> str:
    path = os.environ.get(variable)
    if not path:
        pytest.fail(f"{variable} names no built binary; run the tests through ctest")
    return path


@pytest.fixture(scope="session")
def vst_binary() -> str:
    """The built Pellucine.so."""
    return _built("PELLUCINE_VST_BINARY")


@pytest.fixture(scope="session")
def program() -> str:
    """The built pellucine program."""
    return _built("PELLUCINE_PROGRAM")


@pytest.fixture
def open_vst(vst_binary):
    """Opens instances of the built Pellucine.so; they are closed after the test."""
    opened = []

    def open_effect(seed=None):
        effect = vst2_ctypes.Vst2Effect(vst_binary, seed=seed)
        opened.append(effect)
        return effect

    yield open_effect
    for effect in opened:
        effect.close()
