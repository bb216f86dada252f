"""How strong a policy is: a match against an opponent on one GameBatch, in this process.

    from quelmora_rl import evaluate

    result = evaluate(my_batched_policy, "greedy", games=200, seed=1)
    print(result)  # wins-draws-losses, the score with its 95% interval, and the Elo difference

`policy` and `opponent` are each a bot's name ("random", "greedy", "search", "module:callable"),
a bot object (`choose(view)`; one copy per game, reseeded by the game's seed where it has
`seed(seed)`), or a batched player: an object with `choose_batch(compact, legal_actions, counts)`
or a callable `f(compact, legal_actions, counts)` returning a move number per game (see
`quelmora_rl._batch_match` and docs/arena.md). The policy plays White in the even-numbered games
and Black in the others; game k is seeded as game k of `arena.play_match(..., swap=True)`, so
two named bots play exactly the arena's games. All games advance together, one
`GameBatch.step` per ply, and a batched player is called once per ply for all the games where
it is to move: a network is evaluated in batches as it is trained.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from quelmora_rl import _batch_match
from quelmora_rl._arguments import whole_number
from quelmora_rl._seeds import derive_seed
from quelmora_rl.elo import EloEstimate, estimate, score_interval
from quelmora_rl.records import START_FEN

DEFAULT_MAX_PLIES = 1000


@dataclass(frozen=True)
class Evaluation:
    """The policy's results: its points' mean (`score`) with a 95% interval, the Elo
    difference they imply (`elo`, with its own interval) and the plies of all games."""

    wins: int
    draws: int
    losses: int
    score: float
    score_low: float
    score_high: float
    elo: EloEstimate
    plies: int = 0

    @property
    def games(self) -> int:
        return self.wins + self.draws + self.losses

    def __str__(self) -> str:
        return (
            f"{self.wins}-{self.draws}-{self.losses}, score {self.score:.3f} "
            f"[{self.score_low:.3f}, {self.score_high:.3f}], Elo {self.elo}"
        )


def evaluate(
    policy: _batch_match.Player,
    opponent: _batch_match.Player,
    games: int = 100,
    seed: int = 0,
    max_plies: int = DEFAULT_MAX_PLIES,
    fen: str = START_FEN,
) -> Evaluation:
    """`games` games of `policy` against `opponent`, colours swapped from game to game."""
    whole_number("games", games, 1)
    whole_number("max_plies", max_plies, 1)
    policy_white = np.arange(games) % 2 == 0
    seeds = [derive_seed(seed, k) for k in range(games)]
    played = _batch_match.play(policy, opponent, policy_white, seeds, max_plies, fen)
    points = np.where(policy_white, played.values, -played.values) / 2 + 0.5
    return of_points(points.tolist(), int(played.plies.sum()))


def of_points(points: list[float], plies: int = 0) -> Evaluation:
    """The evaluation of one player's points in each game (1, 0.5 or 0), `plies` played in all."""
    score, low, high = score_interval(points)
    return Evaluation(
        points.count(1.0),
        points.count(0.5),
        points.count(0.0),
        score,
        max(0.0, low),
        min(1.0, high),
        estimate(points),
        plies,
    )


__all__ = ["Evaluation", "evaluate"]
