"""The worker pool hands each game of a call to exactly one thread, however the sizes of calls
change from one to the next. On 528 games a thread, random_playouts plays in two pieces of half
the games, and a reset before each playout is one call over all of them: calls of two sizes in
turn, each a few plies long, so that a worker is often still looking over the parts of one call
when the next one begins. It must claim nothing of that next call. A game played twice shows as a
batch that differs from the same games played on one thread, or as a call that never returns (its
count of games done passes the total), so the playouts run in a child process with a time limit."""

import subprocess
import sys

import pytest

PLAYOUTS = """
import sys
from quelmora_batch import GameBatch

threads, rounds = int(sys.argv[1]), int(sys.argv[2])
size = (512 + 16) * threads
nothing = bytes(size)
def playouts(batch, seeds):
    plies = []
    for seed in seeds:
        batch.reset(nothing)
        plies.append(batch.random_playouts(seed, max_plies=8))
    return plies
for round in range(rounds):
    many, one = GameBatch(size, threads=threads), GameBatch(size)
    seeds = range(round * 100, round * 100 + 100)
    assert playouts(many, seeds) == playouts(one, seeds), round
    assert many.to_bytes() == one.to_bytes(), round
"""


@pytest.mark.parametrize("threads", [3, 15])
def test_calls_of_changing_sizes_play_each_game_once(threads):
    subprocess.run([sys.executable, "-c", PLAYOUTS, str(threads), "4"], check=True, timeout=600)
