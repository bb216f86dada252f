"""Seeded random self-play: play N games of fog-of-war chess and summarise them.

    python examples/selfplay.py --games 200 --seed 1
    python examples/selfplay.py --games 1000 --seed 7 --jsonl games.jsonl

Each ply picks a move uniformly from legal_actions_uci(). A game ends when a king is
captured; games that reach --max-plies, or whose side to move has no move, count as draws.
With --jsonl every game is written as one JSON object per line:
    {"game": 0, "result": "1-0", "termination": "king_captured", "plies": 87,
     "moves": ["e2e4", "g8f6", ...]}
Replaying "moves" with SelfPlayGame().apply(...) reproduces the game exactly.
"""

from __future__ import annotations

import argparse
import json
import random
import time
from contextlib import nullcontext
from dataclasses import dataclass
from typing import TextIO

from tqdm import tqdm

from quelmora import SelfPlayGame


@dataclass
class GameRecord:
    moves: list[str]
    result: str  # "1-0", "0-1" or "1/2-1/2"
    termination: str  # "king_captured", "no_moves" or "ply_limit"


def result_text(game: SelfPlayGame) -> str:
    value = game.terminal_value(True)
    return "1-0" if value > 0 else "0-1" if value < 0 else "1/2-1/2"


def play_random_game(rng: random.Random, max_plies: int) -> GameRecord:
    game = SelfPlayGame()
    moves: list[str] = []
    while not game.is_terminal():
        if len(moves) == max_plies:
            return GameRecord(moves, "1/2-1/2", "ply_limit")
        actions = game.legal_actions_uci()
        if not actions:
            return GameRecord(moves, "1/2-1/2", "no_moves")
        move = rng.choice(actions)
        game.apply(move)
        moves.append(move)
    return GameRecord(moves, result_text(game), "king_captured")


def write_jsonl(out: TextIO, index: int, record: GameRecord) -> None:
    line = {
        "game": index,
        "result": record.result,
        "termination": record.termination,
        "plies": len(record.moves),
        "moves": record.moves,
    }
    out.write(json.dumps(line) + "\n")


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
    parser.add_argument(
        "--max-plies", type=int, default=1000, help="a game this long is a draw (default 1000)"
    )
    parser.add_argument("--jsonl", metavar="PATH", help="write every game as a JSON line")
    parser.add_argument("--quiet", action="store_true", help="no progress bar")
    return parser.parse_args(argv)


def main(argv: list[str] | None = None) -> None:
    args = parse_args(argv)
    rng = random.Random(args.seed)
    records: list[GameRecord] = []
    start = time.perf_counter()
    with open(args.jsonl, "w", encoding="utf-8") if args.jsonl else nullcontext() as out:
        for index in tqdm(range(args.games), desc="self-play", unit="game", disable=args.quiet):
            record = play_random_game(rng, args.max_plies)
            records.append(record)
            if out is not None:
                write_jsonl(out, index, record)
    print(summary(records, time.perf_counter() - start))


if __name__ == "__main__":
    main()
