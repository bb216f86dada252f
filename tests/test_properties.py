"""Random calls with random arguments: whatever a caller passes, by position or by keyword, to
whichever member, only the documented exceptions come out, a failed call leaves the game exactly
as it was, and the borrow guard is free once the call is over.

The arguments include objects whose `uci`, `fen` or numpy-style truth test raise, return
anything at all, or call back into the same game, another game or the constructor.
"""

import math

import chess
import numpy as np
import pytest

from helpers import BAD_ACTION, BAD_BOARD, INVALID_FEN, OBSERVATION_SIZE, START_FEN, snapshot
from quelmora import SelfPlayGame
from quelmora_batch import ACTIONS, CHANNELS

pytest.importorskip("hypothesis")
from hypothesis import HealthCheck, given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

FIXED_MESSAGES = {
    BAD_BOARD,
    INVALID_FEN,
    BAD_ACTION,
    "Invalid UCI move",
    "python-chess is required for legal_actions()",
    "torch is required for encode()",
}
CONFLICTS = {"Already borrowed", "Already mutably borrowed"}

POSITIONS = [
    START_FEN,
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1",  # en passant available
    "4k3/P7/8/8/8/8/7p/4K3 b - - 0 1",  # promotions
    "k7/8/8/8/8/8/8/1QQQKQQ1 w - - 0 1",  # many moves
    "4k3/8/8/8/8/8/8/4K3 w - - 0 1",  # bare kings
]
METHODS = [
    "castle_eligible", "clone", "current_player", "legal_actions", "legal_actions_uci", "apply",
    "is_terminal", "terminal_value", "encode", "encode_flattened", "action_index",
]  # fmt: skip
PROPERTIES = ["turn", "board"]
KEYWORDS = ["action", "board", "oracle", "player_is_white", "fen", "uci", "self"]


class Boom(Exception):
    """What the callbacks of this file raise, so that passing it through can be recognised."""


class Scene:
    """The game under test, a second game, and what the callbacks managed to do to them."""

    def __init__(self, fen):
        self.game = SelfPlayGame(fen)
        self.other = SelfPlayGame()
        self.played = {"game": 0, "other": 0}
        self.depth = 0

    def play(self, which):
        target = getattr(self, which)
        moves = target.legal_actions_uci()
        if moves:
            target.apply(moves[0])
            self.played[which] += 1


# What a callback does before it answers. Each may meet a held guard and raise RuntimeError.
EFFECTS = {
    "nothing": lambda scene, obj, call: None,
    "read": lambda scene, obj, call: (scene.game.turn, scene.game.board),
    "encode": lambda scene, obj, call: scene.game.encode_flattened(True),
    "apply": lambda scene, obj, call: scene.play("game"),
    "apply_other": lambda scene, obj, call: scene.play("other"),
    "clone_and_play": lambda scene, obj, call: scene.game.clone().legal_actions(),
    "same_call_again": lambda scene, obj, call: perform(scene, call),
    "construct": lambda scene, obj, call: SelfPlayGame(obj),
}


def run_effect(scene, effect, swallow, obj, call):
    """Runs the effect once per nesting level, so that a callback calling itself ends."""
    if scene.depth >= 2:
        return
    scene.depth += 1
    try:
        EFFECTS[effect](scene, obj, call)
    except RuntimeError as error:
        assert error.args[0] in CONFLICTS
        if not swallow:
            raise
    except Exception as error:  # noqa: BLE001 - a failed inner call, passed on as the callback's own
        if not swallow:
            raise Boom from error
    finally:
        scene.depth -= 1


class Callback:
    """The answer of a callback: run an effect, then return `value` or raise Boom."""

    def __init__(self, effect, swallow, value, raises):
        self.effect, self.swallow, self.value, self.raises = effect, swallow, value, raises
        self.scene = self.call = None

    def answer(self, obj):
        run_effect(self.scene, self.effect, self.swallow, obj, self.call)
        if self.raises:
            raise Boom
        return self.value


def with_attribute(callback, style):
    """An object offering `uci` and `fen` as a method, a property, or a plain value."""
    if style == "plain":
        return type("Plain", (), {"uci": callback.value, "fen": callback.value, "callback": callback})()
    if style == "method":
        answer = lambda self: callback.answer(self)  # noqa: E731
    else:
        answer = property(lambda self: callback.answer(self))
    return type(style.title(), (), {"uci": answer, "fen": answer, "callback": callback})()


