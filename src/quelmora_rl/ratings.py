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
import sys
from collections.abc import Callable, Iterator
from dataclasses import dataclass

from quelmora_rl._command_line import add_match_options, bot_name, built_in_names, open_records, run_until_stopped
from quelmora_rl.arena import DEFAULT_MAX_PLIES, MatchResult, derive_seed, play_match
from quelmora_rl.bots.registry import factory
from quelmora_rl.elo import signed
from quelmora_rl.records import GameRecord


@dataclass(frozen=True)
class Rung:
    bot: str
    match: MatchResult | None  # against the bot before it; None for the anchor
    rating: float
    low: float
    high: float


def ladder(
    bots: list[str],
    games: int,
    seed: int = 0,
    swap: bool = True,
    workers: int | None = None,
    max_plies: int = DEFAULT_MAX_PLIES,
    address: str | None = None,
    progress: bool = False,
    on_record: Callable[[GameRecord], None] | None = None,
) -> list[Rung]:
    """Play each bot against the one before it and rate them all against the first."""
    return list(climb(bots, games, seed, swap, workers, max_plies, address, progress, on_record))


def climb(
    bots: list[str],
    games: int,
    seed: int = 0,
    swap: bool = True,
    workers: int | None = None,
    max_plies: int = DEFAULT_MAX_PLIES,
    address: str | None = None,
    progress: bool = False,
    on_record: Callable[[GameRecord], None] | None = None,
) -> Iterator[Rung]:
    """The rungs of `ladder`, each as soon as its match has ended; every bot name is checked
    before the first game (ValueError), and `on_record` is given each game as `play_match` gives it."""
    for name in bots:
        factory(name)
    rung = Rung(bots[0], None, 0.0, 0.0, 0.0)
    yield rung
    for index, bot in enumerate(bots[1:], 1):
        match = play_match(
            bot,
            bots[index - 1],
            games,
            derive_seed(seed, "ladder", index),
            workers=workers,
            max_plies=max_plies,
            swap=swap,
            address=address,
            progress=progress,
            on_record=on_record,
        )
        rung = rung_above(rung, bot, match)
        yield rung


def rung_above(below: Rung, bot: str, match: MatchResult) -> Rung:
    """`bot`'s rung from its match against the bot of `below`: the ratings add up, and the
    half-widths of the intervals on each side add up in quadrature (an open end stays open)."""
    rating = match.elo()
    low = math.hypot(below.rating - below.low, rating.elo - rating.low)
    high = math.hypot(below.high - below.rating, rating.high - rating.elo)
    centre = below.rating + rating.elo
    return Rung(bot, match, centre, centre - low, centre + high)


def table(rungs: list[Rung]) -> str:
    """The ladder as a Markdown table."""
    lines = [
        "| bot | against | wins-draws-losses | score | Elo difference [95%] | rating [95%] |",
        "|---|---|---:|---:|---:|---:|",
    ]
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
    parser = argparse.ArgumentParser(
        prog="python -m quelmora_rl.ratings",
        description="Rate bots on a ladder: each plays the one before it.",
        epilog=f"Bots: a built-in name ({built_in_names()}) or module:callable, called with seed=.",
    )
    parser.add_argument("bots", nargs="+", type=bot_name, metavar="BOT", help="bots from the anchor up")
    add_match_options(parser, games=200, max_plies=DEFAULT_MAX_PLIES, each=" per match")
    parser.add_argument("--swap", action="store_true", help="alternate colours within each match")
    args = parser.parse_args(argv)
    if len(args.bots) < 2:
        parser.error("a ladder needs at least two bots")
    kept = open_records(parser, args.jsonl, args.force, args.bots)
    rungs: list[Rung] = []
    status = run_until_stopped(
        parser.prog,
        lambda: rungs.extend(
            climb(
                args.bots,
                args.games,
                args.seed,
                args.swap,
                args.workers,
                args.max_plies,
                args.address,
                progress=not args.quiet,
                on_record=kept.keep,
            )
        ),
        kept,
    )
    if rungs and len(rungs) < len(args.bots):
        # The match that was stopped, as far as it went.
        stopped = kept.records[sum(len(rung.match.records) for rung in rungs if rung.match) :]
        if stopped:
            bot, below = args.bots[len(rungs)], args.bots[len(rungs) - 1]
            rungs.append(rung_above(rungs[-1], bot, MatchResult.of(bot, below, stopped, args.swap)))
    print(table(rungs))
    if status:
        sys.exit(status)


__all__ = ["Rung", "climb", "ladder", "main", "rung_above", "table"]

if __name__ == "__main__":
    main()
