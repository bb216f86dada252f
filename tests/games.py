"""Helpers shared by the move, move-list and random-game tests.

Squares are numbered a1 = 0 ... h8 = 63. A "cells" list holds one signed
integer per square in that order, in the encoding of the `board` property:
0 empty, piece kind + 1 (pawn 1 ... king 6), negated for Black.
"""

from functools import lru_cache

import numpy as np

START_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
FILES = "abcdefgh"
PAWN, KNIGHT, BISHOP, ROOK, QUEEN, KING = range(1, 7)
PROMOTION_ORDER = "qrbn"
PROMOTION_KIND = {"q": QUEEN, "r": ROOK, "b": BISHOP, "n": KNIGHT}
CASTLING_TEXTS = {"e1g1", "e1c1", "e8g8", "e8c8"}


SQUARE_NAMES = [f + r for r in "12345678" for f in FILES]
SQUARES = {name: sq for sq, name in enumerate(SQUARE_NAMES)}


def square(name):
    return SQUARES[name]


def square_name(sq):
    return SQUARE_NAMES[sq]


@lru_cache(maxsize=None)
def move_squares(text):
    return SQUARES[text[0:2]], SQUARES[text[2:4]]


def play(game, *moves):
    for move in moves:
        game.apply(move)
    return game


def cells(game):
    """The true position of the game, one value per square."""
    rows = game.board
    return [rows[7 - (sq >> 3)][sq & 7] for sq in range(64)]


def cells_from_placement(placement):
    """Cells of a FEN placement field, for writing expected boards compactly."""
    out = [0] * 64
    for rank_index, row in enumerate(placement.split("/")):
        file = 0
        for ch in row:
            if ch.isdigit():
                file += int(ch)
                continue
            kind = "pnbrqk".index(ch.lower()) + 1
            out[(7 - rank_index) * 8 + file] = kind if ch.isupper() else -kind
            file += 1
    return out


def chess_cells(board):
    """Cells of a python-chess board."""
    out = [0] * 64
    for sq, piece in board.piece_map().items():
        out[sq] = piece.piece_type if piece.color else -piece.piece_type
    return out


def snapshot(game):
    """Everything the Python side can observe about a game, including the
    belief board and staleness counters of the side to move (through the
    observation)."""
    return (
        game.board,
        game.turn,
        game.castle_eligible(),
        game.legal_actions_uci(),
        game.encode_flattened(),
        game.encode_flattened(oracle=True),
        game.is_terminal(),
        game.terminal_value(True),
        game.terminal_value(False),
    )


def staleness(game, sq):
    """Channel 27 of a true square in the observation of the side to move."""
    out_square = sq if game.turn else sq ^ 56
    return game.encode_flattened()[out_square * 35 + 27]


def expected_staleness(age):
    return float(np.float32(1.0) / (np.float32(age) + np.float32(1.0)))


def own_sign(game):
    return 1 if game.turn else -1


def move_order_key(text, board_cells, sign):
    """Where a move belongs in the move list: pieces grouped pawn ... king,
    each group by source square, each piece by destination; a pawn lists
    pushes, then captures, then the en-passant move; promotions q, r, b, n;
    a king lists its steps, then kingside castling, then queenside."""
    src, dst = move_squares(text)
    kind = abs(board_cells[src])
    promotion = PROMOTION_ORDER.index(text[4]) if len(text) == 5 else -1
    section, dst_key = 0, dst
    if kind == PAWN and (src & 7) != (dst & 7):
        section = 1 if board_cells[dst] * sign < 0 else 2
    elif kind == KING and abs((src & 7) - (dst & 7)) == 2:
        section, dst_key = 1, -dst
    return kind, src, section, dst_key, promotion


def castling_expected(game, board_cells):
    """Castling moves that the side to move may list: the right, its king on
    e1/e8, its rook on the corner and the squares between empty."""
    sign = own_sign(game)
    home = 0 if game.turn else 56
    kingside, queenside = game.castle_eligible()
    if board_cells[home + 4] != sign * KING:
        return []
    rank = "1" if game.turn else "8"
    out = []
    if kingside and board_cells[home + 7] == sign * ROOK and not any(
        board_cells[home + f] for f in (5, 6)
    ):
        out.append("e" + rank + "g" + rank)
    if queenside and board_cells[home] == sign * ROOK and not any(
        board_cells[home + f] for f in (1, 2, 3)
    ):
        out.append("e" + rank + "c" + rank)
    return out


def assert_consistent(game):
    """The checks that hold in every reachable position, played well or not."""
    board_cells = cells(game)
    assert all(-6 <= v <= 6 for v in board_cells)
    assert_presence_matches(game, board_cells)
    assert_move_list_shape(game, board_cells)


def assert_move_list_shape(game, board_cells):
    """Every listed move starts on an own piece, the list is in its fixed
    order, and castling and en passant are listed only as their rules allow."""
    sign = own_sign(game)
    moves = game.legal_actions_uci()
    for text in moves:
        src, _ = move_squares(text)
        assert board_cells[src] * sign > 0, f"{text} does not start on an own piece"
    assert moves == sorted(moves, key=lambda t: move_order_key(t, board_cells, sign))

    listed_castling = [
        t for t in moves if t in CASTLING_TEXTS and abs(board_cells[square(t[:2])]) == KING
    ]
    assert listed_castling == castling_expected(game, board_cells)
    assert_en_passant_shape(moves, board_cells, sign)


PRESENCE_ROWS = [tuple(float(c == channel) for c in range(14)) for channel in range(13)]


def assert_presence_matches(game, board_cells):
    """With full information every square shows exactly one presence channel
    (own kind, opponent kind or empty), and it matches `board`."""
    obs = game.encode_flattened(oracle=True)
    sign = own_sign(game)
    flip = 0 if game.turn else 56
    for sq, value in enumerate(board_cells):
        own = value * sign
        channel = 12 if own == 0 else own - 1 if own > 0 else 5 - own
        base = (sq ^ flip) * 35
        assert tuple(obs[base:base + 14]) == PRESENCE_ROWS[channel], square_name(sq)


def assert_en_passant_shape(moves, board_cells, sign):
    """A pawn's diagonal move onto a square without an enemy piece can only be
    the en-passant move: one target square at most, passed over by an enemy
    pawn that stands on rank 4 or 5."""
    targets = set()
    for text in moves:
        src, dst = move_squares(text)
        if abs(board_cells[src]) == PAWN and (src & 7) != (dst & 7):
            assert abs((src & 7) - (dst & 7)) == 1 and dst - src in (7 * sign, 9 * sign)
            if board_cells[dst] * sign >= 0:
                assert len(text) == 4
                targets.add(dst)
    assert len(targets) <= 1
    for target in targets:
        pawn_square = target - 8 * sign
        assert board_cells[pawn_square] == -sign * PAWN
        assert pawn_square >> 3 in (3, 4)


def assert_clone_independent(game, move):
    """A clone answers like its source, and playing on it leaves the source alone."""
    before = snapshot(game)
    copy = game.clone()
    assert snapshot(copy) == before
    copy.apply(move)
    assert snapshot(game) == before
