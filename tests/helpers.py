"""Helpers shared by the test modules: positions, squares, boards, snapshots, move-list checks.

Squares are numbered a1 = 0 ... h8 = 63 everywhere, as in the module and in python-chess. A
"cells" list holds one signed integer per square in that order, in the encoding of the `board`
property: 0 empty, pawn 1 ... king 6, negated for Black. The observation is read as a flat list:
index = out-square * 35 + channel, where the out-square of a true square is the square itself
with White to move and square ^ 56 with Black to move.
"""

import importlib.util
import os
import random
import signal
import subprocess
import threading
from contextlib import contextmanager
from functools import cache

import chess
import numpy as np
import pytest

from quelmora_batch import ACTIONS, CHANNELS, FOG, STALENESS, START_FEN  # noqa: F401 (tests import START_FEN here)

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
OBSERVATION_SIZE = 64 * CHANNELS
# One game's record in GameBatch.to_bytes() after its 16-byte header, as docs/serialization.md
# lays it out.
RECORD_DTYPE = np.dtype(
    [
        ("ages", "<f4", (2, 64)),
        ("beliefs", "u1", (2, 64, 2)),
        ("board", "u1", (64, 2)),
        ("castling", "u1", (2,)),
        ("en_passant", "u1"),
        ("side_to_move", "u1"),
        ("captured_king", "u1"),
        ("reserved", "u1", (3,)),
    ]
)
HIDDEN = 13  # presence channel of a square the side to move cannot see

INVALID_FEN = "Invalid FEN string"
BAD_BOARD = "board must be a python-chess Board or FEN string"
BAD_ACTION = "action must be a python-chess Move or UCI string"

FILES = "abcdefgh"
PAWN, KNIGHT, BISHOP, ROOK, QUEEN, KING = range(1, 7)
PROMOTION_ORDER = "qrbn"
PROMOTION_KIND = {"q": QUEEN, "r": ROOK, "b": BISHOP, "n": KNIGHT}
CASTLING_TEXTS = {"e1g1", "e1c1", "e8g8", "e8c8"}


# --- squares and boards -------------------------------------------------------------------

SQUARE_NAMES = [f + r for r in "12345678" for f in FILES]
SQUARES = {name: sq for sq, name in enumerate(SQUARE_NAMES)}


def square(name):
    return SQUARES[name]


def square_name(sq):
    return SQUARE_NAMES[sq]


@cache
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
        s = square(name)
        rows[7 - (s >> 3)][s & 7] = value
    return rows


# --- observations -------------------------------------------------------------------------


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


def staleness(game, sq):
    """Channel 27 of a true square in the observation of the side to move."""
    out_square = sq if game.turn else sq ^ 56
    return game.encode_flattened()[out_square * CHANNELS + STALENESS]


def expected_staleness(age):
    return float(np.float32(1.0) / (np.float32(age) + np.float32(1.0)))


