"""GameBatch.step_async and wait: the step runs on the batch's own threads while the caller goes
on; wait() ends it with what step would have returned or raised. Meanwhile the batch refuses
every other call and keeps the buffers exported."""

import os
import re

import numpy as np
import pytest

from quelmora_batch import GameBatch

PENDING = "a step_async is pending on this batch: call wait() first"
CHANGED = "this batch was being changed when the process forked; its games may be half-stepped"


def outputs(n):
    return {
        "observations": np.empty((n, 64, 35), np.float16),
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
        batch.step_async(np.zeros(4, np.int32), observations=np.empty((4, 64, 35)))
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
    batch.step_async(np.zeros(64, np.int32), terminal=terminal, observations=np.empty((64, 64, 35), np.float32))
    del batch
    terminal.extend(b"x")


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs os.fork")
@pytest.mark.filterwarnings("ignore:.*multi-threaded.*fork:DeprecationWarning")
def test_a_fork_with_a_step_pending_leaves_the_childs_batch_refused():
    batch = GameBatch(64, threads=4)
    batch.step_async(np.zeros(64, np.int32))
    pid = os.fork()
    if pid == 0:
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
    assert os.waitstatus_to_exitcode(status) == 0
    batch.wait()  # the parent's step ends as usual
    assert len(batch.game(0).legal_actions_uci()) == 20
