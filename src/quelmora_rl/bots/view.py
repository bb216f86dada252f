"""What the side to move knows, as a bot is given it: nothing that leads back to the game."""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np
import numpy.typing as npt

from quelmora import SelfPlayGame
from quelmora_rl._layout import OBSERVATION_SHAPE


@dataclass(frozen=True)
class View:
    """The side to move's knowledge of one position.

    `observation` is its (64, 35) float32 observation (never the oracle one), in the order of
    `encode_flattened`; `legal_moves` are the UCI texts of its moves in move-list order, and
    `action_indices[i]` is the action index of `legal_moves[i]`; `white` is its colour and `ply`
    the number of plies played before this position.
    """

    observation: npt.NDArray[np.float32]
    legal_moves: tuple[str, ...]
    action_indices: npt.NDArray[np.int32]
    white: bool
    ply: int


def view_of(game: SelfPlayGame, ply: int = 0) -> View:
    """The view of the side to move of `game`, `ply` plies into the game."""
    moves = tuple(game.legal_actions_uci())
    observation = np.asarray(game.encode_flattened(), dtype=np.float32).reshape(OBSERVATION_SHAPE)
    observation.flags.writeable = False
    indices = np.fromiter((game.action_index(m) for m in moves), dtype=np.int32, count=len(moves))
    indices.flags.writeable = False
    return View(observation, moves, indices, bool(game.turn), int(ply))


__all__ = ["View", "view_of"]
