"""How soon the arena stops a match whose worker dies: the time from a bot's death to the
GameError that stops `play_match`, its other workers already stopped.

A bot made for game 3 of each match dies at its first move, in one of three ways: its process
is killed (SIGKILL, as the out-of-memory killer does), it calls sys.exit, or it raises
KeyboardInterrupt. It writes the time just before; the arena's side notes when GameError
reaches it. Printed per way: the median and the largest of the runs, in milliseconds. The
target is well under a second.

    python bench/dead_worker.py [--runs 10] [--workers 2]
"""

import argparse
import os
import signal
import statistics
import sys
import tempfile
import time
from pathlib import Path

from quelmora_rl.arena import GameError, derive_seed, play_match
from quelmora_rl.bots import RandomBot

SEED, DYING_GAME = 5, 3
DIES_WITH = str(derive_seed(derive_seed(SEED, DYING_GAME), "white"))
HOW, WHEN = "DEAD_WORKER_HOW", "DEAD_WORKER_TIME"  # told to the workers through the environment


class Dying(RandomBot):
    def __init__(self, seed=0):
        super().__init__(seed)
        self._dies = str(seed) == DIES_WITH

    def choose(self, view):
        if self._dies:
            Path(os.environ[WHEN]).write_text(repr(time.time()))
            how = os.environ[HOW]
            if how == "killed":
                os.kill(os.getpid(), signal.SIGKILL)
            if how == "exit":
                sys.exit(3)
            raise KeyboardInterrupt
        return super().choose(view)


def latency(workers):
    """Milliseconds from the death to GameError in this process."""
    try:
        play_match("dead_worker:Dying", "random", 8, seed=SEED, workers=workers, max_plies=40)
    except GameError:
        return 1000 * (time.time() - float(Path(os.environ[WHEN]).read_text()))
    raise SystemExit("the match ended although a bot died")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--workers", type=int, default=2)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        os.environ[WHEN] = str(Path(work) / "died")
        for how in ("killed", "exit", "interrupt"):
            os.environ[HOW] = how
            times = [latency(args.workers) for _ in range(args.runs)]
            print(f"{how:9}  median {statistics.median(times):6.1f} ms   worst {max(times):6.1f} ms")


if __name__ == "__main__":
    main()
