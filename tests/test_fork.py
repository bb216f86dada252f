"""A batch stays safe across os.fork(). In the child it runs on threads of its own; a batch that
was only being read when the process forked is fully usable there; a batch that another thread
was changing is refused with RuntimeError instead of showing half-stepped games; a call that
the forking thread itself was making goes on in both processes.

"Held while forking" is forced, never hoped for: a thread blocks inside a Python callback that
the batch runs under its hold (an __index__ conversion), and the process forks meanwhile."""

import os
import subprocess
import sys
import threading
import time
import traceback

import numpy as np
import pytest

from quelmora_batch import CHANNELS, GameBatch

pytestmark = [
    pytest.mark.skipif(not hasattr(os, "fork"), reason="needs os.fork"),
    pytest.mark.forks,
    # Python 3.12 and later warn about any fork of a process with threads: these tests mean to.
    pytest.mark.filterwarnings("ignore:.*multi-threaded.*fork:DeprecationWarning"),
]

CHANGED = "this batch was being changed when the process forked; its games may be half-stepped"
N = 64


def in_child(checks):
    """In a forked child: runs checks() and leaves with exit code 0 when they pass, 1 otherwise."""
    code = 1
    try:
        checks()
        code = 0
    except BaseException:
        traceback.print_exc()
    finally:
        os._exit(code)


def wait_for(pid):
    """The child's exit code. A child that hangs is killed and counts as failed, not waited for."""
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.01)
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    return "hung"


def fork_and_check(checks):
    pid = os.fork()
    if pid == 0:
        in_child(checks)
    return wait_for(pid)


def fully_usable(batch):
    """Everything a batch does works, on threads of the child's own."""
    fresh = GameBatch(len(batch))
    expected = fresh.random_playouts(5)
    observations = np.empty((len(batch), 64, CHANNELS), np.float32)
    batch.write_observations(observations)
    batch.step(np.zeros(len(batch), np.int64))
    batch.threads = 2
    assert batch.threads == 2
    batch.reset(np.ones(len(batch), np.bool_))
    batch.threads = 4
    assert batch.random_playouts(5) == expected


class Index:
    """An int whose conversion runs `hook` first."""

    def __init__(self, hook, value=0):
        self.hook, self.value = hook, value

    def __index__(self):
        self.hook()
        return self.value


def flag_with_hook(hook):
    """An object whose type's __module__, read when the batch checks for numpy's bool, runs `hook`."""

    class Meta(type):
        @property
        def __module__(cls):
            hook()
            return "elsewhere"

    return Meta("Flag", (), {})()


def held_exclusively(batch):
    try:
        batch.step(np.full(len(batch), -1, np.int64))
    except RuntimeError:
        return True
    return False


# Calls that run a hook while they hold the batch: (hold, make(batch, hook) -> call).
SHARED_CALLS = [
    lambda batch, hook: lambda: batch.game(Index(hook)),
    lambda batch, hook: lambda: batch.write_values(np.empty(len(batch), np.float32), flag_with_hook(hook)),
]


def run_ignoring_refusals(call):
    try:
        call()
    except TypeError:  # the hooked flag is no bool
        pass


def shared_call(batch, hook):
    """A reading call on `batch` that runs hook() while it holds the batch."""
    for make in SHARED_CALLS:
        seen = []
        run_ignoring_refusals(make(batch, lambda seen=seen: seen.append(held_exclusively(batch))))
        if seen == [True]:
            return make(batch, hook)
    pytest.fail("no reading call of the batch runs Python code under its hold")


def changing_call(batch, hook):
    """A changing call on `batch` that runs hook() while it holds the batch."""
    return lambda: batch.random_playouts(1, max_plies=Index(hook, 3))


def fork_while_another_thread_holds(batch, make_call, checks):
    entered, release, hooked = threading.Event(), threading.Event(), []
    call = make_call(batch, hook=lambda: (hooked.append(True), entered.set(), release.wait()))

    def work():
        try:
            run_ignoring_refusals(call)
        finally:
            entered.set()  # also when the call ended without its hook

    worker = threading.Thread(target=work)
    worker.start()
    entered.wait()
    try:
        assert hooked, "the call ended before it ran its hook"
        return fork_and_check(checks)
    finally:
        release.set()
        worker.join()


def test_a_batch_that_ran_on_threads_is_usable_in_the_child():
    batch = GameBatch(N, threads=4)
    batch.random_playouts(1, max_plies=10)
    assert fork_and_check(lambda: fully_usable(batch)) == 0
    fully_usable(batch)  # and in the parent


def test_deleting_a_batch_in_the_child_is_safe():
    batch = GameBatch(N, threads=4)
    batch.random_playouts(1, max_plies=10)

    def delete():
        nonlocal batch
        del batch

    assert fork_and_check(delete) == 0


def test_a_batch_being_read_by_another_thread_is_fully_usable_in_the_child():
    batch = GameBatch(N, threads=4)
    assert fork_while_another_thread_holds(batch, shared_call, lambda: fully_usable(batch)) == 0
    fully_usable(batch)


def refused_everywhere(batch):
    calls = [
        lambda: batch.step(np.zeros(len(batch), np.int64)),
        lambda: batch.write_terminal(np.empty(len(batch), np.bool_)),
        lambda: batch.game(0),
        lambda: batch.random_playouts(1),
        lambda: batch.threads,
    ]
    for call in calls:
        with pytest.raises(RuntimeError, match=CHANGED):
            call()
    with pytest.raises(RuntimeError, match=CHANGED):
        batch.threads = 2
    assert len(batch) == N


def test_a_batch_being_changed_by_another_thread_is_refused_in_the_child():
    batch = GameBatch(N, threads=4)

    def checks():
        nonlocal batch
        refused_everywhere(batch)
        del batch

    assert fork_while_another_thread_holds(batch, changing_call, checks) == 0
    fully_usable(batch)


@pytest.mark.parametrize("make_call", [shared_call, changing_call])
def test_the_forking_threads_own_call_goes_on_in_both_processes(make_call):
    batch = GameBatch(N, threads=4)
    expected = GameBatch(N)
    expected.random_playouts(1, max_plies=3)
    forked = []

    def hook():
        if forked:
            return
        forked.append(os.fork())
        if forked[0] == 0:
            # The call is still under way: the child keeps its hold, as the parent does.
            if not held_exclusively(batch):
                os._exit(2)

    run_ignoring_refusals(make_call(batch, hook))
    if forked[0] == 0:
        in_child(lambda: fully_usable(batch))
    assert wait_for(forked[0]) == 0
    fully_usable(batch)


PROGRAM = """
import multiprocessing, os, sys
import numpy as np
from quelmora_batch import GameBatch

batch = GameBatch(256, threads=4)
batch.random_playouts(1, max_plies=3)

def play(seed):
    batch.threads = 2
    return batch.random_playouts(seed)

if __name__ == "__main__":
    with multiprocessing.get_context("fork").Pool(2, maxtasksperchild=1) as pool:
        in_children = pool.map(play, [5, 6, 5])
    assert in_children[0] == in_children[2], in_children
    pid = os.fork()
    if pid == 0:
        batch.step(np.zeros(256, np.int64))
        sys.exit(0)  # the interpreter ends with the batch alive
    code = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
    assert code == 0, code
    assert play(5) == in_children[0]
    print("ok")
"""


def test_multiprocessing_and_interpreter_exit_in_children():
    result = subprocess.run([sys.executable, "-c", PROGRAM], capture_output=True, text=True, timeout=300)
    assert (result.returncode, result.stdout.strip()) == (0, "ok"), result.stderr
