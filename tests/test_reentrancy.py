"""Python code that the module calls back (an action's uci(), a boolean's truth test, a
board's fen()) re-entering the same game: the borrow guard refuses conflicting holds at once
and is free again afterwards."""

import pytest

from helpers import START_FEN, installed, snapshot
from quelmora import SelfPlayGame

SHARED = {
    "turn": lambda g: g.turn,
    "board": lambda g: g.board,
    "current_player": lambda g: g.current_player(),
    "castle_eligible": lambda g: g.castle_eligible(),
    "clone": lambda g: g.clone(),
    "legal_actions_uci": lambda g: g.legal_actions_uci(),
    "legal_actions": lambda g: g.legal_actions(),
    "is_terminal": lambda g: g.is_terminal(),
    "terminal_value": lambda g: g.terminal_value(True),
    "encode_flattened": lambda g: g.encode_flattened(),
    "action_index": lambda g: g.action_index("e2e4"),
}
if installed("torch"):  # encode() refuses to run without it
    SHARED["encode"] = lambda g: g.encode()


class Reentrant:
    """An action whose uci() first runs `inner` on the game, keeping what it got or raised."""

    def __init__(self, game, inner, swallow=False):
        self.game, self.inner, self.swallow = game, inner, swallow
        self.result = self.error = None

    def uci(self):
        try:
            self.result = self.inner(self.game)
        except RuntimeError as error:
            self.error = error
            if not self.swallow:
                raise
        return "e2e4"


def assert_conflict(error, message):
    assert type(error) is RuntimeError and error.args == (message,)


def assert_guard_free(game):
    for inner in SHARED.values():
        inner(game)
    white = game.turn
    game.apply(game.legal_actions_uci()[0])
    assert game.turn is not white


OUTER = {
    "apply": lambda g, action: g.apply(action),
    "action_index": lambda g, action: g.action_index(action),
}


def playing(game):
    game.apply("d2d4")


# (call converting the action, what the action's uci() runs on the same game, the refusal)
REFUSED = [
    *(
        pytest.param("apply", inner, "Already mutably borrowed", id=f"{name} during apply")
        for name, inner in SHARED.items()
    ),
    pytest.param("apply", playing, "Already borrowed", id="apply during apply"),
    pytest.param("action_index", playing, "Already borrowed", id="apply during action_index"),
]


@pytest.mark.parametrize("outer, inner, message", REFUSED)
def test_conflicting_call_during_conversion_is_refused(outer, inner, message):
    game = SelfPlayGame()
    before = snapshot(game)
    action = Reentrant(game, inner)
    with pytest.raises(RuntimeError) as info:
        OUTER[outer](game, action)
    assert info.value is action.error
    assert_conflict(info.value, message)
    assert snapshot(game) == before
    assert_guard_free(game)


@pytest.mark.parametrize(
    "inner, error",
    [
        pytest.param(lambda g: g.apply(), TypeError, id="binding first"),
        pytest.param(lambda g: g.encode_flattened(True, True), TypeError, id="binding first 2"),
        pytest.param(lambda g: g.encode_flattened(1), RuntimeError, id="guard before oracle"),
        pytest.param(lambda g: g.terminal_value(None), RuntimeError, id="guard before player"),
        pytest.param(lambda g: g.action_index(42), RuntimeError, id="guard before action"),
        pytest.param(lambda g: g.apply(42), RuntimeError, id="guard before apply's action"),
    ],
)
def test_binding_comes_before_the_guard_and_the_guard_before_conversion(inner, error):
    game = SelfPlayGame()
    seen = []
    with pytest.raises(error) as info:
        game.apply(Reentrant(game, lambda g: seen.append(inner(g))))
    assert seen == []
    if error is RuntimeError:
        assert str(info.value) in ("Already mutably borrowed", "Already borrowed")
    assert_guard_free(game)


def test_truth_test_is_not_run_when_the_guard_refuses():
    game = SelfPlayGame()
    truth_tests = []
    value = numpy_bool_running(truth_tests.append, game)
    with pytest.raises(RuntimeError):
        game.apply(Reentrant(game, lambda g: g.encode_flattened(value)))
    assert truth_tests == []


def test_apply_goes_on_when_uci_swallows_the_conflict():
    game = SelfPlayGame()
    action = Reentrant(game, SHARED["turn"], swallow=True)
    game.apply(action)
    assert_conflict(action.error, "Already mutably borrowed")
    assert game.turn is False and game.board[4][4] == 1


@pytest.mark.parametrize("inner", SHARED.values(), ids=SHARED.keys())
def test_reading_during_action_index_conversion_works(inner):
    game = SelfPlayGame()
    action = Reentrant(game, inner)
    assert game.action_index(action) == game.action_index("e2e4")
    assert action.error is None and action.result is not None
    assert_guard_free(game)


def numpy_bool_running(inner, game):
    """A stand-in for numpy's boolean scalar whose truth test runs `inner` on the game."""

    def truth(self):
        inner(game)
        return True

    return type("bool_", (), {"__module__": "numpy", "__bool__": truth})()


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda g, v: g.encode_flattened(v), id="encode_flattened"),
        pytest.param(lambda g, v: g.terminal_value(v), id="terminal_value"),
        pytest.param(
            lambda g, v: g.encode(oracle=v),
            id="encode",
            marks=pytest.mark.skipif(not installed("torch"), reason="encode() needs torch"),
        ),
    ],
)
def test_truth_test_runs_under_a_shared_hold(call):
    game = SelfPlayGame()
    before = snapshot(game)
    call(game, numpy_bool_running(SHARED["board"], game))
    with pytest.raises(RuntimeError) as info:
        call(game, numpy_bool_running(lambda g: g.apply("e2e4"), game))
    assert_conflict(info.value, "Already borrowed")
    assert snapshot(game) == before
    assert_guard_free(game)


def test_other_games_are_free_during_a_call():
    game, other = SelfPlayGame(), SelfPlayGame()
    action = Reentrant(other, lambda g: g.apply("d2d4"))
    game.apply(action)
    assert action.error is None
    assert game.board[4][4] == 1 and other.board[4][3] == 1


class BoardUsingGames:
    """A board whose fen() plays on an existing game and builds and plays another one."""

    def __init__(self, game):
        self.game = game

    def fen(self):
        self.game.apply("e2e4")
        SelfPlayGame().apply("d2d4")
        return START_FEN.replace(" w ", " b ")


def test_constructor_fen_cannot_conflict():
    game = SelfPlayGame()
    built = SelfPlayGame(BoardUsingGames(game))
    assert built.turn is False
    assert game.turn is False and game.board[4][4] == 1
    assert_guard_free(built)
