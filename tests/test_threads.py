"""Several Python threads on one shared game and on separate games at once.

With the interpreter lock, two calls on one game overlap only when Python code that a call runs
(an action's `uci()`) lets another thread in; the actions here sleep(0) inside `uci()` for that,
with a tiny switch interval. A conflicting call must fail at once with the RuntimeError of the
hold it wanted, nothing may be played or seen half-done, separate games must never notice each
other, and every guard must be free once the threads are done.
"""

import random
import sys
import threading
import time

import pytest

from helpers import BAD_ACTION, START_FEN, snapshot
from quelmora import SelfPlayGame

WRITERS = 4
READERS = 4
CALLS_PER_THREAD = 1500
SEPARATE_GAMES = 8
PLIES_PER_GAME = 300


class Boom(Exception):
    pass


@pytest.fixture(autouse=True)
def switch_threads_often():
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(interval)


def run_threads(bodies):
    """Starts every body at once, waits for all, and re-raises the first failure of any."""
    barrier = threading.Barrier(len(bodies))
    failures = []

    def run(body):
        barrier.wait()
        try:
            body()
        except BaseException as error:  # noqa: BLE001 - handed to the main thread
            failures.append(error)

    threads = [threading.Thread(target=run, args=(body,)) for body in bodies]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if failures:
        raise failures[0]


def assert_guard_free(game):
    game.is_terminal()  # a shared hold
    with pytest.raises(ValueError, match=BAD_ACTION):
        game.apply(object())  # the exclusive hold, then a refusal that changes nothing


class YieldingMove:
    """A move whose uci() lets other threads run while its caller holds the game.

    uci() is called only once the hold is taken, so the order in which moves enter `log` is the
    order in which `apply` held the game; each entry later gets the call's outcome.
    """

    def __init__(self, text, log, raises=False):
        self.text, self.log, self.raises = text, log, raises
        self.entry = None

    def uci(self):
        for _ in range(3):
            time.sleep(0)
        self.entry = [self.text, None]
        self.log.append(self.entry)
        if self.raises:
            raise Boom
        return self.text


class SteadyReader:
    """An action for action_index whose uci() reads the game twice with other threads running in
    between: under the caller's shared hold nobody can play, so both reads agree."""

    def __init__(self, game):
        self.game = game

    def uci(self):
        first = (self.game.board, self.game.turn, self.game.encode_flattened())
        time.sleep(0)
        assert (self.game.board, self.game.turn, self.game.encode_flattened()) == first
        return "e2e4"


def writer(game, log, seed):
    rng = random.Random(seed)
    moves = ["e2e4"]
    for _ in range(CALLS_PER_THREAD):
        if rng.random() < 0.2:
            try:
                moves = game.legal_actions_uci() or ["e2e4"]
            except RuntimeError as error:
                assert error.args == ("Already mutably borrowed",)
        # The list may be stale by the time the move is played: any move text must do.
        move = YieldingMove(rng.choice(moves), log, raises=rng.random() < 0.1)
        try:
            game.apply(move)
            outcome = "played"
        except RuntimeError as error:
            assert error.args == ("Already borrowed",)
            assert move.entry is None, "uci() ran although the hold was refused"
            continue
        except ValueError as error:
            assert error.args == ("Invalid UCI move",)
            outcome = "refused"
        except Boom:
            outcome = "raised"
        move.entry[1] = outcome


READS = [
    lambda g: g.turn,
    lambda g: g.board,
    lambda g: g.encode_flattened(),
    lambda g: g.legal_actions_uci(),
    lambda g: g.is_terminal(),
    lambda g: g.clone().legal_actions_uci(),
    lambda g: g.action_index(SteadyReader(g)),
]


def reader(game, seed):
    rng = random.Random(seed)
    for _ in range(CALLS_PER_THREAD):
        try:
            rng.choice(READS)(game)
        except RuntimeError as error:
            assert error.args == ("Already mutably borrowed",)


