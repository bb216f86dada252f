"""The module and class surface and how arguments are bound and converted."""

import copy
import gc
import importlib
import importlib.util
import inspect
import pickle
import sys
import weakref

import chess
import numpy as np
import pytest

import quelmora
from helpers import BAD_ACTION, readable_id, run_process, snapshot
from quelmora import SelfPlayGame

METHODS = {
    "castle_eligible": "($self)",
    "clone": "($self)",
    "current_player": "($self)",
    "legal_actions": "($self)",
    "legal_actions_uci": "($self)",
    "apply": "($self, action)",
    "is_terminal": "($self)",
    "terminal_value": "($self, player_is_white)",
    "encode": "($self, oracle=False)",
    "encode_flattened": "($self, oracle=False)",
    "action_index": "($self, action)",
}
PROPERTIES = ("turn", "board")


# --- module and class ---------------------------------------------------------------------


def test_module_exports_only_the_class():
    assert type(quelmora.__all__) is list and quelmora.__all__ == ["SelfPlayGame"]
    assert {name for name in dir(quelmora) if not name.startswith("_")} == {"SelfPlayGame"}
    assert isinstance(quelmora.__doc__, str) and quelmora.__doc__.strip()


def load_fresh_module(**attributes):
    spec = importlib.util.find_spec("quelmora")
    module = importlib.util.module_from_spec(spec)
    for name, value in attributes.items():
        setattr(module, name, value)
    spec.loader.exec_module(module)
    return module


def test_execution_appends_to_an_existing_all():
    module = load_fresh_module(__all__=["existing"])
    assert module.__all__ == ["existing", "SelfPlayGame"]
    assert module.SelfPlayGame is SelfPlayGame


def test_execution_fails_when_all_cannot_take_the_name():
    with pytest.raises(AttributeError, match="append"):
        load_fresh_module(__all__=("existing",))


def test_import_loads_neither_python_chess_nor_torch():
    code = "import sys, quelmora; print(sorted({'chess', 'torch', 'numpy'} & set(sys.modules)))"
    result = run_process([sys.executable, "-c", code], capture_output=True, text=True)
    assert result.returncode == 0 and result.stdout.strip() == "[]"


def test_reimport_adds_the_same_class():
    saved = sys.modules.pop("quelmora")
    try:
        again = importlib.import_module("quelmora")
        assert again is not saved
        assert again.SelfPlayGame is SelfPlayGame
        assert again.__all__ == ["SelfPlayGame"]
    finally:
        sys.modules["quelmora"] = saved


def test_class_names():
    assert SelfPlayGame.__module__ == "builtins"
    assert SelfPlayGame.__qualname__ == "SelfPlayGame"
    assert SelfPlayGame.__name__ == "SelfPlayGame"
    assert SelfPlayGame.__bases__ == (object,)


def test_instances_print_with_the_default_representation(game):
    assert repr(game) == f"<builtins.SelfPlayGame object at {id(game):#x}>"
    assert str(game) == repr(game)


def test_public_members():
    public = {name for name in dir(SelfPlayGame) if not name.startswith("_")}
    assert public == set(METHODS) | set(PROPERTIES)


def test_constructor_signature():
    assert SelfPlayGame.__text_signature__ == "(board=None)"
    assert SelfPlayGame.__doc__ in ("", None)  # the docstring is the signature alone
    assert str(inspect.signature(SelfPlayGame)) == "(board=None)"


@pytest.mark.parametrize("name, text_signature", METHODS.items())
def test_method_signatures(game, name, text_signature):
    method = getattr(SelfPlayGame, name)
    assert method.__text_signature__ == text_signature
    assert method.__doc__ is None  # the docstring is the signature alone
    bound = "(" + text_signature[len("($self") :].lstrip(", ")
    assert str(inspect.signature(getattr(game, name))) == bound


def test_encode_signature_shows_the_default():
    parameter = inspect.signature(SelfPlayGame.encode).parameters["oracle"]
    assert parameter.default is False
    assert parameter.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD


@pytest.mark.parametrize("name", PROPERTIES)
def test_properties_are_read_only(game, name):
    assert isinstance(vars(SelfPlayGame)[name], type(SelfPlayGame.turn))
    assert vars(SelfPlayGame)[name].__doc__ in (None, "")
    before = snapshot(game)
    with pytest.raises(AttributeError):
        setattr(game, name, getattr(game, name))
    with pytest.raises(AttributeError):
        delattr(game, name)
    assert snapshot(game) == before


def test_not_subclassable():
    with pytest.raises(TypeError):
        type("Derived", (SelfPlayGame,), {})


def test_no_instance_dict_weak_references_or_gc(game):
    with pytest.raises(AttributeError):
        game.__dict__
    with pytest.raises(AttributeError):
        game.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(game)
    assert not gc.is_tracked(game)


