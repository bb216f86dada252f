"""Fog-of-war chess for self-play reinforcement learning, a Python module implemented natively in C++."""

from typing import Protocol, final

import chess
import numpy
import torch

__all__ = ["SelfPlayGame"]

class _SupportsUci(Protocol):
    """A move object such as `chess.Move`: anything whose `uci()` gives UCI move text."""

    def uci(self) -> str: ...

class _SupportsFen(Protocol):
    """A board object such as `chess.Board`: anything whose `fen()` gives FEN text."""

    def fen(self) -> str: ...

# numpy's boolean scalar is accepted wherever a flag is expected; an int (even 0 or 1) is not.
_Flag = bool | numpy.bool_

@final
class SelfPlayGame:
    """One game: the true position, each side's belief board and staleness, and the outcome.

    The side to move sees the squares its pieces stand on, attack or could move to; the game
    ends when a king is captured. Games are copied with `clone()` only.
    """

    def __new__(cls, board: str | _SupportsFen | None = None) -> SelfPlayGame:
        """Start from FEN text, a `chess.Board`, or (None) the standard start position.

        Raises ValueError "Invalid FEN string" for text that is not a usable position.
        """

    @property
    def turn(self) -> bool:
        """True when White is to move."""

    @property
    def board(self) -> list[list[int]]:
        """The true position: 8 rows from rank 8 down to rank 1, files a to h.

        0 is empty; pawn 1, knight 2, bishop 3, rook 4, queen 5, king 6; negative for Black.
        """

    def castle_eligible(self) -> tuple[bool, bool]:
        """(kingside, queenside) castling rights of the side to move."""

    def clone(self) -> SelfPlayGame:
        """An independent copy of the whole game, beliefs included."""

    def current_player(self) -> bool:
        """True when White is to move (the same as `turn`)."""

    def legal_actions(self) -> list[chess.Move]:
        """The moves of the side to move as `chess.Move` objects, in the order of
        `legal_actions_uci()`. Needs python-chess."""

    def legal_actions_uci(self) -> list[str]:
        """The moves of the side to move as UCI text, in a fixed order: pawns, knights,
        bishops, rooks, queens, king; pieces by ascending square, then destinations by
        ascending square. There is no check, so moves may leave the own king attacked."""

    def apply(self, action: str | _SupportsUci) -> None:
        """Play a move given as UCI text or a move object.

        A move onto a king captures it and ends the game (the position stays as it was).
        Raises ValueError "Invalid UCI move" for text that is not a move, and for a move
        from an empty square that does not land on a king; the game is then unchanged.
        """

    def is_terminal(self) -> bool:
        """True once a king has been captured (or a side has no king)."""

    def terminal_value(self, player_is_white: _Flag) -> float:
        """+1.0 if that side has won, -1.0 if it has lost, 0.0 while the game goes on."""

    def encode(self, oracle: _Flag = False) -> torch.Tensor:
        """The observation of the side to move as a 64 x 35 float32 tensor. Needs torch.

        Rows are squares from the side to move's point of view (ranks mirrored for Black);
        `oracle=True` lifts the fog for the presence channels 0-13."""

    def encode_flattened(self, oracle: _Flag = False) -> list[float]:
        """The same 2240 values as `encode()`, as a flat list (index = square * 35 + channel)."""

    def action_index(self, action: str | _SupportsUci) -> int:
        """The move's place (0..4351) in the policy vector, seen from the side to move.

        Ordinary moves: source * 64 + destination; promotions: 4096 + source * 4 + offset
        (queen 0, rook 1, bishop 2, knight 3). Squares are mirrored for Black.
        Raises ValueError "Invalid UCI move" for text that is not a move."""
