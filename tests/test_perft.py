"""Perft: the number of move sequences of each length, for the move generation of this game.

A king may be captured like any other piece and play goes on after it, castling ignores attacked
squares, and every listed move is played. The C++ core is walked by bench/perft.cpp, built by the
project's CMake at the release flags; python-chess gives the same counts where its pseudo-legal
moves are ours, that is with castling replaced by this game's rule (`reference_moves`).
"""

import json
import sys
from pathlib import Path

import pytest

from helpers import START_FEN, run_process
from skips import strict

chess = pytest.importorskip("chess")

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))
from perft import build_perft  # noqa: E402

TABLE = [
    # fen, depth, leaves
    (START_FEN, 4, 197742),
    ("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", 3, 15950),  # castling both ways, both sides
    ("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", 4, 401863),
    ("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 3, 98903),
    ("rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3", 3, 23125),  # en passant
    ("8/2P5/8/8/8/8/5p2/K6k w - - 0 1", 4, 7336),  # promotions on both sides
    ("n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1", 3, 13359),  # promotions with captures
    ("4k3/8/8/8/8/8/4q3/4K3 w - - 0 1", 3, 676),  # a king that can be captured at once
    ("k7/8/8/8/8/8/1r6/K7 w - - 0 1", 3, 184),
]


@pytest.fixture(scope="module")
def perft_binary(tmp_path_factory):
    # Where a skip would hide a broken build (CI), the build's failure fails the tests.
    binary = build_perft(tmp_path_factory.mktemp("perft"))
    if isinstance(binary, str):
        (pytest.fail if strict() else pytest.skip)(binary)
    return binary


@pytest.mark.parametrize("fen, depth, leaves", TABLE)
def test_core_counts_the_table(perft_binary, fen, depth, leaves):
    ran = run_process([str(perft_binary), str(depth), "1", fen], capture_output=True, text=True, check=True)
    assert json.loads(ran.stdout)["leaves"] == leaves


def reference_moves(board):
    """python-chess's pseudo-legal moves with this game's castling: the right, the rook on its
    corner and the squares between empty; attacked squares do not matter."""
    for move in board.generate_pseudo_legal_moves():
        if not board.is_castling(move):
            yield move
    us, home = board.turn, 0 if board.turn == chess.WHITE else 56
    if board.piece_at(home + 4) != chess.Piece(chess.KING, us):
        return
    for corner, to, between in ((home + 7, home + 6, (5, 6)), (home, home + 2, (1, 2, 3))):
        if (
            board.castling_rights & chess.BB_SQUARES[corner]
            and board.piece_at(corner) == chess.Piece(chess.ROOK, us)
            and not any(board.piece_at(home + s) for s in between)
        ):
            yield chess.Move(home + 4, to)


def reference_perft(board, depth):
    total = 0
    for move in list(reference_moves(board)):
        board.push(move)
        total += 1 if depth == 1 else reference_perft(board, depth - 1)
        board.pop()
    return total


@pytest.mark.parametrize("fen, depth, leaves", [row for row in TABLE if row[2] <= 25000])
def test_python_chess_counts_the_table(fen, depth, leaves):
    assert reference_perft(chess.Board(fen), depth) == leaves
