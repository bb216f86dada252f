"""Bots that choose for every game of a batch in one call, from what `GameBatch.step` writes.

`make_batch("greedy", seeds)` plays game i of a batch as `GreedyBot(seeds[i])` would play it from
the views of that game: the same moves, ply after ply. `choose_batch(observations, legal_actions,
counts)` reads the observation rows (compact uint8 (N, 200), float32 or float16 (N, 64, 35)), the legal
action indices and their counts as a step writes them, and returns the move numbers that
`GameBatch.step` takes (-1 for a game without moves, or left out by `where`). A bot sees only
those rows, never the games.
"""

from __future__ import annotations

from collections.abc import Sequence

import numpy as np
import numpy.typing as npt

from quelmora_batch import choose_greedy, choose_random, seed_bot_streams

_Choices = npt.NDArray[np.int32]
_Observations = npt.NDArray[np.uint8] | npt.NDArray[np.float32] | npt.NDArray[np.float16]
_Actions = npt.NDArray[np.int32] | npt.NDArray[np.int16]
_Seeds = Sequence[int] | npt.NDArray[np.integer]
_STREAM_WORDS = 625  # random.Random().getstate()[1]: 624 words and the place of the next


def _seed_words(seeds: _Seeds) -> npt.NDArray[np.int64]:
    """Seeds as the int64 bits of their unsigned values: Python seeds -s as s."""
    values = [abs(int(seed)) for seed in seeds]
    if any(value >= 1 << 64 for value in values):
        raise ValueError("seeds must be below 2**64 in absolute value")
    return np.array(values, np.uint64).view(np.int64)


class BatchBot:
    """A bot for every game of a batch: "random" or "greedy", one seeded stream a game, each the
    stream of `random.Random(seed)` that the per-view bot draws from."""

    def __init__(self, name: str, seeds: _Seeds) -> None:
        if name not in ("random", "greedy"):
            raise ValueError(f"no batched bot {name!r}: expected 'random' or 'greedy'")
        self.name = name
        words = _seed_words(seeds)
        self._streams = np.empty((len(words), _STREAM_WORDS), np.int32)
        seed_bot_streams(self._streams, np.arange(len(words), dtype=np.int64), words)

    def __len__(self) -> int:
        return len(self._streams)

    def reset(self, rows: Sequence[int] | npt.NDArray[np.generic], seeds: _Seeds) -> None:
        """Games `rows` (indices, or a bool mask of N) start again, each from its seed in `seeds`."""
        rows = np.asarray(rows)
        picked = np.flatnonzero(rows) if rows.dtype == np.bool_ else rows.astype(np.int64)
        words = _seed_words(seeds)
        if len(picked) != len(words):
            raise ValueError(f"reset: {len(picked)} rows but {len(words)} seeds")
        seed_bot_streams(self._streams, picked, words)

    def choose_batch(
        self,
        observations: _Observations,
        legal_actions: _Actions,
        counts: npt.NDArray[np.int32],
        out: _Choices | None = None,
        where: npt.NDArray[np.bool_] | None = None,
    ) -> _Choices:
        """Move number of each game's choice into `out` (int32 (N,), made when None): -1 where
        the game has no legal move or `where` is false. Only the chosen games draw from their
        streams."""
        out = np.empty(len(self._streams), np.int32) if out is None else out
        if self.name == "random":
            return choose_random(self._streams, counts, out, where)
        return choose_greedy(self._streams, observations, legal_actions, counts, out, where)


def make_batch(name: str, seeds: _Seeds) -> BatchBot:
    """A batched `name` bot ("random" or "greedy") for len(seeds) games, game i seeded seeds[i]."""
    return BatchBot(name, seeds)


__all__ = ["BatchBot", "make_batch"]
