"""The 64 x 35 observation of the side to move, checked channel by channel and against a
small pure-Python model of fog, belief boards and encoding over random games."""

import random
import sys
from collections import Counter

import chess
import numpy as np
import pytest

from helpers import (
    CHANNELS,
    OBSERVATION_SIZE,
    START_FEN,
    first_differences,
    random_chess_positions,
    square,
)
from quelmora import SelfPlayGame
from quelmora_batch import BELIEF, BELIEF_EMPTY, CASTLING, EMPTY, FOG, MATERIAL
from quelmora_batch import STALENESS as STALENESS_CHANNEL

PAWN, KNIGHT, BISHOP, ROOK, QUEEN, KING = range(6)
WHITE, BLACK = 0, 1
NEVER_SEEN = 100


def f32(x):
    return float(np.float32(x))


STALENESS = [float(np.float32(1.0) / np.float32(age + 1.0)) for age in range(1000)]

# --- the model ----------------------------------------------------------------------------


def step(square, df, dr):
    f, r = (square & 7) + df, (square >> 3) + dr
    return r * 8 + f if 0 <= f < 8 and 0 <= r < 8 else None


KNIGHT_STEPS = [(1, 2), (2, 1), (-1, 2), (-2, 1), (1, -2), (2, -1), (-1, -2), (-2, -1)]
KING_STEPS = [(df, dr) for df in (-1, 0, 1) for dr in (-1, 0, 1) if (df, dr) != (0, 0)]
DIAGONALS = [(1, 1), (1, -1), (-1, 1), (-1, -1)]
STRAIGHTS = [(1, 0), (-1, 0), (0, 1), (0, -1)]


def leaps(square, steps):
    return {t for t in (step(square, df, dr) for df, dr in steps) if t is not None}


def rays(square, directions, pieces):
    seen = set()
    for df, dr in directions:
        t = step(square, df, dr)
        while t is not None:
            seen.add(t)
            if t in pieces:
                break
            t = step(t, df, dr)
    return seen


def pawn_diagonals(square, colour):
    return leaps(square, [(-1, 1), (1, 1)] if colour == WHITE else [(-1, -1), (1, -1)])


def pawn_sight(square, colour, pieces):
    forward = 1 if colour == WHITE else -1
    seen = pawn_diagonals(square, colour)
    ahead = step(square, 0, forward)
    if ahead is not None:
        seen.add(ahead)
        start_rank = 1 if colour == WHITE else 6
        if square >> 3 == start_rank and ahead not in pieces:
            seen.add(step(ahead, 0, forward))
    return seen


def sight(square, colour, kind, pieces):
    if kind == PAWN:
        return pawn_sight(square, colour, pieces)
    if kind == KNIGHT:
        return leaps(square, KNIGHT_STEPS)
    if kind == KING:
        return leaps(square, KING_STEPS)
    directions = {BISHOP: DIAGONALS, ROOK: STRAIGHTS, QUEEN: DIAGONALS + STRAIGHTS}[kind]
    return rays(square, directions, pieces)


def visibility(pieces, colour, ep):
    """Squares that `colour` sees; `ep` is the square of a pawn that just double-stepped."""
    seen = set()
    for at, (c, kind) in pieces.items():
        if c == colour:
            seen.add(at)
            seen |= sight(at, colour, kind, pieces)
    if ep is not None and pieces.get(ep) == (1 - colour, PAWN):
        passed = ep + 8 if colour == WHITE else ep - 8
        if any(piece == (colour, PAWN) and passed in pawn_diagonals(s, colour) for s, piece in pieces.items()):
            seen.add(ep)
    return seen


