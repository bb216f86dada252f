"""A ratings table from a ladder of matches: each bot plays the one named before it.

    python -m quelmora_rl.ratings random greedy search --games 200 --seed 1 --swap --jsonl ladder.jsonl

The first bot is the anchor, rated 0. Each other bot's rating is the one before it plus the Elo
difference of their match; the interval's half-widths on each side add up in quadrature along
the ladder (the matches are independent), and an open end (a match won or lost in every game)
stays open above it. So a ladder is most precise when neighbours are close in strength.
"""

from __future__ import annotations

import argparse
import math
from dataclasses import dataclass

from quelmora_rl.arena import DEFAULT_MAX_PLIES, MatchResult, derive_seed, play_match
from quelmora_rl.elo import signed
from quelmora_rl.records import write_jsonl


@dataclass(frozen=True)
class Rung:
    bot: str
    match: MatchResult | None  # against the bot before it; None for the anchor
    rating: float
    low: float
    high: float


def ladder(bots: list[str], games: int, seed: int = 0, swap: bool = True, workers: int | None = None,
           max_plies: int = DEFAULT_MAX_PLIES, address: str | None = None, progress: bool = False) -> list[Rung]:
    """Play each bot against the one before it and rate them all against the first."""
    rungs = [Rung(bots[0], None, 0.0, 0.0, 0.0)]
    below_low = below_high = 0.0  # squared half-widths so far
    for index, bot in enumerate(bots[1:], 1):
        match = play_match(bot, bots[index - 1], games, derive_seed(seed, "ladder", index), workers=workers,
                           max_plies=max_plies, swap=swap, address=address, progress=progress)
        rating = match.elo()
        below_low += (rating.elo - rating.low) ** 2
        below_high += (rating.high - rating.elo) ** 2
        centre = rungs[-1].rating + rating.elo
        rungs.append(Rung(bot, match, centre, centre - math.sqrt(below_low), centre + math.sqrt(below_high)))
    return rungs


def table(rungs: list[Rung]) -> str:
    """The ladder as a Markdown table."""
    lines = ["| bot | against | wins-draws-losses | score | Elo difference [95%] | rating [95%] |",
             "|---|---|---:|---:|---:|---:|"]
    for below, rung in zip([None, *rungs], rungs):
        if rung.match is None or below is None:
            lines.append(f"| {rung.bot} | (anchor) | | | | 0 |")
            continue
        match, rating = rung.match, rung.match.elo()
        lines.append(
            f"| {rung.bot} | {below.bot} | {match.wins}-{match.draws}-{match.losses} | {rating.score:.3f} | "
            f"{rating} | {signed(rung.rating)} [{signed(rung.low)}, {signed(rung.high)}] |"
        )
    return "\n".join(line.replace(" (95% confidence)", "") for line in lines)


def main(argv: list[str] | None = None) -> None:
    parser = argparse.ArgumentParser(prog="python -m quelmora_rl.ratings",
                                     description="Rate bots on a ladder: each plays the one before it.")
    parser.add_argument("bots", nargs="+", help="bots from the anchor up: built-in names or module:callable")
    parser.add_argument("--games", type=int, default=200, help="games per match (default 200)")
    parser.add_argument("--seed", type=int, default=0, help="ladder seed (default 0)")
    parser.add_argument("--swap", action="store_true", help="alternate colours within each match")
    parser.add_argument("--workers", type=int, help="processes (default: one per core)")
    parser.add_argument("--max-plies", type=int, default=DEFAULT_MAX_PLIES, help="a game this long is a draw")
    parser.add_argument("--address", help="play on this Ray cluster instead of local processes")
    parser.add_argument("--jsonl", metavar="FILE", help="write the games of every match as JSON lines")
    parser.add_argument("--quiet", action="store_true", help="no progress bars")
    args = parser.parse_args(argv)
    if len(args.bots) < 2:
        parser.error("a ladder needs at least two bots")
    rungs = ladder(args.bots, args.games, args.seed, args.swap, args.workers, args.max_plies, args.address,
                   progress=not args.quiet)
    if args.jsonl:
        write_jsonl(args.jsonl, [r for rung in rungs if rung.match for r in rung.match.records])
    print(table(rungs))


__all__ = ["Rung", "ladder", "main", "table"]

if __name__ == "__main__":
    main()
