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
from quelmora_batch import GameBatch

# Offsets in the one-game batch bytes (docs/serialization.md): the header, then the record.
_CASTLING = 16 + 896
_EN_PASSANT = 16 + 898
_NO_SQUARE = 255
_LETTERS = "PNBRQK"
_COUNTERS = re.compile(r"[0-9]{1,6} [0-9]{1,6}")


def position_fen(game: SelfPlayGame, counters: str = "0 1") -> str:
    """The position of `game` as FEN text, with `counters` (halfmove clock and move number) as
    its last two fields where they are two plain numbers and the move number is at least 1."""
    data = GameBatch.from_games([game]).to_bytes()
    castling = "".join(letter for bit, letter in ((1, "K"), (2, "Q")) if data[_CASTLING] & bit)
    castling += "".join(letter for bit, letter in ((1, "k"), (2, "q")) if data[_CASTLING + 1] & bit)
    pawn = data[_EN_PASSANT]
    # FEN names the square the pawn passed over; the game keeps the pawn's own square.
    passed = "-" if pawn == _NO_SQUARE else "abcdefgh"[pawn % 8] + ("3" if pawn // 8 == 3 else "6")
    if not (_COUNTERS.fullmatch(counters) and int(counters.split()[1]) >= 1):
        counters = "0 1"
    side = "w" if game.turn else "b"
    return f"{_placement(game.board)} {side} {castling or '-'} {passed} {counters}"


def normalised_fen(fen: str) -> str:
    """The one spelling of the position of `fen` (ValueError "Invalid FEN string" if the game
    refuses it), keeping its move counters where they are plain numbers."""
    return position_fen(SelfPlayGame(fen), " ".join(fen.split(" ")[4:6]))


def _placement(rows: list[list[int]]) -> str:
    ranks = []
    for row in rows:  # rank 8 first
        text, empty = "", 0
        for value in row:
            if value == 0:
                empty += 1
                continue
            letter = _LETTERS[abs(value) - 1]
            text += (str(empty) if empty else "") + (letter if value > 0 else letter.lower())
            empty = 0
        ranks.append(text + (str(empty) if empty else ""))
    return "/".join(ranks)
