"""How large the sets of InfoSet grow in real games, and how fast an update is, in one run.

    OPENBLAS_NUM_THREADS=1 python bench/info_set.py    # a few minutes
    python bench/info_set.py --quick                   # well under a minute
    python bench/info_set.py --threads 15 --rounds 7 --skip-games

Printed:
- Set sizes along games of random, greedy and search play, both sides tracking from the start:
  the median, 90th percentile and maximum of the size after each update, over every ply of
  every game, and by stretch of plies.
- The speed of one update of a set of 100,000 positions (White's set in a game where Black's
  pieces roam out of White's sight, cut to exactly 100,000): successors tried per second on 1 and
  on N threads, as the median and the range over interleaved rounds, and the scaling
  (rate on N / rate on 1) / N, whose target is at least 0.7. On a machine that other work keeps
  busy the threads get fewer cores than N; the successors per processor second (of all the
  process's threads) show how much of the work the threads waste, whatever the cores left.
- The same work done apart: N updates of N such sets, each on one thread of its own, started
  together, and their rate over N times that of one alone. They share nothing but the machine
  (its cores left by other work, its caches, its memory), so this scaling tells how much of a
  shortfall of one update on N threads is the machine's. It is not a strict bound: N sets need
  N times the cache that one does.
- The same comparison done with python-chess, per core: push each opponent move, compare the
  opponent's pieces on the squares the side saw with a bit mask, pop. It knows nothing of
  visibility, material or moves, so it is a lower bound of what the filter would cost in Python;
  the target is a speed-up of at least 10x per core.
- Bytes per position: the growth of the resident memory over the set's size, and the peak growth
  during its next update, over the successors that update tried.
"""

from __future__ import annotations

import argparse
import ctypes
import os
import random
import resource
import statistics
import threading
import time

import chess
import numpy as np

from quelmora import SelfPlayGame
from quelmora_batch import InfoSet
from quelmora_rl._layout import FOG, OBSERVATION_SHAPE
from quelmora_rl.bots import make, view_of

HIDDEN_ARMY = "r3k2r/8/8/3q4/8/8/6PP/6NK w - - 0 1"


def observe(game: SelfPlayGame) -> np.ndarray:
    return np.asarray(game.encode_flattened(False), np.float32)


class Tracker:
    """Both sides' sets along one game."""

    def __init__(self, start: str | None, **options) -> None:
        self.sets = {True: InfoSet(True, start, **options), False: InfoSet(False, start, **options)}
        self.pending: dict[bool, str | None] = {True: None, False: None}

    def turn(self, game: SelfPlayGame) -> InfoSet | None:
        """Updates the set of the side to move; None once a cut-down set has lost every position."""
        side = bool(game.turn)
        s = self.sets.get(side)
        if s is None:
            return None
        try:
            s.update(self.pending[side], observe(game), game.legal_actions_uci())
        except ValueError:
            if s.exact:
                raise
            del self.sets[side]
            return None
        return s

    def played(self, game: SelfPlayGame, move: str) -> None:
        self.pending[bool(game.turn)] = move


def sizes_along_games(policy: str, games: int, max_plies: int, threads: int) -> list[tuple[int, int]]:
    """(ply, set size) after every update of every game, both sides."""
    out = []
    for seed in range(games):
        game = SelfPlayGame()
        tracker = Tracker(None, threads=threads)
        bots = {True: make(policy, seed=2 * seed), False: make(policy, seed=2 * seed + 1)}
        for ply in range(max_plies):
            s = tracker.turn(game)
            if s is not None:
                out.append((ply, len(s)))
            move = bots[bool(game.turn)].choose(view_of(game, ply))
            tracker.played(game, move)
            game.apply(move)
            if game.is_terminal():
                break
    return out


def percentile(values: list[int], share: float) -> int:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def print_sizes(policy: str, sizes: list[tuple[int, int]], stretch: int) -> None:
    def line(label: str, values: list[int]) -> None:
        print(
            f"  {label:<14} {len(values):>5} updates  median {statistics.median(values):>9.0f}"
            f"  p90 {percentile(values, 0.9):>9}  max {max(values):>9}"
        )

    print(f"{policy} play:")
    line("every ply", [n for _, n in sizes])
    last = max(p for p, _ in sizes)
    for first in range(0, last + 1, stretch):
        values = [n for p, n in sizes if first <= p < first + stretch]
        if values:
            line(f"plies {first}-{first + stretch - 1}", values)


def hidden_army_set(size: int, threads: int, seed: int = 0):
    """White's set from HIDDEN_ARMY grown along a random game until it holds `size` positions
    (cut to it), the inputs of its next update, and the game."""
    rng = random.Random(seed)
    game = SelfPlayGame(HIDDEN_ARMY)
    s = InfoSet(True, HIDDEN_ARMY, max_size=size, threads=threads)
    move = None
    while True:
        s.update(move, observe(game), game.legal_actions_uci())
        move = rng.choice(game.legal_actions_uci())
        game.apply(move)
        game.apply(rng.choice(game.legal_actions_uci()))
        if len(s) == size:
            return s, (move, observe(game), game.legal_actions_uci()), game


def cpu_seconds() -> float:
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def timed_update(size: int, threads: int) -> tuple[float, float, int]:
    """Seconds of one update of a set of `size` positions on `threads` threads, the processor
    seconds of every thread of the process during it, and the successors it tried."""
    s, inputs, _ = hidden_army_set(size, threads)
    start, cpu = time.perf_counter(), cpu_seconds()
    s.update(*inputs)
    return time.perf_counter() - start, cpu_seconds() - cpu, s.tried


