"""Compact observations: 200 bytes a game instead of the 8,960 of a float32 observation.

`GameBatch.step(..., compact=rows)`, `GameBatch.write_compact` and `quelmora_batch.write_compact`
write rows of `GameBatch.COMPACT_SHAPE` (200,) and dtype `GameBatch.COMPACT_DTYPE` (uint8); the
layout is in docs/batch.md. `expand(rows)` turns them into the (N, 64, 35) float32 observation,
bit for bit what `write_observations` writes: a numpy array for a numpy array, a tensor on the
rows' own device for a tensor. Rows in main memory are expanded in C++
(`quelmora_batch.expand_compact`, or `GameBatch.expand_compact` on a batch's worker threads);
rows on another device by torch operations there. A network can also embed the square codes
itself:

    embedding = torch.nn.Embedding(compact.CODES, 32)
    squares = torch.cat([embedding(compact.codes(rows)), compact.numbers(rows)], dim=-1)  # (N, 64, 40)
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, overload

import numpy as np
import numpy.typing as npt

from quelmora_batch import GameBatch, expand_compact
from quelmora_rl._layout import (
    BELIEF,
    BELIEF_EMPTY,
    CASTLING,
    CHANNELS,
    MATERIAL,
    OBSERVATION_SHAPE,
    OWN_PIECES,
    SQUARES,
    STALENESS,
)

if TYPE_CHECKING:
    import torch

_Rows = npt.NDArray[np.uint8]
_Floats = npt.NDArray[np.float32]

CODES = 182  # square codes: presence channel (0-13) * 13 + belief channel (14-26) - 14
ROW_BYTES = 200
AGES, RIGHTS, COUNTS = 64, 192, 193  # byte offsets in a row; codes start at 0
MOST_AGE = 65535  # every older age is written as this one

# The presence and belief channels of each code: one of each at 1.0.
_BELIEF_KINDS = BELIEF_EMPTY + 1 - BELIEF
_ONE_HOT = np.zeros((CODES, STALENESS), np.float32)
_ONE_HOT[np.arange(CODES), np.arange(CODES) // _BELIEF_KINDS] = 1.0
_ONE_HOT[np.arange(CODES), BELIEF + np.arange(CODES) % _BELIEF_KINDS] = 1.0
# The channels after the beliefs, as `numbers` gives them: staleness, castling, material.
_NUMBERS = CHANNELS - STALENESS
# Staleness 1 / (age + 1) of every age, divided in float32 as the encoder divides.
_STALENESS = np.float32(1.0) / (np.arange(MOST_AGE + 1, dtype=np.float32) + np.float32(1.0))
# Missing material (full - count) * scale, as the encoder computes it: (8-p)/8, (2-n)/2, ..., 1-q.
_FULL = np.array([8, 2, 2, 2, 1], np.float32)
_SCALE = np.array([0.125, 0.5, 0.5, 0.5, 1.0], np.float32)
# Pawns, knights, bishops, rooks, queens in pawns; and each code's worth as a piece of the side to
# move (its presence channel one of the first five own-piece channels).
PIECE_VALUES = np.array([1, 3, 3, 5, 9], np.int32)
_OWN_VALUE = np.zeros(CODES, np.int32)
_OWN_VALUE[OWN_PIECES * _BELIEF_KINDS : (OWN_PIECES + len(PIECE_VALUES)) * _BELIEF_KINDS] = np.repeat(
    PIECE_VALUES, _BELIEF_KINDS
)


def _is_torch(rows: Any) -> bool:
    return type(rows).__module__.startswith("torch")


def _check(rows: Any) -> None:
    if rows.ndim != 2 or rows.shape[1] != ROW_BYTES or str(rows.dtype) not in ("uint8", "torch.uint8"):
        raise ValueError(f"expected compact rows of uint8 (N, {ROW_BYTES}), got {rows.dtype} {tuple(rows.shape)}")


def _ages_numpy(rows: _Rows) -> npt.NDArray[np.uint16]:
    return np.ascontiguousarray(rows[:, AGES:RIGHTS]).view("<u2")


def _ages_torch(rows: torch.Tensor) -> torch.Tensor:
    low, high = rows[:, AGES:RIGHTS:2].long(), rows[:, AGES + 1 : RIGHTS : 2].long()
    return low | high << 8


@overload
def codes(rows: _Rows) -> npt.NDArray[np.int64]: ...
@overload
def codes(rows: torch.Tensor) -> torch.Tensor: ...
def codes(rows: Any) -> Any:
    """The square codes of each row, (N, 64), int64: indices for `torch.nn.Embedding(CODES, ...)`."""
    _check(rows)
    return rows[:, :AGES].long() if _is_torch(rows) else rows[:, :AGES].astype(np.int64)


@overload
def numbers(rows: _Rows) -> _Floats: ...
@overload
def numbers(rows: torch.Tensor) -> torch.Tensor: ...
def numbers(rows: Any) -> Any:
    """Channels 27-34 of each square, (N, 64, 8) float32: staleness, the two rights (on out-squares
    0 and 1 only) and the five missing materials, as in the full observation."""
    _check(rows)
    return _numbers_torch(rows) if _is_torch(rows) else _numbers_numpy(rows)


def _numbers_numpy(rows: _Rows) -> _Floats:
    out = np.zeros((len(rows), SQUARES, _NUMBERS), np.float32)
    _write_numbers(out, rows, _STALENESS[_ages_numpy(rows)], _material_numpy(rows))
    return out


def _material_numpy(rows: _Rows) -> _Floats:
    return (_FULL - rows[:, COUNTS : COUNTS + 5].astype(np.float32)) * _SCALE


def material_balance(rows: _Rows) -> npt.NDArray[np.int32]:
    """Each row's material less the opponent's, in pawns (`PIECE_VALUES`; kings do not count),
    (N,) int32, for the side to move: its own pieces read from the square codes, the opponent's
    from the counts, which the side to move knows although it may not see those pieces."""
    _check(rows)
    own = _OWN_VALUE[rows[:, :AGES]].sum(axis=1, dtype=np.int32)
    theirs = rows[:, COUNTS : COUNTS + len(PIECE_VALUES)].astype(np.int32) @ PIECE_VALUES
    balance: npt.NDArray[np.int32] = own - theirs
    return balance


def _write_numbers(out: Any, rows: Any, staleness: Any, material: Any) -> None:
    """The channels from staleness on, into out[..., :_NUMBERS] (already zero on the castling ones)."""
    out[:, :, 0] = staleness  # the first of them
    out[:, 0, CASTLING - STALENESS] = rows[:, RIGHTS] & 1
    out[:, 1, CASTLING + 1 - STALENESS] = rows[:, RIGHTS] >> 1 & 1
    out[:, :, MATERIAL - STALENESS :] = material[:, None, :]


@overload
def expand(rows: _Rows, out: _Floats | None = None, *, batch: GameBatch | None = None) -> _Floats: ...
@overload
def expand(rows: torch.Tensor, out: torch.Tensor | None = None, *, batch: GameBatch | None = None) -> torch.Tensor: ...
def expand(rows: Any, out: Any = None, *, batch: GameBatch | None = None) -> Any:
    """The (N, 64, 35) float32 observations of compact rows (uint8 (N, 200)): a numpy array for a
    numpy array, a torch tensor on the rows' device for a tensor; bit for bit what
    `GameBatch.write_observations` writes for the same games (with the same `oracle`). `out`, an
    array or tensor of that shape on the same device, is written and returned instead of a new
    one: in a loop it saves allocating (and on the CPU faulting in) 8,960 bytes a row each call.
    Rows in main memory are expanded on the calling thread, or with `batch` on that batch's
    worker threads (`GameBatch.expand_compact`; the rows may be of any games)."""
    _check(rows)
    cpu_expand = expand_compact if batch is None else batch.expand_compact
    if not _is_torch(rows):
        out = np.empty((len(rows), *OBSERVATION_SHAPE), np.float32) if out is None else out
        return cpu_expand(np.ascontiguousarray(rows), out)
    import torch

    if out is None:
        out = torch.empty((rows.shape[0], *OBSERVATION_SHAPE), dtype=torch.float32, device=rows.device)
    if rows.device.type == "cpu":
        cpu_expand(rows.contiguous().numpy(), out.numpy())
    else:
        _expand_torch(rows, out)
    return out


_TABLES: dict[Any, tuple[Any, ...]] = {}  # device -> (one-hot, staleness, full, scale) as tensors there


def _tables(torch: Any, device: Any) -> tuple[Any, ...]:
    if device not in _TABLES:
        _TABLES[device] = tuple(torch.from_numpy(t).to(device) for t in (_ONE_HOT, _STALENESS, _FULL, _SCALE))
    return _TABLES[device]


def _expand_torch(rows: torch.Tensor, out: torch.Tensor) -> None:
    """expand() into `out` by torch operations on the rows' device: gathers from tables and exact float32
    arithmetic (small integers times powers of two), so any device gives the same bits."""
    import torch

    one_hot, staleness, full, scale = _tables(torch, rows.device)
    out[:, :, :STALENESS] = one_hot[rows[:, :AGES].long()]
    out[:, :, CASTLING:MATERIAL] = 0.0
    _write_numbers(out[:, :, STALENESS:], rows, staleness[_ages_torch(rows)], _material_torch(rows, full, scale))


def _material_torch(rows: torch.Tensor, full: torch.Tensor, scale: torch.Tensor) -> torch.Tensor:
    return (full - rows[:, COUNTS : COUNTS + 5].float()) * scale


def _numbers_torch(rows: torch.Tensor) -> torch.Tensor:
    import torch

    _, staleness, full, scale = _tables(torch, rows.device)
    out = torch.zeros((rows.shape[0], SQUARES, _NUMBERS), dtype=torch.float32, device=rows.device)
    _write_numbers(out, rows, staleness[_ages_torch(rows)], _material_torch(rows, full, scale))
    return out
