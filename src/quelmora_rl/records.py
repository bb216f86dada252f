"""Played games as JSON lines: read, write, replay into a `SelfPlayGame`, export as PGN.

One game is one JSON object on one line:

    {"game": 0, "white": "random", "black": "greedy", "seed": 123, "fen": "rnbqkbnr/... w KQkq - 0 1",
     "result": "0-1", "termination": "king_captured", "plies": 34, "moves": ["c2c3", ...],
     "white_settings": {"seed": 7}, "black_settings": {"seed": 8}}

`termination` is "king_captured" (the last move takes a king), "ply_limit" or "no_moves" (the
side to move had no move); the last two are draws. `replay` checks all of that against the rules.
A file may come from anywhere: the readers hand out only games (`GameRecord.check`), and a
`ValueError` names the line and the field of anything else.
"""

from __future__ import annotations

import json
from collections.abc import Iterable, Iterator
from pathlib import Path
from typing import TextIO

from quelmora_rl._game_record import GameRecord, replay, result_of, termination_of
from quelmora_rl._layout import START_FEN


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
    """The records of a JSON-lines file one by one; ValueError "PATH, line N: ..." names the line
    and the field of the first one that is not a game (see `GameRecord.check`)."""
    with open(path, "rb") as lines:
        for number, line in enumerate(lines, 1):
            if line.strip():
                try:
                    yield GameRecord.from_json(_parse(line))
                except ValueError as error:
                    raise ValueError(f"{path}, line {number}: {error}") from None


def _parse(line: bytes) -> object:
    try:
        return json.loads(line.decode("utf-8"))
    except UnicodeDecodeError as error:
        raise ValueError(f"not UTF-8 text: {error.reason} at byte {error.start}") from None
    except RecursionError:
        raise ValueError("JSON nested too deeply") from None


def to_pgn(record: GameRecord) -> str:
    """The game as PGN text with a Variant header and the result (needs python-chess); see
    `quelmora_rl.pgn`."""
    from quelmora_rl.pgn import to_pgn

    return to_pgn(record)


def read_pgn(text: str) -> GameRecord:
    """The record of the first PGN game in `text`, main line only, as `to_pgn` writes it (needs
    python-chess); ValueError names the game and what is not a game of these rules in it."""
    from quelmora_rl.pgn import read_pgn

    return read_pgn(text)


__all__ = [
    "GameRecord",
    "START_FEN",
    "read_jsonl",
    "iter_jsonl",
    "write_jsonl",
    "replay",
    "result_of",
    "termination_of",
    "to_pgn",
    "read_pgn",
]
