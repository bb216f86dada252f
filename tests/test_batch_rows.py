"""Rows land exactly where the caller's array puts them, wherever in memory it starts: rows are
streamed a whole line at a time, a line shared by two rows waits for the second, and the bytes
before and after the array are left as they are. Rows of every size, one thread or several."""

import contextlib

import numpy as np
import pytest

from quelmora import SelfPlayGame
from quelmora_batch import CHANNELS, GameBatch

GAMES = 5  # odd, so that rows start at every alignment a row's size leaves


def array_at(offset, dtype, games, row=(64, CHANNELS)):
    """An array of `games` rows of shape `row` that starts `offset` bytes into a buffer, with the
    bytes around it filled with a marker."""
    size = games * int(np.prod(row)) * np.dtype(dtype).itemsize
    buffer = np.full(size + 64, 0xA5, np.uint8)
    return buffer, buffer[offset : offset + size].view(dtype).reshape(games, *row)


def untouched(buffer, offset, array):
    return (np.concatenate([buffer[:offset], buffer[offset + array.nbytes :]]) == 0xA5).all()


def played_games(plies, games=GAMES, threads=1):
    """A batch and single games that played the same first moves."""
    batch, singles = GameBatch(games, threads=threads), [SelfPlayGame() for _ in range(games)]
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
        want = np.array(game.encode_flattened(), np.float32).reshape(64, CHANNELS).astype(dtype)
        assert observations[i].tobytes() == want.tobytes()
    assert untouched(buffer, offset, observations)


@pytest.mark.parametrize(
    ("dtype", "pad"), [(np.int32, True), (np.int16, True), (np.int16, False)], ids=["int32", "int16", "int16 unpadded"]
)
@pytest.mark.parametrize("threads", [1, 3])
@pytest.mark.parametrize("offset", [0, 4, 12, 16, 36, 60])
@pytest.mark.parametrize("width", [1, 3, 21, 37, 45, 300])
def test_move_rows_of_any_width_and_alignment_match_the_single_games(threads, offset, width, dtype, pad):
    games = 37  # rows of many sizes against 64-byte lines, and threads that share lines
    batch, singles = played_games(plies=5, games=games, threads=threads)
    buffer, actions = array_at(offset, dtype, games, (width,))
    marker = actions[0, 0]  # what the array held: an unpadded row keeps it past its moves
    counts = np.empty(games, np.int32)
    longest = max(len(game.legal_actions_uci()) for game in singles)
    # Rows too short still get their first moves, and the step says so.
    with pytest.raises(ValueError) if width < longest else contextlib.nullcontext():
        batch.step(np.full(games, -1, np.int32), legal_actions=actions, pad=pad, counts=counts)
    for i, game in enumerate(singles):
        want = [game.action_index(m) for m in game.legal_actions_uci()][:width]
        assert counts[i] == len(game.legal_actions_uci())
        assert actions[i].tolist() == want + [-1 if pad else marker] * (width - len(want))
    assert untouched(buffer, offset, actions)
    if pad and width >= longest:  # the method writes the same rows
        assert batch.write_legal_actions(np.zeros_like(actions), counts).tobytes() == actions.tobytes()


@pytest.mark.parametrize("threads", [1, 3])
@pytest.mark.parametrize("offset", [0, 1, 7, 16, 33])
@pytest.mark.parametrize("packed", [True, False])
def test_mask_rows_at_any_alignment_match_the_single_games(threads, offset, packed):
    games = 37
    batch, singles = played_games(plies=5, games=games, threads=threads)
    buffer, mask = array_at(offset, np.uint8, games, (GameBatch.ACTIONS // 8 if packed else GameBatch.ACTIONS,))
    batch.step(np.full(games, -1, np.int32), legal_mask=mask)
    for i, game in enumerate(singles):
        want = np.zeros(GameBatch.ACTIONS, np.uint8)
        want[[game.action_index(m) for m in game.legal_actions_uci()]] = 1
        assert mask[i].tolist() == (np.packbits(want, bitorder="little") if packed else want).tolist()
    assert untouched(buffer, offset, mask)
