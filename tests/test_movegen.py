"""The move list of the side to move and its fixed order."""

import pytest

from helpers import cells, play, square
from quelmora import SelfPlayGame

WHITE_PAWN_OPENINGS = [
    "a2a3",
    "a2a4",
    "b2b3",
    "b2b4",
    "c2c3",
    "c2c4",
    "d2d3",
    "d2d4",
    "e2e3",
    "e2e4",
    "f2f3",
    "f2f4",
    "g2g3",
    "g2g4",
    "h2h3",
    "h2h4",
]


def moves_of(fen=None, *moves):
    return play(SelfPlayGame(fen), *moves).legal_actions_uci()


def test_start_position():
    assert moves_of() == WHITE_PAWN_OPENINGS + ["b1a3", "b1c3", "g1f3", "g1h3"]


def test_black_lists_double_step_first():
    assert moves_of(None, "e2e4") == [
        "a7a5",
        "a7a6",
        "b7b5",
        "b7b6",
        "c7c5",
        "c7c6",
        "d7d5",
        "d7d6",
        "e7e5",
        "e7e6",
        "f7f5",
        "f7f6",
        "g7g5",
        "g7g6",
        "h7h5",
        "h7h6",
        "b8a6",
        "b8c6",
        "g8f6",
        "g8h6",
    ]


def test_full_order_with_en_passant_and_sliders():
    # 1. e4 a6 2. e5 d5: en-passant square d5
    assert moves_of(None, "e2e4", "a7a6", "e4e5", "d7d5") == [
        "a2a3",
        "a2a4",
        "b2b3",
        "b2b4",
        "c2c3",
        "c2c4",
        "d2d3",
        "d2d4",
        "f2f3",
        "f2f4",
        "g2g3",
        "g2g4",
        "h2h3",
        "h2h4",
        "e5e6",
        "e5d6",
        "b1a3",
        "b1c3",
        "g1e2",
        "g1f3",
        "g1h3",
        "f1e2",
        "f1d3",
        "f1c4",
        "f1b5",
        "f1a6",
        "d1e2",
        "d1f3",
        "d1g4",
        "d1h5",
        "e1e2",
    ]


@pytest.mark.parametrize(
    "fen, expected",
    [
        # push before capture, four promotions each, q r b n
        (
            "r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1",
            [
                "b7b8q",
                "b7b8r",
                "b7b8b",
                "b7b8n",
                "b7a8q",
                "b7a8r",
                "b7a8b",
                "b7a8n",
                "e1d1",
                "e1f1",
                "e1d2",
                "e1e2",
                "e1f2",
            ],
        ),
        (
            "4k3/8/8/8/8/8/1p6/R3K3 b - - 0 1",
            [
                "b2b1q",
                "b2b1r",
                "b2b1b",
                "b2b1n",
                "b2a1q",
                "b2a1r",
                "b2a1b",
                "b2a1n",
                "e8d7",
                "e8e7",
                "e8f7",
                "e8d8",
                "e8f8",
            ],
        ),
    ],
)
def test_promotions(fen, expected):
    assert moves_of(fen) == expected


@pytest.mark.parametrize(
    "fen, pawn_moves",
    [
        ("4k3/8/8/8/8/4n3/4P3/K7 w - - 0 1", []),  # blocked: not even the double step
        ("4k3/8/8/8/4n3/8/4P3/K7 w - - 0 1", ["e2e3"]),
        ("4k3/8/8/8/8/3n1n2/4P3/K7 w - - 0 1", ["e2e3", "e2e4", "e2d3", "e2f3"]),
        ("4k3/8/8/8/8/4P3/8/K7 w - - 0 1", ["e3e4"]),  # off the start rank: one step
        ("4k3/8/8/8/8/8/8/K3P3 w - - 0 1", ["e1e2"]),  # from the first rank: one step
        ("K3P3/8/8/8/8/8/8/4k3 w - - 0 1", []),  # on the last rank: no move
        ("4k3/8/8/8/8/8/8/4p2K b - - 0 1", []),
        ("7k/8/8/8/8/8/4p3/3NKN2 b - - 0 1", ["e2d1q", "e2d1r", "e2d1b", "e2d1n", "e2f1q", "e2f1r", "e2f1b", "e2f1n"]),
        # a capture on the a- or h-file does not wrap to the other edge
        ("4k3/8/8/8/8/1p6/P6p/K7 w - - 0 1", ["a2a3", "a2a4", "a2b3"]),
        ("4k3/8/8/8/p7/6p1/7P/K7 w - - 0 1", ["h2h3", "h2h4", "h2g3"]),
    ],
)
def test_pawn_moves(fen, pawn_moves):
    game = SelfPlayGame(fen)
    pawn = 1 if game.turn else -1
    board_cells = cells(game)
    assert [m for m in game.legal_actions_uci() if board_cells[square(m[:2])] == pawn] == pawn_moves


