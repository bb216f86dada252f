"""Played games as JSON lines: read, write, replay into a `SelfPlayGame`, export as PGN.

One game is one JSON object on one line:

    {"game": 0, "white": "random", "black": "greedy", "seed": 123, "fen": "rnbqkbnr/... w KQkq - 0 1",
     "result": "0-1", "termination": "king_captured", "plies": 34, "moves": ["c2c3", ...],
     "white_settings": {"seed": 7}, "black_settings": {"seed": 8}}

`termination` is "king_captured" (the last move takes a king), "ply_limit" or "no_moves" (the
side to move had no move); the last two are draws. `replay` checks all of that against the rules.
"""

from __future__ import annotations

import json
from collections.abc import Iterable, Iterator
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, TextIO

from quelmora import SelfPlayGame

START_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
RESULTS = ("1-0", "0-1", "1/2-1/2")
TERMINATIONS = ("king_captured", "ply_limit", "no_moves")


@dataclass
class GameRecord:
    """One played game. `seed` is the game's own seed (the bots' seeds are in their settings)."""

    white: str
    black: str
    moves: list[str]
    result: str
    termination: str
    fen: str = START_FEN
    seed: int | None = None
    game: int | None = None  # its index in the match or run that played it
    white_settings: dict[str, Any] = field(default_factory=dict)
    black_settings: dict[str, Any] = field(default_factory=dict)

    @property
    def plies(self) -> int:
        return len(self.moves)

    def to_json(self) -> dict[str, Any]:
        return {
            "game": self.game, "white": self.white, "black": self.black, "seed": self.seed,
            "fen": self.fen, "result": self.result, "termination": self.termination,
            "plies": self.plies, "moves": list(self.moves),
            "white_settings": self.white_settings, "black_settings": self.black_settings,
        }

    @classmethod
    def from_json(cls, data: dict[str, Any]) -> GameRecord:
        """The record of a JSON object; ValueError names a missing or inconsistent field."""
        try:
            record = cls(
                white=str(data["white"]), black=str(data["black"]), moves=list(data["moves"]),
                result=data["result"], termination=data.get("termination", "king_captured"),
                fen=data.get("fen", START_FEN), seed=data.get("seed"), game=data.get("game"),
                white_settings=dict(data.get("white_settings", {})),
                black_settings=dict(data.get("black_settings", {})),
            )
        except KeyError as missing:
            raise ValueError(f"game record without {missing.args[0]!r}") from None
        if "plies" in data and data["plies"] != record.plies:
            raise ValueError(f"game record says {data['plies']} plies but holds {record.plies} moves")
        if record.result not in RESULTS:
            raise ValueError(f"game record result {record.result!r} is not one of {', '.join(RESULTS)}")
        if record.termination not in TERMINATIONS:
            raise ValueError(f"game record termination {record.termination!r} is not one of {', '.join(TERMINATIONS)}")
        return record


def write_jsonl(path: str | Path | TextIO, records: Iterable[GameRecord]) -> None:
    """Write one JSON line per record to a path or an open text file."""
    if isinstance(path, (str, Path)):
        with open(path, "w", encoding="utf-8") as out:
            write_jsonl(out, records)
        return
    for record in records:
        path.write(json.dumps(record.to_json()) + "\n")


def read_jsonl(path: str | Path) -> list[GameRecord]:
    """Every record of a JSON-lines file, in file order (blank lines are skipped)."""
    return list(iter_jsonl(path))


def iter_jsonl(path: str | Path) -> Iterator[GameRecord]:
    with open(path, encoding="utf-8") as lines:
        for number, line in enumerate(lines, 1):
            if line.strip():
                try:
                    yield GameRecord.from_json(json.loads(line))
                except ValueError as error:
                    raise ValueError(f"{path}, line {number}: {error}") from error


def result_of(game: SelfPlayGame) -> str:
    """"1-0", "0-1" once a king is taken, else "1/2-1/2"."""
    value = game.terminal_value(True)
    return "1-0" if value > 0 else "0-1" if value < 0 else "1/2-1/2"


def replay(record: GameRecord) -> SelfPlayGame:
    """The game after the record's moves; ValueError with the ply and the reason if it is not a
    game of these rules: a move that is not legal there, or a result or termination that
    disagrees with where the moves lead."""
    game = SelfPlayGame(record.fen)
    for ply, move in enumerate(record.moves):
        if game.is_terminal():
            raise ValueError(f"ply {ply}: move {move!r} after the game ended")
        if move not in game.legal_actions_uci():
            raise ValueError(f"ply {ply}: {move!r} is not a legal move in this position")
        game.apply(move)
    ended = ("king_captured" if game.is_terminal()
             else "no_moves" if not game.legal_actions_uci() else "ply_limit")
    # A ply limit may fall on a position without moves: either name fits it.
    fits = {ended, "ply_limit"} if ended == "no_moves" else {ended}
    if record.result != result_of(game) or record.termination not in fits:
        raise ValueError(
            f"ply {record.plies}: the record says {record.result} ({record.termination}) but the "
            f"replay gives {result_of(game)} ({ended})"
        )
    return game


def to_pgn(record: GameRecord) -> str:
    """The game as PGN text with a Variant header and the result (needs python-chess); see
    `quelmora_rl.pgn`."""
    from quelmora_rl.pgn import to_pgn

    return to_pgn(record)


def read_pgn(text: str) -> GameRecord:
    """The record of one PGN game as `to_pgn` writes it (needs python-chess)."""
    from quelmora_rl.pgn import read_pgn

    return read_pgn(text)


__all__ = [
    "GameRecord", "START_FEN", "read_jsonl", "iter_jsonl", "write_jsonl", "replay", "result_of",
    "to_pgn", "read_pgn",
]
