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
from dataclasses import dataclass
from importlib import resources
from pathlib import Path

from quelmora import SelfPlayGame
from quelmora_rl.records import GameRecord, read_jsonl, replay

CHANNELS = 35
BELIEF = 14  # first of the 12 belief channels: own P N B R Q K, then the opponent's
FOG = 13
STALENESS = 27  # 1 / (age + 1)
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
    observation = game.encode_flattened()
    white = game.turn
    beliefs = []
    for square in range(64):
        base = (square if white else square ^ 56) * CHANNELS
        cells = observation[base + BELIEF: base + BELIEF + 12]
        piece = ""
        if 1.0 in cells:
            index = cells.index(1.0)
            own = index < 6
            piece = ("w" if own == white else "b") + PIECE_LETTERS[index % 6]
        age = round(1.0 / observation[base + STALENESS] - 1.0)
        beliefs.append(SquareBelief(piece, observation[base + FOG] == 0.0, age))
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
        out.append({
            "ply": ply, "turn": "w" if game.turn else "b", "true": true_board(game),
            "white": [b.to_json() for b in beliefs[True]], "black": [b.to_json() for b in beliefs[False]],
        })
        if ply < record.plies:
            game.apply(record.moves[ply])
    return out


def page(record: GameRecord) -> str:
    """The self-contained HTML text of the replay page."""
    data = {
        "white": record.white, "black": record.black, "result": record.result,
        "termination": record.termination, "moves": record.moves, "squares": SQUARES,
        "frames": frames(record),
    }
    template = resources.files("quelmora_rl").joinpath("replay_template.html").read_text(encoding="utf-8")
    # "</" inside the script would end it early; "<\/" is the same text to JavaScript.
    return template.replace("/*GAME_DATA*/null", json.dumps(data).replace("</", "<\\/"))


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
    parser = argparse.ArgumentParser(prog="python -m quelmora_rl.view",
                                     description="Write the replay page of one recorded game.")
    parser.add_argument("file", help="a JSON-lines file of game records")
    parser.add_argument("--game", type=int, default=0, help="which record: its line, from 0 (default 0)")
    parser.add_argument("-o", "--output", default="replay.html", help="the HTML file (default replay.html)")
    parser.add_argument("--screenshot", metavar="PNG", help="also save a picture of the page (needs selenium and chromium)")
    parser.add_argument("--ply", type=int, help="the ply the screenshot shows (default: the last)")
    return parser.parse_args(argv)


def main(argv: list[str] | None = None) -> None:
    args = parse_args(argv)
    records = read_jsonl(args.file)
    if not 0 <= args.game < len(records):
        raise SystemExit(f"{args.file} holds {len(records)} games: --game must be 0 to {len(records) - 1}")
    output = Path(args.output)
    output.write_text(page(records[args.game]), encoding="utf-8")
    print(f"wrote {output}")
    if args.screenshot:
        screenshot(output, Path(args.screenshot), args.ply)
        print(f"wrote {args.screenshot}")


__all__ = ["frames", "main", "page", "screenshot"]

if __name__ == "__main__":
    main()
