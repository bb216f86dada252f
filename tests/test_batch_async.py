"""GameBatch.step_async and wait: the step runs on the batch's own threads while the caller goes
on; wait() ends it with what step would have returned or raised. Meanwhile the batch refuses
every other call and keeps the buffers exported, and no call on another batch or game may write
the pending step's memory, nor read what it writes."""

import os
import re
import signal

import numpy as np
import pytest

import quelmora_batch
from quelmora import SelfPlayGame
from quelmora_batch import CHANNELS, GameBatch

PENDING = "a step_async is pending on this batch: call wait() first"
CHANGED = "this batch was being changed when the process forked; its games may be half-stepped"


def outputs(n):
    return {
        "observations": np.empty((n, 64, CHANNELS), np.float16),
        "legal_mask": np.empty((n, 544), np.uint8),
        "counts": np.empty(n, np.int32),
        "terminal": np.empty(n, np.bool_),
        "values": np.empty(n, np.float32),
    }


@pytest.mark.parametrize("threads", [1, 4])
def test_an_async_step_writes_what_step_writes(threads):
    n = 64
    rng = np.random.default_rng(threads)
    stepped, waited = GameBatch(n, threads=threads), GameBatch(n, threads=threads)
    sync, async_ = outputs(n), outputs(n)
    counts = np.full(n, 20)
    for _ in range(80):
        choices = (rng.random(n) * counts).astype(np.int64)
        stepped.step(choices, reset=True, **sync)
        waited.step_async(choices, reset=True, **async_)
        waited.wait()
        for name in sync:
            assert sync[name].tobytes() == async_[name].tobytes(), name
        counts = sync["counts"]
    assert stepped.to_bytes() == waited.to_bytes()


def test_every_other_call_is_refused_while_a_step_is_pending():
    batch = GameBatch(32, threads=2)
    batch.step_async(np.zeros(32, np.int32))
    out = np.empty(32, np.bool_)
    calls = [
        lambda: batch.step(np.zeros(32, np.int32)),
        lambda: batch.step_async(np.zeros(32, np.int32)),
        lambda: batch.step_index(np.full(32, -1, np.int32)),
        lambda: batch.write_turns(out),
        lambda: batch.reset(out),
        lambda: batch.game(0),
        lambda: batch.to_bytes(),
        lambda: batch.random_playouts(1),
        lambda: setattr(batch, "threads", 1),
    ]
    for call in calls:
        with pytest.raises(RuntimeError, match=re.escape(PENDING)):
            call()
    batch.wait()
    assert len(batch.game(0).legal_actions_uci()) == 20  # the step was played, once
    batch.write_turns(out)
    assert not out.any()


def test_wait_raises_the_refusal_of_the_step_and_nothing_changed():
    batch = GameBatch(4)
    before = batch.to_bytes()
    terminal = np.full(4, 7, np.uint8)
    batch.step_async(np.array([0, 99, 0, 0], np.int32), terminal=terminal)
    with pytest.raises(ValueError, match=r"choices\[1\] = 99 is out of range"):
        batch.wait()
    assert batch.to_bytes() == before and (terminal == 7).all()
    batch.step(np.zeros(4, np.int32))  # usable again


def test_wait_without_a_pending_step_is_refused():
    batch = GameBatch(4)
    with pytest.raises(RuntimeError, match="wait\\(\\) without a pending step_async"):
        batch.wait()
    batch.step_async(np.zeros(4, np.int32))
    batch.wait()
    with pytest.raises(RuntimeError, match="without a pending"):
        batch.wait()


def test_a_bad_buffer_is_refused_at_once_and_leaves_nothing_pending():
    batch = GameBatch(4)
    with pytest.raises(TypeError, match="float64"):
        batch.step_async(np.zeros(4, np.int32), observations=np.empty((4, 64, CHANNELS)))
    with pytest.raises(RuntimeError, match="without a pending"):
        batch.wait()
    batch.step(np.zeros(4, np.int32))


def test_the_buffers_stay_exported_until_wait():
    batch = GameBatch(4)
    terminal = bytearray(4)  # a bytearray cannot change size while its buffer is exported
    batch.step_async(np.zeros(4, np.int32), terminal=terminal)
    with pytest.raises(BufferError):
        terminal.extend(b"x")
    batch.wait()
    terminal.extend(b"x")


