"""Picture the action index: where the moves of a position land in the 4352-wide policy vector.

    python examples/action_map.py --out docs/action_index.png
    python examples/action_map.py e2e4 --out black_after_e4.png

Left: square numbers in the frame of the side to move (ranks mirrored when Black is to move).
Middle: the ordinary region, index = source * 64 + destination, as a 64 x 64 grid.
Right: the promotion region, index = 4096 + source * 4 + (queen 0, rook 1, bishop 2, knight 3).
Every legal move of the position is drawn as a dot and listed with its index on the far right.
"""

from __future__ import annotations

import argparse

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt
from matplotlib.axes import Axes
from matplotlib.patches import Rectangle

from quelmora import SelfPlayGame

ORDINARY = 4096
LISTED = 26


def draw_frame(ax: Axes, white_to_move: bool) -> None:
    for square in range(64):
        file, rank = square % 8, square // 8
        ax.add_patch(Rectangle((file - 0.5, rank - 0.5), 1, 1, color="#f0d9b5" if (file + rank) % 2 else "#b58863"))
        ax.text(file, rank, str(square), ha="center", va="center", fontsize=8)
    ranks = "12345678" if white_to_move else "87654321"
    ax.set_xticks(range(8), list("abcdefgh"))
    ax.set_yticks(range(8), list(ranks))
    ax.set_xlim(-0.5, 7.5)
    ax.set_ylim(-0.5, 7.5)
    ax.set_aspect("equal")
    ax.set_title("square numbers, side to move's frame")


def draw_ordinary(ax: Axes, moves: dict[str, int]) -> None:
    ordinary = {m: i for m, i in moves.items() if i < ORDINARY}
    ax.scatter([i % 64 for i in ordinary.values()], [i // 64 for i in ordinary.values()], s=14, color="crimson")
    ax.set_xlim(-0.5, 63.5)
    ax.set_ylim(63.5, -0.5)
    ax.set_xticks(range(0, 64, 8))
    ax.set_yticks(range(0, 64, 8))
    ax.grid(color="#dddddd", lw=0.5)
    ax.set_xlabel("destination square")
    ax.set_ylabel("source square")
    ax.set_title("0-4095: source * 64 + destination")


def draw_promotions(ax: Axes, moves: dict[str, int]) -> None:
    promotions = {m: i - ORDINARY for m, i in moves.items() if i >= ORDINARY}
    ax.axhspan(47.5, 55.5, color="#fff3c4")
    ax.scatter([i % 4 for i in promotions.values()], [i // 4 for i in promotions.values()], s=14, color="crimson")
    ax.set_xlim(-0.5, 3.5)
    ax.set_ylim(63.5, -0.5)
    ax.set_xticks(range(4), ["q", "r", "b", "n"])
    ax.set_yticks(range(0, 64, 8))
    ax.set_ylabel("source square (shaded: 7th rank)")
    ax.set_title("4096-4351:\n4096 + source * 4 + piece", fontsize=10)


def formula(move: str, index: int) -> str:
    if index < ORDINARY:
        return f"{move}  {index // 64:2d} * 64 + {index % 64:2d} = {index}"
    offset = index - ORDINARY
    return f"{move}  4096 + {offset // 4} * 4 + {offset % 4} = {index}"


def list_moves(ax: Axes, game: SelfPlayGame, moves: dict[str, int]) -> None:
    lines = [formula(move, index) for move, index in list(moves.items())[:LISTED]]
    if len(moves) > LISTED:
        lines.append(f"... {len(moves) - LISTED} more")
    ax.text(0, 1, "\n".join(lines), va="top", family="monospace", fontsize=9, transform=ax.transAxes)
    ax.axis("off")


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description="Draw where the legal moves land in the action index.")
    parser.add_argument("moves", nargs="*", help="UCI moves from the start position")
    parser.add_argument("--fen", help="start from this position instead")
    parser.add_argument("--out", default="action_index.png", help="output PNG (default action_index.png)")
    return parser.parse_args(argv)


def main(argv: list[str] | None = None) -> None:
    args = parse_args(argv)
    game = SelfPlayGame(args.fen)
    for move in args.moves:
        game.apply(move)
    moves = {move: game.action_index(move) for move in game.legal_actions_uci()}
    fig, axes = plt.subplots(1, 4, figsize=(15, 4.8), gridspec_kw={"width_ratios": [1, 1.25, 0.3, 0.75]})
    draw_frame(axes[0], game.turn)
    draw_ordinary(axes[1], moves)
    draw_promotions(axes[2], moves)
    list_moves(axes[3], game, moves)
    side = "White" if game.turn else "Black"
    fig.suptitle(f"action_index() of the {len(moves)} legal moves, {side} to move")
    fig.tight_layout()
    fig.savefig(args.out, dpi=80)
    print(f"wrote {args.out}")


if __name__ == "__main__":
    main()
