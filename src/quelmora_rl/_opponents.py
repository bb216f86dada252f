"""Who replies to the agent in each game of a Duel, and how each episode reseeds it.

A bot given by name is made afresh for each game at every seeded reset, `make(name, seed)` with
that game's seed ("random" and "greedy" are played by their batched forms, `make_batch`, which
choose the same moves for all games in one call). A bot object plays a single game as it is given, and several as one copy per
game (`copy.deepcopy`), since a bot may follow one game at a time. At each seeded reset a bot
with `seed(seed)` is reseeded with its game's seed, and at the start of every episode a bot with
`reset(white, fen)` is told its colour and the start. So game i plays as it would alone with
its seed, the same seed gives the same episodes whatever the opponent, and no global generator
is drawn from.
"""

from __future__ import annotations

import copy
from collections.abc import Callable, Mapping
from typing import Any, cast

import numpy as np
import numpy.typing as npt

from quelmora import SelfPlayGame
from quelmora_rl.bots import BatchBot, Bot, make, make_batch, view_of
from quelmora_rl.bots.registry import factory

# A batched opponent: the observations (k, *layout) and action masks (k, 4352, the environment's
# mask dtype) of the k games where it is to move, in which it returns the k action indices it plays.
BatchedPolicy = Callable[[npt.NDArray[np.float32], npt.NDArray[Any]], npt.ArrayLike]
# A bot may also be given by the name `quelmora_rl.bots.make` (and the arena) know it by.
Opponent = Bot | BatchedPolicy | str | None


class Opponents:
    """The opponent of `size` games: None (uniform random moves, drawn by the Duel), a batched
    policy, a batch bot (`choose_batch(compact, legal_actions, counts)`, reseeded through
    `reset(rows, seeds)`) or bots, `bots[i]` playing game i."""

    def __init__(self, opponent: Opponent, size: int) -> None:
        self.batched: BatchedPolicy | None = None
        self.batch_bot: Any = None
        self.bots: list[Bot] | None = None
        self._name: str | None = None
        batched = batched_form(opponent, [0] * size) if isinstance(opponent, str) else None
        if batched is not None:  # a built-in bot's batched form: the same moves, one call for all games
            self.batch_bot = batched
        elif hasattr(opponent, "choose_batch"):
            self.batch_bot = opponent
        elif isinstance(opponent, str):
            factory(opponent)  # an unknown name raises ValueError naming the known ones
            self._name = opponent
            self.bots = [make(opponent, seed=0) for _ in range(size)]
        elif hasattr(opponent, "choose"):
            bot = cast("Bot", opponent)
            self.bots = [bot] if size == 1 else [copy.deepcopy(bot) for _ in range(size)]
        elif callable(opponent):
            self.batched = opponent
        elif opponent is not None:
            raise TypeError(
                "opponent must be None, a bot's name, an object with choose(view) or a batched "
                f"policy (a callable), got {opponent!r} ({type(opponent).__name__})"
            )

    def restart(self, seeds: Mapping[int, int | None], agent_white: npt.NDArray[np.bool_]) -> None:
        """New episodes in the games of `seeds`, each reseeded with its seed unless it is None."""
        seeded = [game for game, seed in seeds.items() if seed is not None]
        if self.batch_bot is not None and seeded and hasattr(self.batch_bot, "reset"):
            self.batch_bot.reset(np.array(seeded), [seeds[game] for game in seeded])
        if self.bots is None:
            return
        for game, seed in seeds.items():
            if seed is not None and self._name is not None:
                self.bots[game] = make(self._name, seed=seed)
            elif seed is not None and hasattr(self.bots[game], "seed"):
                getattr(self.bots[game], "seed")(seed)
            if hasattr(self.bots[game], "reset"):
                getattr(self.bots[game], "reset")(not agent_white[game], None)


def bot_move(bot: Bot, game: SelfPlayGame, ply: int, who: str = "the opponent") -> int:
    """The move number, in `game`'s legal-move list, of the move `bot` chooses from its view."""
    view = view_of(game, ply)
    move = bot.choose(view)
    if move not in view.legal_moves:
        raise ValueError(f"{who} chose {move!r}, which is not one of its legal moves")
    return view.legal_moves.index(move)


def batched_form(name: str, seeds: list[int]) -> BatchBot | None:
    """The batch bot of the built-in bot `name` for games seeded `seeds`, where there is one: it
    plays the moves the bot made by name would play, for all games in one call."""
    try:
        return make_batch(name, seeds)
    except ValueError:  # no batched form
        return None
