"""Bots by name: the built-in ones, or any `module:callable` that makes one."""

from __future__ import annotations

import difflib
import importlib
import os
import random
from collections.abc import Callable
from typing import Protocol, cast

from quelmora_rl.bots.greedy import GreedyBot
from quelmora_rl.bots.search import SearchBot
from quelmora_rl.bots.view import View


class Bot(Protocol):
    def choose(self, view: View) -> str:
        """The UCI text of one of `view.legal_moves`."""
        ...


class RandomBot:
    """A uniformly random legal move, from its own seeded stream."""

    def __init__(self, seed: int = 0) -> None:
        self._rng = random.Random(seed)

    def seed(self, seed: int) -> None:
        """Draw from now on as `RandomBot(seed)` would."""
        self._rng.seed(seed)

    def choose(self, view: View) -> str:
        return self._rng.choice(view.legal_moves)


def _search_heuristic(seed: int = 0) -> Bot:
    """`search` sampling from each view alone by the plausibility rule, as it did before it
    tracked its history: kept to measure the tracked set against."""
    return SearchBot(seed=seed, tracked=False)


def _ismcts(seed: int = 0) -> Bot:
    from quelmora_rl.bots.ismcts import IsmctsBot  # needs pyspiel

    return IsmctsBot(seed=seed)


TORCH_PREFIX = "torch:"  # "torch:PATH" names the network saved at PATH

BUILT_IN: dict[str, Callable[..., Bot]] = {
    "random": RandomBot,
    "greedy": GreedyBot,
    "search": SearchBot,
    "search-heuristic": _search_heuristic,
    "ismcts": _ismcts,
}


def _torch_policy(path: str) -> Callable[..., Bot]:
    """The network saved at `path` (a trainer checkpoint or a policy state dict), greedy."""
    if not os.path.isfile(path):
        raise ValueError(f"bot 'torch:{path}': no such file")

    def load(seed: int = 0) -> Bot:
        from quelmora_rl.bots.torch_policy import TorchPolicy  # needs torch

        return TorchPolicy.load(path, seed=seed)

    return load


def factory(name: str) -> Callable[..., Bot]:
    """What `make` calls for `name`, found without making a bot: so a command can check every
    name before its first game. ValueError says why a name is no bot."""
    if name in BUILT_IN:
        return BUILT_IN[name]
    if name.startswith(TORCH_PREFIX):
        return _torch_policy(name[len(TORCH_PREFIX) :])
    module_name, sep, attribute = name.partition(":")
    if not sep or not module_name or not attribute:
        known = ", ".join(sorted(BUILT_IN))
        close = difflib.get_close_matches(name, BUILT_IN, n=1)
        hint = f" (did you mean {close[0]!r}?)" if close else ""
        raise ValueError(f"unknown bot {name!r}{hint}: expected one of {known}, or 'module:callable'")
    try:
        module = importlib.import_module(module_name)
    except ImportError as error:
        raise ValueError(f"bot {name!r}: cannot import {module_name!r} ({error})") from error
    found = getattr(module, attribute, None)
    if not callable(found):
        raise ValueError(f"bot {name!r}: module {module_name!r} has no callable {attribute!r}")
    return cast("Callable[..., Bot]", found)


def make(name: str, seed: int = 0) -> Bot:
    """A new bot: a built-in name ("random", ...), "torch:PATH" for a saved network, or
    "module:callable", called with seed=seed."""
    bot: Bot = factory(name)(seed=seed)
    return bot
