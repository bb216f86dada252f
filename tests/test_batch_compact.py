"""Compact observations: 200 bytes a game that hold exactly the float32 observation.

The reference is the single game's `encode_flattened`: a step's compact rows, `write_compact` of a
batch and of one game, expanded by `quelmora_batch.expand_compact`, by `quelmora_rl.compact.expand`
(numpy and torch) and by the torch operations used on other devices, must all give its bits, and
the bytes must follow the documented layout, which the test reads back from the float observation
on its own.
"""

import chess
import numpy as np
import pytest

import quelmora_batch
from helpers import RECORD_DTYPE, random_fens
from quelmora import SelfPlayGame
from quelmora_batch import BELIEF, CASTLING, CHANNELS, FOG, MATERIAL, STALENESS, START_FEN, GameBatch
from quelmora_rl import compact

ROW = GameBatch.COMPACT_SHAPE
# Material and rights that start positions do not have: an opponent with two queens, three
# knights, no queen, nine pawns; one right of each kind.
FENS = [
    START_FEN,
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNQQKBNR b Kq - 0 1",
    "r1b1k2r/pppp1ppp/8/8/8/8/PPPPPPPP/RNNNKBNR b kq - 0 1",
    "4k3/8/8/8/8/8/8/4K2R w K - 0 1",
    "4k3/pppppppp/p7/8/8/8/8/R3K3 w Q - 0 1",
]


def reference(game, oracle):
    return np.array(game.encode_flattened(oracle), np.float32).reshape(64, CHANNELS)


def layout_of(observation):
    """The compact row of an observation, read from its float values with the documented layout."""
    row = np.zeros(ROW, np.uint8)
    presence, belief = observation[:, : FOG + 1].argmax(1), observation[:, BELIEF:STALENESS].argmax(1)
    row[:64] = presence * 13 + belief
    ages = np.rint(1.0 / observation[:, STALENESS].astype(np.float64)) - 1
    row[64:192] = np.minimum(ages, 65535).astype("<u2").view(np.uint8)
    row[192] = int(observation[0, CASTLING]) | int(observation[1, CASTLING + 1]) << 1
    full, scale = np.array([8, 2, 2, 2, 1]), np.array([0.125, 0.5, 0.5, 0.5, 1.0])
    row[193:198] = np.rint(full - observation[0, MATERIAL:CHANNELS] / scale).astype(np.uint8)
    return row


# Expands rows of other games on its four threads.
THREADED = GameBatch(64, threads=4)


def expanders():
    """Every way to expand rows, each as rows -> float32 numpy array."""
    ways = {
        "expand_compact": lambda r: quelmora_batch.expand_compact(r, np.empty((len(r), 64, CHANNELS), np.float32)),
        "GameBatch.expand_compact": lambda r: THREADED.expand_compact(r, np.empty((len(r), 64, CHANNELS), np.float32)),
        "expand numpy": compact.expand,
        "expand numpy on a batch": lambda r: compact.expand(r, batch=THREADED),
    }
    try:
        import torch
    except ImportError:
        return ways
    ways["expand torch"] = lambda r: compact.expand(torch.from_numpy(r)).numpy()

    def device_operations(rows):
        out = torch.empty(len(rows), 64, CHANNELS)
        compact._expand_torch(torch.from_numpy(rows), out)
        return out.numpy()

    ways["device operations"] = device_operations
    return ways


EXPANDERS = expanders()


def check_rows(rows, games, oracle):
    want = np.stack([reference(g, oracle) for g in games])
    for i, game in enumerate(games):
        single = quelmora_batch.write_compact(game, np.empty(ROW, np.uint8), oracle=oracle)
        assert rows[i].tobytes() == single.tobytes() == layout_of(want[i]).tobytes()
    for name, expand in EXPANDERS.items():
        assert expand(rows).tobytes() == want.tobytes(), name


