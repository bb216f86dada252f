"""Seeded random self-play: play N games of fog-of-war chess and summarise them.

    python examples/selfplay.py --games 200 --seed 1
    python examples/selfplay.py --games 1000 --seed 7 --jsonl games.jsonl

Each ply picks a move uniformly from legal_actions_uci(). A game ends when a king is
captured; games that reach --max-plies, or whose side to move has no move, count as draws.
With --jsonl every game is written as one JSON line in the format of quelmora_rl.records (the
arena's), e.g.
    {"game": 0, "white": "random", "black": "random", "seed": 5012..., "fen": "rnbqkbnr/...",
     "result": "1-0", "termination": "king_captured", "plies": 87, "moves": ["e2e4", ...], ...}
Game k draws its moves from random.Random(seed), where "seed" is derived from (--seed, k), so
any game can be played again on its own. quelmora_rl.records.replay(record) checks a record.
"""

from __future__ import annotations

import argparse
import random
import time
from contextlib import nullcontext

from tqdm import tqdm

from quelmora import SelfPlayGame
from quelmora_rl.arena import derive_seed
from quelmora_rl.records import GameRecord, result_of, write_jsonl


def play_random_game(index: int, seed: int, max_plies: int) -> GameRecord:
    rng = random.Random(seed)
    game = SelfPlayGame()
    moves: list[str] = []
    termination = "king_captured"
    while not game.is_terminal():
        actions = game.legal_actions_uci()
        if len(moves) == max_plies or not actions:
            termination = "ply_limit" if len(moves) == max_plies else "no_moves"
            break
        move = rng.choice(actions)
        game.apply(move)
        moves.append(move)
    return GameRecord("random", "random", moves, result_of(game), termination, seed=seed, game=index)


def summary(records: list[GameRecord], seconds: float) -> str:
    games = len(records)
    plies = sum(len(r.moves) for r in records)
    results = [r.result for r in records]
    lines = [
        f"games            {games}",
        f"plies            {plies}",
        f"white wins       {results.count('1-0')}",
        f"black wins       {results.count('0-1')}",
        f"draws            {results.count('1/2-1/2')}",
        f"average length   {plies / games:.1f} plies" if games else "average length   -",
        f"games per second {games / seconds:.1f}" if seconds > 0 else "games per second -",
    ]
    return "\n".join(lines)


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description="Seeded random self-play of fog-of-war chess.")
    parser.add_argument("--games", type=int, default=100, help="number of games (default 100)")
    parser.add_argument("--seed", type=int, default=0, help="random seed (default 0)")
    parser.add_argument("--max-plies", type=int, default=1000, help="a game this long is a draw (default 1000)")
    parser.add_argument("--jsonl", metavar="PATH", help="write every game as a JSON line")
    parser.add_argument("--quiet", action="store_true", help="no progress bar")
    return parser.parse_args(argv)


def main(argv: list[str] | None = None) -> None:
    args = parse_args(argv)
    records: list[GameRecord] = []
    start = time.perf_counter()
    with open(args.jsonl, "w", encoding="utf-8") if args.jsonl else nullcontext() as out:
        for index in tqdm(range(args.games), desc="self-play", unit="game", disable=args.quiet):
            record = play_random_game(index, derive_seed(args.seed, index), args.max_plies)
            records.append(record)
            if out is not None:
                write_jsonl(out, [record])
    print(summary(records, time.perf_counter() - start))


if __name__ == "__main__":
    main()
