"""Python code that pyspiel's C++ calls, kept out of the interpreter's way at exit.

At exit the interpreter ends a daemon thread that asks for the lock again (3.11 to 3.13) by
unwinding its stack, and pyspiel's frames cannot be unwound: `PyState` drops references without
the lock as it unwinds. A thread asks for the lock again while a pyspiel frame is on its stack
only inside Python code that pyspiel called, so every method pyspiel calls here is gated: a
thread inside one is counted; at exit (atexit runs before the interpreter finalizes) the main
thread lets no thread in again and gives those inside a moment to return; a thread that comes to
the gate after that waits for ever with the lock released, as every thread does on 3.14, and is
never unwound.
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


def gate_class(cls: C) -> C:
    """A class decorator: gates every function of the class body that pyspiel may call, which is
    all but the class's own private helpers (called only from gated methods)."""
    for name, value in list(vars(cls).items()):
        private = name.startswith("_") and not name.startswith("__") and name not in PYSPIEL_HOOKS
        if inspect.isfunction(value) and not private:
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