def test_a_batch_dropped_with_a_step_pending_finishes_it_and_lets_the_buffers_go():
    terminal = bytearray(64)
    batch = GameBatch(64, threads=4)
    batch.step_async(np.zeros(64, np.int32), terminal=terminal, observations=np.empty((64, 64, CHANNELS), np.float32))
    del batch
    terminal.extend(b"x")


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs os.fork")
@pytest.mark.forks
@pytest.mark.filterwarnings("ignore:.*multi-threaded.*fork:DeprecationWarning")
def test_a_fork_with_a_step_pending_leaves_the_childs_batch_refused():
    batch = GameBatch(64, threads=4)
    batch.step_async(np.zeros(64, np.int32))
    pid = os.fork()
    if pid == 0:
        signal.signal(signal.SIGALRM, signal.SIG_DFL)
        signal.alarm(120)  # a child that hangs dies of it, and the parent sees the failure
        code = 1
        try:
            try:
                batch.wait()
            except RuntimeError as error:
                if str(error) == CHANGED:
                    try:
                        batch.game(0)
                    except RuntimeError as again:
                        code = 0 if str(again) == CHANGED else 1
            del batch
        finally:
            os._exit(code)
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0, "the child failed, died or hung"
    batch.wait()  # the parent's step ends as usual
    assert len(batch.game(0).legal_actions_uci()) == 20


# --- memory shared with a pending step ------------------------------------------------------

N = 64


def pending_step():
    """A batch with a step pending on its own threads, and its buffers."""
    buffers = {
        "choices": np.zeros(N, np.int32),
        "observations": np.full((N, 64, CHANNELS), 7, np.float32),
        "counts": np.full(N, 7, np.int32),
    }
    batch = GameBatch(N, threads=2)
    batch.step_async(buffers["choices"], observations=buffers["observations"], counts=buffers["counts"])
    return batch, buffers


def overlapping(theirs, ours):
    return (
        f"{ours}: expected memory apart from argument '{theirs}' of a pending step_async, got an array that overlaps it"
    )


# (what the other call does with the pending step's buffers b, the refusal it gets)
SHARED = [
    pytest.param(
        lambda b: GameBatch(N).step_async(b["choices"], observations=b["observations"]),
        overlapping("observations", "argument 'observations'"),
        id="an output of another step_async",
    ),
    pytest.param(
        lambda b: GameBatch(N).step(b["choices"], counts=b["counts"]),
        overlapping("counts", "argument 'counts'"),
        id="an output of a step",
    ),
    pytest.param(
        lambda b: GameBatch(N).step(b["counts"]),
        overlapping("counts", "argument 'choices'"),
        id="the choices of a step, read while the step writes them",
    ),
    pytest.param(
        lambda b: GameBatch(N).write_legal_actions(np.empty((N, 8), np.int32), b["choices"]),
        overlapping("choices", "argument 'counts'"),
        id="written while the step reads them",
    ),
    pytest.param(
        lambda b: GameBatch(N // 2).write_observations(b["observations"][N // 2 :]),
        overlapping("observations", "argument 'out'"),
        id="a part of it, by a batch write",
    ),
    pytest.param(
        lambda b: quelmora_batch.write_observation(SelfPlayGame(), b["observations"][3]),
        overlapping("observations", "argument 'out'"),
        id="a row of it, by a single game's write",
    ),
]


@pytest.mark.parametrize(("call", "refusal"), SHARED)
def test_memory_of_a_pending_step_is_refused_to_other_calls_and_left_unwritten(call, refusal):
    batch, buffers = pending_step()
    with pytest.raises(ValueError) as raised:
        call(buffers)
    assert str(raised.value) == refusal
    batch.wait()
    expected = GameBatch(N)
    observations, counts = np.empty((N, 64, CHANNELS), np.float32), np.empty(N, np.int32)
    expected.step(np.zeros(N, np.int32), observations=observations, counts=counts)
    assert buffers["observations"].tobytes() == observations.tobytes()
    assert buffers["counts"].tolist() == counts.tolist()


def test_a_refused_step_async_leaves_nothing_pending_on_its_batch():
    batch, buffers = pending_step()
    other = GameBatch(N)
    with pytest.raises(ValueError, match="of a pending step_async"):
        other.step_async(np.zeros(N, np.int32), terminal=buffers["counts"].view(np.uint8)[:N])
    with pytest.raises(RuntimeError, match="without a pending"):
        other.wait()
    batch.wait()


def test_choices_may_be_read_by_two_pending_steps():
    batch, buffers = pending_step()
    other = GameBatch(N)
    other.step_async(buffers["choices"])
    other.wait()
    batch.wait()
    assert batch.to_bytes() == other.to_bytes()


def test_the_same_outputs_on_the_same_batch_meet_its_hold_first():
    batch, buffers = pending_step()
    with pytest.raises(RuntimeError, match=re.escape(PENDING)):
        batch.step_async(buffers["choices"], observations=buffers["observations"])
    batch.wait()


@pytest.mark.parametrize("end", ["wait", "del"])
def test_after_the_step_ends_its_memory_may_be_used_again(end):
    batch, buffers = pending_step()
    if end == "wait":
        batch.wait()
    else:
        del batch
    other = GameBatch(N)
    other.step_async(buffers["choices"], observations=buffers["observations"], counts=buffers["counts"])
    other.wait()
    other.write_observations(buffers["observations"])
    assert buffers["counts"].tolist() == [20] * N
