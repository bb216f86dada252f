"""The type stub src/quelmora.pyi agrees with the built module and serves strict type checking."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import pytest

import quelmora

ROOT = Path(__file__).resolve().parents[1]
STUB = ROOT / "src" / "quelmora.pyi"
TYPING = ROOT / "tests" / "typing"


def run_mypy_module(*args: str) -> subprocess.CompletedProcess[str]:
    """Run a mypy entry point on the stub in the source tree (MYPYPATH wins over site-packages)."""
    env = {**os.environ, "MYPYPATH": str(STUB.parent)}
    return subprocess.run(
        [sys.executable, "-m", *args], cwd=ROOT, env=env, capture_output=True, text=True
    )


def test_stub_matches_the_module() -> None:
    # Names, parameter names, kinds and defaults, properties and @final against the runtime.
    result = run_mypy_module(
        "mypy.stubtest", "quelmora", "--mypy-config-file", str(TYPING / "stubtest.ini")
    )
    assert result.returncode == 0, result.stdout + result.stderr


def test_typed_example_passes_mypy_strict(
    pytestconfig: pytest.Config, tmp_path_factory: pytest.TempPathFactory
) -> None:
    # Analysing torch dominates a cold run (about half a minute); pytest's cache, where it is on,
    # keeps it warm (-p no:cacheprovider turns it off).
    cache_root = getattr(pytestconfig, "cache", None)
    cache = cache_root.mkdir("mypy") if cache_root is not None else tmp_path_factory.mktemp("mypy")
    result = run_mypy_module(
        "mypy", "--strict", "--cache-dir", str(cache), str(TYPING / "typed_selfplay.py")
    )
    assert result.returncode == 0, result.stdout + result.stderr


def test_typed_example_runs() -> None:
    # The assertions the checker relies on (refused calls really raise) hold at run time too.
    result = subprocess.run(
        [sys.executable, str(TYPING / "typed_selfplay.py")], capture_output=True, text=True
    )
    assert result.returncode == 0, result.stderr
    assert "plies, white scores" in result.stdout


@pytest.mark.parametrize(
    "installed",
    ["quelmora.pyi", "quelmora-stubs/__init__.pyi"],
    ids=["beside the module (pyright)", "stub package (mypy)"],
)
def test_installed_stub_is_the_source_stub(installed: str) -> None:
    # mypy finds stubs of a single-module distribution only in a quelmora-stubs package;
    # pyright also reads a quelmora.pyi next to the extension file.
    path = Path(quelmora.__file__).parent / installed
    assert path.is_file(), f"{path} is not installed"
    assert path.read_text(encoding="utf-8") == STUB.read_text(encoding="utf-8")
