"""The Elo difference a match's score implies, with a 95% confidence interval.

The score is the mean of the per-game points of one player (1 a win, 1/2 a draw, 0 a loss).
Its standard error is the per-game points' standard deviation over the square root of the
number of games (the normal approximation, which counts draws at their real frequency); the
interval is score +- 1.96 standard errors, and both the score and its interval's ends are turned
into Elo with the logistic curve, elo(s) = -400 log10(1/s - 1).

A score of 0 or 1 has no finite Elo: it is computed as if half a game had gone the other way
(a score of (N - 1/2) / N), printed as a bound (">= +X" or "<= -X"), and the open end of the
interval is infinite. Interval ends beyond that are clamped the same way.
"""

from __future__ import annotations

import math
from collections.abc import Sequence
from dataclasses import dataclass

Z_95 = 1.959964


@dataclass(frozen=True)
class EloEstimate:
    games: int
    score: float  # mean points per game, 0..1
    elo: float  # Elo difference implied by the score (a bound when the score is 0 or 1)
    low: float  # 95% confidence interval; -inf or +inf at an open end
    high: float

    def __str__(self) -> str:
        bound = {0.0: "<= ", 1.0: ">= "}.get(self.score, "")
        return f"{bound}{signed(self.elo)} [{signed(self.low)}, {signed(self.high)}] (95% confidence)"


def signed(elo: float) -> str:
    """Whole Elo points with a sign ("+0", never "-0"), or "+inf" / "-inf"."""
    return f"{elo:+}" if math.isinf(elo) else f"{round(elo) or 0:+d}"


def elo_of_score(score: float) -> float:
    return -400.0 * math.log10(1.0 / score - 1.0)


def score_interval(points: Sequence[float]) -> tuple[float, float, float]:
    """The mean of one player's points in each game and the ends of its 95% interval, score
    +- 1.96 standard errors (not clamped to 0..1)."""
    games = len(points)
    if games == 0:
        raise ValueError("an estimate needs at least one game")
    score = sum(points) / games
    spread = math.sqrt(sum((p - score) ** 2 for p in points) / games)
    error = spread / math.sqrt(games)
    return score, score - Z_95 * error, score + Z_95 * error


def estimate(points: Sequence[float]) -> EloEstimate:
    """The estimate from one player's points in each game (each 0, 0.5 or 1)."""
    games = len(points)
    score, low_score, high_score = score_interval(points)
    edge = 0.5 / games

    def clamped_elo(s: float) -> float:
        return elo_of_score(min(max(s, edge), 1.0 - edge))

    low = -math.inf if score == 0.0 else clamped_elo(low_score)
    high = math.inf if score == 1.0 else clamped_elo(high_score)
    return EloEstimate(games, score, clamped_elo(score), low, high)


__all__ = ["EloEstimate", "elo_of_score", "estimate", "score_interval", "signed"]
