"""Full positions consistent with what the side to move knows, for a bot to search on.

A side that has tracked its history (`quelmora_rl.bots.Tracker`) samples uniformly from every
position that history allows. From a view alone, the old plausibility rule below guesses; it
is kept for bots that are not told where the game started, and to measure the set against.

Every position the rule samples agrees with the view wherever the view is certain: the squares
the side to move sees now hold what it sees, its own pieces are exact, and the enemy has exactly
the material the observation's material channels give. Only the enemy pieces it does not see are
guessed, and only onto squares it does not see, by a plausibility rule:

1. a remembered enemy piece whose square is still in the fog stays there (freshest memories
   first, as many as the enemy still has of that kind);
2. a remembered piece whose square is now seen without it moved: it goes to a fogged square it
   could have reached (a king one step per refresh since it was seen, the other pieces by their
   own move from the square where they were seen; pawns only forward);
3. pieces never seen start near home: pawns on the enemy's pawn rank, the king on the enemy's
   back rank, the others on the back two ranks, each where a fogged square is free, else anywhere
   in the fog (pawns never on the first or last rank).

Fogged squares are never attacked by the side to move (its pieces see every square they attack),
so a guessed king is never in check and never beside the own king. Castling rights are the side
to move's own (the observation carries them) and none for the enemy; an en-passant square is set
when a legal move takes en passant.

What the rule gets wrong, and the tracked set does not: it reads only the belief board, where a
seen square overwrites the memory of what stood there, so rule 2 never has a memory to move; a
piece that left a square it was seen on lands on its back ranks rather than where it could have
gone. And the enemy never has castling rights, though early in a game it nearly always does.
"""

from __future__ import annotations

import random
from collections.abc import Iterable

from quelmora_batch import InfoSet, position_fen
from quelmora_rl.bots.knowledge import KINDS, KNIGHT_JUMPS, LINES, Knowledge, destination, king_captures, read, source
from quelmora_rl.bots.view import View


def _step(square: int, df: int, dr: int, times: int = 1) -> int | None:
    file, rank = square % 8 + df * times, square // 8 + dr * times
    return file + 8 * rank if 0 <= file < 8 and 0 <= rank < 8 else None


