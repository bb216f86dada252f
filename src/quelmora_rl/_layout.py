"""The formats that the extension defines, for the Python code: the start position, the action
count and the observation's channels, each read from `quelmora_batch` (which takes them from
the C++ definitions) so that no Python file spells one again, and the shapes built from them.

The observation is 64 out-squares (the observer's frame: ranks mirrored for Black) of `CHANNELS`
channels; a group's channel is its first plus a piece's kind (pawn 0, knight 1, bishop 2,
rook 3, queen 4, king 5), see `quelmora_batch`'s stub for what each group holds.
"""

from quelmora_batch import (
    ACTIONS,
    BELIEF,
    BELIEF_EMPTY,
    CASTLING,
    CHANNELS,
    EMPTY,
    ENEMY_PIECES,
    FOG,
    MATERIAL,
    OWN_PIECES,
    RECORD_VERSION,
    STALENESS,
    START_FEN,
)

SQUARES = 64
KINDS = 6  # pieces of one side: pawn, knight, bishop, rook, queen, king
MATERIAL_KINDS = 5  # the material channels count every kind but the king
OBSERVATION_SHAPE = (SQUARES, CHANNELS)  # as batches, bots and OpenSpiel give it
BOARD_SHAPE = (8, 8, CHANNELS)  # as the Gymnasium and PettingZoo environments give it
OBSERVATION_SIZE = SQUARES * CHANNELS  # flat, as `encode_flattened` gives it
PRESENCE = slice(OWN_PIECES, FOG + 1)  # what the observer sees on a square, one channel set
BELIEFS = slice(BELIEF, BELIEF_EMPTY + 1)  # what it believes stands there, one channel set
MATERIALS = slice(MATERIAL, MATERIAL + MATERIAL_KINDS)

__all__ = [
    "ACTIONS",
    "BELIEF",
    "BELIEFS",
    "BELIEF_EMPTY",
    "BOARD_SHAPE",
    "CASTLING",
    "CHANNELS",
    "EMPTY",
    "ENEMY_PIECES",
    "FOG",
    "KINDS",
    "MATERIAL",
    "MATERIALS",
    "MATERIAL_KINDS",
    "OBSERVATION_SHAPE",
    "OBSERVATION_SIZE",
    "OWN_PIECES",
    "PRESENCE",
    "RECORD_VERSION",
    "SQUARES",
    "STALENESS",
    "START_FEN",
]
