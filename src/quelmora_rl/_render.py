"""Pictures of a game for `render()`: the true board as text, the fog view as an RGB array.

The RGB picture is drawn with numpy alone: a 256 x 256 board, White at the bottom, each square
coloured as on a wooden board; squares the viewer cannot see now are covered with fog, darker the
longer ago they were seen, and a piece remembered in the fog is drawn faded. Pieces are their
letters (P N B R Q K), white with a black outline or black with a white outline.
"""

from __future__ import annotations

import numpy as np
import numpy.typing as npt

from quelmora_rl._layout import BELIEF, BELIEF_EMPTY, EMPTY, FOG, OBSERVATION_SHAPE, OWN_PIECES, STALENESS

SQUARE = 32  # pixels per square
_SCALE = 3  # pixels per glyph dot
_LETTERS = "PNBRQK"
_GLYPHS = {  # 5 x 7 dots per letter
    "P": ["####.", "#...#", "#...#", "####.", "#....", "#....", "#...."],
    "N": ["#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"],
    "B": ["####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."],
    "R": ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    "Q": [".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"],
    "K": ["#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"],
}
_LIGHT = np.array([240, 217, 181], np.float32)
_DARK = np.array([181, 136, 99], np.float32)
_FOG = np.array([32, 42, 58], np.float32)
_WHITE = np.array([255, 255, 255], np.float32)
_BLACK = np.array([0, 0, 0], np.float32)
_REMEMBERED = 0.45  # opacity of a piece remembered in the fog


def _glyph_masks() -> dict[str, tuple[npt.NDArray[np.bool_], npt.NDArray[np.bool_]]]:
    """Per letter: its dots and its outline (the dots grown by one pixel), placed in a square."""
    masks = {}
    for letter, rows in _GLYPHS.items():
        dots = np.array([[c == "#" for c in row] for row in rows])
        big = np.kron(dots, np.ones((_SCALE, _SCALE), bool))
        fill = np.zeros((SQUARE, SQUARE), bool)
        top, left = (SQUARE - big.shape[0]) // 2, (SQUARE - big.shape[1]) // 2
        fill[top : top + big.shape[0], left : left + big.shape[1]] = big
        grown = fill.copy()
        for dy, dx in ((-1, 0), (1, 0), (0, -1), (0, 1), (-1, -1), (-1, 1), (1, -1), (1, 1)):
            grown |= np.roll(fill, (dy, dx), axis=(0, 1))
        masks[letter] = (fill, grown & ~fill)
    return masks


_MASKS = _glyph_masks()


def board_text(board: list[list[int]]) -> str:
    """The true position as python-chess prints a board: rank 8 first, "." for an empty square."""

    def symbol(piece: int) -> str:
        if piece == 0:
            return "."
        letter = _LETTERS[abs(piece) - 1]
        return letter if piece > 0 else letter.lower()

    return "\n".join(" ".join(symbol(p) for p in row) for row in board)


def fog_picture(observation: npt.NDArray[np.float32], white: bool) -> npt.NDArray[np.uint8]:
    """The view in `observation` (64 x 35, the viewer's frame) as a (256, 256, 3) uint8 picture."""
    rows = observation.reshape(OBSERVATION_SHAPE)
    picture = np.empty((8 * SQUARE, 8 * SQUARE, 3), np.float32)
    for square in range(64):
        row = rows[square if white else square ^ 56]
        rank, file = divmod(square, 8)
        cell = picture[(7 - rank) * SQUARE : (8 - rank) * SQUARE, file * SQUARE : (file + 1) * SQUARE]
        cell[:] = _LIGHT if (rank + file) % 2 else _DARK
        visible = row[FOG] == 0.0
        if not visible:
            age = 1.0 / float(row[STALENESS]) - 1.0
            alpha = 0.85 - 0.4 / (age + 1.0)
            cell[:] = cell * (1.0 - alpha) + _FOG * alpha
        pieces = row[OWN_PIECES:EMPTY] if visible else row[BELIEF:BELIEF_EMPTY]
        if pieces.any():
            kind = int(np.argmax(pieces))
            own = kind < 6
            _draw_piece(cell, _LETTERS[kind % 6], own == white, 1.0 if visible else _REMEMBERED)
    return picture.round().astype(np.uint8)


def _draw_piece(cell: npt.NDArray[np.float32], letter: str, is_white: bool, opacity: float) -> None:
    fill, outline = _MASKS[letter]
    inner, edge = (_WHITE, _BLACK) if is_white else (_BLACK, _WHITE)
    cell[fill] = cell[fill] * (1.0 - opacity) + inner * opacity
    cell[outline] = cell[outline] * (1.0 - opacity) + edge * opacity
