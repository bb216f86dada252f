"""How soon Ctrl-C stops the long calls of quelmora_batch: the time from SIGINT to
KeyboardInterrupt.

A timer signals the main thread while it runs one long call: random playouts on a large
batch, an update of a large InfoSet, a batch made from many FEN texts or many games, or a large
batch written to or read from bytes. The main thread notes when KeyboardInterrupt reaches it. Printed per call: the median and
the largest of the runs, in milliseconds. The target is at most 100 ms; each call looks for
signals between pieces of a few milliseconds of work.

    python bench/interrupt.py [--games 300000] [--runs 5] [--threads 1 4]
"""

import argparse
import signal
import statistics
import time

import numpy as np

from quelmora import SelfPlayGame
from quelmora_batch import GameBatch
from quelmora_rl._layout import START_FEN

START = SelfPlayGame()


def one_latency(call, delay):
    """Milliseconds from the signal to KeyboardInterrupt, or None when the call ended first.

    The kernel sends the signal (SIGALRM from a timer, handled as Ctrl-C's SIGINT is: a handler
    that raises KeyboardInterrupt), so it arrives whether or not the call holds the interpreter
    lock, as a Ctrl-C from the terminal does."""
    calling = [True]

    def handler(signum, frame):
        if calling[0]:  # a signal that comes after the call is dropped
            raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, handler)
    sent = time.perf_counter() + delay
    signal.setitimer(signal.ITIMER_REAL, delay)
    try:
        call()
        caught = None
    except KeyboardInterrupt:
        caught = time.perf_counter()
    finally:
        calling[0] = False
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    return None if caught is None else (caught - sent) * 1000.0


def calls(games, threads):
    """The long calls, by name, each ready to run again and again."""
    batch = GameBatch(games, threads=threads)
    everyone = np.ones(games, np.bool_)
    data = batch.to_bytes()

    def playouts():
        batch.reset(everyone)
        batch.random_playouts(int(time.time_ns()))

    yield f"random_playouts, {threads} thread(s)", playouts
    yield f"InfoSet.update of {SET_SIZE} positions, {threads} thread(s)", info_set_update(threads)
    if threads == 1:
        # Ten times the games: each is quicker than a game's playout.
        yield "from_fens", lambda: GameBatch.from_fens([START_FEN] * (10 * games))
        yield "from_games", lambda: GameBatch.from_games([START] * (10 * games))
        yield "to_bytes", batch.to_bytes
        yield "from_bytes", lambda: GameBatch.from_bytes(data)


# Positions of the set whose update is interrupted: about a second of work on one thread.
SET_SIZE = 300_000


def info_set_update(threads):
    """An update of a large set (bench/info_set.py grows it). An interrupted update leaves the
    set as it was, so the same set serves the next run; one that ends first is grown again."""
    from info_set import hidden_army_set

    prepared = [hidden_army_set(SET_SIZE, threads)[:2]]

    def update():
        if not prepared:
            prepared.append(hidden_army_set(SET_SIZE, threads)[:2])
        s, inputs = prepared[0]
        s.update(*inputs)
        prepared.clear()

    return update


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--games", type=int, default=300_000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--threads", type=int, nargs="+", default=[1, 4])
    parser.add_argument("--delay", type=float, default=0.1, help="seconds from the call to the signal")
    args = parser.parse_args()
    print(f"{args.games} games, SIGINT {args.delay} s into the call, {args.runs} runs")
    for threads in args.threads:
        for name, call in calls(args.games, threads):
            measured = [ms for ms in (one_latency(call, args.delay) for _ in range(args.runs)) if ms is not None]
            if not measured:
                print(f"{name}: every call ended before the signal; use more games")
                continue
            print(
                f"{name}: median {statistics.median(measured):.2f} ms, max {max(measured):.2f} ms "
                f"over {len(measured)} runs (target <= 100 ms)"
            )


if __name__ == "__main__":
    main()
