"""Random self-play through quelmora_batch.GameBatch against the per-game SelfPlayGame loop.

    python bench/batch.py                      # about 40 s: the table and the scaling curve
    python bench/batch.py --games 4096 --threads 1 4 16 --rounds 3
    python bench/batch.py --json results.json

Both loops do the same work at every ply: the observation of every game (float32, 64 x 35) and
its legal-move mask (4352 entries) are written into arrays, a move is picked uniformly among
the legal moves, it is played, and a finished game starts again from the start position.

- The per-game loop calls SelfPlayGame one game at a time: legal_actions_uci(), encode_flattened()
  into a numpy row, action_index() of every move into the mask, random.choice, apply().
- The batch loop calls write_observations, write_legal_mask and write_legal_actions (for the move
  counts), picks all moves with one numpy call, then step, write_terminal and reset: seven calls
  per ply of the whole batch, each split over the batch's threads.

A figure is plies per second: the median over rounds, each round running every loop for a fixed
wall-clock time in an order that alternates, so that load from other programs reaches all loops
alike. Speed-ups are against the per-game loop; the scaling column is against the batch on the
first thread count. A third loop, random_playouts, plays whole games inside C++ with no output.
"""

from __future__ import annotations

import argparse
import json
import os
import random
import statistics
import time

import numpy as np

from quelmora import SelfPlayGame
from quelmora_batch import GameBatch

WIDTH = 256  # legal-move rows: more than any game from the start position reaches


class PerGameLoop:
    """One SelfPlayGame at a time, writing the same arrays as the batch."""

    def __init__(self, seed: int) -> None:
        self.rng = random.Random(seed)
        self.observation = np.empty((64, 35), np.float32)
        self.mask = np.empty(GameBatch.ACTIONS, np.bool_)
        self.game = SelfPlayGame()

    def plies(self) -> int:
        """A hundred plies; games that end start again."""
        game, observation, mask = self.game, self.observation.reshape(-1), self.mask
        for _ in range(100):
            moves = game.legal_actions_uci()
            observation[:] = game.encode_flattened()
            mask[:] = False
            mask[[game.action_index(m) for m in moves]] = True
            game.apply(self.rng.choice(moves))
            if game.is_terminal():
                game = SelfPlayGame()
        self.game = game
        return 100


class BatchLoop:
    """Random self-play of `games` games on `threads` threads, with every output written."""

    def __init__(self, games: int, threads: int, seed: int) -> None:
        self.batch = GameBatch(games, threads=threads)
        self.rng = np.random.default_rng(seed)
        self.observations = np.empty((games, 64, 35), np.float32)
        self.mask = np.empty((games, GameBatch.ACTIONS), np.bool_)
        self.legal = np.empty((games, WIDTH), np.int32)
        self.counts = np.empty(games, np.int32)
        self.done = np.empty(games, np.bool_)
        self.uniform = np.empty(games)
        for _ in range(3):  # touch every array once before the clock runs
            self.plies()

    def plies(self) -> int:
        """One ply of every game; returns the number of moves played."""
        batch = self.batch
        batch.write_observations(self.observations)
        batch.write_legal_mask(self.mask)
        batch.write_legal_actions(self.legal, self.counts)
        self.rng.random(out=self.uniform)
        choices = (self.uniform * self.counts).astype(np.int32)
        choices[self.counts == 0] = -1
        batch.step(choices)
        batch.write_terminal(self.done)
        batch.reset(self.done)
        return int(np.count_nonzero(self.counts))


class PlayoutLoop:
    """random_playouts: whole games played inside C++, with no output at all."""

    def __init__(self, games: int, threads: int) -> None:
        self.batch = GameBatch(games, threads=threads)
        self.everything = np.ones(games, np.bool_)
        self.seed = 0

    def plies(self) -> int:
        self.batch.reset(self.everything)
        self.seed += 1
        return self.batch.random_playouts(self.seed)


def rate(loop, seconds: float) -> float:
    """Plies per second of `loop` over about `seconds`."""
    plies = 0
    start = time.perf_counter()
    while (elapsed := time.perf_counter() - start) < seconds:
        plies += loop.plies()
    return plies / elapsed


def measure(loops: dict, rounds: int, seconds: float) -> dict:
    """The median rate of every loop over `rounds` rounds; each round runs every loop once, in
    an order reversed on every other round, so that drift of the machine's load reaches all."""
    samples = {name: [] for name in loops}
    names = list(loops)
    for r in range(rounds):
        for name in names if r % 2 == 0 else reversed(names):
            samples[name].append(rate(loops[name], seconds))
    return {name: statistics.median(values) for name, values in samples.items()}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--games", type=int, default=1024, help="games per batch (default 1024)")
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 2, 4, 8, 16])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=0.6, help="time per loop and round")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()

    cores = len(os.sched_getaffinity(0))
    load = os.getloadavg()[0]
    print(f"{cores} cores available (load average {load:.1f} at the start), {args.games} games per batch,")
    print(f"median of {args.rounds} rounds of {args.seconds:g} s per figure\n")
    loops = {"per-game": PerGameLoop(args.seed)}
    for threads in args.threads:
        loops[f"batch {threads}"] = BatchLoop(args.games, threads, args.seed)
        loops[f"playouts {threads}"] = PlayoutLoop(args.games, threads)
    rates = measure(loops, args.rounds, args.seconds)

    single = rates["per-game"]
    print(f"per-game SelfPlayGame loop: {single:12,.0f} plies/s\n")
    print(f"{'threads':>7} {'plies/s':>12} {'vs per-game':>12} {'vs 1 thread':>12} {'playouts plies/s':>17}")
    rows = []
    for threads in args.threads:
        batch, playouts = rates[f"batch {threads}"], rates[f"playouts {threads}"]
        base = rates[f"batch {args.threads[0]}"]
        rows.append({"threads": threads, "plies_per_second": batch, "playout_plies_per_second": playouts})
        print(f"{threads:>7} {batch:12,.0f} {batch / single:11.1f}x {batch / base:11.2f}x {playouts:17,.0f}")
    if args.json:
        result = {"cores": cores, "load_average": load, "games": args.games,
                  "per_game_plies_per_second": single, "batch": rows}
        with open(args.json, "w") as f:
            json.dump(result, f, indent=2)


if __name__ == "__main__":
    main()