def numpy_lookalike(callback, name):
    """A type that the boolean conversion takes for numpy's bool scalar; its truth test calls back."""
    return type(name, (), {"__module__": "numpy", "__bool__": lambda self: callback.answer(self),
                           "callback": callback})()  # fmt: skip


squares = st.sampled_from([f + r for f in "abcdefgh" for r in "12345678"])
uci_like = st.builds(
    lambda a, b, promotion, tail: a + b + promotion + tail,
    squares,
    squares,
    st.sampled_from(["", "", "q", "r", "b", "n", "k", "Q", " "]),
    st.sampled_from(["", "", " ", "  ", "x", "qq"]),
)
texts = st.one_of(
    uci_like,
    st.sampled_from(POSITIONS + ["", "0000", "8/8/8/8/8/8/8/8 w - - 0 1", START_FEN.replace("k", "x")]),
    st.text(max_size=12),
    st.text(st.characters(min_codepoint=0xD800, max_codepoint=0xDFFF), min_size=1, max_size=3),  # no UTF-8
    st.builds(
        lambda s: type("Text", (str,), {"uci": lambda self: "e2e4", "fen": lambda self: START_FEN})(s), uci_like
    ),  # fmt: skip
)
plain_values = st.one_of(
    st.none(),
    st.booleans(),
    st.integers(),
    st.floats(),
    texts,
    st.binary(max_size=6),
    st.sampled_from([np.True_, np.False_, np.int64(1), np.array([True]), (), [], {}, object(), chess.Move.null()]),
    st.builds(chess.Move, st.integers(0, 63), st.integers(0, 63), st.sampled_from([None, 1, 2, 3, 4, 5, 6])),
    st.sampled_from(POSITIONS).map(chess.Board),
    st.builds(lambda: SelfPlayGame()),
)
callbacks = st.builds(
    Callback,
    effect=st.sampled_from(sorted(EFFECTS)),
    swallow=st.booleans(),
    value=plain_values,
    raises=st.booleans(),
)
arguments = st.one_of(
    plain_values,
    st.builds(with_attribute, callbacks, st.sampled_from(["plain", "method", "property"])),
    st.builds(numpy_lookalike, callbacks, st.sampled_from(["bool_", "bool", "int_"])),
)


class Call:
    def __init__(self, member, args, kwargs, foreign_receiver):
        self.member, self.args, self.kwargs, self.receiver = member, args, kwargs, foreign_receiver

    def __repr__(self):
        return f"Call({self.member!r}, {self.args!r}, {self.kwargs!r}, receiver={self.receiver!r})"


calls = st.builds(
    Call,
    member=st.sampled_from(["__new__", "get", "set", "delete"] + METHODS * 3),
    args=st.lists(arguments, max_size=2),
    kwargs=st.dictionaries(st.sampled_from(KEYWORDS), arguments, max_size=2),
    foreign_receiver=st.one_of(st.none(), st.none(), st.none(), st.sampled_from([1, "game", None, chess.Board()])),
)


def perform(scene, call):
    """Makes the call on the scene's game, or on a foreign receiver when it has one."""
    receiver = scene.game if call.receiver is None else call.receiver
    if call.member == "__new__":
        return SelfPlayGame(*call.args, **call.kwargs)
    if call.member in ("get", "set", "delete"):
        # Through the descriptor, which checks the receiver as attribute access on a game does.
        descriptor = SelfPlayGame.__dict__[PROPERTIES[len(call.args) % 2]]
        if call.member == "get":
            return descriptor.__get__(receiver, SelfPlayGame)
        if call.member == "set":
            return descriptor.__set__(receiver, call.args[0] if call.args else None)
        return descriptor.__delete__(receiver)
    return getattr(SelfPlayGame, call.member)(receiver, *call.args, **call.kwargs)


def check_error(call, error):
    if isinstance(error, Boom):
        return
    if type(error) is ValueError:
        assert error.args[0] in FIXED_MESSAGES and error.__cause__ is None
    elif type(error) is RuntimeError:
        assert error.args[0] in CONFLICTS
    elif type(error) is AttributeError:
        assert call.member in ("set", "delete")
    else:
        # UnicodeEncodeError: a str that cannot be UTF-8 (the interpreter's encoding error).
        assert type(error) in (TypeError, UnicodeEncodeError), repr(error)


