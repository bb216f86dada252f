"""Observation rows land exactly where the caller's array puts them, wherever in memory it starts:
a row is written whole, with wide stores from its first aligned byte, and the bytes before and
after it are written as they are."""

import numpy as np
import pytest

from quelmora import SelfPlayGame
from quelmora_batch import GameBatch

GAMES = 5  # odd, so that rows start at every alignment a row's size leaves


def array_at(offset, dtype, games):
    """An array of `games` observations that starts `offset` bytes into a buffer, with the
    bytes around it filled with a marker."""
    size = games * 64 * 35 * np.dtype(dtype).itemsize
    buffer = np.full(size + 64, 0xA5, np.uint8)
    return buffer, buffer[offset:offset + size].view(dtype).reshape(games, 64, 35)


def played_games(plies):
    """A batch and single games that played the same first moves."""
    batch, singles = GameBatch(GAMES), [SelfPlayGame() for _ in range(GAMES)]
    for ply in range(plies):
        choices = np.array([(i + ply) % len(g.legal_actions_uci()) for i, g in enumerate(singles)], np.int32)
        batch.step(choices)
        for game, choice in zip(singles, choices):
            game.apply(game.legal_actions_uci()[choice])
    return batch, singles


@pytest.mark.parametrize("dtype", [np.float32, np.float16])
@pytest.mark.parametrize("offset", range(0, 16, 2))
def test_rows_at_any_alignment_match_the_single_games(dtype, offset):
    if offset % np.dtype(dtype).itemsize:
        pytest.skip("numpy needs each value aligned to its own size")
    batch, singles = played_games(plies=6)
    buffer, observations = array_at(offset, dtype, GAMES)
    batch.step(np.full(GAMES, -1, np.int32), observations=observations)
    for i, game in enumerate(singles):
        want = np.array(game.encode_flattened(), np.float32).reshape(64, 35).astype(dtype)
        assert observations[i].tobytes() == want.tobytes()
    untouched = np.concatenate([buffer[:offset], buffer[offset + observations.nbytes:]])
    assert (untouched == 0xA5).all()
