"""A replay page: one game, ply by ply, as the true board and as each side believes it.

    python -m quelmora_rl.view games.jsonl --game 3 -o game3.html
    python -m quelmora_rl.view games.jsonl --game 3 -o game3.html --screenshot game3.png --ply 20

The page is one self-contained HTML file (inline CSS and script, Unicode piece glyphs, no
network). A side's view is its belief board as the game keeps it: refreshed each time the side
becomes the side to move (and once more for the side that captures the king), unchanged while
the other side moves. So right after its own move a side still believes the position it saw
before moving. Squares it does not see now are shaded, darker the longer ago it saw them, and a
piece it only remembers is drawn faded with the number of refreshes since it saw it.
"""

from __future__ import annotations

import argparse
import json
import sys
from collections.abc import Sequence
from dataclasses import dataclass
from importlib import resources
from pathlib import Path
from typing import NoReturn

from quelmora import SelfPlayGame
from quelmora_rl._layout import BELIEF, BELIEF_EMPTY, CHANNELS, FOG, STALENESS
from quelmora_rl.records import GameRecord, read_jsonl, replay

NEVER_SEEN_AGE = 100
PIECE_LETTERS = "PNBRQK"
SQUARES = [f"{file}{rank}" for rank in "12345678" for file in "abcdefgh"]  # a1 = 0 ... h8 = 63


@dataclass(frozen=True)
class SquareBelief:
    piece: str  # "wP", "bK", ... or "" for empty or unknown
    visible: bool
    age: int  # refreshes since the side last saw the square

    def to_json(self) -> list[object]:
        return [self.piece, self.visible, self.age]


UNSEEN = [SquareBelief("", False, NEVER_SEEN_AGE)] * 64


