"""GameBatch: many games stepped together, written into arrays the caller owns.

The reference for every game is a quelmora.SelfPlayGame stepped one move at a time with the same
choices: the batch must write exactly what that game answers, at every ply.
"""

import os
import random
import sys
import threading
from pathlib import Path

import chess
import numpy as np
import pytest

from helpers import ACTIONS, Outputs, check_against, choose, random_fens, run_process
from quelmora import SelfPlayGame
from quelmora_batch import CHANNELS, GameBatch


@pytest.mark.parametrize(
    ("by_index", "threads", "seed"), [(False, 1, 1), (True, 8, 2)], ids=["step-1-thread", "step_index-8-threads"]
)
def test_batch_plays_exactly_like_single_games(by_index, threads, seed):
    """More than a thousand random games: finished games are reset and play on, and every ply's
    outputs match the single games (observations for every twentieth game)."""
    fens = [chess.STARTING_FEN] * 900 + random_fens(seed, 100)
    rng = random.Random(seed)
    rng.shuffle(fens)
    games = [SelfPlayGame(fen) for fen in fens]
    batch = GameBatch.from_fens(fens, threads=threads)
    out = Outputs(len(games))
    observed = np.arange(0, len(games), 20)
    finished_games = 0
    for _ in range(160):
        texts, indices = check_against(out.write(batch), games, observed)
        values, numbers = choose(rng, indices, by_index)
        (batch.step_index if by_index else batch.step)(values)
        for game, moves, number in zip(games, texts, numbers):
            if number is not None:
                game.apply(moves[number])
        done = np.array([g.is_terminal() for g in games])
        batch.reset(done)
        for i in np.flatnonzero(done):
            games[i] = SelfPlayGame()
        finished_games += int(done.sum())
    check_against(out.write(batch), games, observed)
    assert finished_games > 1000


def test_threads_change_nothing():
    """The same choices on batches with 1, 3 and 16 threads give byte-identical outputs at every
    ply, also after random playouts."""
    n = 1000
    batches = [GameBatch(n, threads=t) for t in (1, 3, 16)]
    outs = [Outputs(n) for _ in batches]
    rng = np.random.default_rng(3)
    for _ in range(60):
        arrays = [out.write(b).arrays() for b, out in zip(batches, outs)]
        for other in arrays[1:]:
            assert all((a == b).all() for a, b in zip(arrays[0], other))
        counts = outs[0].counts
        choices = np.where(counts > 0, (rng.random(n) * counts).astype(np.int32), -1)
        for b in batches:
            b.step(choices)
    plies = {b.random_playouts(11) for b in batches}
    assert len(plies) == 1
    arrays = [out.write(b).arrays() for b, out in zip(batches, outs)]
    assert all((a == b).all() for other in arrays[1:] for a, b in zip(arrays[0], other))


def test_random_playouts_are_deterministic_and_finish_every_game():
    def played(seed, threads):
        batch = GameBatch(500, threads=threads)
        plies = batch.random_playouts(seed)
        return plies, Outputs(500).write(batch).arrays()

    plies, arrays = played(5, 1)
    again, same = played(5, 16)
    other, different = played(6, 4)
    assert plies == again and all((a == b).all() for a, b in zip(arrays, same))
    assert plies != other or any((a != b).any() for a, b in zip(arrays, different))
    terminal, counts = arrays[5], arrays[4]
    assert (terminal | (counts == 0)).all()
    # An average random game lasts far longer than a few plies and far shorter than thousands.
    assert 10 * 500 < plies < 1000 * 500


def test_playouts_only_finish_what_is_left():
    batch = GameBatch(64)
    first = batch.random_playouts(1)
    assert first > 0 and batch.random_playouts(2) == 0
    batch.reset(np.arange(64) < 3)
    assert 0 < batch.random_playouts(3) < first


