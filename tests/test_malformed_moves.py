"""Moves that no move list offers: what they leave behind, and random games
that mix them with ordinary moves without the position ever breaking."""

import random
from collections import Counter

import pytest

from helpers import (
    FILES,
    KING,
    PAWN,
    PROMOTION_KIND,
    ROOK,
    START_FEN,
    assert_clone_independent,
    assert_consistent,
    cells,
    cells_from_placement,
    move_squares,
    play,
    snapshot,
    square,
    square_name,
)
from quelmora import SelfPlayGame

INVALID = "Invalid UCI move"


@pytest.mark.parametrize(
    "fen, move, placement",
    [
        # landing on an own piece replaces it
        (START_FEN, "d1d2", "rnbqkbnr/pppppppp/8/8/8/8/PPPQPPPP/RNB1KBNR"),
        (START_FEN, "c1b1", "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RB1QKBNR"),
        (START_FEN, "a1a1", START_FEN.split()[0]),
        # a piece of the other side becomes the mover's
        (START_FEN, "e7e5", "rnbqkbnr/pppp1ppp/8/4P3/8/8/PPPPPPPP/RNBQKBNR"),
        (START_FEN, "g8f6", "rnbqkb1r/pppppppp/5N2/8/8/8/PPPPPPPP/RNBQKBNR"),
        (
            "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1",
            "e4e3",
            "rnbqkbnr/pppppppp/8/8/8/4p3/PPPP1PPP/RNBQKBNR",
        ),
        # castling-shaped king moves without their rook move only the king
        ("4k3/8/8/8/8/8/8/4K3 w - - 0 1", "e1g1", "4k3/8/8/8/8/8/8/6K1"),
        ("4k3/8/8/8/8/8/8/4KB1R w - - 0 1", "e1g1", "4k3/8/8/8/8/8/8/5BKR"),
        ("4k3/8/8/8/8/8/8/4Kn1R w - - 0 1", "e1g1", "4k3/8/8/8/8/8/8/5nKR"),
        ("4k3/8/8/8/8/8/8/4K2r w - - 0 1", "e1g1", "4k3/8/8/8/8/8/8/6Kr"),
        ("4k3/8/8/8/8/8/8/R2QK3 w Q - 0 1", "e1c1", "4k3/8/8/8/8/8/8/R1KQ4"),
        ("r3kb1r/8/8/8/8/8/8/4K3 b kq - 0 1", "e8g8", "r4bkr/8/8/8/8/8/8/4K3"),
        # en passant onto an own piece replaces it and still takes the pawn
        ("4k3/8/3B4/3pP3/8/8/8/4K3 w - d6 0 1", "e5d6", "4k3/8/3P4/8/8/8/8/4K3"),
    ],
)
def test_result_of_move_not_well_formed(fen, move, placement):
    game = play(SelfPlayGame(fen), move)
    assert cells(game) == cells_from_placement(placement)
    assert game.turn is (" b " in fen)
    assert_consistent(game)


def test_move_onto_itself_loses_the_right_of_its_square():
    game = play(SelfPlayGame(), "a1a1", "a7a6")
    assert game.castle_eligible() == (True, False)


@pytest.mark.parametrize(
    "fen, move",
    [
        (START_FEN, "e4e5"),
        (START_FEN, "a3b4q"),
        (START_FEN, "d4d4"),
        ("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1", "e5e4"),
    ],
)
def test_move_from_empty_square_is_refused(fen, move):
    game = SelfPlayGame(fen)
    before = snapshot(game)
    with pytest.raises(ValueError) as info:
        game.apply(move)
    assert info.value.args == (INVALID,)
    assert snapshot(game) == before
    assert game.legal_actions_uci()  # still usable
    game.apply(game.legal_actions_uci()[0])


# --- random games with moves of any shape -----------------------------------

LOSS = {
    square("a1"): (0, 2),
    square("e1"): (0, 3),
    square("h1"): (0, 1),
    square("a8"): (1, 2),
    square("e8"): (1, 3),
    square("h8"): (1, 1),
}
CASTLING_SQUARES = {square(s) for s in ("c1", "e1", "g1", "c8", "e8", "g8")}