def true_board(game: SelfPlayGame) -> list[str]:
    """The true position as 64 piece codes, a1 to h8."""
    rows = game.board  # rank 8 first
    codes = []
    for square in range(64):
        value = rows[7 - square // 8][square % 8]
        codes.append("" if value == 0 else ("w" if value > 0 else "b") + PIECE_LETTERS[abs(value) - 1])
    return codes


def belief_of_side_to_move(game: SelfPlayGame) -> list[SquareBelief]:
    """The side to move's belief board, read from its observation (rows mirrored for Black)."""
    return belief_of(game.encode_flattened(), game.turn)


def belief_of(observation: Sequence[float], white: bool) -> list[SquareBelief]:
    """The belief board, a1 to h8, of the side whose observation (64 x 35 numbers, flattened, in
    that side's own frame) this is."""
    beliefs = []
    for square in range(64):
        base = (square if white else square ^ 56) * CHANNELS
        cells = list(observation[base + BELIEF : base + BELIEF_EMPTY])
        piece = ""
        if 1.0 in cells:
            index = cells.index(1.0)
            own = index < 6
            piece = ("w" if own == white else "b") + PIECE_LETTERS[index % 6]
        age = round(1.0 / observation[base + STALENESS] - 1.0)
        beliefs.append(SquareBelief(piece, bool(observation[base + FOG] == 0.0), age))
    return beliefs


def frames(record: GameRecord) -> list[dict[str, object]]:
    """One frame per position, from the start to after the last move: the true board and the
    belief boards of both sides (a side that has never been to move has seen nothing)."""
    replay(record)  # refuses a record that is not a game of these rules
    game = SelfPlayGame(record.fen)
    beliefs = {True: UNSEEN, False: UNSEEN}
    out: list[dict[str, object]] = []
    for ply in range(record.plies + 1):
        beliefs[game.turn] = belief_of_side_to_move(game)
        out.append(
            {
                "ply": ply,
                "turn": "w" if game.turn else "b",
                "true": true_board(game),
                "white": [b.to_json() for b in beliefs[True]],
                "black": [b.to_json() for b in beliefs[False]],
            }
        )
        if ply < record.plies:
            game.apply(record.moves[ply])
    return out


def page(record: GameRecord) -> str:
    """The self-contained HTML text of the replay page."""
    data = {
        "white": record.white,
        "black": record.black,
        "result": record.result,
        "termination": record.termination,
        "moves": record.moves,
        "squares": SQUARES,
        "frames": frames(record),
    }
    return filled("replay_template.html", "/*GAME_DATA*/null", data)


def filled(template: str, marker: str, data: object) -> str:
    """A page template of this package with the board's shared style and script put in, then
    `data` as JSON in place of `marker` (last, so that no text in the data is taken for a
    placeholder)."""
    files = resources.files("quelmora_rl")
    text = files.joinpath(template).read_text(encoding="utf-8")
    for placeholder, part in (("/*BOARD_STYLE*/", "board.css"), ("/*BOARD_SCRIPT*/", "board.js")):
        text = text.replace(placeholder, files.joinpath(part).read_text(encoding="utf-8"))
    return text.replace(marker, script_json(data))


def script_json(data: object) -> str:
    """JSON text that is safe inside a <script> element. With no "<" at all in it, neither
    "</script" nor "<!--" (which would make the parser look for "-->" and swallow the rest of
    the page) can end or change the script; "\\u003c" is the same text to JavaScript. The text
    is ASCII (json.dumps escapes the rest), so U+2028 and U+2029 cannot break a string either."""
    return json.dumps(data, ensure_ascii=True).replace("<", "\\u003c")


def screenshot(html: Path, png: Path, ply: int | None = None, width: int = 1240, height: int = 700) -> None:
    """A PNG of the page at a ply (default: the last) in headless Chromium, through selenium."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", f"--window-size={width},{height}"):
        options.add_argument(flag)
    driver = webdriver.Chrome(options=options, service=Service("/usr/bin/chromedriver"))
    try:
        driver.get(html.resolve().as_uri())
        driver.execute_script("showPly(arguments[0] ?? Infinity);", ply)
        driver.save_screenshot(str(png))
    finally:
        driver.quit()


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="python -m quelmora_rl.view", description="Write the replay page of one recorded game."
    )
    parser.add_argument("file", help="a JSON-lines file of game records")
    parser.add_argument("--game", type=int, default=0, help="which record: its line, from 0 (default 0)")
    parser.add_argument("-o", "--output", default="replay.html", help="the HTML file (default replay.html)")
    parser.add_argument(
        "--screenshot", metavar="PNG", help="also save a picture of the page (needs selenium and chromium)"
    )
    parser.add_argument("--ply", type=int, help="the ply the screenshot shows (default: the last)")
    return parser.parse_args(argv)


def main(argv: list[str] | None = None) -> None:
    args = parse_args(argv)
    outputs = [Path(args.output)] + ([Path(args.screenshot)] if args.screenshot else [])
    for output in outputs:
        if same_file(output, Path(args.file)):
            fail(f"{output} is the input file {args.file}: choose another output")
    try:
        records = read_jsonl(args.file)
    except (OSError, ValueError) as error:
        fail(f"cannot read {args.file}: {error}")
    if not 0 <= args.game < len(records):
        fail(f"{args.file} holds {len(records)} games: --game must be 0 to {len(records) - 1}")
    try:
        outputs[0].write_text(page(records[args.game]), encoding="utf-8")
    except OSError as error:
        fail(f"cannot write {outputs[0]}: {error}")
    print(f"wrote {outputs[0]}")
    if args.screenshot:
        screenshot(outputs[0], outputs[1], args.ply)
        print(f"wrote {outputs[1]}")


def same_file(a: Path, b: Path) -> bool:
    """Whether two paths name one file: the same once symlinks and relative parts are resolved,
    or one file reached by two names (a hard link)."""
    if a.resolve() == b.resolve():
        return True
    try:
        return a.samefile(b)
    except OSError:  # one of them does not exist
        return False


def fail(message: str) -> NoReturn:
    """A command-line error: one line on stderr and exit status 2, as argparse's usage errors."""
    print(f"python -m quelmora_rl.view: error: {message}", file=sys.stderr)
    raise SystemExit(2)


__all__ = ["belief_of", "filled", "frames", "main", "page", "screenshot", "script_json"]

if __name__ == "__main__":
    main()
