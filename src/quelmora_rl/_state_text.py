"""The text of a serialized OpenSpiel state, read field by field before any of it is used.

`FogChessState.serialize()` writes one JSON object:

    {"start": {"fen": ..., "logs": [[...], [...]], "observations": [null | 2240 numbers, ...],
               "plies": ..., "bytes": "<hex>"?}, "moves": ["e2e4", ...]}

`read_state_text` checks every field against what a state of the game can hold and raises
ValueError naming the field; the caller builds the state and plays the moves, which checks them.
"""

from __future__ import annotations

import json
import math
import re
from dataclasses import dataclass
from typing import Any

import numpy as np
import numpy.typing as npt

from quelmora import SelfPlayGame
from quelmora_batch import GameBatch
from quelmora_rl._fen import position_fen
from quelmora_rl._layout import OBSERVATION_SIZE

_UCI = r"[a-h][1-8][a-h][1-8][qrbn]?"
_SEEN_ROW = r"[PNBRQKpnbrqk.?]{8}"
# The lines of an information state, as FogChessState writes them.
_LOG_LINE = re.compile(
    rf"see {_SEEN_ROW}(?:/{_SEEN_ROW}){{7}} [K-][Q-] (?:-?[0-9]+[pnbrq]){{5}} (?:-|{_UCI}(?:,{_UCI})*)"
    rf"|move {_UCI}|end (?:1-0|0-1|1/2-1/2)"
)
_START_FIELDS = {"fen", "logs", "observations", "plies"}


@dataclass(frozen=True)
class StateText:
    """The fields of a serialized state, checked; `data` is the start as one-game batch bytes."""

    fen: str
    data: bytes | None
    logs: tuple[tuple[str, ...], tuple[str, ...]]
    observations: tuple[npt.NDArray[np.float32] | None, npt.NDArray[np.float32] | None]
    plies: int
    moves: list[str]


def read_state_text(text: object, max_plies: int) -> StateText:
    """The fields of `text`; ValueError names the first one that no state of a game with
    `max_plies` holds."""
    if not isinstance(text, str):
        raise ValueError(f"expected text, got {type(text).__name__}")
    try:
        data = json.loads(text)
    except RecursionError:
        raise ValueError("JSON nested too deeply") from None
    top = _object(data, "the text", {"start", "moves"}, {"start", "moves"})
    start = _object(top["start"], "start", _START_FIELDS, _START_FIELDS | {"bytes"})
    fen = start["fen"]
    if not isinstance(fen, str):
        raise ValueError(f"start.fen is {type(fen).__name__}, not FEN text")
    batch_bytes = _batch_bytes(start["bytes"], fen) if "bytes" in start else None
    if batch_bytes is None:
        try:
            SelfPlayGame(fen)
        except ValueError:
            raise ValueError(f"start.fen {fen!r} is not a position the game accepts") from None
    logs = _pair(start["logs"], "start.logs", _log)
    observations = _pair(start["observations"], "start.observations", _observation)
    for player in (0, 1):
        if (observations[player] is None) != (not logs[player]):
            raise ValueError(
                f"player {player} has {'no ' if observations[player] is None else ''}observation "
                f"but {len(logs[player])} lines of information state"
            )
    plies = start["plies"]
    if type(plies) is not int or not 0 <= plies <= max_plies:
        raise ValueError(f"start.plies is {plies!r}, not a whole number from 0 to max_plies={max_plies}")
    moves = top["moves"]
    if not isinstance(moves, list) or not all(isinstance(move, str) for move in moves):
        raise ValueError("moves is not a list of UCI texts")
    return StateText(fen, batch_bytes, logs, observations, plies, moves)


def _object(value: object, name: str, required: set[str], allowed: set[str]) -> dict[str, Any]:
    if not isinstance(value, dict):
        raise ValueError(f"{name} is not a JSON object")
    if missing := required - value.keys():
        raise ValueError(f"{name} lacks {', '.join(sorted(missing))}")
    if extra := value.keys() - allowed:
        raise ValueError(f"{name} has unknown fields {', '.join(sorted(extra))}")
    return value


def _pair(value: object, name: str, read: Any) -> tuple[Any, Any]:
    """One entry per player, each read by `read(entry, name)`."""
    if not isinstance(value, list) or len(value) != 2:
        raise ValueError(f"{name} is not a list of two, one per player")
    return read(value[0], f"{name}[0]"), read(value[1], f"{name}[1]")


def _log(value: object, name: str) -> tuple[str, ...]:
    if not isinstance(value, list):
        raise ValueError(f"{name} is not a list of lines")
    for number, line in enumerate(value):
        if not isinstance(line, str) or not _LOG_LINE.fullmatch(line):
            raise ValueError(f"{name}[{number}] is not a line of an information state: {line!r:.80}")
    if value and not value[0].startswith("see "):
        raise ValueError(f"{name} does not start with what the player saw")
    return tuple(value)


def _observation(value: object, name: str) -> npt.NDArray[np.float32] | None:
    if value is None:
        return None
    if not isinstance(value, list) or len(value) != OBSERVATION_SIZE:
        raise ValueError(f"{name} is not null nor a list of {OBSERVATION_SIZE} numbers")
    for index, number in enumerate(value):
        # every channel is a 0/1 flag or a fraction (staleness, material)
        if type(number) not in (int, float) or not (math.isfinite(number) and 0.0 <= number <= 1.0):
            raise ValueError(f"{name}[{index}] is {number!r}, not a number from 0 to 1")
    return np.asarray(value, dtype=np.float32)


def _batch_bytes(value: object, fen: str) -> bytes:
    """The one-game batch bytes of a start that no FEN builds; `fen` must describe them."""
    if not isinstance(value, str):
        raise ValueError("start.bytes is not hex text")
    data = bytes.fromhex(value)  # ValueError names the bad character
    batch = GameBatch.from_bytes(data)
    if len(batch) != 1:
        raise ValueError(f"start.bytes hold {len(batch)} games, not one")
    placement, side = position_fen(batch.game(0)).split(" ")[:2]
    fields = fen.split(" ")
    if len(fields) < 2 or (_expanded(fields[0]), fields[1]) != (_expanded(placement), side):
        raise ValueError(f"start.fen {fen!r} is not the position of start.bytes")
    return data


def _expanded(placement: str) -> str:
    """The placement with one "." per empty square, whichever digits spell it."""
    return re.sub("[1-8]", lambda digit: "." * int(digit.group()), placement)