@pytest.mark.parametrize("by_index", [False, True], ids=["step", "step_index"])
@pytest.mark.parametrize("threads", [1, 4])
def test_steps_write_rows_that_expand_to_the_single_games_observations(threads, by_index):
    n = 48
    rng = np.random.default_rng(threads + 2 * by_index)
    batch = GameBatch(n, threads=threads)
    games = [SelfPlayGame() for _ in range(n)]
    counts = np.full(n, 20, np.int32)
    rows = np.full((n,) + ROW, 7, np.uint8)
    for ply in range(120):
        oracle = ply % 3 == 2
        choices = np.array([rng.integers(c) if c else -1 for c in counts], np.int32)
        moves = [g.legal_actions_uci() for g in games]
        if by_index:
            choices = np.array(
                [g.action_index(m[c]) if c >= 0 else -1 for g, m, c in zip(games, moves, choices)], np.int32
            )
            batch.step_index(choices, compact=rows, oracle=oracle, counts=counts, reset=True)
        else:
            batch.step(choices, compact=rows, oracle=oracle, counts=counts, reset=True)
        for i, game in enumerate(games):
            if choices[i] >= 0:
                index = [game.action_index(m) for m in moves[i]].index(choices[i]) if by_index else choices[i]
                game.apply(moves[i][index])
            if game.is_terminal():
                games[i] = SelfPlayGame()
        check_rows(rows, games, oracle)


@pytest.mark.parametrize("oracle", [False, True])
def test_write_compact_holds_unusual_material_and_rights(oracle):
    batch = GameBatch.from_fens(FENS, threads=2)
    rows = batch.write_compact(np.empty((len(FENS),) + ROW, np.uint8), oracle=oracle)
    check_rows(rows, [SelfPlayGame(f) for f in FENS], oracle)
    observations = batch.write_observations(np.empty((len(FENS), 64, CHANNELS), np.float32), oracle=oracle)
    assert compact.expand(rows).tobytes() == observations.tobytes()


@pytest.mark.parametrize("dtype", [np.float32, np.float16])
def test_float_observations_of_unusual_material_are_the_single_games(dtype):
    batch = GameBatch.from_fens(FENS)
    observations = np.empty((len(FENS), 64, CHANNELS), dtype)
    batch.step(np.full(len(FENS), -1, np.int32), observations=observations)
    want = np.stack([reference(SelfPlayGame(f), False) for f in FENS]).astype(dtype)
    assert observations.tobytes() == want.tobytes()


def old_batch(age):
    """A one-game batch from the start whose players last saw their unseen squares `age` refreshes ago."""
    data = bytearray(GameBatch(1).to_bytes())
    games = np.frombuffer(data, RECORD_DTYPE, offset=16)
    games["ages"][games["ages"] > 0] = age
    return GameBatch.from_bytes(data)


def test_ages_past_the_largest_are_written_as_it():
    batch = old_batch(70000.0)
    rows = batch.write_compact(np.empty((1,) + ROW, np.uint8))
    ages = rows[0, 64:192].view("<u2")
    assert set(ages[32:]) == {65535} and set(ages[:32]) == {0}
    assert (compact.expand(rows)[0, 32:, 27] == np.float32(1) / np.float32(65536)).all()


@pytest.mark.parametrize(
    ("call", "error", "words"),
    [
        (lambda b: b.step(np.zeros(4, np.int32), compact=np.empty((4, 199), np.uint8)), ValueError, "(4, 200)"),
        (lambda b: b.step(np.zeros(4, np.int32), compact=np.empty((4, 200), np.int8)), TypeError, "uint8"),
        (
            lambda b: b.step(np.zeros(4, np.int32), compact=np.empty((4, 200), np.uint8)[:, ::-1]),
            ValueError,
            "non-contiguous",
        ),
        (lambda b: b.write_compact(np.empty((3, 200), np.uint8)), ValueError, "(4, 200)"),
    ],
    ids=["short rows", "int8", "reversed", "too few rows"],
)
def test_bad_compact_buffers_are_refused_and_change_nothing(call, error, words):
    batch = GameBatch(4)
    before = batch.to_bytes()
    with pytest.raises(error, match=words.replace("(", r"\(").replace(")", r"\)")):
        call(batch)
    assert batch.to_bytes() == before


