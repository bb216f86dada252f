"""The FEN text of a game's position as the game holds it.

`SelfPlayGame` accepts many spellings of one position ("W" for "w", "qkQK", four fields, an
en-passant file that it keeps or drops by its own rule, any move counters), and python-chess
reads some of them otherwise or not at all. The text written here is the one spelling both read
alike: the en-passant square is written exactly when the game keeps it, even where python-chess
would leave it out of its own FEN (a pawn pinned to its king may still take: there is no check).
"""

from __future__ import annotations

import re

from quelmora import SelfPlayGame
from quelmora_batch import position_fen as _position_fen

_COUNTERS = re.compile(r"[0-9]{1,6} [0-9]{1,6}")


def position_fen(game: SelfPlayGame, counters: str = "0 1") -> str:
    """The position of `game` as FEN text, with `counters` (halfmove clock and move number) as
    its last two fields where they are two plain numbers and the move number is at least 1."""
    if not (_COUNTERS.fullmatch(counters) and int(counters.split()[1]) >= 1):
        counters = "0 1"
    return " ".join([*_position_fen(game).split()[:4], counters])


def normalised_fen(fen: str) -> str:
    """The one spelling of the position of `fen` (ValueError "Invalid FEN string" if the game
    refuses it), keeping its move counters where they are plain numbers."""
    return position_fen(SelfPlayGame(fen), " ".join(fen.split(" ")[4:6]))