def check_result(call, result):
    """Results of successful calls have their documented shapes."""
    if call.member == "apply":
        assert result is None
    elif call.member == "__new__" or call.member == "clone":
        assert type(result) is SelfPlayGame
        assert result.legal_actions_uci() is not None  # a fresh object with a free guard
    elif call.member == "terminal_value":
        assert result in (-1.0, 0.0, 1.0) and type(result) is float
    elif call.member == "action_index":
        assert type(result) is int and 0 <= result < ACTIONS
    elif call.member == "encode_flattened":
        assert len(result) == OBSERVATION_SIZE and all(math.isfinite(v) for v in result)
    elif call.member == "encode":  # it succeeds only where torch is installed
        import torch

        assert isinstance(result, torch.Tensor) and result.shape == (64, CHANNELS)
    elif call.member == "legal_actions":
        assert all(type(move) is chess.Move for move in result)


def callbacks_in(call):
    for value in list(call.args) + list(call.kwargs.values()):
        callback = getattr(type(value), "callback", None)
        if isinstance(callback, Callback):
            yield callback


def assert_guard_free(game):
    """Both holds can be taken again: a refused action needs the exclusive one."""
    with pytest.raises(ValueError, match=BAD_ACTION):
        game.apply(object())
    game.is_terminal()


@settings(max_examples=1500, deadline=None, suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
@given(fen=st.sampled_from(POSITIONS), sequence=st.lists(calls, min_size=1, max_size=5))
def test_random_calls_fail_cleanly(fen, sequence):
    scene = Scene(fen)
    for call in sequence:
        for callback in callbacks_in(call):
            callback.scene, callback.call = scene, call
        before, other_before = snapshot(scene.game), snapshot(scene.other)
        played = dict(scene.played)
        try:
            result = perform(scene, call)
        except Exception as error:  # noqa: BLE001 - which ones may come out is the point
            check_error(call, error)
            failed = True
        else:
            check_result(call, result)
            failed = False
        if call.member != "__new__":
            # The game was held for the whole call: nothing that ran inside could play on it.
            assert scene.played["game"] == played["game"], "a callback played on a held game"
        if failed and scene.played == played:
            assert snapshot(scene.game) == before
        if scene.played["other"] == played["other"]:
            assert snapshot(scene.other) == other_before
        assert_guard_free(scene.game)
        assert_guard_free(scene.other)


@settings(max_examples=1000, deadline=None)
@given(fen=st.sampled_from(POSITIONS), text=texts, data=st.data())
def test_move_text_either_plays_or_changes_nothing(fen, text, data):
    """apply on any text: ValueError with the game untouched, or the same result as a clone's."""
    game = SelfPlayGame(fen)
    if data.draw(st.booleans()):  # now and then a listed move, which must always play
        moves = game.legal_actions_uci()
        text = data.draw(st.sampled_from(moves)) if moves else text
    twin, before = game.clone(), snapshot(game)
    try:
        game.apply(text)
    except ValueError as error:
        assert type(error) is UnicodeEncodeError or error.args[0] in (BAD_ACTION, "Invalid UCI move")
        assert text not in before[3], "a listed move was refused"
        assert snapshot(game) == before
        return
    # Six bytes or more are read from their first four alone.
    twin.apply(text if len(text) <= 5 else text[:4])
    assert snapshot(game) == snapshot(twin)


@pytest.mark.parametrize("method", ["action_index", "encode_flattened", "terminal_value", "__new__"])
def test_callbacks_recursing_to_the_limit_leave_the_guard_free(method):
    """Every level takes a hold or builds a game; RecursionError unwinds them all."""
    game = SelfPlayGame()
    before = snapshot(game)

    class Deep:
        def uci(self):
            return str(game.action_index(self))

        def fen(self):
            return SelfPlayGame(self) and START_FEN

    deep_bool = type("bool_", (), {"__module__": "numpy", "__bool__": lambda self: game.terminal_value(self)})
    calls = {
        "action_index": lambda: game.action_index(Deep()),
        "encode_flattened": lambda: game.encode_flattened(deep_bool()),
        "terminal_value": lambda: game.terminal_value(deep_bool()),
        "__new__": lambda: SelfPlayGame(Deep()),
    }
    with pytest.raises(RecursionError):
        calls[method]()
    assert snapshot(game) == before
    assert_guard_free(game)