@pytest.mark.parametrize("copier", [pickle.dumps, copy.copy, copy.deepcopy])
def test_pickle_and_copy_are_refused(game, copier):
    with pytest.raises(TypeError):
        copier(game)


def test_class_object_is_mutable():
    SelfPlayGame.extra_for_test = 1
    try:
        assert SelfPlayGame().extra_for_test == 1
    finally:
        del SelfPlayGame.extra_for_test


def test_equality_and_hash_by_identity(game):
    twin = game.clone()
    assert game == game and game != twin
    assert len({game, twin, game}) == 2


# --- argument binding ---------------------------------------------------------------------

G = SelfPlayGame()


@pytest.mark.parametrize(
    "call, prefix, named",
    [
        (lambda: SelfPlayGame(None, None), "SelfPlayGame.__new__()", None),
        (lambda: SelfPlayGame(fen=None), "SelfPlayGame.__new__()", "fen"),
        (lambda: SelfPlayGame(None, board=None), "SelfPlayGame.__new__()", "board"),
        (lambda: G.apply(), "SelfPlayGame.apply()", "action"),
        (lambda: G.apply("e2e4", "e2e4"), "SelfPlayGame.apply()", None),
        (lambda: G.apply(move="e2e4"), "SelfPlayGame.apply()", "move"),
        (lambda: G.apply("e2e4", action="e2e4"), "SelfPlayGame.apply()", "action"),
        (lambda: G.action_index(), "SelfPlayGame.action_index()", "action"),
        (lambda: G.action_index(uci="e2e4"), "SelfPlayGame.action_index()", "uci"),
        (lambda: G.terminal_value(), "SelfPlayGame.terminal_value()", "player_is_white"),
        (lambda: G.terminal_value(True, True), "SelfPlayGame.terminal_value()", None),
        (lambda: G.terminal_value(white=True), "SelfPlayGame.terminal_value()", "white"),
        (lambda: G.encode_flattened(True, True), "SelfPlayGame.encode_flattened()", None),
        (lambda: G.encode_flattened(orcale=True), "SelfPlayGame.encode_flattened()", "orcale"),
        (lambda: G.encode_flattened(True, oracle=True), "SelfPlayGame.encode_flattened()", "oracle"),
        (lambda: G.encode(False, False), "SelfPlayGame.encode()", None),
        (lambda: G.encode(fog=False), "SelfPlayGame.encode()", "fog"),
    ],
)
def test_binding_errors(call, prefix, named):
    before = snapshot(G)
    with pytest.raises(TypeError) as info:
        call()
    message = str(info.value)
    assert message.startswith(prefix)
    if named is not None:
        assert named in message
    assert snapshot(G) == before


@pytest.mark.parametrize("name", [n for n, s in METHODS.items() if s == "($self)"])
def test_methods_without_parameters_refuse_arguments(game, name):
    with pytest.raises(TypeError, match=rf"{name}\(\)"):
        getattr(game, name)(1)
    with pytest.raises(TypeError, match=rf"{name}\(\)"):
        getattr(game, name)(x=1)


@pytest.mark.parametrize(
    "call",
    [
        lambda: SelfPlayGame.apply(42, "e2e4"),
        lambda: SelfPlayGame.clone(None),
        lambda: SelfPlayGame.encode_flattened("game"),
        lambda: SelfPlayGame.turn.__get__(42),
        lambda: SelfPlayGame.board.__get__(object()),
    ],
)
def test_receiver_must_be_a_game(call):
    with pytest.raises(TypeError, match="SelfPlayGame"):
        call()


def test_every_parameter_binds_by_keyword_and_position():
    game = SelfPlayGame()
    assert game.encode_flattened(oracle=True) == game.encode_flattened(True)
    assert game.terminal_value(player_is_white=True) == game.terminal_value(True)
    assert game.action_index(action="e2e4") == game.action_index("e2e4")
    game.apply(action="e2e4")
    assert game.turn is False


# --- boolean conversion -------------------------------------------------------------------


def numpy_like(name, module="numpy", **namespace):
    """An object whose type claims to be numpy's boolean scalar."""
    return type(name, (), {"__module__": module, **namespace})()


class Boom(Exception):
    pass


def raise_boom(self):
    raise Boom


def white_has_lost():
    game = SelfPlayGame("1r2k3/8/8/8/8/8/8/K7 w - -")
    game.apply("a1b1")
    game.apply("b8b1")  # the rook takes the king
    return game


@pytest.mark.parametrize(
    "value, truth",
    [
        (True, True),
        (False, False),
        (np.True_, True),
        (np.False_, False),
        (np.bool_(7), True),
        (numpy_like("bool_", __bool__=lambda self: True), True),
        (numpy_like("bool", __bool__=lambda self: False), False),
    ],
    ids=readable_id,
)
def test_boolean_arguments_accepted(value, truth):
    game = SelfPlayGame()
    assert game.encode_flattened(value) == game.encode_flattened(truth)
    assert game.encode_flattened(oracle=value) == game.encode_flattened(truth)
    ended = white_has_lost()
    assert ended.terminal_value(value) == (-1.0 if truth else 1.0)


