"""Helpers shared by the construction, fog, observation and binding tests.

Squares are numbered a1 = 0 ... h8 = 63 everywhere, as in the module and in python-chess.
The observation is read as a flat list: index = out-square * 35 + channel, where the
out-square of a true square is the square itself with White to move and square ^ 56 with
Black to move.
"""

import random

import chess
import pytest

from quelmora import SelfPlayGame

START_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
START_BOARD = [
    [-4, -2, -3, -5, -6, -3, -2, -4],
    [-1] * 8,
    [0] * 8,
    [0] * 8,
    [0] * 8,
    [0] * 8,
    [1] * 8,
    [4, 2, 3, 5, 6, 3, 2, 4],
]
CHANNELS = 35
OBSERVATION_SIZE = 64 * CHANNELS
HIDDEN = 13  # presence channel of a square the side to move cannot see

INVALID_FEN = "Invalid FEN string"
BAD_BOARD = "board must be a python-chess Board or FEN string"
BAD_ACTION = "action must be a python-chess Move or UCI string"


def sq(name):
    return chess.parse_square(name)


def out_square(square, white_to_move):
    return square if white_to_move else square ^ 56


def channel_at(vector, square, channel, white_to_move):
    """Value of one channel of a true square, wherever the mirror puts it."""
    return vector[out_square(square, white_to_move) * CHANNELS + channel]


def visible_squares(game):
    """True squares that the side to move sees now, read from the fog observation."""
    vector = game.encode_flattened(False)
    white = game.turn
    return {s for s in range(64) if channel_at(vector, s, HIDDEN, white) == 0.0}


def board_from_chess(board):
    """The `board` property expected for a python-chess position."""
    rows = []
    for rank in range(7, -1, -1):
        row = []
        for file in range(8):
            piece = board.piece_at(chess.square(file, rank))
            value = 0 if piece is None else piece.piece_type  # pawn 1 ... king 6
            row.append(value if piece is None or piece.color else -value)
        rows.append(row)
    return rows


def board_with(pieces):
    """A `board` value with the given {square name: value} and everything else empty."""
    rows = [[0] * 8 for _ in range(8)]
    for name, value in pieces.items():
        s = sq(name)
        rows[7 - (s >> 3)][s & 7] = value
    return rows


def snapshot(game):
    """Everything a caller can observe about a game, to compare before and after a call."""
    return (
        game.board,
        game.turn,
        game.castle_eligible(),
        game.legal_actions_uci(),
        game.is_terminal(),
        game.terminal_value(True),
        game.encode_flattened(False),
        game.encode_flattened(True),
    )


def first_differences(actual, expected, limit=8):
    """(out-square, channel, actual, expected) of the first differing observation entries."""
    return [
        (i // CHANNELS, i % CHANNELS, a, e)
        for i, (a, e) in enumerate(zip(actual, expected))
        if a != e
    ][:limit]


def random_chess_positions(seed, games, plies, every=1):
    """python-chess boards met along random legal games, a copy at every `every`-th ply."""
    rng = random.Random(seed)
    for _ in range(games):
        board = chess.Board()
        for ply in range(1, rng.randrange(plies) + 1):
            moves = list(board.legal_moves)
            if not moves:
                break
            board.push(rng.choice(moves))
            if ply % every == 0:
                yield board.copy(stack=False)


@pytest.fixture
def game():
    return SelfPlayGame()
