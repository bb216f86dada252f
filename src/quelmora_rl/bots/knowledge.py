"""A view's observation read back into squares and pieces, in true square numbers (a1 = 0).

The observation is in the side to move's frame (ranks mirrored for Black); everything here is
turned back into true squares so that it matches the UCI texts of `view.legal_moves`.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from quelmora_rl._layout import (
    BELIEF,
    BELIEF_EMPTY,
    BELIEFS,
    CASTLING,
    EMPTY,
    ENEMY_PIECES,
    FOG,
    MATERIALS,
    PRESENCE,
    STALENESS,
)
from quelmora_rl._layout import KINDS as KINDS_PER_SIDE
from quelmora_rl.bots.view import View

KINDS = "pnbrqk"  # the order of the observation's piece channels
VALUES = {"p": 1.0, "n": 3.0, "b": 3.0, "r": 5.0, "q": 9.0, "k": 0.0}

# How pieces move, as (file, rank) steps: a knight's jumps, and the lines a slider runs along.
KNIGHT_JUMPS = [(1, 2), (2, 1), (2, -1), (1, -2), (-1, -2), (-2, -1), (-2, 1), (-1, 2)]
LINES = {"b": [(1, 1), (1, -1), (-1, 1), (-1, -1)], "r": [(1, 0), (-1, 0), (0, 1), (0, -1)]}
LINES["q"] = LINES["b"] + LINES["r"]

_BELIEVED_ENEMY = BELIEF + KINDS_PER_SIDE  # the opponent's half of the belief channels
# A full set less the missing share gives the count: (8 - p) / 8, (2 - n) / 2, ..., 1 - q.
_FULL_SET = {"p": 8, "n": 2, "b": 2, "r": 2, "q": 1}


@dataclass(frozen=True)
class Knowledge:
    """What one view says about the board."""

    white: bool
    visible: frozenset[int]
    own: dict[int, str]  # square -> kind letter ("p" ... "k") of the side to move's pieces
    seen_enemy: dict[int, str]  # enemy pieces on squares visible now
    believed_enemy: dict[int, tuple[str, int]]  # square -> (kind, age) of remembered enemy pieces
    enemy_counts: dict[str, int]  # the enemy's pieces by kind, king included
    castling: tuple[bool, bool]  # the side to move's kingside and queenside rights


def square_of(name: str) -> int:
    """The square number of a name such as "e4"."""
    return (ord(name[0]) - ord("a")) + 8 * (ord(name[1]) - ord("1"))


def destination(move: str) -> int:
    return square_of(move[2:4])


def source(move: str) -> int:
    return square_of(move[0:2])


def takes_on(move: str, knowledge: Knowledge) -> bool:
    """Whether a legal move takes whatever stands on its destination (a pawn's push does not)."""
    return knowledge.own.get(source(move)) != "p" or move[0] != move[2]


def king_captures(view: View, knowledge: Knowledge) -> list[str]:
    """The legal moves that take an enemy king the side to move sees."""
    kings = {s for s, kind in knowledge.seen_enemy.items() if kind == "k"}
    return [m for m in view.legal_moves if destination(m) in kings and takes_on(m, knowledge)]


def read(view: View) -> Knowledge:
    obs = view.observation
    flip = 0 if view.white else 56
    presence = np.argmax(obs[:, PRESENCE], axis=1)
    belief = np.argmax(obs[:, BELIEFS], axis=1) + BELIEF
    visible, own, seen, believed = set(), {}, {}, {}
    for out in range(64):
        square, shown = out ^ flip, int(presence[out])
        if shown != FOG:
            visible.add(square)
        if shown < ENEMY_PIECES:
            own[square] = KINDS[shown]
        elif shown < EMPTY:
            seen[square] = KINDS[shown - ENEMY_PIECES]
        kept = int(belief[out])
        if _BELIEVED_ENEMY <= kept < BELIEF_EMPTY:
            age = round(1.0 / float(obs[out, STALENESS]) - 1.0)
            believed[square] = (KINDS[kept - _BELIEVED_ENEMY], age)
    missing = obs[0, MATERIALS]
    counts = {kind: round(full * (1.0 - float(share))) for (kind, full), share in zip(_FULL_SET.items(), missing)}
    counts["k"] = 1
    castling = (bool(obs[0, CASTLING] > 0.5), bool(obs[1, CASTLING + 1] > 0.5))
    return Knowledge(view.white, frozenset(visible), own, seen, believed, counts, castling)


__all__ = [
    "KINDS",
    "KNIGHT_JUMPS",
    "LINES",
    "VALUES",
    "Knowledge",
    "destination",
    "king_captures",
    "read",
    "source",
    "square_of",
    "takes_on",
]
