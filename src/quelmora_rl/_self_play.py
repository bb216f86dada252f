"""Both players of every game as rows of a vector environment, for self-play: row 2g is White
in game g and row 2g + 1 Black, and each step plays one ply in every game, the move of the row
whose side is to move.

Each row sees what its player knows: its observation of its last turn (zeros before its first)
and, where its side is to move, the mask of its legal moves; the waiting row's mask holds NO_OP
alone and its action is ignored. The rewards of a game's two rows are zero-sum and come at the
step that ends it: +1 and -1 for a king capture (or for an action of no legal move, which loses
the game for the row that chose it), 0 and 0 for a draw. Both rows of a game end together, and
the next step starts the game again. The games draw no random numbers.
"""

from __future__ import annotations

from collections.abc import Mapping

import numpy as np
import numpy.typing as npt

from quelmora import SelfPlayGame
from quelmora_batch import GameBatch
from quelmora_rl import _observation
from quelmora_rl._arguments import whole_number
from quelmora_rl._outputs import Outputs

Bools = npt.NDArray[np.bool_]


class SelfPlay:
    """`rows // 2` games, both players of each a row, as the vector environment steps them."""

    def __init__(self, rows: int, max_plies: int, layout: str) -> None:
        if rows % 2:
            raise ValueError(f"self-play needs two rows per game: num_envs must be even, got {rows}")
        self.max_plies = whole_number("max_plies", max_plies, 1)
        self.layout = _observation.check_layout(layout)
        games = rows // 2
        self.batch = GameBatch(games)
        self.agent_white = np.arange(rows) % 2 == 0
        self.views = np.zeros((rows, *_observation.ROWS), np.float32)
        self.masks = np.zeros((rows, _observation.ACTIONS), np.uint8)
        _observation.no_op_masks(self.masks, np.ones(rows, np.bool_))
        self.ended = np.ones(games, np.bool_)  # no game before the first reset
        self._plies = np.zeros(games, np.int64)
        self._out = Outputs(games)

    def game(self, row: int) -> SelfPlayGame:
        return self.batch.game(row // 2)

    def ply_count(self, row: int) -> int:
        return int(self._plies[row // 2])

    def reset(self, restarts: Mapping[int, object], seeds: Mapping[int, int | None]) -> None:
        self.play(np.zeros(len(self.views), np.int64), np.zeros(len(self.views), np.bool_), restarts)

    def play(
        self,
        actions: npt.NDArray[np.int64],
        moving: Bools,
        restarts: Mapping[int, object],
        seeds: Mapping[int, int | None] | None = None,
    ) -> tuple[npt.NDArray[np.float32], Bools, Bools]:
        """One ply in every game of `moving` rows, played by the row to move; the games of
        `restarts` rows start again. Returns each row's reward, terminated and truncated."""
        stepping = moving[0::2] | moving[1::2]
        if (self.ended & stepping).any():
            raise RuntimeError("no episode is under way (it ended, or never began): call reset() first")
        restarting = np.zeros(len(self.ended), np.bool_)
        restarting[[row // 2 for row in restarts]] = True
        mover = 2 * np.arange(len(self.ended)) + ~self._out.turns
        legal = stepping & (self.masks[mover, actions[mover]] != 0)
        self.batch.step_index(np.where(legal, actions[mover], -1))  # refuses nothing: each index is legal
        self._plies[legal] += 1
        if restarting.any():
            self.batch.reset(restarting)
            self._plies[restarting] = 0
            self.views[np.repeat(restarting, 2)] = 0.0
        self.batch.write_terminal(self._out.terminal)
        self.batch.write_legal_actions(self._out.moves, self._out.counts)
        captured, illegal = legal & self._out.terminal, stepping & ~legal
        terminated = captured | illegal | (legal & ~captured & (self._out.counts == 0))
        truncated = legal & ~terminated & (self._plies >= self.max_plies)
        mover_reward = np.where(captured, 1.0, 0.0) - np.where(illegal, 1.0, 0.0)
        rewards = np.zeros(len(self.views), np.float32)
        rewards[mover] = mover_reward
        rewards[mover ^ 1] = 0.0 - mover_reward  # not -0.0 for a draw
        self.ended = (self.ended & ~restarting) | terminated | truncated
        self._observe(stepping | restarting)
        return rewards, np.repeat(terminated, 2), np.repeat(truncated, 2)

    def legal_actions(self) -> tuple[npt.NDArray[np.int32], npt.NDArray[np.int32]]:
        """Each row's legal action indices, padded with -1 (NO_OP alone where it waits), and their numbers."""
        self.batch.write_legal_actions(self._out.moves, self._out.counts)
        may_move = self.masks[:, _observation.NO_OP] == 0
        counts = np.where(may_move, np.repeat(self._out.counts, 2), 1).astype(np.int32)
        width = int(counts.max())
        moves = np.where(np.arange(width) < counts[:, None], np.repeat(self._out.moves[:, :width], 2, axis=0), -1)
        moves[~may_move, 0] = _observation.NO_OP
        return moves.astype(np.int32), counts

    def _observe(self, games: Bools) -> None:
        """The side to move's row observes where its game went on or began; masks follow."""
        self.batch.write_turns(self._out.turns)
        self.batch.write_observations(self._out.observations)
        self.batch.write_legal_mask(self._out.legal)
        rows = 2 * np.flatnonzero(games) + ~self._out.turns[games]
        self.views[rows] = self._out.observations[games]
        pairs = np.repeat(games, 2)
        _observation.no_op_masks(self.masks, pairs)
        live_rows = rows[~self.ended[games]]
        self.masks[live_rows] = self._out.legal[live_rows // 2]
