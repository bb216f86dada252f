"""How strong and how fast the built-in bots are, measured in one run.

    python bench/bots.py                       # greedy vs random, search vs greedy, 200 games each
    python bench/bots.py --games 40 --workers 4
    python bench/bots.py --pair search greedy --games 200

Each game has its own seed; the bots alternate colours so that each plays White in half the
games. A game that reaches --max-plies is a draw. Then it times each bot's moves and the sampler
on views from random games, in moves and positions per second.
"""

from __future__ import annotations

import argparse
import multiprocessing
import os
import random
import time
from collections.abc import Iterator

from quelmora import SelfPlayGame
from quelmora_rl.bots import View, make, sample_positions, view_of


def play(white: str, black: str, seed: int, max_plies: int) -> float:
    """One game; its result for White: 1, 0.5 (ply limit, or no move left) or 0."""
    bots = {True: make(white, seed=2 * seed), False: make(black, seed=2 * seed + 1)}
    for colour, bot in bots.items():
        if hasattr(bot, "reset"):  # a tracking bot is told where the game starts
            bot.reset(colour, None)
    game = SelfPlayGame()
    for ply in range(max_plies):
        if game.is_terminal():
            return (game.terminal_value(True) + 1.0) / 2.0
        if not game.legal_actions_uci():
            return 0.5
        game.apply(bots[game.turn].choose(view_of(game, ply)))
    return (game.terminal_value(True) + 1.0) / 2.0 if game.is_terminal() else 0.5


def _play_game(task: tuple[str, str, int, int]) -> float:
    """The result of game `seed` for `first`, who plays White in even games."""
    first, second, seed, max_plies = task
    if seed % 2 == 0:
        return play(first, second, seed, max_plies)
    return 1.0 - play(second, first, seed, max_plies)


def match(first: str, second: str, games: int, seed: int, max_plies: int, workers: int) -> list[float]:
    tasks = [(first, second, seed * 1_000_003 + g, max_plies) for g in range(games)]
    with multiprocessing.Pool(workers) as pool:
        return pool.map(_play_game, tasks, chunksize=1)


def views(count: int, seed: int) -> Iterator[View]:
    """Views of the side to move from random games, where the enemy king is not en prise."""
    rng = random.Random(seed)
    made = 0
    while made < count:
        game, ply = SelfPlayGame(), 0
        for _ in range(rng.randrange(120)):
            moves = game.legal_actions_uci()
            if game.is_terminal() or not moves:
                break
            game.apply(rng.choice(moves))
            ply += 1
        if not game.is_terminal() and game.legal_actions_uci():
            view = view_of(game, ply)
            try:
                sample_positions(view, 1)
            except ValueError:
                continue
            made += 1
            yield view


def speeds(samples: list[View]) -> None:
    for name in ("random", "greedy", "search"):
        bot = make(name, seed=0)
        start = time.perf_counter()
        for view in samples:
            bot.choose(view)
        elapsed = time.perf_counter() - start
        print(f"{name:8s} {len(samples) / elapsed:10.1f} moves/s  ({1000 * elapsed / len(samples):.2f} ms/move)")
    start = time.perf_counter()
    for i, view in enumerate(samples):
        sample_positions(view, 100, seed=i)
    elapsed = time.perf_counter() - start
    print(f"sampler  {100 * len(samples) / elapsed:10.1f} positions/s (100 per view)")


def main() -> None:
    # One thread per game process: a torch policy's small network runs slower on more, and
    # the processes already fill the cores.
    os.environ.setdefault("OMP_NUM_THREADS", "1")
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--games", type=int, default=200)
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--max-plies", type=int, default=300)
    parser.add_argument("--workers", type=int, default=multiprocessing.cpu_count())
    parser.add_argument(
        "--pair",
        action="append",
        nargs=2,
        metavar=("A", "B"),
        help="a match to play, bots by name or module:callable (default: greedy random, search greedy)",
    )
    parser.add_argument("--views", type=int, default=200, help="views to time the bots on (0: no timing)")
    args = parser.parse_args()
    for first, second in args.pair or [("greedy", "random"), ("search", "greedy")]:
        start = time.perf_counter()
        results = match(first, second, args.games, args.seed, args.max_plies, args.workers)
        wins, draws = results.count(1.0), results.count(0.5)
        score = sum(results) / len(results)
        print(
            f"{first} vs {second}: +{wins} ={draws} -{len(results) - wins - draws}  score {score:.1%}"
            f"  ({args.games} games, {time.perf_counter() - start:.0f} s)",
            flush=True,
        )
    if args.views:
        speeds(list(views(args.views, args.seed)))


if __name__ == "__main__":
    main()
