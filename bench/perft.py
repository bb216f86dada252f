"""Builds bench/perft.cpp with the project's CMake build at the release flags and runs it."""

from __future__ import annotations

import json
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = "CMake Release (-O3 -DNDEBUG), target quelmora_perft"


def build_perft(build: Path) -> Path | str:
    """The perft binary built in `build`, or the reason it could not be built."""
    return build_target(build, "quelmora_perft")


def build_target(build: Path, target: str) -> Path | str:
    """A program of the benchmarks (quelmora_perft, quelmora_row_floor) built in `build`, or the
    reason it could not be built."""
    if shutil.which("cmake") is None:
        return "cmake is not installed; the C++ core was not measured"
    configure = [
        "cmake",
        "-S",
        str(ROOT),
        "-B",
        str(build),
        "-DCMAKE_BUILD_TYPE=Release",
        "-DQUELMORA_PERFT=ON",
        f"-DPython_EXECUTABLE={sys.executable}",
    ]
    if shutil.which("ninja"):
        configure += ["-G", "Ninja"]
    for command in (configure, ["cmake", "--build", str(build), "--target", target]):
        done = subprocess.run(command, capture_output=True, text=True, timeout=1800)
        if done.returncode != 0:
            return f"building {target} failed:\n" + (done.stdout + done.stderr)[-2000:]
    return build / target


def run_perft(depth: int, rounds: int) -> dict:
    """The perft figures, or {"skipped": reason} when the build fails (the rest of the suite
    does not depend on it)."""
    with tempfile.TemporaryDirectory(prefix="quelmora-perft-") as build:
        binary = build_perft(Path(build))
        if isinstance(binary, str):
            return {"skipped": binary}
        ran = subprocess.run(
            [str(binary), str(depth), str(rounds)], capture_output=True, text=True, timeout=600, check=True
        )
    result = json.loads(ran.stdout)
    median = statistics.median(result["round_ns"])
    result.update(
        median_ns=median,
        nodes_per_second=result["nodes"] / median * 1e9,
        leaves_per_second=result["leaves"] / median * 1e9,
        build=BUILD,
    )
    return result
