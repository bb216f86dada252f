"""Speed and memory of quelmora per call and per self-play ply, as ratios against CPython floors
and peer packages measured in the same run on the same machine.

    python bench/run.py            full run, about two minutes; writes bench/results/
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
    "full": dict(games=24, stride=6, rounds=21, batch_ns=40_000_000, loop_games=64,
                 perft_rounds=7),
    "quick": dict(games=6, stride=8, rounds=5, batch_ns=5_000_000, loop_games=12,
                  perft_rounds=3),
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
            cpu = next(line.split(":", 1)[1].strip() for line in info
                       if line.startswith("model name"))
    except (OSError, StopIteration):
        pass
    versions = {}
    for package in ("quelmora", "chess", "torch", "open-spiel", "matplotlib"):
        try:
            versions[package] = importlib.metadata.version(package)
        except importlib.metadata.PackageNotFoundError:
            versions[package] = None
    commit = subprocess.run(["git", "-C", str(HERE), "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip()
    return {"python": sys.version.split()[0], "implementation": platform.python_implementation(),
            "platform": platform.platform(), "cpu": cpu, "cpus": os.cpu_count(),
            "packages": versions, "commit": commit or None,
            "date_utc": time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime())}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="a short run, under a minute")
    parser.add_argument("--out", type=Path, help="directory for results.json and results.png "
                        "(default: bench/results, or a temporary directory with --quick)")
    args = parser.parse_args()
    mode = "quick" if args.quick else "full"
    settings = dict(MODES[mode])
    out = args.out or (Path(tempfile.mkdtemp(prefix="quelmora-bench-")) if args.quick
                       else HERE / "results")

    try:
        from quelmora import SelfPlayGame
    except ImportError as error:
        print(f"quelmora cannot be imported ({error}); install it first: pip install .",
              file=sys.stderr)
        return 1
    chess, torch = optional("chess"), optional("torch")

    progress(f"{mode} mode: sampling positions from {settings['games']} random games")
    sample = sample_positions(SelfPlayGame, settings["games"], settings["stride"])
    settings.update(positions=len(sample.games), moves_at_positions=sample.move_count,
                    plies_replayed=sample.ply_count)
    per_call = operations.build(sample, SelfPlayGame, chess, torch)
    per_game = loops.build(SelfPlayGame, settings["loop_games"], chess)
    call_timers, game_timers = unique_timers(per_call), unique_timers(per_game)
    progress(f"timing {len(call_timers) + len(game_timers)} timers over "
             f"{settings['rounds']} rounds")
    measure(call_timers + game_timers, settings["rounds"], settings["batch_ns"], progress)

    progress(f"memory of {memory.LIVE_GAMES:,} live games")
    memory_figures = {"object_bytes": memory.game_size(SelfPlayGame)}
    try:
        memory_figures["live"] = memory.live_games_rss()
    except (subprocess.SubprocessError, ValueError) as error:
        memory_figures["live"] = {"skipped": f"the measuring interpreter failed: {error}"}

    progress("building and running bench/perft.cpp")
    perft_figures = perft.run_perft(depth=4, rounds=settings["perft_rounds"])

    results = report.Results(mode, machine(), settings, per_call + per_game, game_timers,
                             memory_figures, perft_figures)
    report.print_report(results)
    out.mkdir(parents=True, exist_ok=True)
    report.write_json(results, out / "results.json")
    report.draw_chart(results, out / "results.png")
    print(f"\nwrote {out / 'results.json'} and {out / 'results.png'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