def test_reset_restarts_only_the_masked_games():
    batch = GameBatch(3)
    batch.step(np.array([9, 9, 9], np.int32))  # e2e4 everywhere
    batch.reset(np.array([0, 1, 0], np.uint8))
    assert [batch.game(i).turn for i in range(3)] == [False, True, False]
    fresh = SelfPlayGame()
    assert batch.game(1).encode_flattened() == fresh.encode_flattened()


def test_step_index_plays_the_first_promotion_of_an_index():
    # b7b8q (push) and b7a8q (capture) share one action index: the push comes first in the list.
    fen = "r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1"
    game = SelfPlayGame(fen)
    batch = GameBatch.from_fens([fen])
    batch.step_index(np.array([game.action_index("b7a8q")]))
    game.apply("b7b8q")
    assert batch.game(0).board == game.board


def test_from_games_and_game_copy_whole_records():
    rng = random.Random(4)
    games = [SelfPlayGame() for _ in range(20)]
    for i, game in enumerate(games):
        for _ in range(i * 3):
            if game.is_terminal():
                break
            game.apply(rng.choice(game.legal_actions_uci()))
    batch = GameBatch.from_games(games, threads=2)
    copies = [batch.game(i) for i in range(len(batch))]
    for game, copy in zip(games, copies):
        assert type(copy) is SelfPlayGame and copy is not game
        assert copy.encode_flattened() == game.encode_flattened()  # beliefs and ages included
        assert (copy.board, copy.turn, copy.legal_actions_uci(), copy.terminal_value(True)) == (
            game.board,
            game.turn,
            game.legal_actions_uci(),
            game.terminal_value(True),
        )
    before = [g.encode_flattened() for g in games]
    batch.random_playouts(1)
    assert [g.encode_flattened() for g in games] == before
    played = batch.game(0).encode_flattened()
    copy = batch.game(0)
    copy.apply(copy.legal_actions_uci()[0])
    assert batch.game(0).encode_flattened() == played


def test_torch_tensors_are_written_through_numpy():
    torch = pytest.importorskip("torch")
    batch = GameBatch(2)
    observations = torch.zeros(2, 64, CHANNELS)
    mask = torch.zeros(2, ACTIONS, dtype=torch.bool)
    batch.write_observations(observations.numpy())
    batch.write_legal_mask(mask.numpy())
    assert observations[1].flatten().tolist() == SelfPlayGame().encode_flattened()
    assert mask.sum(dim=1).tolist() == [20, 20]
    batch.step(torch.tensor([0, 1]).numpy())
    assert [batch.game(i).turn for i in range(2)] == [False, False]


def outputs_of(batch):
    return Outputs(len(batch)).write(batch).arrays()


def same(a, b):
    return all((x == y).all() for x, y in zip(a, b))


