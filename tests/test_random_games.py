"""Random games, checked ply by ply against python-chess where the rules agree.

python-chess lists king captures among its pseudo-legal moves, just as this
game does, so the two move sets are compared whole apart from castling:
python-chess refuses castling through attacked squares, this game does not,
so castling is checked against its own rule instead."""

import random

import pytest

from helpers import (
    CASTLING_TEXTS,
    KING,
    PAWN,
    START_FEN,
    assert_clone_independent,
    assert_consistent,
    assert_move_list_shape,
    cells,
    chess_cells,
    move_squares,
    random_board,
)
from quelmora import SelfPlayGame

chess = pytest.importorskip("chess")

GAMES_PER_SOURCE = 400
MAX_PLIES = 400
SELF_PLAY_GAMES = 3000
SELF_PLAY_MAX_PLIES = 5000


def random_play_position(rng):
    """A legal position reached by random legal play from the start."""
    return random_board(rng, 80).fen(en_passant="fen")


PLACED_KINDS = [chess.PAWN] * 6 + [chess.KNIGHT, chess.BISHOP, chess.ROOK] * 2 + [chess.QUEEN]


def random_placed_position(rng):
    """A legal position with random material in random places, often with
    castling rights."""
    while True:
        board = chess.Board(None)
        board.set_piece_at(rng.choice([chess.E1, rng.randrange(64)]), chess.Piece(chess.KING, chess.WHITE))
        board.set_piece_at(rng.choice([chess.E8, rng.randrange(64)]), chess.Piece(chess.KING, chess.BLACK))
        for corner, color in ((chess.A1, True), (chess.H1, True), (chess.A8, False), (chess.H8, False)):
            if rng.random() < 0.5 and not board.piece_at(corner):
                board.set_piece_at(corner, chess.Piece(chess.ROOK, color))
        for _ in range(rng.randrange(0, 20)):
            kind = rng.choice(PLACED_KINDS)
            sq = rng.randrange(8, 56) if kind == chess.PAWN else rng.randrange(64)
            if not board.piece_at(sq):
                board.set_piece_at(sq, chess.Piece(kind, rng.random() < 0.5))
        board.turn = rng.random() < 0.5
        # every right the placement allows, each kept with odds 3 in 4
        board.castling_rights = chess.BB_CORNERS
        kept = [corner for corner in chess.SquareSet(chess.BB_CORNERS) if rng.random() < 0.75]
        board.castling_rights = board.clean_castling_rights() & int(chess.SquareSet(kept))
        if board.is_valid():
            return board.fen()


def assert_agrees_with_python_chess(game, board):
    moves = game.legal_actions_uci()
    board_cells = cells(game)
    assert board_cells == chess_cells(board)
    assert game.turn == board.turn
    assert game.castle_eligible() == (
        board.has_kingside_castling_rights(board.turn),
        board.has_queenside_castling_rights(board.turn),
    )
    assert len(moves) == len(set(moves))
    ours = {m for m in moves if not is_castling(m, board_cells)}
    theirs = {m.uci() for m in board.pseudo_legal_moves if not board.is_castling(m)}
    assert ours == theirs
    assert_move_list_shape(game, board_cells)
    return moves, board_cells


def is_castling(text, board_cells):
    return text in CASTLING_TEXTS and abs(board_cells[move_squares(text)[0]]) == KING


def is_en_passant(text, board_cells):
    src, dst = move_squares(text)
    return abs(board_cells[src]) == PAWN and (src & 7) != (dst & 7) and not board_cells[dst]


def choose_move(rng, moves, board_cells):
    """A uniform choice, except that castling and en passant, rare in random
    play, are taken half the times they are offered."""
    special = [m for m in moves if is_castling(m, board_cells) or is_en_passant(m, board_cells)]
    if special and rng.random() < 0.5:
        return rng.choice(special)
    return rng.choice(moves)


def play_checked_game(rng, fen):
    game = SelfPlayGame(fen)
    board = chess.Board(fen)
    for ply in range(MAX_PLIES):
        moves, board_cells = assert_agrees_with_python_chess(game, board)
        if ply % 2 == 0:
            assert_consistent(game)
        if not moves:
            return
        move = choose_move(rng, moves, board_cells)
        if ply % 50 == 7:
            assert_clone_independent(game, move)
        takes_king = board.piece_type_at(move_squares(move)[1]) == chess.KING
        game.apply(move)
        if takes_king:
            assert game.is_terminal()
            assert cells(game) == chess_cells(board)
            return
        assert not game.is_terminal()
        board.push(chess.Move.from_uci(move))


SOURCES = {
    "start": lambda rng: START_FEN,
    "played": random_play_position,
    "placed": random_placed_position,
}


@pytest.mark.parametrize("source", SOURCES)
@pytest.mark.parametrize("chunk", range(4))
def test_moves_and_board_agree_with_python_chess(source, chunk):
    rng = random.Random(f"{source}-{chunk}")
    for _ in range(GAMES_PER_SOURCE // 4):
        fen = SOURCES[source](rng)
        play_checked_game(rng, fen)


def test_random_self_play_ends_with_king_capture():
    rng = random.Random(2024)
    for _ in range(SELF_PLAY_GAMES):
        game = SelfPlayGame()
        move = None
        for _ in range(SELF_PLAY_MAX_PLIES):
            if game.is_terminal():
                break
            moves = game.legal_actions_uci()
            assert moves, "a side without moves before any king was taken"
            move = rng.choice(moves)
            game.apply(move)
        assert game.is_terminal()
        winner = game.turn  # a king capture leaves the capturer to move
        assert game.terminal_value(winner) == 1.0
        assert game.terminal_value(not winner) == -1.0
        # the position is left as it was, so the loser's king is still on the
        # square of the last move
        loser_king = -KING if winner else KING
        assert cells(game)[move_squares(move)[1]] == loser_king
