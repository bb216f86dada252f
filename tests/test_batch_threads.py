"""A batch starts no more worker threads than its games can keep busy (one per 16 games at
most), whatever `threads` asks, and `threads` still reads back as asked: it is the most a call may
use. The threads are native, so they are counted in /proc/self/task, in a fresh interpreter where
nothing else starts threads meanwhile. Only starts are counted: a thread that has been joined can
still be listed for a moment while the kernel reaps it."""

import json
import sys
from pathlib import Path

import pytest

from helpers import run_process

pytestmark = pytest.mark.skipif(not Path("/proc/self/task").is_dir(), reason="needs /proc/self/task")

COUNT_THREADS = """
import json, os, sys
import numpy as np
from quelmora_batch import GameBatch

def threads():
    return len(os.listdir("/proc/self/task"))

steps = json.loads(sys.argv[1])
base = threads()
batches, seen = [], []
for size, asked, then in steps:
    batch = GameBatch(size, threads=asked)
    batch.random_playouts(1, max_plies=4)
    batch.step(np.full(size, -1, np.int64))
    batches.append(batch)
    seen.append([threads() - base, batch.threads])
    if then is not None:
        batch.threads = then
        batch.random_playouts(2, max_plies=4)
        seen.append([threads() - base, batch.threads])
print(json.dumps(seen))
"""


def started_threads(steps):
    result = run_process(
        [sys.executable, "-c", COUNT_THREADS, json.dumps(steps)], capture_output=True, text=True, check=True
    )
    return json.loads(result.stdout)


def test_one_game_batches_start_no_thread():
    # Four one-game batches asking for 256 threads each start none: the caller plays its game.
    assert started_threads([[1, 256, None]] * 4) == [[0, 256]] * 4


@pytest.mark.parametrize(
    ("size", "asked", "then", "expected"),
    [
        (16, 256, None, [[0, 256]]),
        (64, 256, None, [[3, 256]]),  # 4 threads: the caller and 3 workers
        (64, 1, 256, [[0, 1], [3, 256]]),
        (1000, 1, 4, [[0, 1], [3, 4]]),
        (4096, 256, None, [[255, 256]]),
    ],
)
def test_workers_follow_the_games_and_the_most_asked(size, asked, then, expected):
    assert started_threads([[size, asked, then]]) == expected
