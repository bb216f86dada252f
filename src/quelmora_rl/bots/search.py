"""A bot that searches a few plies on positions sampled from what it knows.

For each move it averages, over `samples` positions drawn uniformly from every position its
history allows (a `Tracker` it feeds its views), the value of a
small alpha-beta search on `SelfPlayGame` copies: material captured by both sides (a king is
worth the game), and at the last ply the best capture the side to move then has, so that a
piece or king left en prise counts as lost. Averaged over sampled positions this is also its
first measure of king safety: a move after which the king can be taken in some of the positions
it considers loses in that share of them. The second is the fog around the king: each fogged
square from which an unseen piece could take it (a knight's jump away, or down an open line)
costs a little, since that is where the sampled positions are least sure. Moves that keep more
of the mover's moves available at the horizon score a little higher; ties go to the seeded rng.

Tracking needs the start: the arena calls `reset(white, fen)` before a game. A bot that is never
reset, or made with `tracked=False` ("search-heuristic"), or whose capped set has lost every
position, samples from its current view alone with the plausibility rule of `sample_positions`.
"""

from __future__ import annotations

import math
import random

from quelmora import SelfPlayGame
from quelmora_rl.bots.knowledge import KNIGHT_JUMPS, LINES, Knowledge, destination, king_captures, read, source
from quelmora_rl.bots.sampler import sample_positions
from quelmora_rl.bots.tracking import DEFAULT_MAX_SIZE, Tracker
from quelmora_rl.bots.view import View

WIN = 1000.0
_VALUE = (0.0, 1.0, 3.0, 3.0, 5.0, 9.0, WIN)  # by |board value|: empty, pawn ... king
_PROMOTION = {"q": 8.0, "r": 4.0, "b": 2.0, "n": 2.0}  # what a promotion adds to the material
_PROMOTED = {"q": 5, "r": 4, "b": 3, "n": 2}
_MOBILITY = 0.01  # value of one more legal move for the side to move at the horizon
_EXPOSURE = 0.3  # cost of each fogged square an unseen piece could take the own king from


def _squares(game: SelfPlayGame) -> list[int]:
    """The true board as 64 signed piece values, a1 = 0 (the `board` rows run from rank 8)."""
    rows = game.board
    return [value for rank in range(8) for value in rows[7 - rank]]


def _gain(board: list[int], move: str) -> float:
    """The material a move wins: the piece it takes (a pawn en passant), plus a promotion."""
    start, end = source(move), destination(move)
    taken = _VALUE[abs(board[end])]
    if not taken and abs(board[start]) == 1 and start % 8 != end % 8:
        taken = 1.0  # en passant
    return taken + (_PROMOTION[move[4]] if len(move) > 4 else 0.0)


def _after(board: list[int], move: str) -> list[int]:
    """The board after a move, kept only as exact as capture values need (castling's rook and
    the pawn taken en passant included)."""
    start, end = source(move), destination(move)
    after = board.copy()
    piece = after[start]
    if abs(piece) == 1 and start % 8 != end % 8 and not after[end]:
        after[end - 8 if piece > 0 else end + 8] = 0
    if abs(piece) == 6 and abs(start - end) == 2:
        rook_from, rook_to = (start + 3, start + 1) if end > start else (start - 4, start - 1)
        after[rook_to], after[rook_from] = after[rook_from], 0
    if len(move) > 4:
        piece = _PROMOTED[move[4]] * (1 if piece > 0 else -1)
    after[start], after[end] = 0, piece
    return after


def _negamax(game: SelfPlayGame, board: list[int], depth: int, alpha: float, beta: float) -> float:
    """The value for the side to move of `depth` more plies (material won from here)."""
    moves = game.legal_actions_uci()
    if not moves:
        return 0.0
    gains = sorted(((_gain(board, m), m) for m in moves), reverse=True)
    if gains[0][0] >= WIN or depth == 1:
        return gains[0][0] + _MOBILITY * len(moves)
    best = -math.inf
    for gain, move in gains:
        child = game.clone()
        child.apply(move)
        value = gain - _negamax(child, _after(board, move), depth - 1, gain - beta, gain - alpha)
        if value > best:
            best = value
            alpha = max(alpha, value)
            if alpha >= beta:
                break
    return best