class ReferenceGame:
    """The move rules spelled out square by square on a list of cells, used
    to predict the module on moves of any shape."""

    def __init__(self):
        self.cells = cells_from_placement(START_FEN.split()[0])
        self.white = True
        self.rights = [3, 3]
        self.en_passant = None
        self.loser = None  # the colour that lost, from the first end of the game on

    @property
    def sign(self):
        return 1 if self.white else -1

    def apply(self, src, dst, promotion):
        """Returns False when the move is refused (empty source)."""
        if abs(self.cells[dst]) == KING:
            if self.loser is None:
                self.loser = 0 if self.cells[dst] > 0 else 1
            return True
        kind = abs(self.cells[src])
        if kind == 0:
            return False
        sign, mover = self.sign, 0 if self.white else 1
        new = list(self.cells)
        passed, self.en_passant = self.en_passant, None
        new[src], new[dst] = 0, sign * kind
        for sq, side in ((dst, 1 - mover), (src, mover)):
            colour, lost = LOSS.get(sq, (None, 0))
            if colour == side:
                self.rights[colour] &= ~lost
        if kind == PAWN and promotion:
            new[dst] = sign * PROMOTION_KIND[promotion]
        elif kind == PAWN and src >> 3 in (1, 6) and dst >> 3 in (3, 4):
            file = dst & 7
            beside = [dst + d for d, ok in ((-1, file > 0), (1, file < 7)) if ok]
            if any(new[sq] == -sign * PAWN for sq in beside):
                self.en_passant = dst
        elif kind == PAWN:
            if passed is not None and passed == dst - 8 * sign:
                new[passed] = 0
        elif kind == KING and src in CASTLING_SQUARES and dst in CASTLING_SQUARES:
            home = 0 if self.white else 56
            rook_from, rook_to = (home, home + 3) if (dst & 7) < 4 else (home + 7, home + 5)
            if new[rook_from] == sign * ROOK and new[rook_to] == 0:
                new[rook_from], new[rook_to] = 0, sign * ROOK
        self.cells = new
        self.white = not self.white
        if self.loser is None:  # a move of the other side's king can leave a colour without one
            if KING not in self.cells:
                self.loser = 0
            elif -KING not in self.cells:
                self.loser = 1
        return True

    def terminal_value(self, white):
        """The first end decides the game: later moves never change the result."""
        if self.loser is None:
            return 0.0
        result = -1.0 if self.loser == 0 else 1.0
        return result if white else -result

    def en_passant_moves(self):
        """The en-passant moves of the side to move, as texts."""
        if self.en_passant is None:
            return []
        target = self.en_passant + 8 * self.sign
        out = []
        for p in range(64):
            if self.cells[p] != self.sign * PAWN:
                continue
            diagonals = [p + 8 * self.sign + d for d, ok in ((-1, p & 7 > 0), (1, p & 7 < 7)) if ok]
            if target in diagonals:
                out.append(square_name(p) + square_name(target))
        return out


def assert_matches_reference(game, ref):
    assert cells(game) == ref.cells
    assert game.turn is ref.white
    rights = ref.rights[0 if ref.white else 1]
    assert game.castle_eligible() == (rights & 1 != 0, rights >= 2)
    assert game.is_terminal() is (ref.terminal_value(True) != 0.0)
    assert game.terminal_value(True) == ref.terminal_value(True)
    assert game.terminal_value(False) == ref.terminal_value(False)

    moves = game.legal_actions_uci()
    counts = Counter(moves)
    expected = ref.en_passant_moves()
    for text in expected:
        target = move_squares(text)[1]
        taken_too = ref.cells[target] * ref.sign < 0  # also listed as a capture
        assert counts[text] == 1 + taken_too, text
    for text in moves:
        src, dst = move_squares(text)
        if abs(ref.cells[src]) == PAWN and (src & 7) != (dst & 7) and ref.cells[dst] * ref.sign >= 0:
            assert text in expected


def random_shaped_move(rng, ref):
    occupied = [sq for sq, v in enumerate(ref.cells) if v]
    src = rng.choice(occupied) if rng.random() < 0.8 else rng.randrange(64)
    dst = rng.randrange(64)
    promotion = rng.choice(["", "", "q", "r", "b", "n"])
    return src, dst, promotion


def random_refused_text(rng):
    a, b = square_name(rng.randrange(64)), square_name(rng.randrange(64))
    return rng.choice(
        [
            (a + b).upper(),
            a + b + " ",
            a + b + rng.choice("kpQRBNx1"),
            a[0] + "9" + b,
            a + rng.choice(FILES) + "0",
            "0000",
            a + b[0],
        ]
    )


def play_mixed_game(rng, plies):
    game, ref = SelfPlayGame(), ReferenceGame()
    for ply in range(plies):
        roll = rng.random()
        if roll < 0.1:
            before = snapshot(game)
            with pytest.raises(ValueError, match=f"^{INVALID}$"):
                game.apply(random_refused_text(rng))
            assert snapshot(game) == before
            continue
        moves = game.legal_actions_uci()
        if roll < 0.55 and moves:
            text = rng.choice(moves)
            src, dst = move_squares(text)
            promotion = text[4:]
        else:
            src, dst, promotion = random_shaped_move(rng, ref)
            text = square_name(src) + square_name(dst) + promotion
        if ply % 40 == 13 and moves:
            assert_clone_independent(game, moves[0])
        if not ref.apply(src, dst, promotion):
            before = snapshot(game)
            with pytest.raises(ValueError, match=f"^{INVALID}$"):
                game.apply(text)
            assert snapshot(game) == before
            continue
        game.apply(text)
        assert_matches_reference(game, ref)
        assert_consistent(game)


@pytest.mark.parametrize("chunk", range(4))
def test_mixed_random_games_stay_consistent(chunk):
    rng = random.Random(f"mixed-{chunk}")
    for _ in range(60):
        play_mixed_game(rng, 120)
