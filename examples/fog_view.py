"""Picture what the side to move sees and believes after a sequence of moves.

    python examples/fog_view.py --out docs/fog_start --png
    python examples/fog_view.py e2e4 e7e5 g1f3 --out docs/fog_e4_e5_nf3 --png

Writes three files:
  OUT.svg           the board as the side to move knows it, from its side of the board:
                    fogged squares are shaded (darker the longer ago they were seen), and a
                    piece remembered in the fog is drawn faded with the number of refreshes
                    since it was seen;
  OUT.png           the same board as PNG (only with --png; needs cairosvg);
  OUT-channels.png  the 35 channels of encode() as 8x8 heatmaps, in the side to move's frame.

Everything is read from encode_flattened(): the belief board from channels 14-26, the fog from
channel 13 and the staleness from channel 27, so the picture shows exactly what a network sees.
"""

from __future__ import annotations

import argparse
import re
import xml.etree.ElementTree as ET
from dataclasses import dataclass

import chess
import chess.svg

from quelmora import SelfPlayGame
from quelmora_batch import BELIEF, BELIEF_EMPTY, CHANNELS, FOG, STALENESS

CHANNEL_NAMES = (
    [f"own {p}" for p in "PNBRQK"]
    + [f"opp {p}" for p in "PNBRQK"]
    + ["empty", "fog"]
    + [f"mem own {p}" for p in "PNBRQK"]
    + [f"mem opp {p}" for p in "PNBRQK"]
    + ["mem none", "staleness", "castle K", "castle Q"]
    + [f"opp {p} lost" for p in "PNBRQ"]
)
FOG_RGB = "#202a3a"
SVG_NS = "http://www.w3.org/2000/svg"


@dataclass(frozen=True)
class SquareView:
    visible: bool
    piece: chess.Piece | None  # seen there now, or remembered when fogged
    age: int  # refreshes of the side to move's board since it last saw the square


def out_square(square: int, white_to_move: bool) -> int:
    """The row of encode() that holds a true square: ranks are mirrored for Black."""
    return square if white_to_move else square ^ 56


def read_view(game: SelfPlayGame) -> dict[int, SquareView]:
    obs = game.encode_flattened()
    white = game.turn
    view = {}
    for square in chess.SQUARES:
        base = out_square(square, white) * CHANNELS
        belief = obs[base + BELIEF : base + BELIEF_EMPTY]
        piece = None
        if 1.0 in belief:
            index = belief.index(1.0)
            own = index < 6
            piece = chess.Piece(index % 6 + 1, white if own else not white)
        age = round(1.0 / obs[base + STALENESS] - 1.0)
        view[square] = SquareView(obs[base + FOG] == 0.0, piece, age)
    return view


def fog_fill(age: int) -> str:
    """Fog colour with an opacity that grows with the square's staleness."""
    alpha = 0.85 - 0.4 / (age + 1)
    return f"{FOG_RGB}{round(alpha * 255):02x}"


def board_svg(view: dict[int, SquareView], white_to_move: bool) -> str:
    board = chess.BaseBoard.empty()
    for square, cell in view.items():
        if cell.piece is not None:
            board.set_piece_at(square, cell.piece)
    fill = {sq: fog_fill(cell.age) for sq, cell in view.items() if not cell.visible}
    svg = chess.svg.board(board, orientation=white_to_move, fill=fill, size=360)
    return mark_memories(svg, view, white_to_move)


def square_origin(square: int, white_to_move: bool) -> tuple[int, int]:
    """Top-left corner of a square in chess.svg's coordinates (outside coordinate margin)."""
    file, rank = chess.square_file(square), chess.square_rank(square)
    column, row = (file, 7 - rank) if white_to_move else (7 - file, rank)
    margin = 15
    return column * chess.svg.SQUARE_SIZE + margin, row * chess.svg.SQUARE_SIZE + margin


def mark_memories(svg: str, view: dict[int, SquareView], white_to_move: bool) -> str:
    """Fade the pieces that are only remembered and label them with their age."""
    ET.register_namespace("", SVG_NS)
    ET.register_namespace("xlink", "http://www.w3.org/1999/xlink")
    root = ET.fromstring(svg)
    remembered = {
        square_origin(sq, white_to_move): cell.age
        for sq, cell in view.items()
        if not cell.visible and cell.piece is not None
    }
    for use in root.iter(f"{{{SVG_NS}}}use"):
        match = re.fullmatch(r"translate\((\d+), (\d+)\)", use.get("transform", ""))
        origin = (int(match[1]), int(match[2])) if match else None
        if origin in remembered:
            use.set("opacity", "0.55")
            label = ET.SubElement(
                root,
                f"{{{SVG_NS}}}text",
                {
                    "x": str(origin[0] + 3),
                    "y": str(origin[1] + 12),
                    "font-size": "11",
                    "font-family": "sans-serif",
                    "fill": "#ffd166",
                },
            )
            label.text = str(remembered[origin])
    return ET.tostring(root, encoding="unicode")


def channels_png(game: SelfPlayGame, title: str, path: str) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    obs = game.encode_flattened()
    fig, axes = plt.subplots(5, 7, figsize=(10.5, 8.2))
    for channel, ax in enumerate(axes.flat):
        # Row r of the heatmap is rank r of the side to move's frame, drawn bottom-up.
        grid = [[obs[(rank * 8 + file) * CHANNELS + channel] for file in range(8)] for rank in range(8)]
        ax.imshow(grid, origin="lower", cmap="viridis", vmin=min(0.0, min(map(min, grid))), vmax=1.0)
        ax.set_title(f"{channel} {CHANNEL_NAMES[channel]}", fontsize=8)
        ax.set_xticks([])
        ax.set_yticks([])
    fig.suptitle(title, fontsize=11)
    fig.tight_layout()
    fig.savefig(path, dpi=80)
    plt.close(fig)


def describe(moves: list[str], game: SelfPlayGame) -> str:
    played = " ".join(moves) if moves else "start position"
    side = "White" if game.turn else "Black (ranks mirrored)"
    return f"encode() after {played}: {side} to move"


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description="Draw the fog-of-war view of the side to move.")
    parser.add_argument("moves", nargs="*", help="UCI moves from the start position, e.g. e2e4 e7e5")
    parser.add_argument("--fen", help="start from this position instead")
    parser.add_argument("--out", default="fog_view", help="output prefix (default fog_view)")
    parser.add_argument("--png", action="store_true", help="also write OUT.png (needs cairosvg)")
    return parser.parse_args(argv)


def main(argv: list[str] | None = None) -> None:
    args = parse_args(argv)
    game = SelfPlayGame(args.fen)
    for move in args.moves:
        game.apply(move)
    svg = board_svg(read_view(game), game.turn)
    with open(f"{args.out}.svg", "w", encoding="utf-8") as out:
        out.write(svg)
    if args.png:
        import cairosvg

        cairosvg.svg2png(bytestring=svg.encode(), write_to=f"{args.out}.png")
    channels_png(game, describe(args.moves, game), f"{args.out}-channels.png")
    print(f"wrote {args.out}.svg{', ' + args.out + '.png' if args.png else ''}, {args.out}-channels.png")


if __name__ == "__main__":
    main()
