"""What the side to move knows, as a bot is given it: nothing that leads back to the game."""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np
import numpy.typing as npt

from quelmora import SelfPlayGame
from quelmora_batch import write_legal_actions, write_observation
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
    # Written straight into the arrays: no list of floats or of move texts on the way.
    observation = write_observation(game, np.empty(OBSERVATION_SHAPE, np.float32))
    observation.flags.writeable = False
    indices = np.empty(len(moves), np.int32)
    write_legal_actions(game, indices)
    indices.flags.writeable = False
    return View(observation, moves, indices, bool(game.turn), int(ply))


__all__ = ["View", "view_of"]
