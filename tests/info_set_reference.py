"""What one side can know, by brute force: every position its whole history allows.

A side sees the game only at its refreshes (each time it becomes the side to move): its
observation then (`encode_flattened(False)`: the squares it sees, its memory of the others, the
material and castling channels) and its legal moves. Between two refreshes it played one move
it knows and the opponent one move it does not. Here every opponent move is tried from every
position still possible, on `SelfPlayGame` alone, and a successor survives only if it gives the
side exactly the observation and legal moves it was shown. An opponent move that takes the king
ends the game, which the side would have seen, so it never survives.

Positions are kept by key (placement, side to move, castling rights, en-passant square) and
merged when their keys agree: the rules continue such games alike, and the side's own memory is
the same in all of them (it reproduced the same observations), so merging loses no sequence's
end position. This is slow Python, for small positions only.
"""

from __future__ import annotations

from collections.abc import Iterator, Sequence
from dataclasses import dataclass

from quelmora import SelfPlayGame
from quelmora_batch import position_fen


@dataclass(frozen=True)
class Refresh:
    """What the side was shown at one refresh, and the move it played since the last one."""

    ply: int  # plies played before this refresh
    own_move: str | None
    observation: tuple[float, ...]
    legal_moves: tuple[str, ...]
    key: str  # the true position's key


def key_of(fen_or_game: str | SelfPlayGame) -> str:
    """A position's key: the first four fields of its FEN (counters dropped)."""
    fen = fen_or_game if isinstance(fen_or_game, str) else position_fen(fen_or_game)
    return " ".join(fen.split()[:4])


def refreshes(start: str | None, moves: Sequence[str], white: bool) -> Iterator[Refresh]:
    """The side's refreshes along a true game from `start` (None: the standard start)."""
    game = SelfPlayGame(start)
    own_move = None
    for ply in range(len(moves) + 1):
        if game.is_terminal():
            return
        if game.turn == white:
            yield Refresh(ply, own_move, _observation(game), tuple(game.legal_actions_uci()), key_of(game))
        if ply == len(moves):
            return
        if game.turn == white:
            own_move = moves[ply]
        game.apply(moves[ply])


def consistent_positions(start: str | None, moves: Sequence[str], white: bool) -> set[str]:
    """The keys of every position the side considers possible at its last refresh along `moves`."""
    possible: dict[str, SelfPlayGame] | None = None
    for refresh in refreshes(start, moves, white):
        possible = step(possible, refresh, start)
    return set(possible or ())


def step(possible: dict[str, SelfPlayGame] | None, refresh: Refresh, start: str | None) -> dict[str, SelfPlayGame]:
    """The positions possible at `refresh`, from those possible at the side's previous one
    (None before its first: then the start itself, or the start's every opponent move)."""
    if possible is None:
        first = SelfPlayGame(start)
        candidates = [first] if refresh.ply == 0 else list(_opponent_moves(first))
    else:
        candidates: list[SelfPlayGame] = []
        for game in possible.values():
            after = game.clone()
            after.apply(refresh.own_move)
            if not after.is_terminal():
                candidates.extend(_opponent_moves(after))
    kept: dict[str, SelfPlayGame] = {}
    for game in candidates:
        shown = tuple(game.legal_actions_uci()), _observation(game)
        if shown == (refresh.legal_moves, refresh.observation):
            kept.setdefault(key_of(game), game)
    return kept


def _opponent_moves(game: SelfPlayGame) -> Iterator[SelfPlayGame]:
    """The game after each of the side to move's moves that does not take the king."""
    for move in game.legal_actions_uci():
        after = game.clone()
        after.apply(move)
        if not after.is_terminal():
            yield after


def _observation(game: SelfPlayGame) -> tuple[float, ...]:
    return tuple(game.encode_flattened(False))


__all__ = ["Refresh", "consistent_positions", "key_of", "refreshes", "step"]
