"""Random self-play through quelmora_batch.GameBatch: one call per ply against seven, compact
outputs, asynchronous halves, and the fixed cost of a call on the worker pool.

    python bench/batch.py                              # 4096 games, 1 and all threads, about 2 min
    python bench/batch.py --games 1024 --threads 1 4 16 --rounds 3
    python bench/batch.py --json results.json

Every loop picks a uniform random legal move for every game with one numpy call, plays it, and
restarts the games that have ended:

- seven calls: write_observations (float32), write_legal_mask (bool), write_legal_actions, step,
  write_terminal, reset, and the choice: the loop before step() took outputs.
- one call, float32: step() writing float32 observations, bit-packed masks, move lists and counts,
  terminal flags and values, with reset=True.
- one call, float16: the same with float16 observations and no move lists.
- one call, compact: the same with compact observations (200 bytes a game), bit-packed masks,
  move lists as int16 rows left unpadded past their counts (pad=False), and counts: the float32
  loop's information in a sixth of the bytes.
- one call, compact + expand: the compact loop, then the rows expanded into float32 observations
  (quelmora_rl.compact.expand into one array, on the batch's threads): the float32 loop's
  observations by the other road.
- one call, counts only: the same writing move counts, terminal flags and values alone, no rows:
  what playing and finding the next moves cost, apart from writing the rows.
- random_playouts and the compact loop: also in as many separate one-thread processes at once as
  there are threads, the games shared out: processes share nothing but the machine, so their sum
  is the most that threads could gain on it. random_playouts is whole games inside C++ with no
  output, for comparison.
- halves: the batch as two halves, each ply a policy (a Python loop that holds the interpreter
  for as long as one half's step takes) on one half while the other steps: with step_async the
  step runs meanwhile, against the same loop done with step.
- pool: the time of a call that does almost nothing per game (write_turns), per thread count.

A round runs every loop once for a fixed wall-clock time, in an order reversed every other round,
so that load from other programs reaches all loops alike; each figure is given as the min, median
and max over the rounds, with the median per thread beside it (on a machine with fewer free cores
than a figure is wanted for, what each core gives), and random_playouts' scaling as the ratio of
each thread count to one thread within the same round. The machine (CPU model, cores) and its load average are printed first.

Last, the store floor of each format: bench/row_floor.cpp, built with the project's CMake build,
streams only the bytes of each loop's rows, on 1 thread and on the most threads.
"""

from __future__ import annotations

import argparse
import json
import multiprocessing
import os
import platform
import statistics
import subprocess
import tempfile
import time
from functools import partial
from pathlib import Path

import numpy as np

from perft import build_target
from quelmora_batch import GameBatch
from quelmora_rl import compact
from quelmora_rl._layout import OBSERVATION_SHAPE
from timing import rate, sample_rounds

WIDTH = 256  # legal-move rows: more than any game from the start position reaches


def cpu_model() -> str:
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


class Chooser:
    """Uniform random move numbers from the counts of legal moves, with one numpy call."""

    def __init__(self, games: int, seed: int) -> None:
        self.rng = np.random.default_rng(seed)
        self.uniform = np.empty(games)

    def __call__(self, counts: np.ndarray) -> np.ndarray:
        self.rng.random(out=self.uniform)
        choices = (self.uniform * counts).astype(np.int32)
        choices[counts == 0] = -1
        return choices


class SevenCalls:
    """The loop of separate calls: three writes, the choice, step, write_terminal and reset."""

    def __init__(self, games: int, threads: int, seed: int) -> None:
        self.batch = GameBatch(games, threads=threads)
        self.choose = Chooser(games, seed)
        self.observations = np.empty((games, *OBSERVATION_SHAPE), np.float32)
        self.mask = np.empty((games, GameBatch.ACTIONS), np.bool_)
        self.legal = np.empty((games, WIDTH), np.int32)
        self.counts = np.empty(games, np.int32)
        self.done = np.empty(games, np.bool_)

    def plies(self) -> int:
        batch = self.batch
        batch.write_observations(self.observations)
        batch.write_legal_mask(self.mask)
        batch.write_legal_actions(self.legal, self.counts)
        batch.step(self.choose(self.counts))
        batch.write_terminal(self.done)
        batch.reset(self.done)
        return int(np.count_nonzero(self.counts))


