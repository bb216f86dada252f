"""The exit gate covers every class of the OpenSpiel adapter that pyspiel's C++ calls into: a
method left ungated is one that a daemon thread may be inside when the interpreter unwinds it
at exit (tests/test_exit.py shows the crash that prevents)."""

import importlib
import inspect
import pkgutil

import pytest

pytest.importorskip("pyspiel")

import quelmora_rl.openspiel  # noqa: E402
from quelmora_rl._exit_gate import PYSPIEL_HOOKS, PYSPIEL_OVERRIDABLE  # noqa: E402

# Classes that pyspiel never calls: plain records, and search helpers that OpenSpiel's Python
# bots call from Python.
NEVER_CALLED_FROM_PYSPIEL = {"PlayerKnowledge", "Start", "_HistorySets", "MaterialEvaluator"}


def package_classes():
    for info in pkgutil.iter_modules(quelmora_rl.openspiel.__path__, "quelmora_rl.openspiel."):
        module = importlib.import_module(info.name)
        for cls in vars(module).values():
            if inspect.isclass(cls) and cls.__module__ == module.__name__:
                yield cls


def callable_by_pyspiel(cls):
    """The methods pyspiel may call: every public one, own or inherited, and the hooks."""
    for name in dir(cls):
        value = inspect.getattr_static(cls, name)
        public = not name.startswith("_") and name not in PYSPIEL_OVERRIDABLE
        if inspect.isroutine(value) and (public or name in PYSPIEL_HOOKS and name in vars(cls)):
            yield name, value


CALLED_FROM_PYSPIEL = [cls for cls in package_classes() if cls.__name__ not in NEVER_CALLED_FROM_PYSPIEL]


@pytest.mark.parametrize("cls", CALLED_FROM_PYSPIEL, ids=lambda cls: cls.__name__)
def test_every_method_pyspiel_may_call_is_gated(cls):
    ungated = [name for name, value in callable_by_pyspiel(cls) if not hasattr(value, "__wrapped__")]
    assert ungated == []


def test_the_classes_pyspiel_calls_are_all_found():
    found = {cls.__name__ for cls in CALLED_FROM_PYSPIEL}
    assert {"FogChessGame", "FogChessState", "Position", "ObservationObserver", "InformationStateObserver"} <= found
