"""GameBatch as bytes: to_bytes/from_bytes and pickle give back exactly the same games, the
format is the one docs/serialization.md describes, and damaged data is refused with ValueError.

Games come from real play, from FEN texts of legal chess games (castling, en passant,
promotions), finished games, and "wild" games driven by moves outside the legal list (a piece
of the other side moved, a pawn stepping e2e5), which the move rules also accept.
"""

import copy
import pickle
import random
import struct
from concurrent.futures import ProcessPoolExecutor
from multiprocessing import get_context

import numpy as np
import pytest

from helpers import RECORD_DTYPE
from quelmora import SelfPlayGame
from quelmora_batch import ACTIONS, CHANNELS, GameBatch

HEADER = 16
RECORD = 904
SQUARES = [f + r for r in "12345678" for f in "abcdefgh"]


def played(seed, plies, wild=False):
    """A game after `plies` random moves; with `wild`, every third move joins any occupied
    square to any square, which apply plays whether or not it is in the legal list."""
    rng = random.Random(seed)
    game = SelfPlayGame()
    for ply in range(plies):
        if game.is_terminal():
            break
        moves = game.legal_actions_uci()
        if wild and ply % 3 == 2:
            occupied = [s for s in range(64) if game.board[7 - s // 8][s % 8]]
            move = SQUARES[rng.choice(occupied)] + SQUARES[rng.randrange(64)]
        elif not moves:
            break
        else:
            move = rng.choice(moves)
        game.apply(move)
    return game


def en_passant_game():
    game = SelfPlayGame()
    for move in ["e2e4", "a7a6", "e4e5", "d7d5"]:
        game.apply(move)
    return game


def mixed_games():
    games = [played(seed, plies) for seed, plies in enumerate([0, 1, 7, 30, 80, 400])]
    games += [played(seed, 60, wild=True) for seed in range(40)]
    games.append(en_passant_game())
    return games


def everything(batch):
    """All a batch writes, and what each of its games answers."""
    n = len(batch)
    arrays = [
        np.empty((n, 64, CHANNELS), np.float32),
        np.empty((n, 64, CHANNELS), np.float32),
        np.empty((n, ACTIONS), np.bool_),
        np.empty((n, GameBatch.MAX_MOVES), np.int32),
        np.empty(n, np.int32),
        np.empty(n, np.bool_),
        np.empty(n, np.float32),
        np.empty(n, np.bool_),
    ]
    batch.write_observations(arrays[0])
    batch.write_observations(arrays[1], oracle=True)
    batch.write_legal_mask(arrays[2])
    batch.write_legal_actions(arrays[3], arrays[4])
    batch.write_terminal(arrays[5])
    batch.write_values(arrays[6], True)
    batch.write_turns(arrays[7])
    games = [batch.game(i) for i in range(n)]
    answers = [
        (
            g.board,
            g.turn,
            g.castle_eligible(),
            g.legal_actions_uci(),
            g.encode_flattened(),
            g.is_terminal(),
            g.terminal_value(True),
        )
        for g in games
    ]
    return [a.tobytes() for a in arrays], answers


@pytest.fixture(scope="module")
def batch():
    return GameBatch.from_games(mixed_games(), threads=2)


@pytest.fixture(scope="module")
def data(batch):
    return batch.to_bytes()


BYTES_LIKE = {"bytes": bytes, "bytearray": bytearray, "memoryview": memoryview}


@pytest.mark.parametrize(
    "route",
    [
        "bytes",
        "bytearray",
        "memoryview",
        *(f"pickle protocol {p}" for p in range(2, pickle.HIGHEST_PROTOCOL + 1)),
        "copy",
        "deepcopy",
    ],
)
def test_a_batch_comes_back_exactly(batch, data, route):
    if route.startswith("pickle"):
        back = pickle.loads(pickle.dumps(batch, protocol=int(route.split()[-1])))
    elif route in BYTES_LIKE:
        back = GameBatch.from_bytes(BYTES_LIKE[route](data))
    else:
        back = getattr(copy, route)(batch)
    assert everything(back) == everything(batch)
    assert back.to_bytes() == data
    # Pickles and copies keep the threads; from_bytes takes them as an argument.
    assert back.threads == (1 if route in BYTES_LIKE else batch.threads)


def test_the_copy_plays_on_like_the_original(batch):
    back = pickle.loads(pickle.dumps(batch))
    assert back.random_playouts(5) == copy.copy(batch).random_playouts(5)
    original = pickle.loads(pickle.dumps(batch))
    original.random_playouts(5)
    assert back.to_bytes() == original.to_bytes()


def test_the_format_is_as_documented(batch, data):
    magic, version, count = struct.unpack_from("<8sII", data)
    assert (magic, version, count) == (b"QLMRGAME", 1, len(batch))
    assert len(data) == HEADER + RECORD * len(batch)
    records = np.frombuffer(data, RECORD_DTYPE, offset=HEADER)
    for record, game in zip(records, (batch.game(i) for i in range(len(batch)))):
        board = [0] * 64
        for square, (colour, kind) in enumerate(record["board"].tolist()):
            assert (colour == 2 and kind == 6) or (colour < 2 and kind < 6)
            board[square] = 0 if colour == 2 else (kind + 1) * (1 if colour == 0 else -1)
        assert board == [game.board[7 - s // 8][s % 8] for s in range(64)]
        assert record["side_to_move"] == (0 if game.turn else 1)
        assert record["captured_king"] == 2 or game.is_terminal()
        assert tuple(record["reserved"]) == (0, 0, 0)
    assert (records["captured_king"] < 2).any()  # some game ended by a king capture


def test_a_new_game_is_written_as_documented():
    record = np.frombuffer(GameBatch(1).to_bytes(), RECORD_DTYPE, offset=HEADER)[0]
    # White has looked once: ranks 1 to 4 seen now, 5 to 8 never (100 + 1); Black never looked.
    assert (record["ages"][0] == np.repeat([0.0, 101.0], 32)).all()
    assert (record["ages"][1] == 100.0).all()
    assert (record["beliefs"][0][:16] == record["board"][:16]).all()
    assert (record["beliefs"][1] == (2, 6)).all()
    assert tuple(record["castling"]) == (3, 3)
    assert (record["en_passant"], record["captured_king"]) == (255, 2)


def test_the_en_passant_square_is_the_pawns_own():
    record = np.frombuffer(GameBatch.from_games([en_passant_game()]).to_bytes(), RECORD_DTYPE, offset=HEADER)[0]
    assert SQUARES[record["en_passant"]] == "d5"


def test_a_single_game_travels_as_a_one_game_batch():
    game = played(3, 41)
    with pytest.raises(TypeError):
        pickle.dumps(game)
    back = pickle.loads(pickle.dumps(GameBatch.from_games([game]))).game(0)
    assert back.board == game.board and back.legal_actions_uci() == game.legal_actions_uci()
    assert back.encode_flattened() == game.encode_flattened()
    assert back.encode_flattened(oracle=True) == game.encode_flattened(oracle=True)


def play_out(batch, seed):
    batch.random_playouts(seed)
    return batch


def test_a_batch_crosses_to_another_process_and_back(batch):
    with ProcessPoolExecutor(1, mp_context=get_context("spawn")) as pool:
        remote = pool.submit(play_out, batch, 11).result()
    assert remote.to_bytes() == play_out(copy.copy(batch), 11).to_bytes()


def damaged(data, offset, value):
    out = bytearray(data)
    out[offset : offset + len(value)] = value
    return bytes(out)


def at(game, field, index=0):
    """The offset of a field of a game's record in the data."""
    return HEADER + RECORD * game + RECORD_DTYPE.fields[field][1] + index


def age(colour, square_name, value):
    return at(0, "ages", 4 * (64 * colour + SQUARES.index(square_name))), struct.pack("<f", value)


def bytes_after(*moves):
    game = SelfPlayGame()
    for move in moves:
        game.apply(move)
    return GameBatch.from_games([game]).to_bytes()


START = GameBatch(2).to_bytes()
AFTER_E4 = bytes_after("e2e4")


@pytest.mark.parametrize(
    "data, words",
    [
        (b"", "fewer than the 16 of the header"),
        (START[:15], "fewer than the 16 of the header"),
        (damaged(START, 0, b"X"), "magic bytes QLMRGAME"),
        (damaged(START, 8, struct.pack("<I", 2)), "format version 2 is not supported"),
        (damaged(START, 12, struct.pack("<I", 0)), "counts 0 games"),
        (damaged(START, 12, struct.pack("<I", 3)), "needs exactly"),
        (damaged(START, 12, struct.pack("<I", 2**32 - 1)), "counts 4294967295 games"),
        (START[:-1], "needs exactly"),
        (START + b"\0", "needs exactly"),
        (damaged(START, at(0, "board", 2 * 28), b"\x03\x00"), "game 0: square e4 has colour 3"),
        (damaged(START, at(1, "board", 2 * 28), b"\x02\x00"), "game 1: square e4 is empty (colour 2) but has kind 0"),
        (damaged(START, at(0, "board", 2 * 12), b"\x00\x06"), "square e2 has kind 6"),
        (damaged(START, at(0, "castling", 1), b"\x04"), "Black's castling rights are 4"),
        (damaged(START, at(0, "side_to_move"), b"\x02"), "side to move is 2"),
        (damaged(START, at(0, "en_passant"), b"\x40"), "en passant square is 64"),
        (damaged(START, at(0, "en_passant"), bytes([SQUARES.index("e2")])), "e2 is not on the 4th or 5th rank"),
        (damaged(START, at(0, "en_passant"), bytes([SQUARES.index("e5")])), "e5 holds no Black pawn"),
        (damaged(AFTER_E4, at(0, "en_passant"), bytes([SQUARES.index("e4")])), "e4 has no Black pawn beside it"),
        (damaged(START, at(0, "captured_king"), b"\x03"), "captured king is 3"),
        (damaged(START, at(0, "board", 2 * 60), b"\x02\x06"), "lacks a king but the game has not ended"),
        (damaged(START, at(0, "reserved", 2), b"\x01"), "reserved byte 903"),
        (damaged(START, at(0, "beliefs", 2 * 70), b"\x05\x00"), "Black's belief about g1 has colour 5"),
        (damaged(START, at(0, "beliefs", 2 * 70), b"\x02\x02"), "Black's belief about g1 is empty"),
        (damaged(START, *age(0, "e8", float("nan"))), "White's staleness of e8 is nan"),
        (damaged(START, *age(0, "e8", float("inf"))), "staleness of e8 is inf"),
        (damaged(START, *age(1, "e8", -1.0)), "Black's staleness of e8 is -1"),
        (damaged(START, *age(1, "e8", -0.0)), "Black's staleness of e8 is -0"),
        (damaged(START, *age(1, "e8", 2.5)), "Black's staleness of e8 is 2.5"),
        (damaged(START, *age(1, "e8", 2.0**24 + 2)), "not a whole number from 0 to 16777216"),
        # White is to move and has just looked: what it sees is believed as it stands, at age 0.
        (damaged(START, at(0, "beliefs", 2 * 12), b"\x02\x06"), "White's belief about e2, a square it sees, differs"),
        (damaged(START, *age(0, "e4", 1.0)), "White's staleness of e4, a square it sees, is 1"),
        (damaged(START, *age(0, "e5", 0.0)), "White's staleness of e5, a square it does not see, is 0"),
    ],
)
def test_damaged_data_is_refused_with_what_is_wrong(data, words):
    with pytest.raises(ValueError, match="GameBatch.from_bytes: ") as error:
        GameBatch.from_bytes(data)
    assert words in str(error.value)


def test_every_damaged_byte_of_a_record_is_refused_or_gives_a_sound_batch(data):
    # Each byte of a played game's record, changed three ways: whatever is accepted must be a
    # batch that works (every output written, moves played) and writes back what was read.
    record = data[: HEADER + RECORD]
    record = damaged(record, 12, struct.pack("<I", 1))
    accepted = 0
    for offset in range(HEADER, len(record)):
        for flip in (0x01, 0x80, 0xFF):
            changed = damaged(record, offset, bytes([record[offset] ^ flip]))
            try:
                back = GameBatch.from_bytes(changed)
            except ValueError:
                continue
            accepted += 1
            assert back.to_bytes() == changed
            everything(back)
            back.random_playouts(offset)
    assert accepted  # the other player's beliefs and ages take any whole value


@pytest.mark.parametrize("data, error", [(None, TypeError), ("text", TypeError), (7, TypeError)])
def test_non_bytes_are_refused(data, error):
    with pytest.raises(error, match="bytes-like"):
        GameBatch.from_bytes(data)


def test_threads_are_checked_when_reading():
    with pytest.raises(ValueError, match="threads"):
        GameBatch.from_bytes(START, threads=0)
    assert GameBatch.from_bytes(START, threads=3).threads == 3