class Beliefs:
    """Both players' belief boards (None or (colour, kind)) and ages."""

    def __init__(self):
        self.cells = [[None] * 64, [None] * 64]
        self.ages = [[NEVER_SEEN] * 64, [NEVER_SEEN] * 64]

    def refresh(self, pieces, side, ep):
        seen = visibility(pieces, side, ep)
        for q in range(64):
            if q in seen:
                self.cells[side][q] = pieces.get(q)
                self.ages[side][q] = 0
            else:
                self.ages[side][q] += 1

    def encode(self, pieces, side, ep, rights, oracle):
        seen = set(range(64)) if oracle else visibility(pieces, side, ep)
        vector = [0.0] * OBSERVATION_SIZE
        opponent = 1 - side
        counts = [sum(1 for p in pieces.values() if p == (opponent, k)) for k in range(5)]
        material = [
            (8 - counts[PAWN]) * 0.125,
            (2 - counts[KNIGHT]) * 0.5,
            (2 - counts[BISHOP]) * 0.5,
            (2 - counts[ROOK]) * 0.5,
            1.0 - counts[QUEEN],
        ]
        for i in range(64):
            base = (i if side == WHITE else i ^ 56) * CHANNELS
            piece = pieces.get(i)
            if i not in seen:
                vector[base + FOG] = 1.0
            elif piece is None:
                vector[base + EMPTY] = 1.0
            else:
                vector[base + piece[1] + (0 if piece[0] == side else 6)] = 1.0
            cell = self.cells[side][i]
            if cell is None:
                vector[base + BELIEF_EMPTY] = 1.0
            else:
                vector[base + BELIEF + cell[1] + (0 if cell[0] == side else 6)] = 1.0
            vector[base + STALENESS_CHANNEL] = STALENESS[self.ages[side][i]]
            vector[base + MATERIAL : base + CHANNELS] = material
        vector[CASTLING] = 1.0 if rights[0] else 0.0
        vector[CHANNELS + CASTLING + 1] = 1.0 if rights[1] else 0.0
        return vector


def pieces_of(board_rows):
    return {
        (7 - i) * 8 + j: (WHITE if v > 0 else BLACK, abs(v) - 1)
        for i, row in enumerate(board_rows)
        for j, v in enumerate(row)
        if v
    }


def ep_after(move, before, after):
    """The en-passant square that a played move leaves behind."""
    source, dest = square(move[:2]), square(move[2:4])
    mover, kind = before[source]
    if kind != PAWN or len(move) != 4 or source >> 3 not in (1, 6) or dest >> 3 not in (3, 4):
        return None
    neighbours = leaps(dest, [(-1, 0), (1, 0)])
    return dest if any(after.get(n) == (1 - mover, PAWN) for n in neighbours) else None


def assert_matches(game, beliefs, pieces, ep, where):
    side = WHITE if game.turn else BLACK
    rights = game.castle_eligible()
    for oracle in (False, True):
        expected = beliefs.encode(pieces, side, ep, rights, oracle)
        actual = game.encode_flattened(oracle)
        assert actual == expected, (where, oracle, first_differences(actual, expected))


def play_random_fog_game(seed, max_plies=60, plies_after_end=3):
    """Random moves from the game's own move list, followed by the model, move by move."""
    rng = random.Random(seed)
    game = SelfPlayGame()
    pieces, ep, beliefs = pieces_of(game.board), None, Beliefs()
    beliefs.refresh(pieces, WHITE, None)
    moves = []
    assert_matches(game, beliefs, pieces, ep, (seed, moves))
    while len(moves) < max_plies and plies_after_end > 0:
        options = game.legal_actions_uci()
        if not options:
            break
        move = rng.choice(options)
        moves.append(move)
        game.apply(move)
        after = pieces_of(game.board)
        target = pieces.get(square(move[2:4]))
        if target is None or target[1] != KING:  # a king capture changes nothing
            ep = ep_after(move, pieces, after)
        pieces = after
        beliefs.refresh(pieces, WHITE if game.turn else BLACK, ep)
        assert_matches(game, beliefs, pieces, ep, (seed, moves))
        if game.is_terminal():
            plies_after_end -= 1


@pytest.mark.parametrize("first_seed", range(0, 200, 25))
def test_random_fog_games_match_the_model(first_seed):
    for seed in range(first_seed, first_seed + 25):
        play_random_fog_game(seed)


def ep_from_chess(board):
    """The en-passant square a game reads from python-chess's FEN with every passed square."""
    if board.ep_square is None:
        return None
    white = board.turn == chess.WHITE
    pawn = board.ep_square - 8 if white else board.ep_square + 8
    capturer = chess.Piece(chess.PAWN, board.turn)
    neighbours = leaps(pawn, [(-1, 0), (1, 0)])
    return pawn if any(board.piece_at(n) == capturer for n in neighbours) else None


