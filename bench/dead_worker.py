"""How soon the arena stops a match whose worker dies: the time from a bot's death to the
GameError that stops `play_match`, its other workers already stopped.

The bot made for White in game 3 of each match (tests/arena_bots.py's Dying) dies at its first
move, in one of three ways: its process is killed (SIGKILL, as the out-of-memory killer does),
it calls sys.exit, or it raises KeyboardInterrupt. It writes the time just before; this process
notes when GameError reaches it. Printed per way: the median and the largest of the runs, in
milliseconds. The target is well under a second.

    python bench/dead_worker.py [--runs 10] [--workers 2]
"""

import argparse
import os
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))

from arena_bots import DEATH_HOW, DEATH_SEED, DEATH_TIME  # noqa: E402
from quelmora_rl.arena import GameError, derive_seed, play_match  # noqa: E402

SEED, DYING_GAME = 5, 3


def latency(workers):
    """Milliseconds from the death to GameError in this process."""
    try:
        play_match("arena_bots:Dying", "random", 8, seed=SEED, workers=workers, max_plies=40)
    except GameError:
        return 1000 * (time.time() - float(Path(os.environ[DEATH_TIME]).read_text()))
    raise SystemExit("the match ended although a bot died")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--workers", type=int, default=2)
    args = parser.parse_args()
    os.environ[DEATH_SEED] = str(derive_seed(derive_seed(SEED, DYING_GAME), "white"))
    with tempfile.TemporaryDirectory() as work:
        os.environ[DEATH_TIME] = str(Path(work) / "died")
        for how in ("killed", "exit", "interrupt"):
            os.environ[DEATH_HOW] = how
            times = [latency(args.workers) for _ in range(args.runs)]
            print(f"{how:9}  median {statistics.median(times):6.1f} ms   worst {max(times):6.1f} ms")


if __name__ == "__main__":
    main()
