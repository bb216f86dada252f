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
import multiprocessing
import os
import random
import sys
from collections.abc import Iterable, Iterator
from dataclasses import dataclass
from typing import Any

from quelmora import SelfPlayGame
from quelmora_rl.bots import Bot, make, view_of
from quelmora_rl.elo import EloEstimate, estimate
from quelmora_rl.records import START_FEN, GameRecord, result_of, write_jsonl

DEFAULT_MAX_PLIES = 1000


def derive_seed(*parts: object) -> int:
    """A 63-bit seed from the given parts; the same parts give the same seed on every machine
    (random.Random hashes a text seed with SHA-512, not with Python's salted hash)."""
    return random.Random(" ".join(map(str, parts))).getrandbits(63)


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


def play_game(spec: GameSpec) -> GameRecord:
    """Play one game to its end, its ply limit or a side without a move."""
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
        move = bots[side].choose(view)
        if move not in view.legal_moves:
            raise ValueError(
                f"bot {names[side]!r} chose {move!r}, not a legal move, at ply {len(moves)} of game {spec.index}"
            )
        game.apply(move)
        moves.append(move)
    return GameRecord(
        white=spec.white, black=spec.black, moves=moves, result=result_of(game),
        termination=termination, fen=spec.fen, seed=spec.seed, game=spec.index,
        white_settings=bot_settings(bots[0], seeds[0]), black_settings=bot_settings(bots[1], seeds[1]),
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

    def points(self) -> list[float]:
        """A's points in each game: 1 a win, 0.5 a draw, 0 a loss."""
        white_points = {"1-0": 1.0, "0-1": 0.0, "1/2-1/2": 0.5}
        return [white_points[r.result] if white else 1.0 - white_points[r.result]
                for r, white in zip(self.records, self.a_white, strict=True)]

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
    white: str, black: str, games: int, seed: int = 0, workers: int | None = None,
    max_plies: int = DEFAULT_MAX_PLIES, swap: bool = False, address: str | None = None,
    progress: bool = False, fen: str = START_FEN,
) -> MatchResult:
    """Play `games` games of bot A (`white`) against bot B (`black`) from `fen`; with `swap` A
    has Black in the odd-numbered games. `workers` processes (None: one per core; 1: in this
    process), or the Ray cluster at `address`. `progress` draws a bar on stderr."""
    SelfPlayGame(fen)  # a bad start position fails here, not in every worker
    specs = match_specs(white, black, games, seed, max_plies, swap, fen)
    if address is not None:
        played: Iterable[GameRecord] = play_on_ray(specs, address)
    else:
        played = play_in_processes(specs, workers or usable_cores())
    records = sorted(with_progress(played, len(specs), progress), key=lambda r: r.game or 0)
    return MatchResult(white, black, records, [not (swap and k % 2) for k in range(games)])


def usable_cores() -> int:
    """The cores this process may run on (its affinity mask, where the system has one)."""
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1


def one_torch_thread() -> None:
    """Each worker plays one game at a time, so a bot's network runs best on one thread: with
    torch's default of a thread per core in every worker the cores are oversubscribed many times."""
    os.environ["OMP_NUM_THREADS"] = "1"
    if "torch" in sys.modules:
        sys.modules["torch"].set_num_threads(1)


def play_in_processes(specs: list[GameSpec], workers: int) -> Iterator[GameRecord]:
    """Records as games finish, in any order."""
    if workers == 1 or len(specs) <= 1:
        yield from map(play_game, specs)
        return
    with multiprocessing.Pool(min(workers, len(specs)), initializer=one_torch_thread) as pool:
        yield from pool.imap_unordered(play_game, specs)


def play_on_ray(specs: list[GameSpec], address: str) -> Iterator[GameRecord]:
    """Records as games finish on the Ray cluster at `address` ("auto", "local", "ray://...")."""
    import ray

    if not ray.is_initialized():
        ray.init(address=None if address == "local" else address)
    remote_game = ray.remote(play_game)
    pending = [remote_game.remote(spec) for spec in specs]
    while pending:
        done, pending = ray.wait(pending, num_returns=1)
        yield from ray.get(done)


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


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="python -m quelmora_rl.arena",
        description="Play bot A (--white) against bot B (--black) and rate A against B.",
    )
    parser.add_argument("--white", required=True, help="bot A: a built-in name or module:callable")
    parser.add_argument("--black", required=True, help="bot B: a built-in name or module:callable")
    parser.add_argument("--games", type=int, default=100, help="number of games (default 100)")
    parser.add_argument("--seed", type=int, default=0, help="match seed (default 0)")
    parser.add_argument("--jsonl", metavar="FILE", help="write every game as a JSON line")
    parser.add_argument("--workers", type=int, help="processes (default: one per core)")
    parser.add_argument("--max-plies", type=int, default=DEFAULT_MAX_PLIES,
                        help=f"a game this long is a draw (default {DEFAULT_MAX_PLIES})")
    parser.add_argument("--swap", action="store_true", help="A plays Black in odd-numbered games")
    parser.add_argument("--fen", default=START_FEN, help="start position (default: the standard one)")
    parser.add_argument("--address", help="play on this Ray cluster (e.g. auto) instead of local processes")
    parser.add_argument("--quiet", action="store_true", help="no progress bar")
    args = parser.parse_args(argv)
    if args.games < 1 or args.max_plies < 0 or (args.workers is not None and args.workers < 1):
        parser.error("--games and --workers must be at least 1, --max-plies at least 0")
    return args


def main(argv: list[str] | None = None) -> None:
    args = parse_args(argv)
    result = play_match(args.white, args.black, args.games, args.seed, workers=args.workers,
                        max_plies=args.max_plies, swap=args.swap, address=args.address,
                        progress=not args.quiet, fen=args.fen)
    if args.jsonl:
        write_jsonl(args.jsonl, result.records)
    print(result.summary())


__all__ = ["GameSpec", "MatchResult", "derive_seed", "main", "play_game", "play_match"]

if __name__ == "__main__":
    # Run through the package's own module, so that workers unpickle quelmora_rl.arena.play_game
    # rather than a function of __main__ (which a spawned or forkserver worker would not have).
    from quelmora_rl.arena import main as package_main

    package_main()
