"""The observation as every adapter gives it: 64 squares of `CHANNELS` channels, float32, in
one of three layouts that the keyword `layout` chooses with the same names everywhere.

The values are those of `SelfPlayGame.encode_flattened()` in the frame of the side that
observes (ranks mirrored for Black, so rank 0 is always the observer's own back rank):

- "board" (the default), (8, 8, 35): [rank][file][channel], as Gymnasium and PettingZoo's
  board games lay out images, channels last;
- "flat", (64, 35): [square][channel], as `GameBatch.write_observations` writes it;
- "channels_first", (35, 8, 8): [channel][rank][file], as torch's convolutions take it.
"""

from __future__ import annotations

import numpy as np
import numpy.typing as npt

from quelmora_rl._layout import ACTIONS, BOARD_SHAPE, CHANNELS, MATERIAL, OBSERVATION_SHAPE

ROWS = OBSERVATION_SHAPE  # the batch's own layout, that the others are read from
LAYOUTS = {"board": BOARD_SHAPE, "flat": OBSERVATION_SHAPE, "channels_first": (CHANNELS, 8, 8)}
DEFAULT_LAYOUT = "board"
SHAPE = LAYOUTS[DEFAULT_LAYOUT]
# A finished game's mask holds this one index, which no move has, so that sampling from it
# never fails; the environment ignores the action chosen there.
NO_OP = 0
__all__ = [
    "ACTIONS",
    "DEFAULT_LAYOUT",
    "LAYOUTS",
    "NO_OP",
    "ROWS",
    "SHAPE",
    "arrange",
    "check_layout",
    "high",
    "low",
    "no_op_masks",
]

# Channels 31-34 count the opponent's lost knights, bishops, rooks ((2 - n) / 2) and queens
# (1 - q); promotions can raise n to 10 and q to 9, which makes them negative. All else is 0..1.
_LOWEST_BY_CHANNEL = np.zeros(CHANNELS, np.float32)
_LOWEST_BY_CHANNEL[MATERIAL + 1 : MATERIAL + 4] = (2 - 10) / 2
_LOWEST_BY_CHANNEL[MATERIAL + 4] = 1 - 9


def check_layout(layout: object) -> str:
    """`layout` when it is one of LAYOUTS' names, else ValueError listing them."""
    if not isinstance(layout, str) or layout not in LAYOUTS:
        raise ValueError(f"layout must be one of {', '.join(map(repr, LAYOUTS))}, got {layout!r}")
    return layout


def arrange(rows: npt.NDArray[np.float32], layout: str) -> npt.NDArray[np.float32]:
    """A new array of the observations `rows` (..., 64, 35) in `layout` (..., *LAYOUTS[layout])."""
    lead = rows.shape[:-2]
    if layout == "channels_first":
        board = rows.reshape(*lead, *BOARD_SHAPE)
        return np.ascontiguousarray(np.moveaxis(board, -1, -3))
    return rows.reshape(*lead, *LAYOUTS[layout]).copy()


def low(layout: str = DEFAULT_LAYOUT) -> npt.NDArray[np.float32]:
    """The lowest value of every observation entry."""
    return arrange(np.broadcast_to(_LOWEST_BY_CHANNEL, ROWS), layout)


def high(layout: str = DEFAULT_LAYOUT) -> npt.NDArray[np.float32]:
    """The highest value of every observation entry."""
    return np.ones(LAYOUTS[layout], np.float32)


def no_op_masks(masks: npt.NDArray[np.uint8] | npt.NDArray[np.bool_], finished: npt.NDArray[np.bool_]) -> None:
    """Rows of `masks` where `finished` hold only NO_OP."""
    masks[finished] = 0
    masks[finished, NO_OP] = 1
