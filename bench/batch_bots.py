"""Batched random and greedy bots on the rows a GameBatch step writes, against the per-view bots.

    python bench/batch_bots.py                    # 4096 games, 7 rounds, about 20 s
    python bench/batch_bots.py --games 1024 --rounds 11

The rows are taken from random games: a batch of `--games` games plays uniform random moves
(restarting the games that end) and keeps its compact rows, float32 and float16 observations, legal actions
and counts every eighth ply, `--snapshots` times. Each timed loop then calls `choose_batch` once
per snapshot, on one thread (the calling one):

- greedy, compact: `make_batch("greedy", seeds)` on the compact rows;
- greedy, float32 and float16: the same on the float32 observations and on them as float16;
- random: `make_batch("random", seeds)`, which reads the counts alone;
- step + greedy: a self-play ply of the whole batch, `GameBatch.step` writing compact rows, move
  lists and counts with `reset=True`, then the greedy choice of every game: the bot's share of a
  ply.

A round runs every loop for `--seconds`, in an order reversed on every other round, so that load from
other programs reaches all of them alike; each figure is the median, min and max over the rounds
of moves (games that had a move to choose) per second. Last, for comparison, `GreedyBot` and
`RandomBot` on the views of 200 single games, and `view_of` itself on those games (median and
range of `--rounds` passes). The machine and its load average are printed first
and the load again at the end.
"""

from __future__ import annotations

import argparse
import os
import statistics
import sys
from collections.abc import Callable
from pathlib import Path
from time import perf_counter_ns

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
from batch import cpu_model  # noqa: E402
from quelmora_batch import CHANNELS, GameBatch  # noqa: E402
from quelmora_rl.bots import make, make_batch, view_of  # noqa: E402

WIDTH = 256


def snapshots(games: int, count: int, seed: int) -> list[dict[str, np.ndarray]]:
    """Rows of random games every eighth ply: compact, float32, legal actions and counts."""
    rng, batch = np.random.default_rng(seed), GameBatch(games)
    terminal = np.empty(games, np.bool_)
    taken = []
    for ply in range(8 * count):
        rows = {
            "compact": np.empty((games, *GameBatch.COMPACT_SHAPE), GameBatch.COMPACT_DTYPE),
            "observations": np.empty((games, 64, CHANNELS), np.float32),
            "legal_actions": np.empty((games, WIDTH), np.int32),
            "counts": np.empty(games, np.int32),
        }
        batch.write_compact(rows["compact"])
        batch.write_observations(rows["observations"])
        rows["float16"] = rows["observations"].astype(np.float16)
        batch.write_legal_actions(rows["legal_actions"], rows["counts"])
        if ply % 8 == 7:
            taken.append(rows)
        choices = np.where(rows["counts"] > 0, (rng.random(games) * rows["counts"]).astype(np.int32), -1)
        batch.step(choices, terminal=terminal, reset=True)
    return taken


def choosing(name: str, observation: str, rows: list[dict[str, np.ndarray]]) -> Callable[[], tuple[int, int]]:
    games = len(rows[0]["counts"])
    bot, out = make_batch(name, range(games)), np.empty(games, np.int32)
    moves = sum(int(np.count_nonzero(r["counts"])) for r in rows)

    def run() -> tuple[int, int]:
        start = perf_counter_ns()
        for r in rows:
            bot.choose_batch(r[observation], r["legal_actions"], r["counts"], out)
        return perf_counter_ns() - start, moves

    return run


def stepping(games: int, plies: int) -> Callable[[], tuple[int, int]]:
    batch, bot = GameBatch(games), make_batch("greedy", range(games))
    compact = np.empty((games, *GameBatch.COMPACT_SHAPE), GameBatch.COMPACT_DTYPE)
    actions, counts = np.empty((games, WIDTH), np.int32), np.empty(games, np.int32)
    terminal, choices = np.empty(games, np.bool_), np.full(games, -1, np.int32)
    outputs = {"compact": compact, "legal_actions": actions, "counts": counts, "terminal": terminal}
    batch.step(choices, **outputs)

    def run() -> tuple[int, int]:
        start, moves = perf_counter_ns(), 0
        for _ in range(plies):
            bot.choose_batch(compact, actions, counts, choices)
            moves += int(np.count_nonzero(counts))
            batch.step(choices, **outputs, pad=False, reset=True)
        return perf_counter_ns() - start, moves

    return run


def per_view(name: str, views: list) -> float:
    bot = make(name, 0)
    start = perf_counter_ns()
    for view in views:
        bot.choose(view)
    return len(views) / ((perf_counter_ns() - start) / 1e9)


def sample_games(count: int, seed: int) -> list:
    """Games of up to 40 random plies that have a move to choose."""
    batch = GameBatch(count)
    batch.random_playouts(seed, max_plies=40)
    games = (batch.game(i) for i in range(count))
    return [game for game in games if game.legal_actions_uci() and not game.is_terminal()]


def views_per_second(games: list) -> float:
    start = perf_counter_ns()
    for game in games:
        view_of(game, 0)
    return len(games) / ((perf_counter_ns() - start) / 1e9)


def rate(loop: Callable[[], tuple[int, int]], seconds: float) -> float:
    """Moves per second of `loop`, run again until `seconds` have passed."""
    elapsed = moves = 0
    while elapsed < seconds * 1e9:
        more_ns, more_moves = loop()
        elapsed, moves = elapsed + more_ns, moves + more_moves
    return moves / (elapsed / 1e9)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--games", type=int, default=4096)
    parser.add_argument("--snapshots", type=int, default=8)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--seconds", type=float, default=0.5, help="time of each loop in a round")
    parser.add_argument("--seed", type=int, default=0)
    args = parser.parse_args()
    load = os.getloadavg()
    print(f"{cpu_model()}, {os.cpu_count()} cores, load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}")
    print(f"{args.games} games, {args.snapshots} snapshots of random games, {args.rounds} rounds, one thread")
    rows = snapshots(args.games, args.snapshots, args.seed)
    loops = {
        "greedy, compact": choosing("greedy", "compact", rows),
        "greedy, float32": choosing("greedy", "observations", rows),
        "greedy, float16": choosing("greedy", "float16", rows),
        "random": choosing("random", "compact", rows),
        "step + greedy": stepping(args.games, args.snapshots),
    }
    rates: dict[str, list[float]] = {name: [] for name in loops}
    for round_number in range(args.rounds):
        order = list(loops) if round_number % 2 == 0 else list(reversed(loops))
        for name in order:
            rates[name].append(rate(loops[name], args.seconds))
    print(f"\n{'loop':<18}{'median moves/s':>16}{'min':>14}{'max':>14}")
    for name, values in rates.items():
        print(f"{name:<18}{statistics.median(values):>16,.0f}{min(values):>14,.0f}{max(values):>14,.0f}")
    games = sample_games(200, args.seed)
    views = [view_of(game, 0) for game in games]
    print(f"\nper-view bots on {len(views)} views (view_of not counted):")
    for name in ("greedy", "random"):
        print(f"{name:<18}{per_view(name, views):>16,.0f} moves/s")
    made = [views_per_second(games) for _ in range(args.rounds)]
    print(f"{'view_of':<18}{statistics.median(made):>16,.0f} views/s ({min(made):,.0f}-{max(made):,.0f})")
    print(f"\nload average {os.getloadavg()[0]:.1f} at the end")


if __name__ == "__main__":
    main()
