"""KeyboardInterrupt, SystemExit and MemoryError are never replaced by the module's own errors.

Where the module replaces a failed look-up or import by its own ValueError or TypeError (a `uci`
or `fen` attribute that cannot be read, a type whose module cannot be read, a library that cannot
be imported), a Ctrl-C, an exit or an exhausted heap met there passes through unchanged: a
discarded Ctrl-C would be a failure reported as something else. Ordinary exceptions are still
replaced as before.
"""

import importlib.abc
import sys

import numpy as np
import pytest

from helpers import BAD_ACTION, BAD_BOARD
from quelmora import SelfPlayGame
from quelmora_batch import GameBatch

PASSING = [KeyboardInterrupt, SystemExit, MemoryError]
REPLACED = [RuntimeError, AttributeError, RecursionError]


def raising(error):
    def fail(*_):
        raise error("raised inside")

    return fail


def with_property(name, error):
    """An object whose attribute `name` raises `error` when it is read."""
    return type("Raising", (), {name: property(raising(error))})()


@pytest.mark.parametrize("error", PASSING + REPLACED)
@pytest.mark.parametrize(
    ("call", "attribute", "refusal"),
    [
        (lambda obj: SelfPlayGame().apply(obj), "uci", BAD_ACTION),
        (lambda obj: SelfPlayGame().action_index(obj), "uci", BAD_ACTION),
        (SelfPlayGame, "fen", BAD_BOARD),
    ],
    ids=["apply", "action_index", "SelfPlayGame"],
)
def test_a_failed_look_up_is_replaced_unless_it_is_an_interruption(call, attribute, refusal, error):
    expected, message = (error, "raised inside") if error in PASSING else (ValueError, refusal)
    with pytest.raises(expected) as raised:
        call(with_property(attribute, error))
    assert type(raised.value) is expected and str(raised.value) == message


def with_raising_module(error):
    """An object whose type's `__module__` raises `error` when it is read."""
    meta = type("Meta", (type,), {"__module__": property(raising(error))})
    return meta("Flag", (), {})()


FLAG_CALLS = [
    (lambda flag: SelfPlayGame().terminal_value(flag), "player_is_white"),
    (lambda flag: SelfPlayGame().encode_flattened(oracle=flag), "oracle"),
    (lambda flag: GameBatch(2).write_values(np.empty(2, np.float32), flag), "player_is_white"),
]


@pytest.mark.parametrize("error", PASSING + REPLACED)
@pytest.mark.parametrize(("call", "name"), FLAG_CALLS, ids=["terminal_value", "encode_flattened", "write_values"])
def test_a_flag_whose_type_cannot_tell_its_module_is_refused_unless_interrupted(call, name, error):
    with pytest.raises(error if error in PASSING else TypeError) as raised:
        call(with_raising_module(error))
    if error in PASSING:
        assert type(raised.value) is error and str(raised.value) == "raised inside"
    else:
        assert str(raised.value) == f"argument '{name}': 'Flag' object is not an instance of 'bool'"


class InterruptedImport(importlib.abc.MetaPathFinder):
    """Makes the import of one module raise `error` while it is being looked for."""

    def __init__(self, name, error):
        self.name, self.error = name, error

    def find_spec(self, fullname, path=None, target=None):
        if fullname == self.name:
            raise self.error("raised inside")
        return None


@pytest.mark.parametrize("error", PASSING)
@pytest.mark.parametrize(("library", "call"), [("chess", "legal_actions"), ("torch", "encode")])
def test_an_interrupted_library_import_passes_through(monkeypatch, library, call, error):
    monkeypatch.delitem(sys.modules, library, raising=False)
    monkeypatch.setattr(sys, "meta_path", [InterruptedImport(library, error), *sys.meta_path])
    with pytest.raises(error) as raised:
        getattr(SelfPlayGame(), call)()
    assert type(raised.value) is error