def independent_rate(size: int, copies: int) -> float:
    """Successors tried per second by `copies` updates of sets of `size` positions, each on one
    thread of its own, started together."""
    sets = [hidden_army_set(size, 1) for _ in range(copies)]
    ready = threading.Barrier(copies + 1)

    def update(s: InfoSet, inputs: tuple) -> None:
        ready.wait()
        s.update(*inputs)  # without the interpreter lock: the updates run at once

    threads = [threading.Thread(target=update, args=(s, inputs)) for s, inputs, _ in sets]
    for t in threads:
        t.start()
    ready.wait()
    start = time.perf_counter()
    for t in threads:
        t.join()
    return sum(s.tried for s, _, _ in sets) / (time.perf_counter() - start)


def chess_rate(size: int, limit: int) -> float:
    """Successors tried per second by python-chess on one core: for each of the first `limit`
    positions of the same set, White's move, then every Black move pushed, compared, popped."""
    s, (move, observation, _), _ = hidden_army_set(size, 1)
    seen_mask = 0
    rows = observation.reshape(OBSERVATION_SHAPE)
    for square in range(64):
        if rows[square, FOG] == 0.0:
            seen_mask |= 1 << square
    boards = [chess.Board(fen) for fen in s.fens()[:limit]]
    tried, hits = 0, 0
    start = time.perf_counter()
    for board in boards:
        board.push(chess.Move.from_uci(move))  # without python-chess's legality test: no check here
        for reply in list(board.pseudo_legal_moves):
            board.push(reply)
            tried += 1
            hits += (board.occupied_co[chess.BLACK] & seen_mask) == 0
            board.pop()
        board.pop()
    return tried / (time.perf_counter() - start)


def resident_bytes() -> int:
    """The resident memory of the process, once the allocator has handed back what is free."""
    ctypes.CDLL("libc.so.6").malloc_trim(0)
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def peak_resident_bytes() -> int:
    """The most resident memory of the process since the last reset_peak()."""
    with open("/proc/self/status") as status:
        line = next(line for line in status if line.startswith("VmHWM:"))
    return int(line.split()[1]) * 1024


def reset_peak() -> None:
    with open("/proc/self/clear_refs", "w") as clear_refs:
        clear_refs.write("5")


def memory_per_position(size: int) -> tuple[float, int, int]:
    """Resident bytes per position of a set of `size` positions, the peak growth of the process
    during the update that follows, and the successors that update tried. On one thread: the
    allocator keeps what other threads freed in arenas of their own, which would be counted as
    held."""
    before = resident_bytes()
    s, inputs, _ = hidden_army_set(size, 1)
    base = resident_bytes()
    held = (base - before) / len(s)
    reset_peak()
    s.update(*inputs)
    return held, peak_resident_bytes() - base, s.tried


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--size", type=int, default=100_000)
    parser.add_argument("--skip-games", action="store_true", help="leave out the set sizes along games")
    args = parser.parse_args()
    games = {"random": 4, "greedy": 4, "search": 2} if args.quick else {"random": 12, "greedy": 12, "search": 4}
    max_plies = 40 if args.quick else 60

    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    held, peak, tried = memory_per_position(args.size)
    print(
        f"memory: {held:.1f} resident bytes per position held (32 packed); the next update grew the "
        f"process by {peak / 1e6:.0f} MB at most, {peak / tried:.0f} bytes per successor tried"
    )
    for policy, n in ({} if args.skip_games else games).items():
        print_sizes(policy, sizes_along_games(policy, n, max_plies, args.threads), stretch=20)

    rounds = 3 if args.quick else args.rounds
    rates: dict[int, list[float]] = {1: [], args.threads: []}
    cpu_rates: dict[int, list[float]] = {1: [], args.threads: []}
    independent: list[float] = []
    for r in range(rounds):
        order = [1, args.threads] if r % 2 == 0 else [args.threads, 1]
        for threads in order:
            seconds, cpu, tried = timed_update(args.size, threads)
            rates[threads].append(tried / seconds)
            cpu_rates[threads].append(tried / cpu)
        independent.append(independent_rate(args.size, args.threads))
    one, many = (statistics.median(rates[t]) for t in (1, args.threads))
    for threads in rates:
        r, c = rates[threads], cpu_rates[threads]
        print(
            f"update of {args.size} positions on {threads:>2} threads: {statistics.median(r) / 1e6:.2f} M "
            f"successors/s (range {min(r) / 1e6:.2f}-{max(r) / 1e6:.2f}, {rounds} rounds); "
            f"{statistics.median(c) / 1e6:.2f} M per processor second"
        )
    print(
        f"scaling (rate on {args.threads} / rate on 1) / {args.threads}: {many / one / args.threads:.2f}"
        f" (target >= 0.7); per processor second, {args.threads} threads against 1: "
        f"{statistics.median(cpu_rates[args.threads]) / statistics.median(cpu_rates[1]):.2f}"
    )
    print(
        f"{args.threads} updates of one thread each at once: {statistics.median(independent) / 1e6:.2f} M "
        f"successors/s (range {min(independent) / 1e6:.2f}-{max(independent) / 1e6:.2f}); their scaling "
        f"(rate / rate on 1) / {args.threads}: {statistics.median(independent) / one / args.threads:.2f}"
    )
    chess_per_second = chess_rate(args.size, 2000 if args.quick else 10000)
    print(
        f"python-chess push, compare, pop: {chess_per_second / 1e3:.1f} k successors/s per core; "
        f"InfoSet on one thread {one / chess_per_second:.0f}x faster (target >= 10x)"
    )


if __name__ == "__main__":
    main()
