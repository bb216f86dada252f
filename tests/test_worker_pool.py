"""The worker pool hands each game of a call to exactly one thread, however the sizes of calls
change from one to the next. random_playouts on 256 games per thread and 16 more per thread makes
calls of two sizes in turn, each a few plies long, so that a worker is often still looking over the
parts of one call when the next one begins: it must claim nothing of that next call. A game played
twice shows as a batch that differs from the same games played on one thread, or as a call that
never returns (its count of games done passes the total), so the playouts run in a child process
with a time limit."""

import subprocess
import sys

import pytest

PLAYOUTS = """
import sys
from quelmora_batch import GameBatch

threads, rounds = int(sys.argv[1]), int(sys.argv[2])
size = (256 + 16) * threads
for round in range(rounds):
    many, one = GameBatch(size, threads=threads), GameBatch(size)
    seeds = range(round * 100, round * 100 + 100)
    plies = [many.random_playouts(seed, max_plies=8) for seed in seeds]
    assert plies == [one.random_playouts(seed, max_plies=8) for seed in seeds], round
    assert many.to_bytes() == one.to_bytes(), round
"""


@pytest.mark.parametrize("threads", [3, 15])
def test_calls_of_changing_sizes_play_each_game_once(threads):
    subprocess.run([sys.executable, "-c", PLAYOUTS, str(threads), "4"], check=True, timeout=600)
