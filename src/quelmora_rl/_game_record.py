"""One played game (`GameRecord`) and the rules it is checked by: replay, result, termination.

`quelmora_rl.records` reads and writes these records as JSON lines and `quelmora_rl.pgn` as PGN;
both build on this module, which needs neither.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any

from quelmora import SelfPlayGame
from quelmora_rl._layout import START_FEN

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
            "game": self.game,
            "white": self.white,
            "black": self.black,
            "seed": self.seed,
            "fen": self.fen,
            "result": self.result,
            "termination": self.termination,
            "plies": self.plies,
            "moves": list(self.moves),
            "white_settings": self.white_settings,
            "black_settings": self.black_settings,
        }

    @classmethod
    def from_json(cls, data: object) -> GameRecord:
        """The record of a JSON object (`json.loads` of one line); ValueError names the field
        that is missing, of the wrong type or not what the game gives (see `check`)."""
        if not isinstance(data, dict):
            raise ValueError(f"a game record is a JSON object, got {_json_type(data)}")
        for name in ("white", "black", "moves", "result"):
            if name not in data:
                raise ValueError(f"game record without {name!r}")
        record = cls(
            white=data["white"],
            black=data["black"],
            moves=data["moves"],
            result=data["result"],
            termination=data.get("termination", "king_captured"),
            fen=data.get("fen", START_FEN),
            seed=data.get("seed"),
            game=data.get("game"),
            white_settings=data.get("white_settings", {}),
            black_settings=data.get("black_settings", {}),
        )
        plies = data.get("plies", len(record.moves) if isinstance(record.moves, list) else None)
        if isinstance(record.moves, list) and (type(plies) is not int or plies != record.plies):
            raise ValueError(f"plies: the record says {plies!r} plies but holds {record.plies} moves")
        record.check()
        return record

    def check(self) -> None:
        """ValueError naming the first field that is not what a game of these rules holds: the
        type of each field, the result, the termination, the start position (it must be one
        `SelfPlayGame` accepts) and the moves, replayed from it (see `replay`)."""
        for name, kind, wanted in _FIELD_TYPES:
            value = getattr(self, name)
            if not isinstance(value, kind) or isinstance(value, bool):
                raise ValueError(f"{name} is {_json_type(value)}, not {wanted}")
        for ply, move in enumerate(self.moves):
            if not isinstance(move, str):
                raise ValueError(f"moves: ply {ply} is {_json_type(move)}, not a UCI text")
        if self.result not in RESULTS:
            raise ValueError(f"result {self.result!r} is not one of {', '.join(RESULTS)}")
        if self.termination not in TERMINATIONS:
            raise ValueError(f"termination {self.termination!r} is not one of {', '.join(TERMINATIONS)}")
        try:
            SelfPlayGame(self.fen)
        except ValueError:
            raise ValueError(f"fen {self.fen!r} is not a position this game accepts") from None
        replay(self)


_FIELD_TYPES: list[tuple[str, type | tuple[type, ...], str]] = [
    ("white", str, "a string"),
    ("black", str, "a string"),
    ("moves", list, "a list of UCI texts"),
    ("result", str, "a string"),
    ("termination", str, "a string"),
    ("fen", str, "FEN text"),
    ("seed", (int, type(None)), "a whole number or null"),
    ("game", (int, type(None)), "a whole number or null"),
    ("white_settings", dict, "an object"),
    ("black_settings", dict, "an object"),
]
_JSON_TYPES = {
    dict: "an object",
    list: "an array",
    str: "a string",
    int: "a whole number",
    float: "a number",
    bool: "true or false",
    type(None): "null",
}


def _json_type(value: object) -> str:
    return _JSON_TYPES.get(type(value), type(value).__name__)


def result_of(game: SelfPlayGame) -> str:
    """ "1-0", "0-1" once a king is taken, else "1/2-1/2"."""
    value = game.terminal_value(True)
    return "1-0" if value > 0 else "0-1" if value < 0 else "1/2-1/2"


def termination_of(game: SelfPlayGame) -> str:
    """How a game stands: "king_captured", "no_moves" (the side to move has none), else
    "ply_limit" (it could go on)."""
    return "king_captured" if game.is_terminal() else "no_moves" if not game.legal_actions_uci() else "ply_limit"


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
    ended = termination_of(game)
    # A ply limit may fall on a position without moves: either name fits it.
    fits = {ended, "ply_limit"} if ended == "no_moves" else {ended}
    if record.result != result_of(game) or record.termination not in fits:
        raise ValueError(
            f"ply {record.plies}: the record says {record.result} ({record.termination}) but the "
            f"replay gives {result_of(game)} ({ended})"
        )
    return game
