"""Ctrl-C during random_playouts: the call looks for signals between pieces of a few
milliseconds of work, raises KeyboardInterrupt there, and leaves every game at a ply boundary,
consistent with its record, in a batch that stays usable. The ply limit `max_plies` cuts each
game's playout short, in the same random stream.

The interrupt is forced, not hoped for: SIGINT is sent every millisecond, and the handler raises
only while the batch is held by the playouts, so KeyboardInterrupt can come from nowhere else.
How soon it comes is measured in bench/interrupt.py, never here."""

import signal
import threading

import numpy as np
import pytest

from helpers import START_FEN, sigint_while
from quelmora import SelfPlayGame
from quelmora_batch import CHANNELS, GameBatch

pytestmark = pytest.mark.skipif(
    threading.current_thread() is not threading.main_thread(), reason="signals reach the main thread only"
)


def outputs(batch):
    n = len(batch)
    out = {
        "observations": np.empty((n, 64, CHANNELS), np.float32),
        "mask": np.empty((n, GameBatch.ACTIONS), np.bool_),
        "actions": np.empty((n, GameBatch.MAX_MOVES), np.int32),
        "counts": np.empty(n, np.int32),
        "terminal": np.empty(n, np.bool_),
        "values": np.empty(n, np.float32),
    }
    batch.write_observations(out["observations"], True)
    batch.write_legal_mask(out["mask"])
    batch.write_legal_actions(out["actions"], out["counts"])
    batch.write_terminal(out["terminal"])
    batch.write_values(out["values"], True)
    return out


def same_outputs(a, b):
    return all((a[key] == b[key]).all() for key in a)


def playing(batch):
    """True while a call that changes the batch holds it."""
    try:
        batch.threads
    except RuntimeError:
        return True
    return False


def interrupt_playouts(batch, seed):
    """Runs random playouts on `batch` under a stream of SIGINT until one interrupts them."""
    with sigint_while(lambda: playing(batch)), pytest.raises(KeyboardInterrupt):
        for _ in range(20):
            batch.reset(np.ones(len(batch), np.bool_))
            batch.random_playouts(seed)


@pytest.mark.parametrize("threads", [1, 4])
def test_ctrl_c_leaves_consistent_games_in_a_usable_batch(threads):
    batch = GameBatch(20000, threads=threads)
    interrupt_playouts(batch, seed=3)
    assert not playing(batch)
    # Every cached move list, observation and result matches the game's own record.
    rebuilt = GameBatch.from_games([batch.game(i) for i in range(len(batch))])
    assert same_outputs(outputs(batch), outputs(rebuilt))
    # Playing on ends every game, as an uninterrupted call would.
    assert batch.random_playouts(4) == rebuilt.random_playouts(4)
    after = outputs(batch)
    assert same_outputs(after, outputs(rebuilt))
    assert (after["terminal"] | (after["counts"] == 0)).all()


def same_game(a, b):
    return (a.board, a.turn, a.is_terminal(), a.encode_flattened(True)) == (
        b.board,
        b.turn,
        b.is_terminal(),
        b.encode_flattened(True),
    )


def one_ply_on(before, after):
    """True when `after` is `before` with one of its legal moves played."""
    for move in before.legal_actions_uci():
        game = before.clone()
        game.apply(move)
        if same_game(game, after):
            return True
    return False


def test_each_further_ply_of_the_limit_continues_the_same_playout():
    seed, n = 12, 24
    games = []
    for limit in range(6):
        batch = GameBatch(n, threads=2)
        assert batch.random_playouts(seed, max_plies=limit) <= n * limit
        games.append([batch.game(i) for i in range(n)])
    assert all(same_game(g, SelfPlayGame()) for g in games[0])
    for shorter, longer in zip(games, games[1:]):
        for before, after in zip(shorter, longer):
            assert one_ply_on(before, after)


@pytest.mark.parametrize("limit", [None, 10**6, 2**70])
def test_a_limit_no_game_reaches_changes_nothing(limit):
    free, limited = GameBatch(300), GameBatch(300, threads=3)
    assert free.random_playouts(8) == limited.random_playouts(8, max_plies=limit)
    assert same_outputs(outputs(free), outputs(limited))


def test_limited_playouts_do_not_depend_on_threads():
    batches = [GameBatch(2000, threads=t) for t in (1, 5, 64)]
    plies = {b.random_playouts(9, max_plies=np.int64(17)) for b in batches}
    assert len(plies) == 1 and plies.pop() < 2000 * 17
    assert same_outputs(outputs(batches[0]), outputs(batches[1]))
    assert same_outputs(outputs(batches[0]), outputs(batches[2]))


@pytest.mark.parametrize(
    ("limit", "error", "words"),
    [
        (-1, ValueError, "max_plies must be None or an int >= 0, got -1"),
        (-(2**70), ValueError, "max_plies must be None or an int >= 0"),
        (1.5, TypeError, "argument 'max_plies'"),
        ("3", TypeError, "argument 'max_plies'"),
    ],
)
def test_bad_limits_are_refused_and_play_nothing(limit, error, words):
    batch = GameBatch(4)
    before = outputs(batch)
    with pytest.raises(error) as raised:
        batch.random_playouts(1, max_plies=limit)
    assert words in str(raised.value)
    assert same_outputs(outputs(batch), before)


def interrupted(call):
    """What `call` raised while a timer signalled every millisecond, with a handler that raises
    KeyboardInterrupt only during the call. The kernel delivers the signal whether or not the call
    holds the interpreter lock, as a Ctrl-C from the terminal does."""
    calling = [True]

    def handler(signum, frame):
        if calling[0]:
            raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
    try:
        call()
    except BaseException as error:  # noqa: BLE001 - returned to the test
        return error
    finally:
        calling[0] = False
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    return None


MANY = 200_000


def damaged_last_record():
    data = bytearray(GameBatch(MANY).to_bytes())
    data[-1] = 1  # a reserved byte of the last game
    return bytes(data)


# Each input is refused only at its last item: a call that did not look for signals on the way
# would raise its refusal (and the interrupt after it, with the refusal as its context).
@pytest.mark.parametrize(
    "name, make, refusal",
    [
        ("from_fens", lambda: [START_FEN] * MANY + ["not a position"], ValueError),
        ("from_games", lambda: [SelfPlayGame()] * MANY + [None], TypeError),
        ("from_bytes", damaged_last_record, ValueError),
    ],
)
def test_ctrl_c_stops_making_a_large_batch_on_the_way(name, make, refusal):
    argument = make()
    error = interrupted(lambda: getattr(GameBatch, name)(argument))
    assert isinstance(error, KeyboardInterrupt) and error.__context__ is None, repr(error)
    with pytest.raises(refusal):  # without the signals the call runs to its refusal
        getattr(GameBatch, name)(argument)
    small = GameBatch.from_fens([START_FEN] * 3)  # and the module is as usable as before
    assert GameBatch.from_bytes(small.to_bytes()).game(2).board == SelfPlayGame().board
