"""Builds bench/perft.cpp against the C++ core sources with g++ and runs it."""

from __future__ import annotations

import json
import shutil
import statistics
import subprocess
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
# The plain C++ parts of the module; the CPython layer (src/binding, src/lib.cpp) stays out.
CORE_DIRECTORIES = ("src/core", "src/perception", "src/learning")


def run_perft(depth: int, rounds: int) -> dict:
    """The perft figures, or {"skipped": reason} when g++ or the core sources are missing or
    the build fails (the rest of the suite does not depend on it)."""
    compiler = shutil.which("g++")
    if compiler is None:
        return {"skipped": "g++ is not installed; the C++ core was not measured"}
    sources = sorted(str(p) for d in CORE_DIRECTORIES for p in (ROOT / d).glob("*.cpp"))
    if not sources:
        return {"skipped": "no C++ core sources under src/; the C++ core was not measured"}
    with tempfile.TemporaryDirectory(prefix="quelmora-perft-") as build:
        binary = Path(build) / "perft"
        command = [compiler, "-O2", "-std=c++20", f"-I{ROOT / 'src'}",
                   str(ROOT / "bench" / "perft.cpp"), *sources, "-o", str(binary)]
        built = subprocess.run(command, capture_output=True, text=True)
        if built.returncode != 0:
            return {"skipped": "building bench/perft.cpp failed:\n" + built.stderr[-2000:]}
        ran = subprocess.run([str(binary), str(depth), str(rounds)], capture_output=True,
                             text=True, timeout=600, check=True)
    result = json.loads(ran.stdout)
    median = statistics.median(result["round_ns"])
    result.update(median_ns=median, nodes_per_second=result["nodes"] / median * 1e9,
                  leaves_per_second=result["leaves"] / median * 1e9,
                  build="g++ -O2 -std=c++20 -Isrc bench/perft.cpp " + " ".join(
                      f"{d}/*.cpp" for d in CORE_DIRECTORIES))
    return result
