"""Action ids that tell every legal move apart: the action index, widened for promotion captures.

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

from functools import cache

NUM_DISTINCT_ACTIONS = 4416
_PROMOTIONS = "qrbn"
_CAPTURE_BASE = {-1: 4352, +1: 4384}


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
        raise ValueError(f"{missing.args[0]!r} is not a move that a {_colour(white)} piece can make")


def move_of(action_id: int, white: bool) -> str:
    """The UCI text of the move with this id, played by White (`white=True`) or Black."""
    move = _tables(white)[1].get(action_id)
    if move is None:
        raise ValueError(f"action id {action_id} names no move for {_colour(white)}")
    return move


def _colour(white: bool) -> str:
    return "White" if white else "Black"