def _reach(kind: str, square: int, age: int, forward: int) -> set[int]:
    """Squares a piece of `kind` seen on `square` `age` refreshes ago could stand on now, on an
    empty board (its moves since are at most one per refresh)."""
    if kind == "k":
        f, r = square % 8, square // 8
        return {s for s in range(64) if max(abs(s % 8 - f), abs(s // 8 - r)) <= max(age, 1)}
    if kind == "n":
        steps = [_step(square, df, dr) for df, dr in KNIGHT_JUMPS]
    elif kind == "p":
        steps = [_step(square, df, forward * n) for df in (-1, 0, 1) for n in range(1, max(age, 1) + 2)]
    else:
        steps = [_step(square, df, dr, n) for df, dr in LINES[kind] for n in range(1, 8)]
    return {s for s in steps if s is not None}


def _home(kind: str, white_enemy: bool) -> set[int]:
    back, pawn_rank = (0, 1) if white_enemy else (7, 6)
    ranks = {"p": [pawn_rank], "k": [back]}.get(kind, [back, pawn_rank])
    return {f + 8 * r for r in ranks for f in range(8)}


class _Placement:
    """One position being filled in: the certain pieces, then the guessed ones."""

    def __init__(self, knowledge: Knowledge, rng: random.Random) -> None:
        self.k, self.rng = knowledge, rng
        self.enemy_white = not knowledge.white
        self.forward = 1 if self.enemy_white else -1
        self.free = set(range(64)) - knowledge.visible
        self.pieces: dict[int, str] = {}  # square -> FEN letter
        for square, kind in knowledge.own.items():
            self.pieces[square] = self.letter(kind, knowledge.white)
        for square, kind in knowledge.seen_enemy.items():
            self.pieces[square] = self.letter(kind, self.enemy_white)

    @staticmethod
    def letter(kind: str, white: bool) -> str:
        return kind.upper() if white else kind

    def allowed(self, kind: str, squares: Iterable[int]) -> list[int]:
        """The free squares among `squares` for a piece of `kind`, in ascending order."""
        return sorted(s for s in squares if s in self.free and (kind != "p" or 8 <= s < 56))

    def put(self, kind: str, squares: Iterable[int]) -> None:
        """The piece goes on a random allowed square among `squares`, else anywhere allowed."""
        pool = self.allowed(kind, squares) or self.allowed(kind, self.free)
        if not pool:
            raise ValueError("no fogged square left for an enemy piece the material channels count")
        square = self.rng.choice(pool)
        self.free.discard(square)
        self.pieces[square] = self.letter(kind, self.enemy_white)

    def keep_memories(self, kind: str) -> tuple[list[tuple[int, int]], int]:
        """Put the remembered pieces of `kind` that are still in the fog back where they were
        seen; returns the memories of pieces that have moved since, (age, square), and the number
        of its pieces never seen, to place once every kept memory holds its square."""
        seen = sum(1 for k in self.k.seen_enemy.values() if k == kind)
        left = self.k.enemy_counts[kind] - seen
        memories = sorted(
            (
                (age, square)
                for square, (k, age) in self.k.believed_enemy.items()
                if k == kind and square not in self.k.seen_enemy
            ),
            key=lambda memory: (memory[0], self.rng.random()),
        )[: max(left, 0)]
        moved = [(age, square) for age, square in memories if square not in self.free]
        for _, square in memories:
            if square in self.free:
                self.put(kind, [square])
        return moved, left - len(memories)

    def moved_pieces(self, kind: str, moved: list[tuple[int, int]], unseen: int) -> None:
        """Place the pieces of `kind` seen elsewhere before, then those never seen."""
        for age, square in moved:
            self.put(kind, _reach(kind, square, age, self.forward))
        for _ in range(unseen):
            self.put(kind, _home(kind, self.enemy_white))

    def fen(self, en_passant: str) -> str:
        rows = []
        for rank in range(7, -1, -1):
            row, empty = "", 0
            for file in range(8):
                letter = self.pieces.get(file + 8 * rank)
                if letter is None:
                    empty += 1
                    continue
                row += (str(empty) if empty else "") + letter
                empty = 0
            rows.append(row + (str(empty) if empty else ""))
        kingside, queenside = self.k.castling
        rights = ("K" if kingside else "") + ("Q" if queenside else "")
        rights = (rights if self.k.white else rights.lower()) or "-"
        side = "w" if self.k.white else "b"
        return f"{'/'.join(rows)} {side} {rights} {en_passant} 0 1"


def _en_passant(view: View, knowledge: Knowledge) -> str:
    """The en-passant target when a legal pawn move takes diagonally onto an empty square."""
    for move in view.legal_moves:
        start, end = source(move), destination(move)
        if knowledge.own.get(start) == "p" and start % 8 != end % 8 and end not in knowledge.seen_enemy:
            return move[2:4]
    return "-"


def sample_positions(
    view: View, n: int, seed: int = 0, *, allow_king_capture: bool = False, known: InfoSet | None = None
) -> list[str]:
    """`n` FEN texts of full positions consistent with `view`, the side to move to play.

    With `known`, the side's `InfoSet` brought up to `view` (a `Tracker` keeps one), they are
    drawn uniformly, with replacement, from every position its whole history allows, and
    `allow_king_capture` does not matter: a position where the side to move can take the king is
    as possible as any (`SelfPlayGame` refuses its FEN text; `known.sample` gives the games).

    Without it they are guessed from `view` alone by the plausibility rule above, which knows
    nothing of the history: measured against the tracked set, few of its samples are possible
    at all. Then it raises ValueError when the side to move can take the enemy king: such a
    position has the side that just moved in check, which `SelfPlayGame` refuses as FEN text
    (take the king instead). With `allow_king_capture=True` it samples those views too; build
    their games with `GameBatch.from_fens(fens, allow_king_capture=True)`, which accepts them.
    """
    if known is not None:
        batch = known.sample(n, seed)
        return [position_fen(batch.game(i)) for i in range(len(batch))]
    knowledge = read(view)
    if not allow_king_capture and king_captures(view, knowledge):
        raise ValueError("the side to move can capture the enemy king; no FEN describes this position")
    rng = random.Random(seed)
    en_passant = _en_passant(view, knowledge)
    fens = []
    for _ in range(n):
        placement = _Placement(knowledge, rng)
        # Pawns first: they are the only pieces barred from some fogged squares.
        left = {kind: placement.keep_memories(kind) for kind in "pk" + KINDS[1:5]}
        for kind, (moved, unseen) in left.items():
            placement.moved_pieces(kind, moved, unseen)
        fens.append(placement.fen(en_passant))
    return fens


__all__ = ["sample_positions"]
