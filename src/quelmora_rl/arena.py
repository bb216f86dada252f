"""Matches between two bots: many games in parallel, a score and an Elo difference.

    python -m quelmora_rl.arena --white greedy --black random --games 200 --seed 1 --swap --jsonl games.jsonl

Game k of a match with seed S gets its own seed from (S, k) alone, and each bot is made afresh
for the game with a seed drawn from that, so a match gives the same games whatever the number of
workers and whichever worker plays which game. With swap, odd-numbered games give A the black
pieces. A game ends when a king is captured; a game that reaches the ply limit, or whose side
to move has no move at all, is a draw.
"""

from __future__ import annotations

import argparse
import os
import sys
from collections.abc import Callable, Generator, Iterable, Iterator
from contextlib import contextmanager
from dataclasses import dataclass
from typing import Any

import numpy as np

from quelmora import SelfPlayGame
from quelmora_rl import _batch_match
from quelmora_rl._arguments import flag, whole_number
from quelmora_rl._batch_match import Player
from quelmora_rl._command_line import (
    add_match_options,
    bot_name,
    built_in_names,
    open_records,
    position,
    run_until_stopped,
)
from quelmora_rl._game_workers import GameError, GameWorkers, IllegalMove, Moving, play_reported
from quelmora_rl._seeds import derive_seed
from quelmora_rl.bots import Bot, make, view_of
from quelmora_rl.bots.registry import factory
from quelmora_rl.elo import EloEstimate, estimate
from quelmora_rl.records import START_FEN, GameRecord, result_of

DEFAULT_MAX_PLIES = 1000


@dataclass(frozen=True)
class GameSpec:
    """Everything one game depends on: a worker needs nothing else."""

    index: int
    white: str
    black: str
    seed: int
    max_plies: int = DEFAULT_MAX_PLIES
    fen: str = START_FEN


def bot_settings(bot: Bot, seed: int) -> dict[str, Any]:
    """The bot's seed and whatever it reports in a `settings` mapping of its own."""
    return {"seed": seed, **dict(getattr(bot, "settings", {}))}


def play_game(spec: GameSpec, moving: Moving | None = None) -> GameRecord:
    """Play one game to its end, its ply limit or a side without a move; `moving(ply, white)`,
    if given, is told before each move who is to move."""
    seeds = derive_seed(spec.seed, "white"), derive_seed(spec.seed, "black")
    bots = make(spec.white, seed=seeds[0]), make(spec.black, seed=seeds[1])
    names = spec.white, spec.black
    for bot, white in zip(bots, (True, False)):
        if hasattr(bot, "reset"):  # a bot that tracks its history learns where the game starts
            bot.reset(white, spec.fen)
    game = SelfPlayGame(spec.fen)
    moves: list[str] = []
    termination = "king_captured"
    while not game.is_terminal():
        if len(moves) >= spec.max_plies:
            termination = "ply_limit"
            break
        view = view_of(game, ply=len(moves))
        if not view.legal_moves:
            termination = "no_moves"
            break
        side = 0 if view.white else 1
        if moving is not None:
            moving(len(moves), view.white)
        move = bots[side].choose(view)
        if move not in view.legal_moves:
            raise IllegalMove(
                f"bot {names[side]!r} chose {move!r}, not a legal move, at ply {len(moves)} of game {spec.index}"
            )
        game.apply(move)
        moves.append(move)
    return GameRecord(
        white=spec.white,
        black=spec.black,
        moves=moves,
        result=result_of(game),
        termination=termination,
        fen=spec.fen,
        seed=spec.seed,
        game=spec.index,
        white_settings=bot_settings(bots[0], seeds[0]),
        black_settings=bot_settings(bots[1], seeds[1]),
    )


def match_specs(a: str, b: str, games: int, seed: int, max_plies: int, swap: bool, fen: str) -> list[GameSpec]:
    def colours(index: int) -> tuple[str, str]:
        return (b, a) if swap and index % 2 else (a, b)

    return [GameSpec(k, *colours(k), derive_seed(seed, k), max_plies, fen) for k in range(games)]