def replay(fen, log):
    """A game given, in one thread, the calls that held the shared game, in their order."""
    game = SelfPlayGame(fen)
    for text, outcome in log:
        assert outcome in ("played", "refused", "raised")
        if outcome == "played":
            game.apply(text)
        elif outcome == "refused":
            with pytest.raises(ValueError):
                game.apply(text)
    return game


@pytest.mark.parametrize("fen", [START_FEN, "r3k2r/pppq1ppp/8/3pP3/8/8/PPPQ1PPP/R3K2R w KQkq d6 0 1"])
def test_threads_sharing_a_game_conflict_cleanly(fen):
    game = SelfPlayGame(fen)
    log = []
    bodies = [lambda s=s: writer(game, log, s) for s in range(WRITERS)]
    bodies += [lambda s=s: reader(game, 100 + s) for s in range(READERS)]
    run_threads(bodies)

    assert_guard_free(game)
    # Whether any call was refused depends on the scheduler, so only what must hold is checked
    # here: the game is exactly what the calls that held it made of it, one after another.
    # test_a_game_held_in_one_thread_leaves_other_games_free forces both refusals.
    assert snapshot(game) == snapshot(replay(fen, log))


def play_alone(seed, log=None):
    """A seeded random game, with every kind of call, recorded as everything it returned."""
    rng = random.Random(seed)
    game = SelfPlayGame()
    record = []
    for _ in range(PLIES_PER_GAME):
        moves = game.legal_actions_uci()
        if game.is_terminal() or not moves:
            break
        move = rng.choice(moves)
        record.append((move, game.action_index(move), game.encode_flattened(rng.random() < 0.5), game.board))
        game.apply(YieldingMove(move, []) if log is not None else move)
    record.append((game.terminal_value(True), game.terminal_value(False), snapshot(game)))
    return record


def test_separate_games_in_threads_play_as_they_do_alone():
    alone = [play_alone(seed) for seed in range(SEPARATE_GAMES)]
    together = [None] * SEPARATE_GAMES

    def body(seed):
        together[seed] = play_alone(seed, log=[])

    run_threads([lambda s=s: body(s) for s in range(SEPARATE_GAMES)])
    assert together == alone


def test_a_game_held_in_one_thread_leaves_other_games_free():
    held, other = SelfPlayGame(), SelfPlayGame()
    inside, release = threading.Event(), threading.Event()

    class Waiting:
        def uci(self):
            inside.set()
            release.wait()
            return "e2e4"

    def hold():
        held.apply(Waiting())

    thread = threading.Thread(target=hold)
    thread.start()
    try:
        inside.wait()
        with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
            held.turn
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            held.apply("d2d4")
        other.apply("d2d4")
        assert other.turn is False
    finally:
        release.set()
        thread.join()
    assert held.turn is False and held.board[4][4] == 1
    assert_guard_free(held)


@pytest.mark.skipif(getattr(sys, "_is_gil_enabled", lambda: True)(), reason="needs a free-threaded interpreter")
def test_import_keeps_the_interpreter_free_threaded():
    import quelmora  # noqa: F401 - imported by conftest already; the lock must still be off

    assert not sys._is_gil_enabled()


def test_module_executed_in_many_threads_at_once_keeps_one_class():
    # exec_module does not take the import lock, so several threads can run the module's first
    # execution together; all of them must end up with the one class and its shared move texts.
    import importlib.util

    import quelmora

    spec = importlib.util.find_spec("quelmora")
    modules, start = [], threading.Barrier(8)

    def execute():
        module = importlib.util.module_from_spec(spec)
        start.wait()
        spec.loader.exec_module(module)
        modules.append(module)

    threads = [threading.Thread(target=execute) for _ in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert len(modules) == 8
    assert all(m.SelfPlayGame is quelmora.SelfPlayGame and m.__all__ == ["SelfPlayGame"] for m in modules)
    first, second = (m.SelfPlayGame().legal_actions_uci() for m in modules[:2])
    assert all(a is b for a, b in zip(first, second))
