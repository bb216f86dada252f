"""Bots to measure agents against, each seeing only what the side to move knows.

A bot is any object with `choose(view) -> str`, returning the UCI text of one of
`view.legal_moves`. `make(name, seed=0)` builds a built-in bot by name, or any callable named as
`module:callable` (called with `seed=` and returning a bot). A bot with `reset(white, fen)` is
told where each game starts and which side it plays, and one with `seed(seed)` draws from then
on as if made with that seed (the environments reseed it at a seeded reset); `Tracker` keeps the
positions its history allows from its views, and `sample_positions(view, n, seed, known=...)`
draws from them (from a view alone without `known`); `TorchPolicy(model)` plays a torch policy
network.
`make_batch("greedy", seeds)` chooses for every game of a `GameBatch` in one call, from the rows
its step writes, the moves that `GreedyBot(seeds[i])` would choose from game i's views.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

from quelmora_rl.bots.batched import BatchBot, make_batch
from quelmora_rl.bots.greedy import GreedyBot
from quelmora_rl.bots.registry import Bot, RandomBot, make
from quelmora_rl.bots.sampler import sample_positions
from quelmora_rl.bots.search import SearchBot
from quelmora_rl.bots.tracking import Tracker
from quelmora_rl.bots.view import View, view_of

if TYPE_CHECKING:
    from quelmora_rl.bots.torch_policy import TorchPolicy

__all__ = [
    "BatchBot",
    "Bot",
    "GreedyBot",
    "RandomBot",
    "SearchBot",
    "TorchPolicy",
    "Tracker",
    "View",
    "make",
    "make_batch",
    "sample_positions",
    "view_of",
]


def __getattr__(name: str) -> Any:
    # TorchPolicy needs torch; everything else here works without it.
    if name == "TorchPolicy":
        from quelmora_rl.bots.torch_policy import TorchPolicy

        return TorchPolicy
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
