"""The first end of a game decides it for good: moves played after it still change the position
and the beliefs, never `is_terminal()` or `terminal_value()`, in single games and in batches."""

import random

import numpy as np
import pytest

from quelmora import SelfPlayGame
from quelmora_batch import GameBatch


def outcome(game):
    return game.is_terminal(), game.terminal_value(True), game.terminal_value(False)


def random_game_to_its_end(rng):
    game = SelfPlayGame()
    while not game.is_terminal():
        game.apply(rng.choice(game.legal_actions_uci()))
    return game


def test_random_games_keep_their_result_when_play_goes_on():
    rng = random.Random(10)
    changed_position = 0
    for _ in range(300):
        game = random_game_to_its_end(rng)
        decided = outcome(game)
        assert decided[0] and decided[1] in (-1.0, 1.0)
        for _ in range(40):
            moves = game.legal_actions_uci()
            if not moves:
                break
            board = game.board
            game.apply(rng.choice(moves))
            changed_position += game.board != board
            assert outcome(game) == decided
    # Play after the end is real play: most moves change the position (a king capture does not).
    assert changed_position > 300


def outcomes(batch):
    n = len(batch)
    terminal, white, black = np.empty(n, np.bool_), np.empty(n, np.float32), np.empty(n, np.float32)
    batch.write_terminal(terminal)
    batch.write_values(white, True)
    batch.write_values(black, False)
    return terminal, white, black


def test_batched_games_keep_their_result_when_play_goes_on():
    n = 300
    batch = GameBatch(n, threads=4)
    batch.random_playouts(7)
    terminal, white, black = outcomes(batch)
    assert terminal.all() and (white == -black).all() and (np.abs(white) == 1).all()
    rng = np.random.default_rng(7)
    rows, counts = np.empty((n, GameBatch.MAX_MOVES), np.int32), np.empty(n, np.int32)
    for _ in range(40):
        batch.write_legal_actions(rows, counts)
        batch.step(np.where(counts > 0, (rng.random(n) * counts).astype(np.int64), -1))
        now = outcomes(batch)
        assert all((a == b).all() for a, b in zip(now, (terminal, white, black)))
    # The batch and a single game agree on every record, results included.
    for i in range(0, n, 37):
        assert outcome(batch.game(i)) == (True, float(white[i]), float(black[i]))


@pytest.mark.parametrize(
    ("moves", "ending", "white_won"),
    [
        # White moves Black's king (never offered, but playable): Black has no king and has lost.
        # Black then moves that piece, now White's king, back as its own: both kings stand again.
        (["e8d8", "d8e8"], 1, True),
        # White captures Black's king; Black later captures White's.
        (["e1e8", "e1e8", "e8e1"], 1, True),
        # Black takes its own king, then White's: Black has lost, and stays lost.
        (["e1d1", "e8e8", "e8d1"], 2, True),
        # White takes its own king, then Black's.
        (["e1e1", "e1e8"], 1, False),
    ],
)
def test_the_first_end_decides(moves, ending, white_won):
    game = SelfPlayGame("4k3/8/8/8/8/8/8/4K3 w - - 0 1")
    for move in moves[:ending]:
        game.apply(move)
    decided = outcome(game)
    assert decided == (True, 1.0 if white_won else -1.0, -1.0 if white_won else 1.0)
    for move in moves[ending:]:
        game.apply(move)
        assert outcome(game) == decided
    assert outcome(GameBatch.from_games([game]).game(0)) == decided
