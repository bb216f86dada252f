"""Bots for the tests of the arena's and the ladder's workers (and bench/dead_worker.py).

They play as the random bot does (the same moves for the same seed), so their games can be
checked against the same games played in the test's own process. What they do besides is told
through the environment, which worker processes inherit.
"""

from __future__ import annotations

import os
import signal
import sys
import time
from pathlib import Path

from quelmora_rl.bots import RandomBot, View

# The seed a Dying bot dies with, and how: "killed", "exit" or "interrupt"; when it dies, it
# first writes the time to the file DEATH_TIME names.
DEATH_SEED, DEATH_HOW, DEATH_TIME = "ARENA_TEST_DEATH_SEED", "ARENA_TEST_DEATH_HOW", "ARENA_TEST_DEATH_TIME"


class Dying(RandomBot):
    """A random bot that, made with the seed DEATH_SEED names, dies at its first move."""

    def __init__(self, seed: int = 0) -> None:
        super().__init__(seed)
        self._dies = str(seed) == os.environ.get(DEATH_SEED)

    def choose(self, view: View) -> str:
        if self._dies:
            Path(os.environ[DEATH_TIME]).write_text(repr(time.time()))
            how = os.environ[DEATH_HOW]
            if how == "killed":
                os.kill(os.getpid(), signal.SIGKILL)
            if how == "exit":
                sys.exit(3)
            raise KeyboardInterrupt
        return super().choose(view)


class Slow(RandomBot):
    """A random bot that takes 10 ms a move, so that a long match is sure to be under way."""

    def choose(self, view: View) -> str:
        time.sleep(0.01)
        return super().choose(view)
