"""Results built with python-chess (`legal_actions`) and torch (`encode`)."""

import importlib.abc
import sys
import types

import pytest

from helpers import play, snapshot
from quelmora import SelfPlayGame
from quelmora_batch import CHANNELS

chess = pytest.importorskip("chess")
torch = pytest.importorskip("torch")

NO_MOVE_FEN = "KP6/PP6/8/8/8/8/8/7k w - - 0 1"
PROMOTION_FEN = "r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1"
CHESS_MISSING = "python-chess is required for legal_actions()"
TORCH_MISSING = "torch is required for encode()"


class FailingImport(importlib.abc.MetaPathFinder):
    """Makes the import of one module raise while it is being imported."""

    def __init__(self, name):
        self.name = name

    def find_spec(self, fullname, path=None, target=None):
        if fullname == self.name:
            raise ZeroDivisionError(f"{fullname} is broken")
        return None


@pytest.fixture(params=["absent", "raising"])
def hide(request, monkeypatch):
    """Returns a function that makes a library unimportable until the test ends."""

    def hide_module(name):
        if request.param == "absent":
            monkeypatch.setitem(sys.modules, name, None)
        else:
            monkeypatch.delitem(sys.modules, name)
            monkeypatch.setattr(sys, "meta_path", [FailingImport(name), *sys.meta_path])

    return hide_module


def assert_bare_value_error(info, message):
    assert type(info.value) is ValueError
    assert info.value.args == (message,)
    assert info.value.__cause__ is None
    assert info.value.__context__ is None


# --- legal_actions ---------------------------------------------------------


@pytest.mark.parametrize("fen", [None, PROMOTION_FEN, NO_MOVE_FEN])
def test_legal_actions_are_moves_in_list_order(fen):
    game = SelfPlayGame(fen)
    moves = game.legal_actions()
    assert type(moves) is list
    assert all(type(m) is chess.Move for m in moves)
    assert [m.uci() for m in moves] == game.legal_actions_uci()


def test_legal_actions_promotions():
    moves = SelfPlayGame(PROMOTION_FEN).legal_actions()
    assert [m.promotion for m in moves[:8]] == [chess.QUEEN, chess.ROOK, chess.BISHOP, chess.KNIGHT] * 2
    assert {m.to_square for m in moves[:4]} == {chess.B8}


@pytest.mark.parametrize("fen", [None, NO_MOVE_FEN])
def test_legal_actions_without_python_chess(fen, hide):
    game = SelfPlayGame(fen)
    before = snapshot(game)
    hide("chess")
    with pytest.raises(ValueError) as info:
        game.legal_actions()
    assert_bare_value_error(info, CHESS_MISSING)
    # everything else keeps working
    assert game.encode().shape == (64, CHANNELS)
    assert snapshot(game) == before


def test_missing_move_attributes_pass_through_before_the_move_list(monkeypatch):
    game = SelfPlayGame(NO_MOVE_FEN)
    fake = types.ModuleType("chess")
    monkeypatch.setitem(sys.modules, "chess", fake)
    with pytest.raises(AttributeError):
        game.legal_actions()
    fake.Move = type("Move", (), {})
    with pytest.raises(AttributeError):
        game.legal_actions()


def test_from_uci_is_looked_up_on_every_call(monkeypatch):
    game = SelfPlayGame()
    calls = []

    def as_text(*args, **kwargs):
        calls.append((args, kwargs))
        return "move " + args[0]

    monkeypatch.setattr(chess.Move, "from_uci", as_text)
    assert game.legal_actions() == ["move " + t for t in game.legal_actions_uci()]
    assert calls == [((t,), {}) for t in game.legal_actions_uci()]
    assert all(type(args[0]) is str for args, _ in calls)

    monkeypatch.setattr(chess.Move, "from_uci", lambda text: len(text))
    assert game.legal_actions() == [4] * 20
    monkeypatch.undo()
    assert all(type(m) is chess.Move for m in game.legal_actions())


def test_whole_chess_module_is_imported_anew(monkeypatch):
    fake = types.ModuleType("chess")
    fake.Move = types.SimpleNamespace(from_uci=lambda text: ("fake", text))
    monkeypatch.setitem(sys.modules, "chess", fake)
    assert SelfPlayGame().legal_actions()[0] == ("fake", "a2a3")