def test_compact_and_float_observations_of_one_step_must_not_overlap():
    batch = GameBatch(2)
    memory = np.zeros(2 * 8960, np.uint8)
    observations = memory.view(np.float32).reshape(2, 64, CHANNELS)
    with pytest.raises(ValueError, match="overlaps"):
        batch.step(np.zeros(2, np.int32), observations=observations, compact=memory[:400].reshape(2, 200))
    assert batch.to_bytes() == GameBatch(2).to_bytes()


@pytest.mark.parametrize(
    "expand",
    [quelmora_batch.expand_compact, THREADED.expand_compact],
    ids=["expand_compact", "GameBatch.expand_compact"],
)
@pytest.mark.parametrize("bad", [[2], [150, 20, 199], [0, 63]])
def test_expand_refuses_codes_that_no_square_has_and_writes_nothing(expand, bad):
    rows = GameBatch(200).write_compact(np.empty((200, 200), np.uint8))
    rows[bad, 5] = 182
    out = np.full((200, 64, CHANNELS), 7, np.float32)
    with pytest.raises(ValueError, match=f"row {min(bad)} "):
        expand(rows, out)
    assert (out == 7).all()
    with pytest.raises(ValueError, match="uint8"):
        compact.expand(rows.astype(np.int16))


def test_codes_and_numbers_are_the_observations_parts():
    batch = GameBatch.from_fens(FENS)
    rows = batch.write_compact(np.empty((len(FENS), 200), np.uint8))
    observations = compact.expand(rows)
    assert (compact.numbers(rows) == observations[:, :, STALENESS:]).all()
    codes = compact.codes(rows)
    assert codes.dtype == np.int64 and codes.max() < compact.CODES
    assert (
        codes == observations[:, :, : FOG + 1].argmax(2) * 13 + observations[:, :, BELIEF:STALENESS].argmax(2)
    ).all()


def test_material_balance_is_the_true_boards_for_the_side_to_move():
    fens = FENS + random_fens(11, 60)  # captures, promotions, both sides to move
    rows = GameBatch.from_fens(fens).write_compact(np.empty((len(fens), 200), np.uint8))
    values = {chess.PAWN: 1, chess.KNIGHT: 3, chess.BISHOP: 3, chess.ROOK: 5, chess.QUEEN: 9}

    def balance(fen):
        board = chess.Board(fen)
        side = {
            colour: sum(v * len(board.pieces(kind, colour)) for kind, v in values.items()) for colour in chess.COLORS
        }
        return side[board.turn] - side[not board.turn]

    got = compact.material_balance(rows)
    assert got.dtype == np.int32 and got.tolist() == [balance(f) for f in fens]


def test_torch_rows_give_torch_tensors_of_the_same_values():
    torch = pytest.importorskip("torch")
    batch = GameBatch.from_fens(FENS)
    rows = batch.write_compact(np.empty((len(FENS), 200), np.uint8))
    tensor = torch.from_numpy(rows)
    expanded = compact.expand(tensor)
    assert isinstance(expanded, torch.Tensor) and expanded.dtype == torch.float32 and expanded.device == tensor.device
    assert expanded.numpy().tobytes() == compact.expand(rows).tobytes()
    out = torch.empty(len(FENS), 64, CHANNELS)
    assert compact.expand(tensor, out) is out
    assert torch.equal(compact.codes(tensor), torch.from_numpy(compact.codes(rows)))
    assert torch.equal(compact.numbers(tensor), torch.from_numpy(compact.numbers(rows)))
    embedded = torch.nn.Embedding(compact.CODES, 4)(compact.codes(tensor))  # the documented route
    assert embedded.shape == (len(FENS), 64, 4)