class OneCall:
    """step() writing the outputs of the next ply: `kind` "float32" (float32 observations, packed
    masks, move lists), "float16" (float16 observations, packed masks), "compact" (compact
    observations, packed masks, move lists) or "counts" (the move counts alone: the work of a step
    without its rows). Terminal flags and values with every kind."""

    def __init__(self, games: int, threads: int, seed: int, kind: str) -> None:
        assert kind in ("float32", "float16", "compact", "counts"), kind
        self.batch = GameBatch(games, threads=threads)
        self.choose = Chooser(games, seed)
        self.counts = np.empty(games, np.int32)
        self.outputs = {
            "counts": self.counts,
            "terminal": np.empty(games, np.bool_),
            "values": np.empty(games, np.float32),
        }
        if kind in ("float32", "float16"):
            dtype = np.float16 if kind == "float16" else np.float32
            self.outputs["observations"] = np.empty((games, *OBSERVATION_SHAPE), dtype)
        if kind == "compact":
            self.outputs["compact"] = np.empty((games, *GameBatch.COMPACT_SHAPE), GameBatch.COMPACT_DTYPE)
        if kind != "counts":
            self.outputs["legal_mask"] = np.empty((games, GameBatch.ACTIONS // 8), np.uint8)
        if kind == "float32":
            self.outputs["legal_actions"] = np.empty((games, WIDTH), np.int32)
        if kind == "compact":
            self.outputs.update(legal_actions=np.empty((games, WIDTH), np.int16), pad=False)
        self.batch.step(np.full(games, -1, np.int32), **self.outputs)

    def plies(self) -> int:
        played = int(np.count_nonzero(self.counts))
        self.batch.step(self.choose(self.counts), reset=True, **self.outputs)
        return played


class Expanded(OneCall):
    """The compact loop, then each ply's rows expanded into float32 observations."""

    def __init__(self, games: int, threads: int, seed: int) -> None:
        super().__init__(games, threads, seed, "compact")
        self.observations = np.empty((games, *OBSERVATION_SHAPE), np.float32)

    def plies(self) -> int:
        played = super().plies()
        compact.expand(self.outputs["compact"], self.observations, batch=self.batch)
        return played


class Playouts:
    def __init__(self, games: int, threads: int) -> None:
        self.batch = GameBatch(games, threads=threads)
        self.everything = np.ones(games, np.bool_)
        self.seed = 0

    def plies(self) -> int:
        self.batch.reset(self.everything)
        self.seed += 1
        return self.batch.random_playouts(self.seed)


def separate_worker(conn, games: int, kind: str) -> None:
    """One process of Separate: a one-thread loop on `games` games, timed on command."""
    loop = Playouts(games, 1) if kind == "playouts" else OneCall(games, 1, os.getpid(), kind)
    conn.send(None)  # ready
    while (command := conn.recv()) is not None:
        start, seconds = command
        while time.perf_counter() < start:  # the processes start together (one system-wide clock)
            pass
        conn.send(loop_rate(loop, seconds))


class Separate:
    """A loop (`kind` "playouts", or a kind of OneCall) in `processes` one-thread processes at once,
    the games shared out: they share nothing but the machine, so their sum over one process is the
    most any thread count can gain."""

    def __init__(self, games: int, processes: int, kind: str) -> None:
        context = multiprocessing.get_context("spawn")
        self.connections = []
        self.workers = []
        for _ in range(processes):
            ours, theirs = context.Pipe()
            worker = context.Process(target=separate_worker, args=(theirs, games // processes, kind), daemon=True)
            worker.start()
            self.connections.append(ours)
            self.workers.append(worker)
        for conn in self.connections:
            conn.recv()

    def rate(self, seconds: float) -> float:
        start = time.perf_counter() + 0.05
        for conn in self.connections:
            conn.send((start, seconds))
        return sum(conn.recv() for conn in self.connections)

    def close(self) -> None:
        for conn in self.connections:
            conn.send(None)
        for worker in self.workers:
            worker.join()


def hold_interpreter(seconds: float) -> None:
    """A stand-in for a policy evaluated in Python: busy, holding the interpreter lock."""
    deadline = time.perf_counter() + seconds
    while time.perf_counter() < deadline:
        pass


class Halves:
    """Two half-batches, each ply: the policy on one half, then that half's step. With
    `overlap`, the other half steps (step_async) while the policy runs."""

    def __init__(self, games: int, threads: int, seed: int, overlap: bool, policy_seconds: float) -> None:
        self.halves = [OneCall(games // 2, threads, seed + k, "float16") for k in range(2)]
        self.overlap = overlap
        self.policy_seconds = policy_seconds
        self.pending = False  # with overlap: the second half steps in the background between calls

    def plies(self) -> int:
        if not self.overlap:
            for half in self.halves:
                choices = half.choose(half.counts)
                hold_interpreter(self.policy_seconds)
                half.batch.step(choices, reset=True, **half.outputs)
            return sum(int(np.count_nonzero(h.counts)) for h in self.halves)
        first, second = self.halves
        if not self.pending:
            second.batch.step_async(np.full(len(second.counts), -1, np.int32), **second.outputs)
        played = 0
        for policy_on, stepping in ((first, second), (second, first)):
            played += int(np.count_nonzero(policy_on.counts))
            choices = policy_on.choose(policy_on.counts)
            hold_interpreter(self.policy_seconds)  # while the other half steps
            stepping.batch.wait()
            policy_on.batch.step_async(choices, reset=True, **policy_on.outputs)
        self.pending = True
        return played

    def finish(self) -> None:
        if self.pending:
            self.halves[1].batch.wait()
            self.pending = False


class PoolCall:
    """write_turns: one byte per game, so that its time is the pool's fixed cost of a call."""

    def __init__(self, games: int, threads: int) -> None:
        self.batch = GameBatch(games, threads=threads)
        self.turns = np.empty(games, np.bool_)

    def plies(self) -> int:
        for _ in range(100):
            self.batch.write_turns(self.turns)
        return 100


def loop_rate(loop, seconds: float) -> float:
    """Plies (or calls) per second of `loop` over about `seconds`."""
    if hasattr(loop, "rate"):
        return loop.rate(seconds)
    plies = rate(loop.plies, seconds)
    if hasattr(loop, "finish"):
        loop.finish()
    return plies


def spread(values: list) -> str:
    return f"{min(values):12,.0f} {statistics.median(values):12,.0f} {max(values):12,.0f}"


def print_ratio(label: str, numerators: list, denominators: list, note: str = "") -> None:
    """min / median / max of the ratios of two loops within each round."""
    ratio = [n / d for n, d in zip(numerators, denominators)]
    print(f"{label:<58} {min(ratio):7.2f}x {statistics.median(ratio):7.2f}x {max(ratio):7.2f}x{note}")


def print_floors(threads: list, rounds: int = 30) -> None:
    """bench/row_floor.cpp's floors of each loop's rows, on 1 thread and on the most threads."""
    with tempfile.TemporaryDirectory(prefix="quelmora-row-floor-") as build:
        binary = build_target(Path(build), "quelmora_row_floor")
        if isinstance(binary, str):
            print(f"\nno store floor: {binary}")
            return
        for t in sorted({1, max(threads)}):
            ran = subprocess.run([str(binary), str(rounds), str(t)], capture_output=True, text=True, timeout=600)
            print("\n" + ran.stdout.rstrip())


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--games", type=int, default=4096, help="games per batch (default 4096)")
    parser.add_argument("--threads", type=int, nargs="+", default=None, help="default: 1 and every core")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=0.8, help="time per loop and round")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()

    cores = len(os.sched_getaffinity(0))
    threads = args.threads or sorted({1, cores})
    load = os.getloadavg()
    print(f"{cpu_model()}, {cores} cores available, load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}")
    print(f"{args.games} games per batch, min / median / max of {args.rounds} rounds of {args.seconds:g} s\n")

    loops = {}
    for t in threads:
        loops[f"seven calls, {t} threads"] = SevenCalls(args.games, t, args.seed)
        loops[f"one call, float32 + packed + moves, {t} threads"] = OneCall(args.games, t, args.seed, "float32")
        loops[f"one call, float16 + packed, {t} threads"] = OneCall(args.games, t, args.seed, "float16")
        loops[f"one call, compact + packed + moves, {t} threads"] = OneCall(args.games, t, args.seed, "compact")
        loops[f"one call, compact + expand, {t} threads"] = Expanded(args.games, t, args.seed)
        loops[f"one call, counts only, {t} threads"] = OneCall(args.games, t, args.seed, "counts")
    for t in threads:
        if t > 1:
            loops[f"one call, compact, {t} processes"] = Separate(args.games, t, "compact")
    # Side by side in each round, so that the ratios compare like conditions.
    for t in threads:
        loops[f"random_playouts, {t} threads"] = Playouts(args.games, t)
    for t in threads:
        if t > 1:
            loops[f"random_playouts, {t} processes"] = Separate(args.games, t, "playouts")
    # The policy of the halves costs what one half's step costs, measured here once.
    most = max(threads)
    probe = OneCall(args.games // 2, most, args.seed, "float16")
    step_seconds = args.games / 2 / statistics.median(loop_rate(probe, 0.3) for _ in range(3))
    loops[f"halves with step, {most} threads"] = Halves(args.games, most, args.seed, False, step_seconds)
    loops[f"halves with step_async, {most} threads"] = Halves(args.games, most, args.seed, True, step_seconds)
    pool_threads = sorted({1, 2, 4, 8, cores} & set(range(1, cores + 1)))
    for t in pool_threads:
        loops[f"pool call, {t} threads"] = PoolCall(args.games, t)

    samples = sample_rounds({name: partial(loop_rate, loop, args.seconds) for name, loop in loops.items()}, args.rounds)
    for loop in loops.values():
        if hasattr(loop, "close"):
            loop.close()
    # Per thread: where fewer cores are free than a figure is wanted for, what one core gives.
    print(f"{'plies per second':<48} {'min':>12} {'median':>12} {'max':>12} {'per thread':>12}")
    for name, values in samples.items():
        if not name.startswith("pool"):
            per_thread = statistics.median(values) / int(name.rsplit(", ", 1)[1].split()[0])
            print(f"{name:<48} {spread(values)} {per_thread:12,.0f}")
    print(f"\n{'ratios within a round':<58} {'min':>8} {'median':>8} {'max':>8}")
    one = lambda kind, t: samples[f"one call, {kind}, {t} threads"]  # noqa: E731
    for t in threads:
        print_ratio(
            f"time of compact / counts only, {t} threads", one("counts only", t), one("compact + packed + moves", t)
        )
        print_ratio(
            f"plies of compact / float32, {t} threads",
            one("compact + packed + moves", t),
            one("float32 + packed + moves", t),
        )
        print_ratio(
            f"plies of compact + expand / float32, {t} threads",
            one("compact + expand", t),
            one("float32 + packed + moves", t),
        )
        if t > 1:
            print_ratio(
                f"plies of compact, {t} threads / {t} processes",
                one("compact + packed + moves", t),
                samples[f"one call, compact, {t} processes"],
            )
        for kind in ("threads", "processes"):
            if t > 1 and 1 in threads:
                print_ratio(
                    f"random_playouts: {t} {kind} / 1 thread",
                    samples[f"random_playouts, {t} {kind}"],
                    samples["random_playouts, 1 threads"],
                )
    print_ratio(
        "halves: step_async / step",
        samples[f"halves with step_async, {most} threads"],
        samples[f"halves with step, {most} threads"],
        f"   (policy {step_seconds * 1e6:,.0f} us a half)",
    )
    print(f"\n{'fixed cost of a call (write_turns), us':<48} {'min':>12} {'median':>12} {'max':>12}")
    for t in pool_threads:
        us = [1e6 / v for v in samples[f"pool call, {t} threads"]]
        print(f"{f'{t} threads':<48} {min(us):12.1f} {statistics.median(us):12.1f} {max(us):12.1f}")
    print_floors(threads)
    load_after = os.getloadavg()[0]
    print(f"\nload average {load_after:.1f} at the end")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(
                {
                    "cpu": cpu_model(),
                    "cores": cores,
                    "load_average": [load[0], load_after],
                    "games": args.games,
                    "samples": samples,
                },
                f,
                indent=2,
            )


if __name__ == "__main__":
    main()