def first_differences(actual, expected, limit=8):
    """(out-square, channel, actual, expected) of the first differing observation entries."""
    return [(i // CHANNELS, i % CHANNELS, a, e) for i, (a, e) in enumerate(zip(actual, expected)) if a != e][:limit]


# --- snapshots, optional packages, test ids -----------------------------------------------


def snapshot(game):
    """Everything a caller can observe about a game, to compare before and after a call: the
    true position, the moves, the result and both observations (so the beliefs and ages of the
    side to move too)."""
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


def installed(name):
    """Whether an optional package can be imported here, without importing it."""
    try:
        return importlib.util.find_spec(name) is not None
    except ModuleNotFoundError:
        return False


def readable_id(value):
    """A test id from the value's repr, or pytest's own (argument name and position) where the repr
    names a memory address, which differs between processes (parallel runs compare the ids)."""
    text = repr(value)
    return None if " at 0x" in text else text


# --- processes ----------------------------------------------------------------------------

# Generous for a machine whose every core is busy, and for the sanitizers' slower builds: these
# bound a hang, they measure nothing.
PROCESS_TIMEOUT = 600


def run_process(command, *, timeout=PROCESS_TIMEOUT, **kwargs):
    """subprocess.run that fails the test, naming the command and showing what it had printed,
    when the process runs longer than `timeout` seconds (the process is killed)."""
    try:
        return subprocess.run(command, timeout=timeout, **kwargs)
    except subprocess.TimeoutExpired as expired:
        printed = "".join(_text(part) for part in (expired.stdout, expired.stderr))
        pytest.fail(f"{command} ran for more than {timeout} s; it had printed:\n{printed[-4000:]}", pytrace=False)


def _text(output):
    return output.decode(errors="replace") if isinstance(output, bytes) else output or ""


# What a sanitized run preloads into the interpreter, which a program it starts (a browser's driver)
# must not inherit: that program is not built for the sanitizer and aborts at start-up.
SANITIZER_VARIABLES = ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "PYTHONMALLOC")


def environment_without_sanitizer():
    return {name: value for name, value in os.environ.items() if name not in SANITIZER_VARIABLES}


# --- random positions ---------------------------------------------------------------------


def random_walk(rng, plies):
    """The python-chess board after each of up to `plies` random legal moves from the start (one
    board, moved on: copy what you keep)."""
    board = chess.Board()
    for _ in range(plies):
        moves = list(board.legal_moves)
        if not moves:
            return
        board.push(rng.choice(moves))
        yield board


def random_board(rng, longest):
    """A board reached by random legal play from the start, in 1 to `longest` - 1 moves."""
    board = chess.Board()
    for board in random_walk(rng, rng.randrange(1, longest)):  # noqa: B007 (the last one is kept)
        pass
    return board


def random_fens(seed, count):
    """FEN texts met along random legal chess games: castling, en passant, promotions."""
    rng = random.Random(seed)
    return [random_board(rng, 120).fen() for _ in range(count)]


def random_chess_positions(seed, games, plies, every=1):
    """python-chess boards met along random legal games, a copy at every `every`-th ply."""
    rng = random.Random(seed)
    for _ in range(games):
        for ply, board in enumerate(random_walk(rng, rng.randrange(plies)), 1):
            if ply % every == 0:
                yield board.copy(stack=False)


# --- move lists ---------------------------------------------------------------------------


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
    if kingside and board_cells[home + 7] == sign * ROOK and not any(board_cells[home + f] for f in (5, 6)):
        out.append("e" + rank + "g" + rank)
    if queenside and board_cells[home] == sign * ROOK and not any(board_cells[home + f] for f in (1, 2, 3)):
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

    listed_castling = [t for t in moves if t in CASTLING_TEXTS and abs(board_cells[square(t[:2])]) == KING]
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
        base = (sq ^ flip) * CHANNELS
        assert tuple(obs[base : base + FOG + 1]) == PRESENCE_ROWS[channel], square_name(sq)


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


# --- batches ------------------------------------------------------------------------------

WIDTH = 256  # legal-move rows: more than any game from these starts reaches


def move_lists(games):
    """Each game's legal moves as UCI text and as action indices."""
    texts = [g.legal_actions_uci() for g in games]
    return texts, [[g.action_index(m) for m in moves] for g, moves in zip(games, texts)]


class Outputs:
    """One set of caller-owned arrays for a batch of n games."""

    def __init__(self, n, width=WIDTH):
        self.observations = np.empty((n, 64, CHANNELS), np.float32)
        self.oracle = np.empty((n, 64, CHANNELS), np.float32)
        self.mask = np.empty((n, ACTIONS), np.bool_)
        self.legal = np.empty((n, width), np.int32)
        self.counts = np.empty(n, np.int32)
        self.terminal = np.empty(n, np.bool_)
        self.white_values = np.empty(n, np.float32)
        self.black_values = np.empty(n, np.float32)
        self.turns = np.empty(n, np.bool_)

    def write(self, batch):
        batch.write_observations(self.observations)
        batch.write_observations(self.oracle, oracle=True)
        batch.write_legal_mask(self.mask)
        batch.write_legal_actions(self.legal, self.counts)
        batch.write_terminal(self.terminal)
        batch.write_values(self.white_values, True)
        batch.write_values(self.black_values, player_is_white=False)
        batch.write_turns(self.turns)
        return self

    def arrays(self):
        return [a.copy() for a in vars(self).values()]


def check_against(out, games, observed):
    """Every output of the batch equals what the single games answer; observations for the games
    numbered in `observed`. Returns the games' move lists."""
    texts, indices = move_lists(games)
    counts = np.array([len(i) for i in indices])
    assert (out.counts == counts).all()
    rows = np.repeat(np.arange(len(games)), counts)
    columns = np.arange(len(rows)) - np.repeat(np.cumsum(counts) - counts, counts)
    flat = np.concatenate(indices).astype(np.int64)
    legal = np.full_like(out.legal, -1)
    legal[rows, columns] = flat
    assert (out.legal == legal).all()
    mask = np.zeros_like(out.mask)
    mask[rows, flat] = True
    assert (out.mask == mask).all()

    assert out.terminal.tolist() == [g.is_terminal() for g in games]
    assert out.white_values.tolist() == [g.terminal_value(True) for g in games]
    assert out.black_values.tolist() == [g.terminal_value(False) for g in games]
    assert out.turns.tolist() == [g.turn for g in games]
    for oracle, written in [(False, out.observations), (True, out.oracle)]:
        expected = np.array([games[i].encode_flattened(oracle) for i in observed], np.float32)
        assert (written[observed].reshape(len(observed), -1) == expected).all()
    return texts, indices


def choose(rng, indices, by_index):
    """A random choice per game (now and then -1, no move) for step or step_index, and the move
    number that the single game then plays."""
    values, numbers = [], []
    for moves in indices:
        if not moves or rng.random() < 0.05:
            values.append(-1)
            numbers.append(None)
            continue
        number = rng.randrange(len(moves))
        if by_index:  # the first move of that index is played
            values.append(moves[number])
            number = moves.index(moves[number])
        else:
            values.append(number)
        numbers.append(number)
    return np.array(values, np.int64 if by_index else np.int32), numbers


# --- interrupts -----------------------------------------------------------------------------


@contextmanager
def sigint_while(condition):
    """SIGINT sent to the main thread every millisecond while the block runs; the handler raises
    KeyboardInterrupt only while condition() holds, so that an interrupt is forced, not hoped
    for, and comes from nowhere else. Call from the main thread."""
    sending = threading.Event()
    sending.set()
    main = threading.main_thread().ident

    def handler(signum, frame):
        if sending.is_set() and condition():
            raise KeyboardInterrupt

    def send():
        while sending.is_set():
            signal.pthread_kill(main, signal.SIGINT)
            sending.wait(0.001)

    previous = signal.signal(signal.SIGINT, handler)
    sender = threading.Thread(target=send)
    sender.start()
    try:
        yield
    finally:
        sending.clear()
        sender.join()
        signal.pthread_kill(main, 0)  # runs the handler for any signal still pending, now harmlessly
        signal.signal(signal.SIGINT, previous)


def as_sync_vector_env_steps(step):
    """A vector env's step result with its float32 rewards as SyncVectorEnv's float64, for an
    exact comparison with it (the values, 0 and +-1, are the same in both)."""
    observations, rewards, terminated, truncated, infos = step
    assert rewards.dtype == np.float32
    return observations, rewards.astype(np.float64), terminated, truncated, infos