def _exposure(board: list[int], king: int, fog: frozenset[int]) -> int:
    """The fogged squares from which an unseen enemy piece could attack `king`: a knight's jump
    away, or along a line with nothing in between."""
    file, rank = king % 8, king // 8
    count = 0
    for df, dr in KNIGHT_JUMPS:
        f, r = file + df, rank + dr
        count += 0 <= f < 8 and 0 <= r < 8 and f + 8 * r in fog
    for df, dr in LINES["q"]:
        f, r = file + df, rank + dr
        while 0 <= f < 8 and 0 <= r < 8 and not board[f + 8 * r]:
            count += f + 8 * r in fog
            f, r = f + df, r + dr
    return count


class SearchBot:
    """Averages a `depth`-ply search over `samples` sampled positions for each legal move;
    `tracked` samples from the set its history allows (else from the view alone), capped at
    `max_size` positions."""

    def __init__(
        self,
        seed: int = 0,
        samples: int = 8,
        depth: int = 2,
        tracked: bool = True,
        max_size: int = DEFAULT_MAX_SIZE,
    ) -> None:
        self._rng = random.Random(seed)
        self.samples, self.depth = samples, depth
        self._tracker = Tracker(max_size, seed) if tracked else None
        self.settings = {"samples": samples, "depth": depth, "sampler": "tracked" if tracked else "heuristic"}

    def seed(self, seed: int) -> None:
        """Draw from now on as `SearchBot(seed)` would, from the next `reset` for the tracked set."""
        self._rng.seed(seed)
        if self._tracker is not None:
            self._tracker.seed = seed

    def reset(self, white: bool, fen: str | None = None) -> None:
        """A new game from `fen` (None: the standard start), this bot playing `white`."""
        if self._tracker is not None:
            self._tracker.reset(white, fen)

    def choose(self, view: View) -> str:
        tracker = self._tracker if self._tracker is not None and self._tracker.active else None
        known = tracker is not None and tracker.observe(view) is not None
        knowledge = read(view)
        king_takes = king_captures(view, knowledge)
        if king_takes:
            move = self._rng.choice(king_takes)
        else:
            seed = self._rng.getrandbits(64)
            if tracker is not None and known:
                games = tracker.sample_games(self.samples, seed)
            else:
                games = [SelfPlayGame(fen) for fen in sample_positions(view, self.samples, seed=seed)]
            move = self._best(view, knowledge, games)
        if tracker is not None:
            tracker.played(move)
        return move

    def _best(self, view: View, knowledge: Knowledge, games: list[SelfPlayGame]) -> str:
        """The move with the best total over `games`, ties at random."""
        moves = view.legal_moves
        fog = frozenset(range(64)) - knowledge.visible
        totals = [0.0] * len(moves)
        for game in games:
            board = _squares(game)
            for i, move in enumerate(moves):
                totals[i] += self._value(game, board, move, fog)
        best = max(totals)
        return self._rng.choice([m for m, total in zip(moves, totals) if total >= best - 1e-9])

    def _value(self, game: SelfPlayGame, board: list[int], move: str, fog: frozenset[int]) -> float:
        gain = _gain(board, move)
        if gain >= WIN:
            return gain
        after = _after(board, move)
        gain -= _EXPOSURE * _exposure(after, after.index(6 if game.turn else -6), fog)
        if self.depth == 1:
            return gain
        child = game.clone()
        child.apply(move)
        return gain - _negamax(child, after, self.depth - 1, -math.inf, math.inf)


__all__ = ["SearchBot"]
