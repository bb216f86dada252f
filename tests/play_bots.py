"""Bots that break a game, for the tests of the play page: each plays as the random bot does
until its move given by the environment (0 its first), then fails in its own way."""

from __future__ import annotations

import os

from quelmora_rl.bots import Bot, RandomBot, View

FAIL_AT = "PLAY_TEST_FAIL_AT"


class _Failing(RandomBot):
    def __init__(self, seed: int = 0) -> None:
        super().__init__(seed)
        self.moves = 0

    def choose(self, view: View) -> str:
        self.moves += 1
        if self.moves > int(os.environ.get(FAIL_AT, "0")):
            return self.fail(view)
        return super().choose(view)

    def fail(self, view: View) -> str:
        raise NotImplementedError


class Raising(_Failing):
    def fail(self, view: View) -> str:
        raise RuntimeError("out of ideas")


class Illegal(_Failing):
    def fail(self, view: View) -> str:
        return "a1a1"


class Exiting(_Failing):
    def fail(self, view: View) -> str:
        raise SystemExit(3)


class Interrupting(_Failing):
    def fail(self, view: View) -> str:
        raise KeyboardInterrupt


NETWORK = "PLAY_TEST_NETWORK"


def saved_network(seed: int = 0) -> Bot:
    """A network saved as `examples/train_policy.py --save` saves one, at the path NETWORK names."""
    from quelmora_rl.bots.torch_policy import TorchPolicy

    return TorchPolicy.load(os.environ[NETWORK], sample=True, seed=seed)