N = 4
F32 = np.float32
BAD_BUFFERS = [
    # (method, arguments, exception, words the message holds)
    (
        "write_observations",
        [np.zeros((N, 64, CHANNELS))],
        TypeError,
        "float32 with shape (4, 64, 35), got an array of float64",
    ),
    (
        "write_observations",
        [np.zeros((N - 1, 64, CHANNELS), F32)],
        ValueError,
        "got an array of float32 with shape (3, 64, 35)",
    ),
    ("write_observations", [np.zeros((N, 64 * CHANNELS), F32)], ValueError, "shape (4, 2240)"),
    ("write_observations", [np.zeros((N, CHANNELS, 64), F32).transpose(0, 2, 1)], ValueError, "non-contiguous"),
    ("write_observations", [np.zeros((N, 64, CHANNELS), F32).astype(">f4")], TypeError, "format '>f'"),
    ("write_observations", [[0.0] * N], TypeError, "a 'list' object, which is not an array"),
    ("write_observations", [bytearray(N * 64 * CHANNELS * 4)], TypeError, "got an array of uint8"),
    ("write_legal_mask", [np.zeros((N, ACTIONS), np.int8)], TypeError, "bool or uint8 with shape (4, 4352)"),
    ("write_legal_mask", [np.zeros((N, ACTIONS + 1), np.uint8)], ValueError, "shape (4, 4353)"),
    ("write_legal_mask", [b"\0" * (N * ACTIONS)], ValueError, "uint8 with shape (17408,)"),
    (
        "write_legal_actions",
        [np.zeros((N, 30), np.int64), np.zeros(N, np.int32)],
        TypeError,
        "int32 or int16 with shape (4, M)",
    ),
    ("write_legal_actions", [np.zeros((N, 30), np.int32), np.zeros(N, np.int64)], TypeError, "argument 'counts'"),
    ("write_legal_actions", [np.zeros((N, 19), np.int32), np.zeros(N, np.int32)], ValueError, "rows of 19 moves"),
    ("write_terminal", [np.zeros((N, 1), np.bool_)], ValueError, "shape (4,)"),
    ("write_values", [np.zeros(N, F32), 1], TypeError, "argument 'player_is_white'"),
    ("write_values", [np.zeros(N, np.float64), True], TypeError, "float32 with shape (4,)"),
    ("write_observations", [np.zeros((N, 64, CHANNELS), F32), None], TypeError, "argument 'oracle'"),
    ("step", [np.zeros(N, np.float64)], TypeError, "int32 or int64 with shape (4,)"),
    ("step", [np.zeros(N + 1, np.int32)], ValueError, "shape (5,)"),
    ("step", [[0, 0, 0, 0]], TypeError, "not an array"),
    ("step_index", [np.zeros((N, 1), np.int64)], ValueError, "shape (4, 1)"),
    ("reset", [np.zeros(N, np.int32)], TypeError, "bool or uint8 with shape (4,)"),
]


def read_only(shape, dtype):
    array = np.zeros(shape, dtype)
    array.flags.writeable = False
    return array


BAD_BUFFERS += [
    ("write_observations", [read_only((N, 64, CHANNELS), F32)], ValueError, "got a read-only array"),
    ("write_legal_mask", [read_only((N, ACTIONS), np.bool_)], ValueError, "writable"),
    ("write_legal_actions", [np.zeros((N, 30), np.int32), read_only(N, np.int32)], ValueError, "read-only"),
]


@pytest.mark.parametrize(("method", "arguments", "error", "words"), BAD_BUFFERS)
def test_bad_buffers_are_refused_and_change_nothing(method, arguments, error, words):
    batch = GameBatch(N)
    batch.step(np.array([9, 0, 1, 2], np.int32))
    before = outputs_of(batch)
    with pytest.raises(error) as raised:
        getattr(batch, method)(*arguments)
    assert words in str(raised.value)
    assert same(outputs_of(batch), before)


@pytest.mark.parametrize(
    ("method", "values", "words"),
    [
        ("step", [0, 20, 0, 0], "choices[1] = 20 is out of range: game 1 has 20 legal moves"),
        ("step", [0, 0, -2, 0], "choices[2] = -2"),
        ("step", [0, 0, 0, 2**40], "choices[3] = 1099511627776"),
        ("step_index", [796, 796, 797, ACTIONS], "indices[2] = 797 names no legal move"),
        ("step_index", [796, 796, 796, ACTIONS], "indices[3] = 4352"),
    ],
)
def test_refused_choices_name_the_first_bad_game_and_play_nothing(method, values, words):
    batch = GameBatch(N, threads=2)
    before = outputs_of(batch)
    with pytest.raises(ValueError) as raised:
        getattr(batch, method)(np.array(values, np.int64))
    assert words in str(raised.value) and "no game was changed" in str(raised.value)
    assert same(outputs_of(batch), before)


def test_large_batches_run_on_many_threads():
    batch = GameBatch(65536, threads=16)
    assert len(batch) == 65536
    assert batch.random_playouts(1) > 65536 * 10
    terminal = np.empty(65536, np.bool_)
    batch.write_terminal(terminal)
    assert terminal.mean() > 0.99


