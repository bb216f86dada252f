"""The observation as both adapters give it: 8 x 8 squares of 35 channels, float32.

The values are those of `SelfPlayGame.encode_flattened()` in the same order, read as
[rank][file][channel] in the frame of the side that observes (ranks mirrored for Black, so row 0
is always the observer's own back rank).
"""

from __future__ import annotations

import numpy as np
import numpy.typing as npt

from quelmora_rl._layout import ACTIONS, BOARD_SHAPE, CHANNELS, MATERIAL

SHAPE = BOARD_SHAPE
__all__ = ["ACTIONS", "SHAPE", "high", "low"]

# Channels 31-34 count the opponent's lost knights, bishops, rooks ((2 - n) / 2) and queens
# (1 - q); promotions can raise n to 10 and q to 9, which makes them negative. All else is 0..1.
_LOWEST_BY_CHANNEL = np.zeros(CHANNELS, np.float32)
_LOWEST_BY_CHANNEL[MATERIAL + 1 : MATERIAL + 4] = (2 - 10) / 2
_LOWEST_BY_CHANNEL[MATERIAL + 4] = 1 - 9


def low() -> npt.NDArray[np.float32]:
    """The lowest value of every observation entry."""
    return np.broadcast_to(_LOWEST_BY_CHANNEL, SHAPE).copy()


def high() -> npt.NDArray[np.float32]:
    """The highest value of every observation entry."""
    return np.ones(SHAPE, np.float32)