def test_positions_read_from_python_chess_fen_match_the_model():
    for board in random_chess_positions(seed=7, games=100, plies=150, every=4):
        fen = board.fen(en_passant="fen")
        game = SelfPlayGame(fen)
        pieces = pieces_of(game.board)
        side = WHITE if board.turn else BLACK
        ep = ep_from_chess(board)
        beliefs = Beliefs()
        beliefs.refresh(pieces, side, ep)
        rights = (board.has_kingside_castling_rights(board.turn), board.has_queenside_castling_rights(board.turn))
        assert game.castle_eligible() == rights, fen
        assert_matches(game, beliefs, pieces, ep, fen)


def test_black_sees_the_mirror_of_white():
    # python-chess's mirror flips the ranks and swaps the colours, the side to move included.
    for board in random_chess_positions(seed=11, games=100, plies=150, every=10):
        fen, mirrored_fen = board.fen(en_passant="fen"), board.mirror().fen(en_passant="fen")
        game, mirrored = SelfPlayGame(fen), SelfPlayGame(mirrored_fen)
        for oracle in (False, True):
            assert game.encode_flattened(oracle) == mirrored.encode_flattened(oracle), fen


# --- channel by channel -------------------------------------------------------------------

BACK_RANK = [ROOK, KNIGHT, BISHOP, QUEEN, KING, BISHOP, KNIGHT, ROOK]


def start_vector(oracle):
    """The observation of the start position, written out from the channel table."""
    v = [0.0] * OBSERVATION_SIZE
    for o in range(64):
        base, rank = o * CHANNELS, o >> 3
        kind = BACK_RANK[o & 7] if rank in (0, 7) else PAWN
        if rank < 2:
            v[base + kind] = 1.0
        elif rank >= 6 and oracle:
            v[base + 6 + kind] = 1.0
        elif rank < 4 or oracle:
            v[base + 12] = 1.0
        else:
            v[base + 13] = 1.0
        v[base + (14 + kind if rank < 2 else 26)] = 1.0
        v[base + 27] = 1.0 if rank < 4 else 0.009803921915590763  # seen now, or 1 / 102
    v[28] = v[64] = 1.0
    return v


@pytest.mark.parametrize("oracle", [False, True])
def test_start_position(oracle):
    assert SelfPlayGame().encode_flattened(oracle) == start_vector(oracle)


def test_start_oracle_differs_from_fog_only_in_presence():
    fog, oracle = SelfPlayGame().encode_flattened(False), SelfPlayGame().encode_flattened(True)
    for o in range(64):
        assert fog[o * CHANNELS + BELIEF : (o + 1) * CHANNELS] == oracle[o * CHANNELS + BELIEF : (o + 1) * CHANNELS]
    assert all(oracle[o * CHANNELS + FOG] == 0.0 for o in range(64))


def test_black_to_move_is_mirrored():
    game = SelfPlayGame()
    game.apply("e2e4")
    v = game.encode_flattened(False)
    assert v[4 * CHANNELS + KING] == 1.0  # black king e8 stands on out-square 4, like e1
    assert v[12 * CHANNELS + PAWN] == 1.0  # black pawn e7 on out-square 12
    for o in range(64):
        base = o * CHANNELS
        if o < 32:  # true ranks 8 down to 5
            assert v[base + FOG] == 0.0 and v[base + STALENESS_CHANNEL] == 1.0
        else:
            assert (v[base + FOG], v[base + BELIEF_EMPTY], v[base + STALENESS_CHANNEL]) == (
                1.0,
                1.0,
                0.009803921915590763,
            )


def test_values_are_float32_widened():
    game = SelfPlayGame()
    for move in ["g1f3", "g8f6", "f3g1", "f6g8", "g1f3", "g8f6"]:
        game.apply(move)
    for oracle in (False, True):
        assert all(type(x) is float and f32(x) == x for x in game.encode_flattened(oracle))