@pytest.mark.parametrize(
    ("fens", "error", "words"),
    [
        ([chess.STARTING_FEN, "8/8/8/8/8/8/8/8 w - - 0 1"], ValueError, "Invalid FEN string (fens[1])"),
        (
            [chess.STARTING_FEN] * 3 + [chess.STARTING_FEN.replace(" w ", " x ")],
            ValueError,
            "Invalid FEN string (fens[3])",
        ),
        ([chess.STARTING_FEN, 42], TypeError, "argument 'fens[1]': 'int' object is not an instance of 'str'"),
        ([], ValueError, "got 0"),
        (42, TypeError, "fens must be a list of FEN texts"),
    ],
)
def test_refused_fens_name_their_index(fens, error, words):
    with pytest.raises(error) as raised:
        GameBatch.from_fens(fens)
    assert words in str(raised.value)


@pytest.mark.parametrize(
    ("make", "error", "words"),
    [
        (lambda: GameBatch(0), ValueError, "size must be from 1"),
        (lambda: GameBatch(-5), ValueError, "size must be from 1"),
        (lambda: GameBatch(2.0), TypeError, "integer"),
        (lambda: GameBatch(2, threads=0), ValueError, "threads must be from 1 to 256"),
        (lambda: GameBatch.from_games([SelfPlayGame(), "e2e4"]), TypeError, "games[1]: expected quelmora.SelfPlayGame"),
        (lambda: GameBatch(2).game(2), IndexError, "game index 2 out of range"),
        (lambda: GameBatch(2).game(-1), IndexError, "out of range"),
        (lambda: GameBatch(2).random_playouts(-1), OverflowError, ""),
        (lambda: GameBatch(2).random_playouts(1.5), TypeError, "int"),
    ],
)
def test_bad_arguments(make, error, words):
    with pytest.raises(error) as raised:
        make()
    assert words in str(raised.value)


def test_threads_can_be_changed_between_calls():
    batch = GameBatch(100, threads=4)
    assert batch.threads == 4
    batch.threads = 1
    assert batch.threads == 1
    for value, error in [(0, ValueError), (257, ValueError), ("2", TypeError)]:
        with pytest.raises(error):
            batch.threads = value
    with pytest.raises(AttributeError):
        del batch.threads
    assert batch.threads == 1


def test_a_running_call_refuses_a_reset_from_another_thread():
    # The playouts hold the batch while they convert their ply limit, so a limit whose
    # __index__ waits keeps the call running for as long as the test needs: no race is hoped for.
    batch = GameBatch(16)
    inside, release = threading.Event(), threading.Event()
    outcome = []

    class WaitingLimit:
        def __index__(self):
            inside.set()
            release.wait()
            return 4

    worker = threading.Thread(target=lambda: outcome.append(batch.random_playouts(1, WaitingLimit())))
    worker.start()
    try:
        inside.wait()
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            batch.reset(np.ones(16, np.bool_))
    finally:
        release.set()
        worker.join()
    assert outcome == [16 * 4]  # the playouts ran to their limit, untouched by the refused reset


def test_stub_matches_the_module(tmp_path):
    # The installed stub package, as a user's mypy finds it: outside the tree, no MYPYPATH.
    pytest.importorskip("mypy")
    root = Path(__file__).resolve().parents[1]
    result = run_process(
        [
            sys.executable,
            "-m",
            "mypy.stubtest",
            "quelmora_batch",
            "--mypy-config-file",
            str(root / "tests" / "typing" / "stubtest.ini"),
        ],
        cwd=tmp_path,
        env={k: v for k, v in os.environ.items() if k != "MYPYPATH"},
        capture_output=True,
        text=True,
    )
    assert result.returncode == 0, result.stdout + result.stderr
