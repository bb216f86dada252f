"""The code chosen at run time for this processor (AVX2 copies in the encoder, F16C conversions,
POPCNT counts in random playouts) and the portable code that QUELMORA_PORTABLE asks for write the
same bytes: observations in every format and their expansion from compact rows, with and without
the fog, from the batch and from single games, and the games that random playouts reach."""

import os
import subprocess
import sys

import pytest

# Writes every observation of a batch of played games, at an odd offset too, as one hex digest.
SCRIPT = r"""
import hashlib, numpy as np
from quelmora_batch import GameBatch, expand_compact
games = 64
batch = GameBatch(games, threads=2)
rng = np.random.default_rng(7)
counts = np.empty(games, np.int32)
batch.step(np.full(games, -1, np.int32), counts=counts)
digest = hashlib.sha256()
def rows_of(dtype, offset):
    size = games * 64 * 35 * np.dtype(dtype).itemsize
    return np.empty(size + 64, np.uint8)[offset:offset + size].view(dtype).reshape(games, 64, 35)
for ply in range(120):
    choices = np.where(counts > 0, (rng.random(games) * counts).astype(np.int32), -1).astype(np.int32)
    played = rows_of(np.float32, 4 * (ply % 16))
    batch.step(choices, observations=played, counts=counts, reset=True)
    half = rows_of(np.float16, 2 * (ply % 32))
    batch.step(np.full(games, -1, np.int32), observations=half, oracle=ply % 2 == 1)
    oracle = batch.write_observations(np.empty((games, 64, 35), np.float32), oracle=True)
    single = np.array(batch.game(ply % games).encode_flattened(), np.float32)
    rows = np.empty(games * 200 + 64, np.uint8)[ply % 64:][:games * 200].reshape(games, 200)
    batch.step(np.full(games, -1, np.int32), compact=rows, oracle=ply % 2 == 1)
    expanded = rows_of(np.float32, 4 * (ply % 16))
    expand_compact(rows, expanded)
    for out in (played, half, oracle, single, rows, expanded):
        digest.update(out.tobytes())
played_out = GameBatch(games, threads=2)
digest.update(str(played_out.random_playouts(11, max_plies=200)).encode())
digest.update(played_out.to_bytes())
print(digest.hexdigest())
"""


def digest(portable):
    env = dict(os.environ, QUELMORA_PORTABLE="1" if portable else "0")
    try:
        return subprocess.run(
            [sys.executable, "-c", SCRIPT], env=env, check=True, capture_output=True, text=True, timeout=300
        ).stdout.strip()
    except subprocess.TimeoutExpired:
        pytest.fail(f"writing the observations with QUELMORA_PORTABLE={env['QUELMORA_PORTABLE']} took over 300 s")


def test_portable_code_writes_the_same_bytes():
    wide, portable = digest(False), digest(True)
    assert len(wide) == 64 and wide == portable
