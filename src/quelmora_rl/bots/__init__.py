"""Bots to measure agents against, each seeing only what the side to move knows.

A bot is any object with `choose(view) -> str`, returning the UCI text of one of
`view.legal_moves`. `make(name, seed=0)` builds a built-in bot by name, or any callable named as
`module:callable` (called with `seed=` and returning a bot).
"""

from __future__ import annotations

from quelmora_rl.bots.greedy import GreedyBot
from quelmora_rl.bots.registry import Bot, RandomBot, make
from quelmora_rl.bots.sampler import sample_positions
from quelmora_rl.bots.search import SearchBot
from quelmora_rl.bots.view import View, view_of

__all__ = ["Bot", "GreedyBot", "RandomBot", "SearchBot", "View", "make", "sample_positions", "view_of"]
