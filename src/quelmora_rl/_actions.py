"""Action indices as the adapters take them, and the action ids that tell every legal move apart:
the action index, widened for promotion captures.

`action_index(action)` and `action_indices(actions, n)` are the one check every adapter makes of
the actions it is given: integers only (Python's, numpy's, a 0-d integer array or tensor; never
a bool, a float or text), TypeError otherwise, and an index out of range (0 ... 4351, or the
4416 ids below for OpenSpiel) a ValueError. A float that happens to be whole is refused too: it is
a policy's output read the wrong way, and its fraction would be dropped without a word.

`SelfPlayGame.action_index` gives a pawn's promotion push and its two promotion captures to the
same piece one index. A framework that names moves by integer (OpenSpiel) needs one id per move,
so the ids are the action index, with 64 more places for the captures:

- every move that is not a promotion, and every promotion push: its action index (0 ... 4351);
- a promotion capture toward the a-file: 4352 + 4 * file + piece, toward the h-file:
  4384 + 4 * file + piece, where `file` is the pawn's file (a = 0 ... h = 7) and `piece` is
  queen 0, rook 1, bishop 2, knight 3 (4352 ... 4415).

As with the action index, squares are seen from the side to move (ranks mirrored for Black), so
an id and a colour give exactly one move, and a move and its colour exactly one id.
"""

from __future__ import annotations

import numbers
from functools import cache

import numpy as np
import numpy.typing as npt

from quelmora_rl._layout import ACTIONS

NUM_ACTION_INDICES = ACTIONS
NUM_DISTINCT_ACTIONS = ACTIONS + 64  # a promotion capture's 32 ids each way
_PROMOTIONS = "qrbn"
_CAPTURE_BASE = {-1: ACTIONS, +1: ACTIONS + 32}


def action_index(action: object, name: str = "action", count: int = NUM_ACTION_INDICES) -> int:
    """`action` as an int in 0 ... count - 1; TypeError for what is no integer, ValueError out of range."""
    if isinstance(action, numbers.Integral) and not isinstance(action, bool):
        index = int(action)
    else:
        # a 0-d array or tensor (numpy reads torch's CPU tensors), never a bool one
        array = np.asarray(action) if hasattr(action, "dtype") else None
        if array is None or array.ndim != 0 or array.dtype.kind not in "iu":
            raise TypeError(f"{name} must be an integer action index, got {_describe(action)}")
        index = int(array)
    if not 0 <= index < count:
        raise ValueError(f"{name} must be an action index in 0..{count - 1}, got {index}")
    return index


def action_indices(
    actions: object, size: int, name: str = "actions", count: int = NUM_ACTION_INDICES
) -> npt.NDArray[np.int64]:
    """`size` action indices as int64 (a copy where they were of another type): TypeError unless
    integers, ValueError for another shape or an index outside 0 ... count - 1."""
    array = np.asarray(actions)
    if array.dtype.kind not in "iu":
        raise TypeError(f"{name} must be integer action indices, got {_describe(actions)}")
    if array.shape != (size,):
        raise ValueError(f"{name} must be {size} action indices, shape ({size},), got shape {array.shape}")
    outside = np.flatnonzero((array < 0) | (array >= count))
    if len(outside):
        first = int(outside[0])
        raise ValueError(
            f"{name} must be action indices in 0..{count - 1}, got {array[first]} at {first} ({len(outside)} outside)"
        )
    return array.astype(np.int64, copy=False)


def _describe(value: object) -> str:
    """The value and its type, short enough for a message."""
    dtype = getattr(value, "dtype", None)
    if dtype is not None and not isinstance(value, np.generic):
        return f"{type(value).__name__} of {dtype} with shape {tuple(getattr(value, 'shape', ()))}"
    text = repr(value)
    return f"{text[:60]}{'...' if len(text) > 60 else ''} ({type(value).__name__})"


def square_name(square: int, white: bool) -> str:
    """The square's name; `square` counts in the mover's frame (a1 = 0), mirrored for Black."""
    if not white:
        square ^= 56
    return "abcdefgh"[square % 8] + str(square // 8 + 1)


@cache
def _tables(white: bool) -> tuple[dict[str, int], dict[int, str]]:
    """Every move shape of one colour and its id, both ways."""
    by_move: dict[str, int] = {}
    for source in range(64):
        for target in range(64):
            if source != target:
                by_move[square_name(source, white) + square_name(target, white)] = source * 64 + target
    for source in range(48, 56):  # promotions start on the seventh rank of the mover's frame
        file = source % 8
        for piece, letter in enumerate(_PROMOTIONS):
            push = square_name(source, white) + square_name(source + 8, white) + letter
            by_move[push] = 4096 + source * 4 + piece
            for side, base in _CAPTURE_BASE.items():
                if 0 <= file + side < 8:
                    capture = square_name(source, white) + square_name(source + 8 + side, white) + letter
                    by_move[capture] = base + file * 4 + piece
    return by_move, {action_id: move for move, action_id in by_move.items()}


def action_id_of(move: str, white: bool) -> int:
    """The id of a move (UCI text) played by White (`white=True`) or Black."""
    action_id = _tables(white)[0].get(move)
    if action_id is None:
        raise ValueError(f"{move!r} is not a move that a {_colour(white)} piece can make")
    return action_id


def action_ids_of(moves: list[str], white: bool) -> list[int]:
    """The ids of a list of moves of one colour (as `legal_actions_uci()` gives them)."""
    by_move = _tables(white)[0]
    try:
        return [by_move[m] for m in moves]
    except KeyError as missing:
        raise ValueError(f"{missing.args[0]!r} is not a move that a {_colour(white)} piece can make") from None


def move_of(action_id: int, white: bool) -> str:
    """The UCI text of the move with this id, played by White (`white=True`) or Black."""
    move = _tables(white)[1].get(action_id)
    if move is None:
        raise ValueError(f"action id {action_id} names no move for {_colour(white)}")
    return move


def _colour(white: bool) -> str:
    return "White" if white else "Black"
