"""Positions to measure on, taken from seeded random games rather than the start position alone.

Every game is played from the start position with its own seeded generator; a clone of the game
is kept at every `stride`-th ply (at a different offset for each game, so that the samples cover
all stages of a game), and the whole move sequence of each game is kept for timing `apply`.
"""

from __future__ import annotations

import random
from dataclasses import dataclass


@dataclass
class Sample:
    start: object  # a game in the start position; `apply` replays the games from clones of it
    games: list  # clones of games in play, at various plies
    moves: list[list[str]]  # legal_actions_uci() of each of `games`
    trajectories: list[list[str]]  # the moves of each whole game, king capture included

    @property
    def move_count(self) -> int:
        return sum(map(len, self.moves))

    @property
    def ply_count(self) -> int:
        return sum(map(len, self.trajectories))


def sample_positions(game_class, games: int, stride: int, seed: int = 20261218) -> Sample:
    start = game_class()
    snapshots, trajectories = [], []
    for number in range(games):
        choice = random.Random(seed + number).choice
        game = start.clone()
        played = []
        while not game.is_terminal():
            moves = game.legal_actions_uci()
            if not moves:
                break
            if len(played) % stride == number % stride:
                snapshots.append(game.clone())
            move = choice(moves)
            game.apply(move)
            played.append(move)
        trajectories.append(played)
    return Sample(start, snapshots, [g.legal_actions_uci() for g in snapshots], trajectories)