@pytest.mark.parametrize(
    "fen, pawn_moves",
    [
        ("4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", ["e5e6", "e5d6"]),
        ("4k3/8/8/2PpP3/8/8/8/4K3 w - d6 0 1", ["c5c6", "c5d6", "e5e6", "e5d6"]),
        ("4k3/8/8/8/3Pp3/8/8/4K3 b - d3 0 1", ["e4e3", "e4d3"]),
        # the square passed over holds an enemy piece: capture, then en passant
        ("4k3/8/3n4/3pP3/8/8/8/4K3 w - d6 0 1", ["e5e6", "e5d6", "e5d6"]),
        # ... or an own piece: the en-passant move is still listed
        ("4k3/8/3B4/3pP3/8/8/8/4K3 w - d6 0 1", ["e5e6", "e5d6"]),
        # the en-passant move comes after the pawn's captures
        ("4k3/8/5r2/3pP3/8/8/8/4K3 w - d6 0 1", ["e5e6", "e5f6", "e5d6"]),
    ],
)
def test_en_passant_moves(fen, pawn_moves):
    moves = moves_of(fen)
    assert [m for m in moves if m[:2] in {"c5", "e5", "e4"}] == pawn_moves


def test_en_passant_square_lasts_one_move():
    moves = moves_of(None, "e2e4", "a7a6", "e4e5", "d7d5", "a2a3", "a6a5")
    assert "e5d6" not in moves


CASTLING_FEN = "r3k2r/8/8/8/8/8/8/R3K2R {} {} - 0 1"


@pytest.mark.parametrize(
    "fen, castling",
    [
        (CASTLING_FEN.format("w", "KQkq"), ["e1g1", "e1c1"]),
        (CASTLING_FEN.format("w", "K"), ["e1g1"]),
        (CASTLING_FEN.format("w", "Q"), ["e1c1"]),
        (CASTLING_FEN.format("w", "kq"), []),
        (CASTLING_FEN.format("b", "KQkq"), ["e8g8", "e8c8"]),
        (CASTLING_FEN.format("b", "KQ"), []),
        # any piece between king and rook blocks, b1 included
        ("r3k2r/8/8/8/8/8/8/RN2K2R w KQ - 0 1", ["e1g1"]),
        ("r3k2r/8/8/8/8/8/8/R1n1K2R w KQ - 0 1", ["e1g1"]),
        ("r3k2r/8/8/8/8/8/8/R3Kb1R w KQ - 0 1", ["e1c1"]),
        ("r3k2r/8/8/8/8/8/8/R3K1NR w KQ - 0 1", ["e1c1"]),
        # attacks do not matter: e1 by the bishop, d1 by the queen, f1 by the rook
        ("3qkr2/8/8/8/1b6/8/8/R3K2R w KQ - 0 1", ["e1g1", "e1c1"]),
        ("r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1", ["e8g8", "e8c8"]),
        ("r3k2r/8/8/8/6B1/8/8/4K3 b kq - 0 1", ["e8g8", "e8c8"]),
    ],
)
def test_castling_moves(fen, castling):
    moves = moves_of(fen)
    rank = "1" if " w " in fen else "8"
    king = "e" + rank
    king_moves = [m for m in moves if m.startswith(king)]
    steps = [m for m in king_moves if m[2:] not in ("g" + rank, "c" + rank)]
    # the king's moves close the list: its steps, then kingside, then queenside
    assert moves[-len(king_moves) :] == king_moves
    assert king_moves == steps + castling


def test_castling_needs_own_rook_on_corner():
    # a queen landing on its own rook replaces it and leaves White's right alone
    game = play(SelfPlayGame("4k3/8/8/8/8/8/8/R2QK2R w KQ - 0 1"), "d1h1", "e8d8")
    assert game.castle_eligible() == (True, True)
    assert [m for m in game.legal_actions_uci() if m in ("e1g1", "e1c1")] == ["e1c1"]


def test_king_lists_capture_of_adjacent_king():
    moves = moves_of("8/8/8/8/8/4k3/8/4K3 w - - 0 1", "e1e2")
    assert moves == ["e3d2", "e3e2", "e3f2", "e3d3", "e3f3", "e3d4", "e3e4", "e3f4"]


@pytest.mark.parametrize(
    "fen, expected",
    [
        # the rook stops on the first piece, takes it if it is an enemy
        (
            "4k3/4p3/8/8/8/8/4R3/4K3 w - - 0 1",
            [
                "e2a2",
                "e2b2",
                "e2c2",
                "e2d2",
                "e2f2",
                "e2g2",
                "e2h2",
                "e2e3",
                "e2e4",
                "e2e5",
                "e2e6",
                "e2e7",
                "e1d1",
                "e1f1",
                "e1d2",
                "e1f2",
            ],
        ),
        # the queen's rook and bishop rays merge into one ascending run
        (
            "4k3/8/8/8/8/2p5/3Q4/4K3 w - - 0 1",
            [
                "d2c1",
                "d2d1",
                "d2a2",
                "d2b2",
                "d2c2",
                "d2e2",
                "d2f2",
                "d2g2",
                "d2h2",
                "d2c3",
                "d2d3",
                "d2e3",
                "d2d4",
                "d2f4",
                "d2d5",
                "d2g5",
                "d2d6",
                "d2h6",
                "d2d7",
                "d2d8",
                "e1d1",
                "e1f1",
                "e1e2",
                "e1f2",
            ],
        ),
    ],
)
def test_slider_moves(fen, expected):
    assert moves_of(fen) == expected


def test_slider_may_take_the_king():
    # Black, in check, moves something else; White's rook can now take the king
    moves = moves_of("7k/p7/8/8/8/8/8/4K2R b - - 0 1", "a7a6")
    assert [m for m in moves if m.startswith("h1")] == [
        "h1f1",
        "h1g1",
        "h1h2",
        "h1h3",
        "h1h4",
        "h1h5",
        "h1h6",
        "h1h7",
        "h1h8",
    ]
