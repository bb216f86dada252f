"""GameBatch.step and step_index with outputs: one call per ply plays the choices, then writes
what the games answer after the moves.

The reference for every game is a quelmora.SelfPlayGame stepped with the same choices: every
output of the step must be exactly what that game answers after its move (and, with reset, what
a new game answers once a game has ended), over random games that end.
"""

import numpy as np
import pytest

from quelmora import SelfPlayGame
from quelmora_batch import ACTIONS, CHANNELS, GameBatch

PACKED = ACTIONS // 8
WIDTH = 256


def reference_answers(game):
    """What a single game answers: observation, mask, move list, terminal flag, value for White."""
    moves = game.legal_actions_uci()
    indices = [game.action_index(m) for m in moves]
    mask = np.zeros(ACTIONS, np.bool_)
    mask[indices] = True
    observation = np.array(game.encode_flattened(), np.float32).reshape(64, CHANNELS)
    return observation, mask, indices, game.is_terminal(), game.terminal_value(True)


class StepOutputs:
    """Caller-owned outputs for n games; float16 observations and bit-packed masks when `compact`."""

    def __init__(self, n, compact):
        self.observations = np.full((n, 64, CHANNELS), 7, np.float16 if compact else np.float32)
        self.legal_mask = np.full((n, PACKED), 7, np.uint8) if compact else np.full((n, ACTIONS), 7, np.uint8)
        self.legal_actions = np.full((n, WIDTH), 7, np.int32)
        self.counts = np.full(n, 7, np.int32)
        self.terminal = np.full(n, 7, np.uint8)
        self.values = np.full(n, 7, np.float32)

    def keywords(self):
        return dict(vars(self))


def check_outputs(out, games, compact):
    for i, game in enumerate(games):
        observation, mask, indices, terminal, value = reference_answers(game)
        if compact:
            # float16 is numpy's rounding of the exact float32 observation, bit for bit.
            assert (
                out.observations[i].view(np.uint16).tobytes()
                == observation.astype(np.float16).view(np.uint16).tobytes()
            )
            assert (out.legal_mask[i] == np.packbits(mask, bitorder="little")).all()
        else:
            assert out.observations[i].tobytes() == observation.tobytes()
            assert (out.legal_mask[i] == mask).all()
        assert out.counts[i] == len(indices)
        assert list(out.legal_actions[i, : len(indices)]) == indices
        assert (out.legal_actions[i, len(indices) :] == -1).all()


def random_choices(rng, counts, by_index, games):
    """A move per game (sometimes -1, a waiting game) as move numbers or action indices."""
    choices = np.full(len(games), -1, np.int64)
    for i in range(len(games)):
        if counts[i] and rng.random() > 0.05:
            choices[i] = rng.integers(counts[i])
    if not by_index:
        return choices
    return np.array([-1 if c < 0 else g.action_index(g.legal_actions_uci()[c]) for g, c in zip(games, choices)])


def reference_step(game, choice, by_index):
    """The per-game API's move for a choice: by number, or the first move with that index."""
    if choice < 0:
        return
    moves = game.legal_actions_uci()
    if by_index:
        choice = [game.action_index(m) for m in moves].index(choice)
    game.apply(moves[choice])


@pytest.mark.parametrize("by_index", [False, True], ids=["step", "step_index"])
@pytest.mark.parametrize("reset", [False, True], ids=["keep", "reset"])
@pytest.mark.parametrize("threads", [1, 4])
def test_one_call_per_ply_answers_as_the_single_games(threads, reset, by_index):
    n = 64
    rng = np.random.default_rng(threads * 4 + reset * 2 + by_index)
    batch = GameBatch(n, threads=threads)
    games = [SelfPlayGame() for _ in range(n)]
    counts = np.full(n, 20)
    ended = 0
    for ply in range(150):
        compact = ply % 2 == 1
        out = StepOutputs(n, compact)
        choices = random_choices(rng, counts, by_index, games)
        (batch.step_index if by_index else batch.step)(choices.astype(np.int32), reset=reset, **out.keywords())
        for i, game in enumerate(games):
            reference_step(game, choices[i], by_index)
            assert bool(out.terminal[i]) == game.is_terminal()
            assert out.values[i] == game.terminal_value(True)
            if reset and game.is_terminal():
                games[i] = SelfPlayGame()
                ended += 1
        check_outputs(out, games, compact)
        counts = out.counts.copy()
    assert not reset or ended > 0  # the games met the reset


def test_oracle_observations_and_any_subset_of_outputs():
    batch = GameBatch(8)
    batch.step(np.zeros(8, np.int32))
    observations = np.empty((8, 64, CHANNELS), np.float32)
    batch.step(np.ones(8, np.int64), observations=observations, oracle=True)
    expected = np.empty_like(observations)
    batch.write_observations(expected, oracle=True)
    assert observations.tobytes() == expected.tobytes()
    counts = np.empty(8, np.int32)
    batch.step(np.full(8, -1, np.int32), counts=counts)  # counts without the rows
    assert (counts == [len(batch.game(i).legal_actions_uci()) for i in range(8)]).all()