@dataclass
class MatchResult:
    """The games of A against B, by game index; `a_white[k]` says whether A had White in game k."""

    a: str
    b: str
    records: list[GameRecord]
    a_white: list[bool]

    @classmethod
    def of(cls, a: str, b: str, records: list[GameRecord], swap: bool) -> MatchResult:
        """The result of `records` (some or all games of a match, in game order)."""
        return cls(a, b, records, [not (swap and (r.game or 0) % 2) for r in records])

    def points(self) -> list[float]:
        """A's points in each game: 1 a win, 0.5 a draw, 0 a loss."""
        white_points = {"1-0": 1.0, "0-1": 0.0, "1/2-1/2": 0.5}
        return [
            white_points[r.result] if white else 1.0 - white_points[r.result]
            for r, white in zip(self.records, self.a_white, strict=True)
        ]

    @property
    def wins(self) -> int:
        return self.points().count(1.0)

    @property
    def draws(self) -> int:
        return self.points().count(0.5)

    @property
    def losses(self) -> int:
        return self.points().count(0.0)

    def elo(self) -> EloEstimate:
        return estimate(self.points())

    def summary(self) -> str:
        """What the command prints: A's wins, draws and losses, its score and Elo difference."""
        points = self.points()
        lines = [
            f"{self.a} against {self.b}, {len(points)} games, {sum(self.a_white)} with White",
            f"wins    {self.wins}",
            f"draws   {self.draws}",
            f"losses  {self.losses}",
            f"score   {sum(points) / len(points):.3f} ({sum(points):g} of {len(points)})" if points else "score   -",
            f"elo     {self.elo()}" if points else "elo     -",
        ]
        return "\n".join(lines)


def play_match(
    white: Player,
    black: Player,
    games: int,
    seed: int = 0,
    workers: int | None = None,
    max_plies: int = DEFAULT_MAX_PLIES,
    swap: bool = False,
    address: str | None = None,
    progress: bool = False,
    fen: str = START_FEN,
    on_record: Callable[[GameRecord], None] | None = None,
) -> MatchResult:
    """Play `games` games of bot A (`white`) against bot B (`black`) from `fen`; with `swap` A
    has Black in the odd-numbered games. `workers` processes (None: one per core; 1: in this
    process), or the Ray cluster at `address`. `progress` draws a bar on stderr.

    A and B are bots' names, or else bot objects or batched players (as `quelmora_rl.evaluate`
    takes them): those games are played together on one GameBatch in this process, each named
    bot exactly as a worker would play it (`workers` is not used, and `address` refused).

    `on_record` is given each record in game order as soon as it and every game before it have
    ended; when the match stops early (GameError, Ctrl-C), it is given the games that ended,
    still in order, before the exception goes on."""
    check_match(white, black, games, max_plies, workers, swap, progress)
    SelfPlayGame(fen)  # a bad start position fails here, not in every worker
    if not (isinstance(white, str) and isinstance(black, str)):
        return play_in_process(white, black, games, seed, max_plies, swap, address, fen, on_record)
    specs = match_specs(white, black, games, seed, max_plies, swap, fen)
    records: list[GameRecord] = []

    def keep(record: GameRecord) -> None:
        records.append(record)
        if on_record is not None:
            on_record(record)

    order = GameOrder(keep)
    with played_games(specs, workers or usable_cores(), address) as played:
        try:
            for record in with_progress(played, len(specs), progress):
                order.add(record)
        finally:
            order.flush()
    return MatchResult.of(white, black, records, swap)


def play_in_process(
    a: Player,
    b: Player,
    games: int,
    seed: int,
    max_plies: int,
    swap: bool,
    address: str | None,
    fen: str,
    on_record: Callable[[GameRecord], None] | None,
) -> MatchResult:
    """The match on one GameBatch here, for players that cannot be sent to a worker by name."""
    if address is not None:
        raise ValueError("bot objects and batched players play in this process: leave out address")
    seeds = [derive_seed(seed, k) for k in range(games)]
    a_white = np.array([not (swap and k % 2) for k in range(games)])
    played = _batch_match.play(a, b, a_white, seeds, max_plies, fen, keep_moves=True)
    records = _batch_match.records(played, seeds, fen)
    for record in records:
        if on_record is not None:
            on_record(record)
    return MatchResult.of(played.seats[0].name, played.seats[1].name, records, swap)


def check_match(
    white: Player, black: Player, games: int, max_plies: int, workers: int | None, swap: bool, progress: bool
) -> None:
    """ValueError or TypeError for arguments no match can be played with, before any game."""
    for name in (white, black):
        if isinstance(name, str):
            factory(name)
    whole_number("games", games, 1)
    whole_number("max_plies", max_plies, 1)
    if workers is not None:
        whole_number("workers", workers, 1)
    flag("swap", swap)
    flag("progress", progress)


