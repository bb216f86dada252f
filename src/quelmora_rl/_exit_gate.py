"""Calls into pyspiel's C++ and from it into Python code here, kept out of the exit's way.

At exit the interpreter ends a daemon thread that asks for the lock again (3.11 to 3.13) by
unwinding its stack, and pyspiel's frames cannot be unwound: `PyState` drops references without
the lock as it unwinds. So every pyspiel method of the game's classes, inherited or written here,
is gated, and a thread is counted before it enters pyspiel's C++ and until it leaves it. At exit
(atexit runs before the interpreter finalizes) the main thread lets no thread in again and gives
those inside up to 2 s to return; a thread that comes to the gate after that waits for ever with
the lock released, as every thread does on 3.14, and is never unwound. A thread inside one of
pyspiel's own functions (`load_game`, an algorithm written in C++) is outside the gate.
"""

from __future__ import annotations

import atexit
import functools
import inspect
import threading
import time
from collections.abc import Callable
from typing import Any, TypeVar

F = TypeVar("F", bound=Callable[..., Any])

_inside: dict[int, int] = {}  # thread ident -> gated calls it is inside (set and read under the lock)
_closing = False
_closer: int | None = None  # the thread that runs the exit handlers passes the gate
_never = threading.Event()
_GRACE_SECONDS = 2.0


def gated(function: F) -> F:
    @functools.wraps(function)
    def call(*args: Any, **kwargs: Any) -> Any:
        me = threading.get_ident()
        depth = _inside.get(me, 0)
        _inside[me] = depth + 1  # counted before _closing is read: the exit sees one or the other
        try:
            if _closing and depth == 0 and me != _closer:
                del _inside[me]
                _never.wait()
            return function(*args, **kwargs)
        finally:
            if depth:
                _inside[me] = depth
            else:
                _inside.pop(me, None)

    return call  # type: ignore[return-value]


C = TypeVar("C", bound=type)


# The private methods through which pyspiel's C++ calls a game written in Python.
PYSPIEL_HOOKS = frozenset({"_legal_actions", "_apply_action", "_apply_actions", "_action_to_string", "_undo_action"})
# Inherited methods that pyspiel's C++ looks up as a Python override: a gated copy would be taken
# for one, and pyspiel would call itself through it for ever.
PYSPIEL_OVERRIDABLE = frozenset({"rewards"})


def gate_class(cls: C) -> C:
    """A class decorator: gates every method of the class that pyspiel may call (all that its body
    defines but its own private helpers, called only from gated methods) and every public method
    it inherits from pyspiel, so that a thread is counted before it enters pyspiel's C++."""
    for name in dir(cls):
        own = name in vars(cls)
        private = name.startswith("_") and name not in PYSPIEL_HOOKS
        inherited_skip = not own and (name.startswith("_") or name in PYSPIEL_OVERRIDABLE)
        if (own and private and not name.startswith("__")) or inherited_skip:
            continue
        value = inspect.getattr_static(cls, name)
        if inspect.isfunction(value) or (not own and inspect.isroutine(value)):
            setattr(cls, name, gated(value))
    return cls


@atexit.register
def _close() -> None:
    global _closing, _closer
    me = threading.get_ident()
    _closer = me
    _closing = True
    deadline = time.monotonic() + _GRACE_SECONDS
    # Sleeping releases the lock, so that a thread waiting for it reaches the gate or leaves.
    while any(ident != me for ident in list(_inside)) and time.monotonic() < deadline:
        time.sleep(0.001)
    time.sleep(0.001)
