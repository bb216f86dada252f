"""Bots that choose for every game of a batch in one call, from what `GameBatch.step` writes.

`make_batch("greedy", seeds)` plays game i of a batch as `GreedyBot(seeds[i])` would play it from
the views of that game: the same moves, ply after ply. `choose_batch(observations, legal_actions,
counts)` reads the observation rows (compact uint8 (N, 200) or float32 (N, 64, 35)), the legal
action indices and their counts as a step writes them, and returns the move numbers that
`GameBatch.step` takes (-1 for a game without moves, or left out by `where`). A bot sees only
those rows, never the games.
"""

from __future__ import annotations

import random
from collections.abc import Sequence

import numpy as np
import numpy.typing as npt

from quelmora_rl.bots.knowledge import VALUES

_Choices = npt.NDArray[np.int32]

# Square codes are presence * 13 + belief; presence 6-11 and belief 6-11 are the enemy's pawn to
# king, presence 12 a square seen empty.
_BELIEFS, _ENEMY, _ENEMY_KING, _SEEN_EMPTY = 13, 6, 11, 12
_GAIN = np.full(14, np.nan)
_GAIN[_ENEMY : _ENEMY_KING + 1] = [VALUES[kind] for kind in "pnbrqk"]


def _codes(observations: npt.NDArray[np.generic]) -> npt.NDArray[np.int64]:
    """The square codes of each row, (N, 64), out-squares in the observation's order."""
    if observations.dtype == np.uint8 and observations.ndim == 2 and observations.shape[1] == 200:
        return observations[:, :64].astype(np.int64)
    if observations.ndim == 3 and observations.shape[1:] == (64, 35):
        planes = np.asarray(observations, np.float32)
        return np.argmax(planes[..., :14], axis=2) * _BELIEFS + np.argmax(planes[..., 14:27], axis=2)
    raise ValueError(
        f"expected compact rows uint8 (N, 200) or observations float32 (N, 64, 35), "
        f"got {observations.dtype} {observations.shape}"
    )


def _destinations(actions: npt.NDArray[np.int64], presence: npt.NDArray[np.int64]) -> list[int]:
    """The out-square each listed move lands on. A promotion's index names only the pawn and the
    piece; its push and captures come in list order (push, toward the a-file, toward the h-file),
    and the pawn sees all three squares, so the k-th move of one index lands on the k-th of its
    targets that the row shows open: empty ahead, an enemy piece on a diagonal."""
    landed, seen = [], {}
    for index in actions.tolist():
        if index < 4096:
            landed.append(index & 63)
            continue
        pawn = (index - 4096) >> 2
        targets = [pawn + 8] if presence[pawn + 8] == _SEEN_EMPTY else []
        targets += [pawn + step for step, edge in ((7, 0), (9, 7))
                    if pawn % 8 != edge and _ENEMY <= presence[pawn + step] <= _ENEMY_KING]
        k = seen.get(index, 0)
        seen[index] = k + 1
        landed.append(targets[k])
    return landed


def _greedy_pool(codes: npt.NDArray[np.int64], actions: npt.NDArray[np.int64]) -> list[int]:
    """The move numbers GreedyBot picks among: onto a king it sees or remembers, else the most
    valuable captures of what it sees, else every move."""
    presence, belief = codes // _BELIEFS, codes % _BELIEFS
    landed = _destinations(actions, presence)
    kings = (presence == _ENEMY_KING) | (belief == _ENEMY_KING)
    takes = [j for j, square in enumerate(landed) if kings[square]]
    if takes:
        return takes
    gains = _GAIN[presence[landed]] if landed else np.empty(0)
    if np.any(~np.isnan(gains)):
        return np.flatnonzero(gains == np.nanmax(gains)).tolist()
    return list(range(len(landed)))


class BatchBot:
    """A bot for every game of a batch: "random" or "greedy", one seeded stream a game."""

    def __init__(self, name: str, seeds: Sequence[int] | npt.NDArray[np.integer]) -> None:
        if name not in ("random", "greedy"):
            raise ValueError(f"no batched bot {name!r}: expected 'random' or 'greedy'")
        self.name = name
        self._rngs = [random.Random(int(seed)) for seed in seeds]

    def __len__(self) -> int:
        return len(self._rngs)

    def reset(self, rows: Sequence[int] | npt.NDArray[np.generic], seeds: Sequence[int] | npt.NDArray[np.integer]) -> None:
        """Games `rows` (indices, or a bool mask of N) start again, each from its seed in `seeds`."""
        rows = np.asarray(rows)
        picked = np.flatnonzero(rows) if rows.dtype == np.bool_ else rows.astype(np.int64)
        if len(picked) != len(seeds):
            raise ValueError(f"reset: {len(picked)} rows but {len(seeds)} seeds")
        for row, seed in zip(picked.tolist(), seeds):
            self._rngs[row] = random.Random(int(seed))

    def choose_batch(
        self,
        observations: npt.NDArray[np.generic],
        legal_actions: npt.NDArray[np.integer],
        counts: npt.NDArray[np.int32],
        out: _Choices | None = None,
        where: npt.NDArray[np.bool_] | None = None,
    ) -> _Choices:
        """Move number of each game's choice into `out` (int32 (N,), made when None): -1 where
        the game has no legal move or `where` is false. Only the chosen games draw from their
        streams."""
        n = len(self._rngs)
        if len(observations) != n or len(legal_actions) != n or len(counts) != n:
            raise ValueError(f"expected rows for the bot's {n} games")
        out = np.empty(n, np.int32) if out is None else out
        out[:] = -1
        chosen = counts > 0 if where is None else (counts > 0) & np.asarray(where, bool)
        codes = _codes(observations) if self.name == "greedy" else None
        for i in np.flatnonzero(chosen).tolist():
            count = int(counts[i])
            pool = (list(range(count)) if codes is None
                    else _greedy_pool(codes[i], legal_actions[i, :count].astype(np.int64)))
            out[i] = self._rngs[i].choice(pool)
        return out


def make_batch(name: str, seeds: Sequence[int] | npt.NDArray[np.integer]) -> BatchBot:
    """A batched `name` bot ("random" or "greedy") for len(seeds) games, game i seeded seeds[i]."""
    return BatchBot(name, seeds)


__all__ = ["BatchBot", "make_batch"]