class GameOrder:
    """Records that end in any order, handed to `keep` in game order: each as soon as every
    game before it has been handed on, the rest (after a gap) by `flush`."""

    def __init__(self, keep: Callable[[GameRecord], object]) -> None:
        self._keep = keep
        self._next = 0
        self._waiting: dict[int, GameRecord] = {}

    def add(self, record: GameRecord) -> None:
        self._waiting[record.game or 0] = record
        while self._next in self._waiting:
            self._keep(self._waiting.pop(self._next))
            self._next += 1

    def flush(self) -> None:
        for game in sorted(self._waiting):
            self._keep(self._waiting.pop(game))


def usable_cores() -> int:
    """The cores this process may run on (its affinity mask, where the system has one)."""
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1


@contextmanager
def played_games(specs: list[GameSpec], workers: int, address: str | None) -> Iterator[Iterator[GameRecord]]:
    """The records of `specs` as games end, in any order: on the Ray cluster at `address`, in
    `workers` processes, or in this one; whatever plays them stops on leaving."""
    if address is not None:
        on_ray = play_on_ray(specs, address)
        try:
            yield on_ray
        finally:
            on_ray.close()
    elif workers == 1 or len(specs) <= 1:
        # Ctrl-C here is the user's (or SIGTERM's): it stops the match rather than the game.
        yield (play_reported(play_game, spec, [0, 0], 0, passing=(KeyboardInterrupt,)) for spec in specs)
    else:
        with GameWorkers(min(workers, len(specs)), play_game) as pool:
            yield pool.play(specs)


def play_on_ray(specs: list[GameSpec], address: str) -> Generator[GameRecord, None, None]:
    """Records as games finish on the Ray cluster at `address` ("auto", "local", "ray://...");
    the games not yet finished are cancelled when the records stop being read."""
    import ray

    if not ray.is_initialized():
        ray.init(address=None if address == "local" else address)
    remote_game = ray.remote(play_game)
    pending = [remote_game.remote(spec) for spec in specs]
    try:
        while pending:
            done, pending = ray.wait(pending, num_returns=1)
            yield from ray.get(done)
    finally:
        for task in pending:
            ray.cancel(task)


def with_progress(records: Iterable[GameRecord], total: int, show: bool) -> Iterator[GameRecord]:
    """The records, counted on stderr: a tqdm bar if tqdm is installed, else a plain count."""
    if not show:
        yield from records
        return
    try:
        from tqdm import tqdm  # type: ignore[import-untyped,unused-ignore]
    except ImportError:
        for done, record in enumerate(records, 1):
            print(f"\rarena: {done}/{total} games", end="\n" if done == total else "", file=sys.stderr)
            yield record
        return
    yield from tqdm(records, total=total, desc="arena", unit="game", file=sys.stderr)


def parse_args(argv: list[str] | None) -> tuple[argparse.ArgumentParser, argparse.Namespace]:
    parser = argparse.ArgumentParser(
        prog="python -m quelmora_rl.arena",
        description="Play bot A (--white) against bot B (--black) and rate A against B.",
        epilog=f"Bots: a built-in name ({built_in_names()}) or module:callable, called with seed=.",
    )
    parser.add_argument("--white", required=True, type=bot_name, metavar="BOT", help="bot A")
    parser.add_argument("--black", required=True, type=bot_name, metavar="BOT", help="bot B")
    add_match_options(parser, games=100, max_plies=DEFAULT_MAX_PLIES)
    parser.add_argument("--swap", action="store_true", help="A plays Black in odd-numbered games")
    parser.add_argument("--fen", default=START_FEN, type=position, help="start position (default: the standard one)")
    return parser, parser.parse_args(argv)


def main(argv: list[str] | None = None) -> None:
    parser, args = parse_args(argv)
    kept = open_records(parser, args.jsonl, args.force, [args.white, args.black])
    status = run_until_stopped(
        parser.prog,
        lambda: play_match(
            args.white,
            args.black,
            args.games,
            args.seed,
            workers=args.workers,
            max_plies=args.max_plies,
            swap=args.swap,
            address=args.address,
            progress=not args.quiet,
            fen=args.fen,
            on_record=kept.keep,
        ),
        kept,
    )
    print(MatchResult.of(args.white, args.black, kept.records, args.swap).summary())
    if status:
        sys.exit(status)


__all__ = ["GameError", "GameSpec", "MatchResult", "derive_seed", "main", "play_game", "play_match"]

if __name__ == "__main__":
    # Run through the package's own module, so that workers unpickle quelmora_rl.arena.play_game
    # rather than a function of __main__ (which a spawned or forkserver worker would not have).
    from quelmora_rl.arena import main as package_main

    package_main()
