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


@pytest.fixture(scope="session")
def own_plugins() -> dict:
    """Our built plug-in of each format, by format name."""
    return {"vst2": _built("PELLUCINE_VST_BINARY"), "vst3": _built("PELLUCINE_VST3_BUNDLE"),
            "clap": _built("PELLUCINE_CLAP_BINARY"), "lv2": _built("PELLUCINE_LV2_BUNDLE"),
            "au": _built("PELLUCINE_AU_BINARY")}


@pytest.fixture(scope="session")
def stall_plugin() -> str:
    """The built test effect that halves its input and can stall once."""
    return _built("PELLUCINE_STALL_PLUGIN")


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


def pytest_configure(config):
    config.addinivalue_line("markers", "cluster: starts a Dask scheduler and worker processes")