def test_a_refused_choice_plays_and_writes_nothing():
    batch = GameBatch(4)
    before = batch.to_bytes()
    out = StepOutputs(4, compact=True)
    with pytest.raises(ValueError, match=r"choices\[2\] = 20 is out of range: game 2 has 20 legal moves"):
        batch.step(np.array([0, 1, 20, 3], np.int32), reset=True, **out.keywords())
    with pytest.raises(ValueError, match=r"indices\[0\] = 5 names no legal move"):
        batch.step_index(np.array([5, -1, -1, -1], np.int32), **out.keywords())
    assert batch.to_bytes() == before
    untouched = StepOutputs(4, compact=True)
    assert all(
        np.array_equal(a.view(np.uint8), b.view(np.uint8)) for a, b in zip(vars(out).values(), vars(untouched).values())
    )


def read_only(n):
    a = np.zeros(n, np.uint8)
    a.setflags(write=False)
    return a


@pytest.mark.parametrize(
    "keywords, error, message",
    [
        ({"observations": np.zeros((4, 64, CHANNELS), np.float64)}, TypeError, "float64"),
        ({"observations": np.zeros((4, 64 * CHANNELS), np.float32)}, ValueError, "shape"),
        ({"observations": np.zeros((4, CHANNELS, 64), np.float32).transpose(0, 2, 1)}, ValueError, "non-contiguous"),
        ({"legal_mask": np.zeros((4, PACKED), np.bool_)}, TypeError, "uint8"),
        ({"legal_mask": np.zeros((4, 100), np.uint8)}, ValueError, "4352"),
        ({"values": np.zeros(3, np.float32)}, ValueError, "values"),
        ({"values": np.frombuffer(np.zeros(17, np.uint8), np.float32, 4, offset=1)}, ValueError, "misaligned"),
        ({"terminal": np.zeros(4, np.int8)}, TypeError, "int8"),
        ({"terminal": read_only(4)}, ValueError, "read-only"),
        ({"counts": np.zeros(4, np.int64)}, TypeError, "int64"),
        ({"legal_actions": np.zeros((4, WIDTH), np.int64)}, TypeError, "int32 or int16"),
        ({"legal_actions": [[0] * 4] * 4}, TypeError, "not an array"),
        ({"oracle": 1}, TypeError, "oracle"),
        ({"reset": None}, TypeError, "reset"),
    ],
    ids=lambda v: v.__name__ if isinstance(v, type) else None,
)
def test_a_bad_output_is_refused_before_anything_is_played(keywords, error, message):
    batch = GameBatch(4)
    before = batch.to_bytes()
    terminal = np.full(4, 7, np.uint8)
    good = {"terminal": terminal} if "terminal" not in keywords else {}
    with pytest.raises(error, match=message):
        batch.step(np.zeros(4, np.int32), **good, **keywords)
    assert batch.to_bytes() == before
    assert (terminal == 7).all()


def test_outputs_that_overlap_are_refused():
    batch = GameBatch(4)
    before = batch.to_bytes()
    memory = np.zeros(64, np.uint8)
    with pytest.raises(ValueError, match="overlaps"):
        batch.step(np.zeros(4, np.int32), terminal=memory[:4], values=memory[:16].view(np.float32))
    choices = np.zeros(4, np.int32)
    with pytest.raises(ValueError, match="overlaps"):
        batch.step(choices, counts=choices)  # the choices must not be written over
    assert batch.to_bytes() == before


def test_rows_of_moves_too_short_are_reported_after_the_step():
    batch = GameBatch(2)
    rows, counts = np.empty((2, 5), np.int32), np.empty(2, np.int32)
    with pytest.raises(ValueError, match="rows of 5 moves are too short for game 0, which has 20 legal moves"):
        batch.step(np.array([0, 1], np.int32), legal_actions=rows, counts=counts)
    assert (counts == 20).all()  # every output was written
    for i, choice in enumerate([0, 1]):  # and both games moved
        game = SelfPlayGame()
        game.apply(game.legal_actions_uci()[choice])
        assert batch.game(i).encode_flattened() == game.encode_flattened()


def test_write_legal_mask_packs_bits_as_numpy_does():
    batch = GameBatch(16, threads=2)
    batch.step(np.arange(16, dtype=np.int32))
    mask, packed = np.empty((16, ACTIONS), np.bool_), np.empty((16, PACKED), np.uint8)
    batch.write_legal_mask(mask)
    assert batch.write_legal_mask(packed) is packed
    assert (packed == np.packbits(mask, axis=1, bitorder="little")).all()
    assert (np.unpackbits(packed, axis=1, bitorder="little").astype(np.bool_) == mask).all()


@pytest.mark.parametrize("method", ["step", "step_index", "step_async"])
def test_outputs_are_keywords_only(method):
    batch = GameBatch(2)
    with pytest.raises(TypeError, match="at most 1 positional argument"):
        getattr(batch, method)(np.full(2, -1, np.int32), np.empty((2, 64, CHANNELS), np.float32))
    # CPython words this "'out' is an invalid keyword argument" before 3.13, "got an unexpected
    # keyword argument 'out'" from then on.
    with pytest.raises(TypeError, match=r"keyword argument.*'out'|'out' is an invalid keyword argument"):
        getattr(batch, method)(np.full(2, -1, np.int32), out=np.empty((2, 64, CHANNELS), np.float32))
