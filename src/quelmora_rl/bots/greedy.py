"""A bot that grabs: the enemy king when it can, else the most valuable piece it sees."""

from __future__ import annotations

import random

from quelmora_rl.bots.knowledge import VALUES, destination, read
from quelmora_rl.bots.view import View


class GreedyBot:
    """Takes the king when a legal move lands where the view shows or remembers it; else the
    most valuable capture of a piece it sees now; else a random move. Ties go to its seeded rng.
    """

    def __init__(self, seed: int = 0) -> None:
        self._rng = random.Random(seed)

    def seed(self, seed: int) -> None:
        """Break ties from now on as `GreedyBot(seed)` would."""
        self._rng.seed(seed)

    def choose(self, view: View) -> str:
        knowledge = read(view)
        kings = {s for s, kind in knowledge.seen_enemy.items() if kind == "k"}
        kings |= {s for s, (kind, _) in knowledge.believed_enemy.items() if kind == "k"}
        king_takes = [m for m in view.legal_moves if destination(m) in kings]
        if king_takes:
            return self._rng.choice(king_takes)
        gains = {
            m: VALUES[knowledge.seen_enemy[destination(m)]]
            for m in view.legal_moves
            if destination(m) in knowledge.seen_enemy
        }
        if gains:
            best = max(gains.values())
            return self._rng.choice([m for m, gain in gains.items() if gain == best])
        return self._rng.choice(view.legal_moves)


__all__ = ["GreedyBot"]
