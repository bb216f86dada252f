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
