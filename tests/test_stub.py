"""The type stubs src/quelmora.pyi and src/quelmora_batch.pyi agree with the built modules and serve
strict type checking, as installed: mypy runs outside the source tree and without MYPYPATH, so it
finds what a user's environment has (the stub packages, quelmora_rl's py.typed) or nothing."""

from __future__ import annotations

import importlib
import os
import subprocess
import sys
from pathlib import Path

import pytest

from helpers import run_process

ROOT = Path(__file__).resolve().parents[1]
TYPING = ROOT / "tests" / "typing"
# User programs: the game alone, then the game, the batch module and quelmora_rl together.
# Each typed program, with the optional packages it imports (its tests skip without them).
PROGRAM_NEEDS = {"typed_selfplay.py": ["torch"], "typed_numpy.py": []}
TYPED_PROGRAMS = list(PROGRAM_NEEDS)


def run_mypy_module(*args: str, cwd: Path) -> subprocess.CompletedProcess[str]:
    """Run a mypy entry point in `cwd` (outside the source tree) on the installed packages."""
    pytest.importorskip("mypy")
    env = {name: value for name, value in os.environ.items() if name != "MYPYPATH"}
    return run_process([sys.executable, "-m", *args], cwd=cwd, env=env, capture_output=True, text=True)


def test_stub_matches_the_module(tmp_path: Path) -> None:
    # Names, parameter names, kinds and defaults, properties and @final against the runtime
    # (tests/test_batch.py does the same for quelmora_batch).
    result = run_mypy_module(
        "mypy.stubtest", "quelmora", "--mypy-config-file", str(TYPING / "stubtest.ini"), cwd=tmp_path
    )
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.mark.parametrize("program", TYPED_PROGRAMS)
def test_typed_programs_pass_mypy_strict(
    program: str, pytestconfig: pytest.Config, tmp_path_factory: pytest.TempPathFactory
) -> None:
    for module in PROGRAM_NEEDS[program]:
        pytest.importorskip(module)
    # Analysing torch dominates a cold run (about half a minute); pytest's cache, where it is on,
    # keeps it warm (-p no:cacheprovider turns it off).
    cache_root = getattr(pytestconfig, "cache", None)
    cache = cache_root.mkdir("mypy") if cache_root is not None else tmp_path_factory.mktemp("mypy")
    result = run_mypy_module(
        "mypy",
        "--strict",
        "--cache-dir",
        str(cache),
        str(TYPING / program),
        cwd=tmp_path_factory.mktemp("outside"),
    )
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.mark.parametrize(
    "program, printed",
    [
        ("typed_selfplay.py", "plies, white scores"),
        ("typed_numpy.py", "plies through numpy"),
    ],
)
def test_typed_programs_run(program: str, printed: str) -> None:
    # The assertions the checker relies on (refused calls really raise) hold at run time too.
    for module in PROGRAM_NEEDS[program]:
        pytest.importorskip(module)
    result = run_process([sys.executable, str(TYPING / program)], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert printed in result.stdout


@pytest.mark.parametrize(
    "module, installed",
    [
        ("quelmora", "quelmora.pyi"),
        ("quelmora", "quelmora-stubs/__init__.pyi"),
        ("quelmora_batch", "quelmora_batch.pyi"),
        ("quelmora_batch", "quelmora_batch-stubs/__init__.pyi"),
    ],
    ids=[
        "quelmora beside the module (pyright)",
        "quelmora stub package (mypy)",
        "quelmora_batch beside the module (pyright)",
        "quelmora_batch stub package (mypy)",
    ],
)
def test_installed_stub_is_the_source_stub(module: str, installed: str) -> None:
    # mypy finds stubs of a single-module distribution only in a <module>-stubs package;
    # pyright also reads a <module>.pyi next to the extension file.
    path = Path(importlib.import_module(module).__file__ or "").parent / installed
    assert path.is_file(), f"{path} is not installed"
    assert path.read_text(encoding="utf-8") == (ROOT / "src" / f"{module}.pyi").read_text(encoding="utf-8")
