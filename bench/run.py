"""Speed and memory of quelmora per call and per self-play ply, as ratios against CPython floors
and peer packages measured in the same run on the same machine.

    python bench/run.py            full run, one to three minutes; writes bench/results/
    python bench/run.py --quick    under a minute; writes to a temporary directory

Both modes exit 0 whatever the ratios: the table says which targets are met. Peers that are not
installed (open-spiel, python-chess, torch) are reported as not measured. See bench/README.md.
"""

from __future__ import annotations

import argparse
import importlib
import importlib.metadata
import os
import platform
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import loops
import memory
import operations
import perft
import report
from positions import sample_positions
from timing import measure

HERE = Path(__file__).resolve().parent

MODES = {
    # games sampled for positions, a clone kept every stride-th ply, rounds, ns per batch of
    # single calls, whole games per batch of a self-play loop, rounds of perft
    "full": dict(games=24, stride=6, rounds=21, batch_ns=40_000_000, loop_games=64, perft_rounds=7),
    "quick": dict(games=6, stride=8, rounds=5, batch_ns=5_000_000, loop_games=12, perft_rounds=3),
}


def optional(module_name: str):
    try:
        return importlib.import_module(module_name)
    except ImportError:
        return None


def unique_timers(comparisons) -> list:
    """The timers of the comparisons, each once (one timer may serve several comparisons)."""
    timers = [t for c in comparisons for t in (c.subject, c.reference) if t is not None]
    return list({id(t): t for t in timers}.values())


def progress(message: str) -> None:
    print(f"[bench] {message}", file=sys.stderr, flush=True)


def machine() -> dict:
    cpu = platform.processor()
    try:
        with open("/proc/cpuinfo") as info:
            cpu = next(line.split(":", 1)[1].strip() for line in info if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    versions = {}
    for package in ("quelmora", "chess", "torch", "open-spiel", "matplotlib"):
        try:
            versions[package] = importlib.metadata.version(package)
        except importlib.metadata.PackageNotFoundError:
            versions[package] = None
    try:
        commit = subprocess.run(
            ["git", "-C", str(HERE), "rev-parse", "--short", "HEAD"], capture_output=True, text=True
        ).stdout.strip()
    except OSError:  # no git: the run is still worth having
        commit = ""
    return {
        "python": sys.version.split()[0],
        "implementation": platform.python_implementation(),
        "platform": platform.platform(),
        "cpu": cpu,
        "cpus": os.cpu_count(),
        "packages": versions,
        "commit": commit or None,
        "date_utc": time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime()),
    }


def time_everything(game_class, settings: dict) -> tuple[list, list]:
    """All comparisons, measured; and the timers of the whole-game loops among them."""
    chess, torch = optional("chess"), optional("torch")
    progress(f"sampling positions from {settings['games']} random games")
    sample = sample_positions(game_class, settings["games"], settings["stride"])
    settings.update(positions=len(sample.games), moves_at_positions=sample.move_count, plies_replayed=sample.ply_count)
    per_call = operations.build(sample, game_class, chess, torch)
    per_game = loops.build(game_class, settings["loop_games"], chess, optional("quelmora_batch"))
    call_timers, game_timers = unique_timers(per_call), unique_timers(per_game)
    progress(f"timing {len(call_timers) + len(game_timers)} timers over {settings['rounds']} rounds")
    measure(call_timers + game_timers, settings["rounds"], settings["batch_ns"], progress)
    return per_call + per_game, game_timers


def measure_memory(game_class) -> dict:
    progress(f"memory of {memory.LIVE_GAMES:,} live games")
    figures = {"object_bytes": memory.game_size(game_class)}
    try:
        figures["live"] = memory.live_games_rss()
    except (subprocess.SubprocessError, ValueError) as error:
        figures["live"] = {"skipped": f"the measuring interpreter failed: {error}"}
    return figures


def write_results(results: report.Results, out: Path) -> None:
    out.mkdir(parents=True, exist_ok=True)
    report.write_json(results, out / "results.json")
    written = [out / "results.json"]
    try:
        report.draw_chart(results, out / "results.png")
        written.append(out / "results.png")
    except ImportError:
        print("\nmatplotlib is not installed (pip install matplotlib): no chart drawn")
    print("\nwrote " + " and ".join(map(str, written)))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="a short run, under a minute")
    parser.add_argument(
        "--out",
        type=Path,
        help="directory for results.json and results.png "
        "(default: bench/results, or a temporary directory with --quick)",
    )
    args = parser.parse_args()
    mode = "quick" if args.quick else "full"
    settings = dict(MODES[mode])
    out = args.out or (Path(tempfile.mkdtemp(prefix="quelmora-bench-")) if args.quick else HERE / "results")
    try:
        from quelmora import SelfPlayGame
    except ImportError as error:
        print(f"quelmora cannot be imported ({error}); install it first: pip install .", file=sys.stderr)
        return 1

    progress(f"{mode} mode")
    comparisons, loop_timers = time_everything(SelfPlayGame, settings)
    memory_figures = measure_memory(SelfPlayGame)
    progress("building and running bench/perft.cpp")
    perft_figures = perft.run_perft(depth=4, rounds=settings["perft_rounds"])

    results = report.Results(mode, machine(), settings, comparisons, loop_timers, memory_figures, perft_figures)
    report.print_report(results)
    write_results(results, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
