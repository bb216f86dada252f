"""Random playouts leave every game exactly where SelfPlayGame.apply would have: the position, both
belief boards, their staleness and the result, byte for byte.

The moves a playout draws are not visible, so each short playout is checked against every game
that the single-game API reaches in as many plies from the same start.
"""

import pytest

from helpers import random_fens
from quelmora import SelfPlayGame
from quelmora_batch import GameBatch


def game_bytes(game):
    return GameBatch.from_games([game]).to_bytes()


def reachable(game, plies):
    """The bytes of every game that apply reaches from `game` in `plies` plies, or fewer when the
    game ends or its side to move has no move."""
    if plies == 0 or game.is_terminal():
        return {game_bytes(game)}
    moves = game.legal_actions_uci()
    if not moves:
        return {game_bytes(game)}
    reached = set()
    for move in moves:
        after = game.clone()
        after.apply(move)
        reached |= reachable(after, plies - 1)
    return reached


@pytest.mark.parametrize("threads", [1, 3])
def test_each_playout_ply_is_an_applied_move(threads):
    """Two plies a call: the first move's look and the second's take different paths in a playout,
    and both must agree with apply, from the start and from positions with promotions, en passant
    and castling in reach."""
    fens = [None, *random_fens(4, 5)]
    games = [SelfPlayGame() if fen is None else SelfPlayGame(fen) for fen in fens]
    batch = GameBatch.from_games(games, threads=threads)
    played = 0
    for call in range(12):
        before = [batch.game(i) for i in range(len(games))]
        played += batch.random_playouts(call, max_plies=2)
        for i, game in enumerate(before):
            assert game_bytes(batch.game(i)) in reachable(game, 2), f"game {i}, call {call}"
    assert played > 12 * len(games)  # most calls played both plies of most games


MASK = (1 << 64) - 1
STEP = 0x9E3779B97F4A7C15


def mix(z):
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
    return z ^ (z >> 31)


class GameStream:
    """The random stream (seed, game) of a playout, as the batch draws it: SplitMix64, and a move
    number below n as the high half of the 128-bit product of a draw and n."""

    def __init__(self, seed, game):
        self.state = mix(seed) ^ mix((game + STEP) & MASK)

    def below(self, n):
        self.state = (self.state + STEP) & MASK
        return (mix(self.state) * n) >> 64


def play_like_a_playout(game, stream, plies):
    """What random_playouts does to `game`, through the single-game API: move number
    stream.below(len(moves)) of legal_actions_uci() each ply. Returns the plies played."""
    played = 0
    while played < plies and not game.is_terminal():
        moves = game.legal_actions_uci()
        if not moves:
            break
        game.apply(moves[stream.below(len(moves))])
        played += 1
    return played


@pytest.mark.parametrize("threads", [1, 4])
def test_a_playout_plays_the_move_its_stream_draws_from_the_move_list(threads):
    """Whole playouts, move for move: the move a playout finds by its place, without writing the
    list, is the one at that place of the list the learner sees, pawn moves (steps, double
    steps, captures, promotions, en passant) included."""
    fens = [None, *random_fens(11, 23)]
    games = [SelfPlayGame() if fen is None else SelfPlayGame(fen) for fen in fens] * 3
    batch = GameBatch.from_games(games, threads=threads)
    seed = 20261219
    played = batch.random_playouts(seed, max_plies=300)
    expected = 0
    for i, game in enumerate(games):
        alone = game.clone()
        expected += play_like_a_playout(alone, GameStream(seed, i), 300)
        assert game_bytes(batch.game(i)) == game_bytes(alone), f"game {i}"
    assert played == expected