def test_from_uci_error_passes_through(monkeypatch):
    game = play(SelfPlayGame(), "e2e4")
    before = snapshot(game)
    error = KeyError("third")
    seen = []

    def third_fails(text):
        seen.append(text)
        if len(seen) == 3:
            raise error
        return chess.Move.null()

    monkeypatch.setattr(chess.Move, "from_uci", third_fails)
    with pytest.raises(KeyError) as info:
        game.legal_actions()
    assert info.value is error
    assert len(seen) == 3
    monkeypatch.undo()
    assert snapshot(game) == before


# --- encode ----------------------------------------------------------------


@pytest.mark.parametrize("moves", [[], ["e2e4"], ["e2e4", "d7d5", "e4d5"]])
def test_encode_matches_flat_observation(moves):
    game = play(SelfPlayGame(), *moves)
    for oracle in (False, True):
        flat = game.encode_flattened(oracle=oracle)
        for tensor in [game.encode(oracle), game.encode(oracle=oracle)] + ([game.encode()] if not oracle else []):
            assert type(tensor) is torch.Tensor
            assert tensor.shape == (64, CHANNELS)
            assert tensor.dtype == torch.float32
            assert tensor.reshape(-1).tolist() == flat


def test_encode_without_torch(hide):
    game = play(SelfPlayGame(), "e2e4")
    before = snapshot(game)
    hide("torch")
    for call in (game.encode, lambda: game.encode(True), lambda: game.encode(oracle=False)):
        with pytest.raises(ValueError) as info:
            call()
        assert_bare_value_error(info, TORCH_MISSING)
    # the boolean argument is converted before anything is imported
    with pytest.raises(TypeError, match="^argument 'oracle': "):
        game.encode(oracle=1)
    assert [m.uci() for m in game.legal_actions()] == game.legal_actions_uci()
    assert snapshot(game) == before


def test_tensor_and_float32_are_looked_up_on_every_call(monkeypatch):
    game = SelfPlayGame()
    calls = []
    result = object()
    dtype = object()

    def record(*args, **kwargs):
        calls.append((args, kwargs))
        return result

    monkeypatch.setattr(torch, "tensor", record)
    monkeypatch.setattr(torch, "float32", dtype)
    assert game.encode(True) is result
    ((args, kwargs),) = calls
    assert kwargs == {"dtype": dtype} and kwargs["dtype"] is dtype
    (rows,) = args
    assert type(rows) is list and len(rows) == 64
    assert all(type(row) is list and len(row) == CHANNELS for row in rows)
    assert all(type(v) is float for row in rows for v in row)
    assert [v for row in rows for v in row] == game.encode_flattened(True)

    monkeypatch.setattr(torch, "float32", "half of it")
    game.encode()
    assert calls[-1][1] == {"dtype": "half of it"}
    monkeypatch.undo()
    assert game.encode().dtype == torch.float32


@pytest.mark.parametrize("missing", ["tensor", "float32"])
def test_missing_torch_attribute_passes_through(monkeypatch, missing):
    monkeypatch.delattr(torch, missing)
    with pytest.raises(AttributeError):
        SelfPlayGame().encode()


def test_tensor_error_passes_through(monkeypatch):
    game = play(SelfPlayGame(), "e2e4")
    before = snapshot(game)
    error = MemoryError("no room")

    def fail(*args, **kwargs):
        raise error

    monkeypatch.setattr(torch, "tensor", fail)
    with pytest.raises(MemoryError) as info:
        game.encode()
    assert info.value is error
    monkeypatch.undo()
    assert snapshot(game) == before


def test_replaced_library_code_may_read_but_not_play(monkeypatch):
    game = SelfPlayGame()
    before = snapshot(game)
    monkeypatch.setattr(chess.Move, "from_uci", lambda text: (text, game.turn))
    assert game.legal_actions()[0] == ("a2a3", True)

    def plays(text):
        game.apply("e2e4")

    monkeypatch.setattr(chess.Move, "from_uci", plays)
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        game.legal_actions()
    monkeypatch.setattr(torch, "tensor", lambda rows, dtype: len(game.board))
    assert game.encode() == 8
    assert snapshot(game) == before
