"""What a player of "quelmora_fog_chess" is told: the lines of its information state, and the
observers through which OpenSpiel reads them and its last observation."""

from __future__ import annotations

from collections.abc import Iterable
from typing import TYPE_CHECKING

import numpy as np
import numpy.typing as npt

from quelmora_rl._actions import square_name
from quelmora_rl._exit_gate import gate_class
from quelmora_rl._layout import CASTLING, EMPTY, MATERIAL, OBSERVATION_SHAPE, OBSERVATION_SIZE, OWN_PIECES, PRESENCE

if TYPE_CHECKING:
    from quelmora_rl.openspiel._state import FogChessState

# what the presence channels show on a square, in the mover's frame (own pieces first, '?' in the fog)
_SHOWN = {True: np.array(list("PNBRQKpnbrqk.?")), False: np.array(list("pnbrqkPNBRQK.?"))}
_OWN_PAWN = OWN_PIECES  # a kind's channel is its group's first plus the kind, a pawn's 0


def seen_line(observation: npt.NDArray[np.float32], legal_moves: Iterable[str], white: bool) -> str:
    """The information state's line for a turn where the side to move (`white`) is shown
    `observation` (flat or (64, 35)) and has `legal_moves`."""
    flat = observation.reshape(-1)
    return _seen(flat, white, [m for m in legal_moves if _is_en_passant(flat, m, white)])


def _seen(observation: npt.NDArray[np.float32], white: bool, en_passant: list[str]) -> str:
    """One line of what the side to move sees: the board (rank 8 first, '?' in the fog, true
    colours), its castling rights, the opponent's material and its en-passant captures."""
    rows = observation.reshape(OBSERVATION_SHAPE)
    letters = _SHOWN[white][rows[:, PRESENCE].argmax(axis=1)].reshape(8, 8)
    if white:  # frame rows run a1...h8; for Black the frame is mirrored, rank 8 first already
        letters = letters[::-1]
    text = "".join(letters.ravel().tolist())
    board = "/".join(text[i : i + 8] for i in range(0, 64, 8))
    castling = ("K" if rows[0, CASTLING] else "-") + ("Q" if rows[1, CASTLING + 1] else "-")
    full = (8, 2, 2, 2, 1)
    material = "".join(str(round(n - n * rows[0, MATERIAL + i])) + "pnbrq"[i] for i, n in enumerate(full))
    return f"see {board} {castling} {material} {','.join(en_passant) or '-'}"


def _forward_diagonal_steps(white: bool) -> dict[str, tuple[int, int]]:
    """Every one-square diagonal step forward of the mover, with its squares in the mover's frame."""
    steps = {}
    for source in range(56):
        for side in (-1, 1):
            if 0 <= source % 8 + side < 8:
                target = source + 8 + side
                steps[square_name(source, white) + square_name(target, white)] = (source, target)
    return steps


_DIAGONAL_STEPS = {white: _forward_diagonal_steps(white) for white in (True, False)}


def _is_en_passant(observation: npt.NDArray[np.float32], move: str, white: bool) -> bool:
    """An own pawn's diagonal step onto a square it sees empty: the only move that the visible
    board does not show by itself."""
    squares = _DIAGONAL_STEPS[white].get(move)
    if squares is None:
        return False
    rows = observation.reshape(OBSERVATION_SHAPE)
    return bool(rows[squares[0], _OWN_PAWN] and rows[squares[1], EMPTY])


@gate_class
class ObservationObserver:
    """`observation_tensor`, `observation_string`: the player's last observation and view."""

    def __init__(self) -> None:
        self.tensor = np.zeros(OBSERVATION_SIZE, np.float32)
        self.dict = {"observation": self.tensor.reshape(OBSERVATION_SHAPE)}

    def set_from(self, state: FogChessState, player: int) -> None:
        self.tensor[:] = state.last_observation(player)

    def string_from(self, state: FogChessState, player: int) -> str:
        seen = [line for line in state.information_state_lines(player) if line.startswith("see")]
        return seen[-1] if seen else ""


@gate_class
class InformationStateObserver:
    """`information_state_string`: everything the player has seen and done, one line each."""

    def __init__(self) -> None:
        self.tensor = np.zeros(0, np.float32)
        self.dict: dict[str, npt.NDArray[np.float32]] = {}

    def set_from(self, state: FogChessState, player: int) -> None:
        pass

    def string_from(self, state: FogChessState, player: int) -> str:
        name = "White" if player == 0 else "Black"
        return "\n".join((name, *state.information_state_lines(player)))
