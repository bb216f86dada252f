"""How long `quelmora_rl.evaluate` takes to rate a player, on one process.

    python bench/evaluate.py                      # about a minute
    python bench/evaluate.py --rounds 5 --games 400

Three matches, each of `--games` games (colours swapped, ply limit 1000), timed in rounds whose
order alternates so that load from other programs reaches them alike:

- "batched": a batched uniform random player (one numpy call per ply for all games) against
  another: the cost of the match itself, the batch's step and the calls;
- "greedy, named": the named greedy bot against the named random bot through `evaluate`, which
  plays both through their batched forms (`make_batch`);
- "greedy, arena": the same match through `arena.play_match(..., workers=1)`, each move a Python
  bot's `choose(view)`.

A figure is plies per second (every game's plies, summed), the median over rounds with the
lowest and highest beside it.
"""

from __future__ import annotations

import argparse
import os
import statistics
import time

import numpy as np

from quelmora_rl import evaluate
from quelmora_rl.arena import play_match


class BatchedRandom:
    """A uniformly random legal move in every game, one numpy call for all of them."""

    def __init__(self, seed: int) -> None:
        self.rng = np.random.default_rng(seed)

    def __call__(self, compact: np.ndarray, legal: np.ndarray, counts: np.ndarray) -> np.ndarray:
        return (self.rng.random(len(counts)) * counts).astype(np.int64)


def batched(games: int) -> int:
    return evaluate(BatchedRandom(1), BatchedRandom(2), games=games, seed=0).plies


def greedy_named(games: int) -> int:
    return evaluate("greedy", "random", games=games, seed=0).plies


def greedy_arena(games: int) -> int:
    return sum(r.plies for r in play_match("greedy", "random", games, seed=0, workers=1, swap=True).records)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--games", type=int, default=400)
    args = parser.parse_args()
    matches = {"batched": batched, "greedy, named": greedy_named, "greedy, arena": greedy_arena}
    rates: dict[str, list[float]] = {name: [] for name in matches}
    for round_ in range(args.rounds):
        order = list(matches) if round_ % 2 == 0 else list(reversed(matches))
        for name in order:
            start = time.perf_counter()
            plies = matches[name](args.games)
            rates[name].append(plies / (time.perf_counter() - start))
    print(f"{args.games} games a match, {args.rounds} rounds, load average {os.getloadavg()[0]:.1f}")
    for name, values in rates.items():
        print(f"{name:15} {statistics.median(values):>12,.0f} plies/s  [{min(values):,.0f}, {max(values):,.0f}]")


if __name__ == "__main__":
    main()