@pytest.mark.parametrize(
    "fen, kingside, queenside",
    [
        (START_FEN, 1.0, 1.0),
        ("r3k2r/8/8/8/8/8/8/R3K2R w kq -", 0.0, 0.0),
        ("r3k2r/8/8/8/8/8/8/R3K2R b kq -", 1.0, 1.0),
        ("r3k2r/8/8/8/8/8/8/R3K2R w K -", 1.0, 0.0),
        ("r3k2r/8/8/8/8/8/8/R3K2R w Qk -", 0.0, 1.0),
        ("r3k2r/8/8/8/8/8/8/R3K2R b KQk -", 1.0, 0.0),
        ("r3k2r/8/8/8/8/8/8/R3K2R b q -", 0.0, 1.0),
    ],
)
@pytest.mark.parametrize("oracle", [False, True])
def test_castling_rights_of_the_side_to_move_only_at_28_and_64(fen, kingside, queenside, oracle):
    v = SelfPlayGame(fen).encode_flattened(oracle)
    assert (v[28], v[64]) == (kingside, queenside)
    others = [o * CHANNELS + c for o in range(64) for c in (28, 29)]
    assert [v[i] for i in others if i not in (28, 64)] == [0.0] * 126


@pytest.mark.parametrize(
    "fen, material",
    [
        pytest.param(START_FEN, [0.0, 0.0, 0.0, 0.0, 0.0], id="all there"),
        pytest.param("4k3/8/8/8/8/8/8/4K3 w - -", [1.0, 1.0, 1.0, 1.0, 1.0], id="bare king"),
        pytest.param("3qk2q/8/8/8/8/8/8/4K3 w - -", [1.0, 1.0, 1.0, 1.0, -1.0], id="two queens"),
        pytest.param("nnnk4/8/8/8/8/8/8/4K3 w - -", [1.0, -0.5, 1.0, 1.0, 1.0], id="three knights"),
        pytest.param("4k3/pppppppp/8/8/8/8/8/pp2K3 w - -", [-0.25, 1.0, 1.0, 1.0, 1.0], id="ten pawns"),
        pytest.param("bbbk4/8/8/8/8/8/8/4K3 w - -", [1.0, 1.0, -0.5, 1.0, 1.0], id="three bishops"),
        pytest.param("r2k4/8/8/8/8/8/8/4K3 w - -", [1.0, 1.0, 1.0, 0.5, 1.0], id="one rook"),
        pytest.param("4k3/8/8/8/8/8/8/QQQ1K3 b - -", [1.0, 1.0, 1.0, 1.0, -2.0], id="white counted for black"),
        pytest.param("4k3/8/8/8/8/8/PPPPPPPP/RNBQK3 w - -", [1.0, 1.0, 1.0, 1.0, 1.0], id="own pieces not counted"),
    ],
)
@pytest.mark.parametrize("oracle", [False, True])
def test_material_of_the_opponent_on_every_square(fen, material, oracle):
    v = SelfPlayGame(fen).encode_flattened(oracle)
    assert all(v[o * CHANNELS + MATERIAL : o * CHANNELS + CHANNELS] == material for o in range(64))


@pytest.mark.parametrize("oracle", [False, True])
def test_each_shared_float_counts_every_place_that_holds_it(oracle):
    """Equal values of an observation share one float: its reference count must be exactly the
    number of its places, or dropping the list would free it while in use, or never."""
    rng = random.Random(7)
    game = SelfPlayGame()
    while not game.is_terminal():
        values = game.encode_flattened(oracle=oracle)
        places = Counter(map(id, values))
        for value in {id(v): v for v in values}.values():
            # besides its places: the dict of distinct values, `value`, getrefcount's argument
            assert sys.getrefcount(value) == places[id(value)] + 3
        game.apply(rng.choice(game.legal_actions_uci()))


def test_encoding_changes_nothing():
    game = SelfPlayGame()
    game.apply("e2e4")
    first = game.encode_flattened(False)
    game.encode_flattened(True)
    first[0] = 42.0
    again = game.encode_flattened(False)
    assert again is not first and again[0] == 0.0
    assert again[1:] == first[1:]
    assert type(again) is list and len(again) == OBSERVATION_SIZE
