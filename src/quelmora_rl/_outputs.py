"""The buffers a GameBatch of the environments writes its outputs into, made once."""

from __future__ import annotations

import numpy as np

from quelmora_batch import GameBatch
from quelmora_rl import _observation


class Outputs:
    """Observations (float32 and compact), legal masks and action lists, move counts, terminal flags and turns of
    `size` games, as the batch's `write_*` calls fill them."""

    def __init__(self, size: int) -> None:
        self.observations = np.zeros((size, *_observation.ROWS), np.float32)
        self.compact = np.zeros((size, *GameBatch.COMPACT_SHAPE), np.uint8)
        self.legal = np.zeros((size, _observation.ACTIONS), np.uint8)
        self.moves = np.zeros((size, GameBatch.MAX_MOVES), np.int32)
        self.counts = np.zeros(size, np.int32)
        self.terminal = np.zeros(size, np.bool_)
        self.turns = np.ones(size, np.bool_)