@pytest.mark.parametrize(
    "value",
    [
        1,
        0,
        None,
        1.0,
        "True",
        np.int64(1),
        np.array(True),
        [True],
        numpy_like("bool_"),  # no truth conversion
        numpy_like("bool_", module="numpy.core", __bool__=lambda self: True),
        numpy_like("boolean", __bool__=lambda self: True),
        numpy_like("bool_", __bool__=lambda self: (_ for _ in ()).throw(TypeError("inner"))),
    ],
    ids=readable_id,
)
def test_boolean_arguments_refused(value):
    game = SelfPlayGame()
    before = snapshot(game)
    for call, name in [
        (lambda: game.encode_flattened(value), "oracle"),
        (lambda: game.encode_flattened(oracle=value), "oracle"),
        (lambda: game.encode(value), "oracle"),
        (lambda: game.terminal_value(value), "player_is_white"),
        (lambda: game.terminal_value(player_is_white=value), "player_is_white"),
    ]:
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value).startswith(f"argument '{name}': ")
    assert snapshot(game) == before


def test_failing_truth_conversion_passes_its_exception(game):
    value = numpy_like("bool_", __bool__=raise_boom)
    with pytest.raises(Boom):
        game.encode_flattened(value)
    with pytest.raises(Boom):
        game.terminal_value(value)
    assert game.encode_flattened() == SelfPlayGame().encode_flattened()


# --- action coercion ----------------------------------------------------------------------


class StrSub(str):
    """Text whose own content counts, whatever its methods say."""

    def __str__(self):
        return "d2d4"

    def uci(self):
        return "d2d4"


class Action:
    """An object whose `uci` is whatever is given: a value, or a function to call."""

    def __init__(self, uci):
        self.uci = uci


class RaisingUci:
    @property
    def uci(self):
        raise RuntimeError("lookup fails")


@pytest.mark.parametrize(
    "action",
    [
        StrSub("e2e4"),
        chess.Move.from_uci("e2e4"),
        Action("e2e4"),
        Action(StrSub("e2e4")),
        Action(lambda: "e2e4"),
        Action(lambda: StrSub("e2e4")),
    ],
    ids=readable_id,
)
def test_action_coercion_accepts(action):
    game = SelfPlayGame()
    assert game.action_index(action) == game.action_index("e2e4")
    game.apply(action)
    assert game.board[4][4] == 1 and game.turn is False


@pytest.mark.parametrize(
    "action, error, message",
    [
        (42, ValueError, BAD_ACTION),
        (None, ValueError, BAD_ACTION),
        (b"e2e4", ValueError, BAD_ACTION),
        (["e2e4"], ValueError, BAD_ACTION),
        (object(), ValueError, BAD_ACTION),
        (SelfPlayGame(), ValueError, BAD_ACTION),
        (Action(5), ValueError, BAD_ACTION),
        (Action(b"e2e4"), ValueError, BAD_ACTION),
        (RaisingUci(), ValueError, BAD_ACTION),
        ("\ud800", ValueError, BAD_ACTION),
        ("e2e4\udfff", ValueError, BAD_ACTION),
        (Action(lambda: 42), TypeError, None),
        (Action(lambda: None), TypeError, None),
        (Action(lambda: chess.Move.from_uci("e2e4")), TypeError, None),
        (Action(lambda: "\ud800"), UnicodeEncodeError, None),
        (chess.Move, TypeError, None),  # the class: Move.uci wants self
        ("", ValueError, "Invalid UCI move"),
        (Action(lambda: "e2e"), ValueError, "Invalid UCI move"),
    ],
    ids=readable_id,
)
def test_action_coercion_refuses(action, error, message):
    game = SelfPlayGame()
    before = snapshot(game)
    for method in (game.apply, game.action_index):
        with pytest.raises(error) as info:
            method(action)
        if message is not None:
            assert type(info.value) is ValueError
            assert info.value.args == (message,) and info.value.__cause__ is None
    assert snapshot(game) == before
    game.apply("e2e4")  # nothing is left held
    assert game.turn is False


@pytest.mark.parametrize("error", [KeyError("k"), RuntimeError("r"), ValueError("v")])
def test_exception_from_uci_passes_through_unchanged(error):
    game = SelfPlayGame()
    before = snapshot(game)

    def uci():
        raise error

    for method in (game.apply, game.action_index):
        with pytest.raises(type(error)) as info:
            method(Action(uci))
        assert info.value is error
    assert snapshot(game) == before
