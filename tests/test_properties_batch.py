"""Random mixes of GameBatch and SelfPlayGame calls, and forks in the middle of them.

A batch is modelled by the same games played alone through SelfPlayGame. After every call of a
random sequence (building a batch from games, copying games out of it and back in, steps by move
number and by action index, resets, changes of threads, every writer) each game of the batch must
equal its single game; a child forked anywhere in the sequence must go on exactly as its parent.
"""

import gc
import hashlib
import os
import pickle
import random
import signal
import traceback

import numpy as np
import pytest

from helpers import Outputs, check_against, choose, move_lists, random_fens, snapshot
from quelmora import SelfPlayGame
from quelmora_batch import GameBatch

pytest.importorskip("hypothesis")
from hypothesis import HealthCheck, given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

FENS = random_fens(5, 40)  # castling, en passant, promotions
SIZES = st.integers(1, 48)  # from 32 games on, a batch splits a call between threads
SEEDS = st.integers(0, 2**32 - 1)
CALLS = ["step", "step_index", "reset", "threads", "write", "copy_out", "from_singles", "take_copy"]
SEQUENCES = st.lists(st.tuples(st.sampled_from(CALLS), SEEDS), max_size=10)
EXAMPLES = settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])


class Model:
    """A batch and the single games that it must equal, driven by (call, seed) pairs."""

    def __init__(self, size, seed, thread_counts):
        rng = random.Random(seed)
        self.thread_counts = thread_counts
        self.games = [SelfPlayGame(rng.choice(FENS)) if rng.random() < 0.7 else SelfPlayGame() for _ in range(size)]
        self.batch = GameBatch.from_games(self.games, threads=rng.choice(thread_counts))

    def run(self, call, seed):
        getattr(self, call)(random.Random(seed))
        self.check()

    def check(self):
        assert len(self.batch) == len(self.games)
        for i, game in enumerate(self.games):
            copy = self.batch.game(i)
            assert type(copy) is SelfPlayGame
            assert snapshot(copy) == snapshot(game), f"game {i}"

    def digest(self):
        return hashlib.sha256(pickle.dumps([snapshot(self.batch.game(i)) for i in range(len(self.batch))])).digest()

    def play(self, rng, by_index):
        texts, indices = move_lists(self.games)
        values, numbers = choose(rng, indices, by_index)
        values = values.astype(rng.choice([np.int32, np.int64]))
        (self.batch.step_index if by_index else self.batch.step)(values)
        for game, moves, number in zip(self.games, texts, numbers):
            if number is not None:
                game.apply(moves[number])

    def step(self, rng):
        self.play(rng, by_index=False)

    def step_index(self, rng):
        self.play(rng, by_index=True)

    def reset(self, rng):
        mask = np.array([rng.random() < 0.3 for _ in self.games], rng.choice([np.bool_, np.uint8]))
        self.batch.reset(mask)
        for i in np.flatnonzero(mask):
            self.games[i] = SelfPlayGame()

    def threads(self, rng):
        self.batch.threads = rng.choice(self.thread_counts)

    def write(self, rng):
        check_against(Outputs(len(self.games)).write(self.batch), self.games, np.arange(len(self.games)))

    def copy_out(self, rng):
        """A batch of the games copied out of this one; a copy played on leaves the batch as it was."""
        copies = [self.batch.game(i) for i in range(len(self.batch))]
        self.batch = GameBatch.from_games(copies, threads=rng.choice(self.thread_counts))
        for copy in copies:
            if copy.legal_actions_uci():
                copy.apply(rng.choice(copy.legal_actions_uci()))

    def from_singles(self, rng):
        self.batch = GameBatch.from_games(self.games, threads=rng.choice(self.thread_counts))

    def take_copy(self, rng):
        """A single game replaced by the batch's copy of it, which must then play on alike."""
        i = rng.randrange(len(self.games))
        self.games[i] = self.batch.game(i)


@EXAMPLES
@given(size=SIZES, seed=SEEDS, calls=SEQUENCES)
def test_every_mix_of_calls_keeps_each_batched_game_equal_to_it_alone(size, seed, calls):
    model = Model(size, seed, (1, 2, 4))
    model.check()
    for call, call_seed in calls:
        model.run(call, call_seed)


def run_child(model, calls, results):
    """In a forked child: the rest of the calls, a change of threads and the batch's end; the
    digest of the games (or the failure) goes to the parent through `results`."""
    # A child that hangs (joining threads that only the parent has) is killed, so that the
    # parent sees a failure instead of waiting for ever; its calls take far less than this.
    signal.signal(signal.SIGALRM, signal.SIG_DFL)
    signal.alarm(60)
    status = 1
    try:
        for call, seed in calls:
            model.run(call, seed)
        digest = model.digest()
        model.batch.threads = 3 if model.batch.threads != 3 else 2  # threads of the child's own
        model.check()
        del model.batch  # joins them
        gc.collect()
        os.write(results, digest)
        status = 0
    except BaseException:  # noqa: BLE001 - a child must never return into pytest
        os.write(results, traceback.format_exc().encode())
    finally:
        os._exit(status)


@pytest.mark.forks
@pytest.mark.parametrize(
    "thread_counts",
    [(1,), (1, 2, 4)],
    ids=["one-thread", "worker-threads"],
)
@settings(EXAMPLES, max_examples=50)
@given(size=SIZES, seed=SEEDS, calls=SEQUENCES, fork_at=st.integers(0, 10))
def test_a_child_forked_between_calls_goes_on_as_its_parent(thread_counts, size, seed, calls, fork_at):
    model = Model(size, seed, thread_counts)
    fork_at = min(fork_at, len(calls))
    for call, call_seed in calls[:fork_at]:
        model.run(call, call_seed)
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        run_child(model, calls[fork_at:], write_end)
    os.close(write_end)
    for call, call_seed in calls[fork_at:]:
        model.run(call, call_seed)
    with os.fdopen(read_end, "rb") as results:
        received = results.read()
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0, received.decode(errors="replace") or "the child died or hung"
    assert received == model.digest()


@settings(EXAMPLES, max_examples=20)
@given(size=st.integers(1, 8), seed=SEEDS)
def test_a_finished_game_keeps_its_result_in_the_batch_and_alone(size, seed):
    rng = random.Random(seed)
    model = Model(size, seed, (1,))
    results = [None] * size  # (is_terminal, terminal_value) from the ply a game ended
    terminal, values = np.empty(size, np.bool_), np.empty(size, np.float32)
    for _ in range(400):
        model.step(rng)
        model.batch.write_terminal(terminal)
        model.batch.write_values(values, True)
        for i, game in enumerate(model.games):
            now = (game.is_terminal(), game.terminal_value(True))
            assert (bool(terminal[i]), float(values[i])) == now
            if results[i] is None and now[0]:
                results[i] = now
            assert results[i] in (None, now), f"game {i}"
