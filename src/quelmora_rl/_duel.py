"""Games of an agent against an opponent policy, on one GameBatch: what the Gymnasium
environments share. Game i is one sub-environment; the agent plays White or Black in each.

A step plays the agent's move in every active game, then the opponent's reply where the game
goes on, and reports for each game its reward (+1 the agent captured the king, -1 its king was
captured or it chose an action of no legal move, 0 otherwise), whether it terminated (a capture,
an illegal action, or a side to move without legal moves: a draw) and whether it was truncated
(`max_plies` plies played: a draw). Where the agent may not move (its game ended, or it never
began), its mask holds the one index NO_OP, whose action the next step ignores.

A step or reset that raises, most often because the opponent did (a time-out, a bad reply),
leaves every game as it was before the call: the agent's moves are taken back with the rest. So
the caller may simply call again, and the agent's move is never played for the opponent's side.
"""

from __future__ import annotations

from collections.abc import Mapping, Sequence
from typing import Any

import numpy as np
import numpy.typing as npt

from quelmora import SelfPlayGame
from quelmora_batch import GameBatch
from quelmora_rl import _observation
from quelmora_rl._actions import action_indices
from quelmora_rl._arguments import flag, whole_number
from quelmora_rl._batch_match import batched_moves
from quelmora_rl._layout import OBSERVATION_SHAPE
from quelmora_rl._opponents import Opponent, Opponents, bot_move
from quelmora_rl._outputs import Outputs
from quelmora_rl.bots import Bot

Bools = npt.NDArray[np.bool_]


class Uniforms:
    """Uniform numbers in [0, 1) for each game from a generator of its own, drawn in blocks so
    that one numpy call serves all games; a game's numbers depend only on its generator.
    Between `checkpoint()` and `rewind()` the restarts and draws can be taken back exactly."""

    BLOCK = 64

    def __init__(self, size: int) -> None:
        self._generators = [np.random.default_rng(0) for _ in range(size)]
        self._block = np.zeros((size, self.BLOCK))
        self._used = np.full(size, self.BLOCK)
        self._saved: tuple[list[np.random.Generator], npt.NDArray[np.int64]] | None = None
        # the blocks refilled since the checkpoint: game, generator, its state and the old block
        self._refills: list[tuple[int, np.random.Generator, dict[str, Any], npt.NDArray[np.float64]]] = []

    def restart(self, game: int, generator: np.random.Generator) -> None:
        """Draw game's numbers from `generator` from now on, none from an earlier block."""
        self._generators[game] = generator
        self._used[game] = self.BLOCK

    def draw(self, games: npt.NDArray[np.intp]) -> npt.NDArray[np.float64]:
        """One number for each of `games`."""
        for game in games[self._used[games] >= self.BLOCK]:
            generator = self._generators[game]
            self._refills.append((int(game), generator, generator.bit_generator.state, self._block[game].copy()))
            self._block[game] = generator.random(self.BLOCK)
            self._used[game] = 0
        numbers: npt.NDArray[np.float64] = self._block[games, self._used[games]]
        self._used[games] += 1
        return numbers

    def checkpoint(self) -> None:
        """Remember the state, for `rewind` (a block is refilled once in 64 draws, so what the
        refills need is kept as they happen)."""
        self._saved = list(self._generators), self._used.copy()
        self._refills.clear()

    def rewind(self) -> None:
        """Back to the last checkpoint: the same numbers will be drawn again."""
        assert self._saved is not None
        for game, generator, state, block in reversed(self._refills):
            generator.bit_generator.state = state
            self._block[game] = block
        self._generators, self._used = self._saved[0], self._saved[1]
        self._refills.clear()


# The agent's colour in each game: one for all, "alternate" (White in the even games) or one each.
Colours = bool | str | Sequence[bool] | npt.NDArray[np.bool_]


def colours(play_white: Colours, size: int) -> Bools:
    """The agent's colour in each of `size` games, True for White."""
    if isinstance(play_white, str) and play_white == "alternate":
        alternate: Bools = np.arange(size) % 2 == 0
        return alternate
    if not isinstance(play_white, (Sequence, np.ndarray)) or isinstance(play_white, str):
        return np.full(size, flag("play_white", play_white))
    each = [flag("play_white", white) for white in play_white]
    if len(each) != size:
        raise ValueError(f"play_white must hold one bool per game ({size}), got {len(each)}")
    return np.array(each, np.bool_)


class Duel:
    """`size` games of the agent (White where `agent_white`) against `opponent`: None for
    uniformly random legal moves, bots (a Bot or a bot's name) or a BatchedPolicy, given the
    observations in `layout` and the masks as `mask_dtype` (0/1 values: a view of the batch's
    uint8 mask serves every mask dtype); see `Opponents` for how each episode reseeds them."""

    def __init__(
        self,
        size: int,
        play_white: Colours,
        opponent: Opponent,
        max_plies: int,
        layout: str = _observation.DEFAULT_LAYOUT,
        mask_dtype: npt.DTypeLike = np.int8,
    ) -> None:
        self.max_plies = whole_number("max_plies", max_plies, 2)
        self.batch = GameBatch(size)
        self.agent_white = colours(play_white, size)
        self.layout = _observation.check_layout(layout)
        self.mask_dtype = mask_dtype  # of the masks a batched opponent is given, as the agent's
        self.opponents = Opponents(opponent, size)
        self.uniforms = Uniforms(size)
        self.plies = np.zeros(size, np.int64)
        self.views = np.zeros((size, *OBSERVATION_SHAPE), np.float32)  # the agent's latest observation
        self.masks = np.zeros((size, _observation.ACTIONS), np.uint8)  # NO_OP alone where it may not move
        _observation.no_op_masks(self.masks, np.ones(size, np.bool_))
        self.ended = np.ones(size, np.bool_)  # no episode before the first reset
        self._out = Outputs(size)

    def reset(self, restarts: Mapping[int, np.random.Generator], seeds: Mapping[int, int | None]) -> None:
        """The games of `restarts` start again, each drawing from its generator and its bot
        reseeded by its seed; where the opponent plays White, it makes the first move."""
        none = np.zeros(len(self.plies), np.bool_)
        self.play(np.zeros(len(self.plies), np.int64), none, restarts, seeds)

    def play(
        self,
        actions: npt.NDArray[np.int64],
        moving: Bools,
        restarts: Mapping[int, np.random.Generator],
        seeds: Mapping[int, int | None] | None = None,
    ) -> tuple[npt.NDArray[np.float32], Bools, Bools]:
        """The agent plays `actions[i]` (action indices) in each game i of `moving`, the opponent
        replies, and the games of `restarts` start again (reseeded by `seeds`, where given),
        with the opponent's first moves in the same call as its replies; returns rewards,
        terminated and truncated for every game (0 and False outside `moving`). On any
        exception every game is left as it was."""
        if (self.ended & moving).any():
            raise RuntimeError("no episode is under way (it ended, or never began): call reset() first")
        restarting = self._games(restarts)
        saved = self.batch.to_bytes(), self.plies.copy(), self.ended.copy(), copy_of(self.opponents.bots)
        self.uniforms.checkpoint()
        try:
            self.ended[:] = True  # stays so, refusing steps until a reset, if the games cannot be mended
            outcome = self._play(actions, moving, restarts, restarting, seeds or dict.fromkeys(restarts))
        except BaseException:
            self.uniforms.rewind()
            self.batch = GameBatch.from_bytes(saved[0], threads=self.batch.threads)
            self.plies, self.ended, self.opponents.bots = saved[1], saved[2], saved[3]
            raise
        self.ended = saved[2]
        rewards, terminated, truncated = outcome
        self._observe(moving | restarting, terminated | truncated)
        self.ended[restarting] = False
        self.ended |= terminated | truncated
        return outcome

    def game(self, game: int) -> SelfPlayGame:
        return self.batch.game(game)

    def ply_count(self, game: int) -> int:
        return int(self.plies[game])

    def legal_actions(self) -> tuple[npt.NDArray[np.int32], npt.NDArray[np.int32]]:
        """The action indices of the agent's legal moves in each game, padded with -1 to the
        longest list (NO_OP alone where it may not move), and their numbers."""
        self.batch.write_legal_actions(self._out.moves, self._out.counts)
        may_move = ~self.ended & (self._out.turns == self.agent_white)
        counts = np.where(may_move, self._out.counts, 1).astype(np.int32)
        width = int(counts.max())
        moves = np.where(np.arange(width) < counts[:, None], self._out.moves[:, :width], -1).astype(np.int32)
        moves[~may_move, 0] = _observation.NO_OP
        return moves, counts

    def _play(
        self,
        actions: npt.NDArray[np.int64],
        moving: Bools,
        restarts: Mapping[int, np.random.Generator],
        restarting: Bools,
        seeds: Mapping[int, int | None],
    ) -> tuple[npt.NDArray[np.float32], Bools, Bools]:
        if restarts:
            self.opponents.restart(seeds, self.agent_white)
            for game, generator in restarts.items():
                self.uniforms.restart(game, generator)
            self.batch.reset(restarting)
            self.plies[restarting] = 0
        legal = moving.copy()
        legal[moving] = self.masks[moving, actions[moving]] != 0
        rewards = np.zeros(len(moving), np.float32)
        terminated = moving & ~legal  # an illegal action loses
        rewards[terminated] = -1.0
        truncated = np.zeros_like(moving)
        self.batch.step_index(np.where(legal, actions, -1))
        self.plies[legal] += 1
        replying = self._judge(legal, 1.0, rewards, terminated, truncated)
        self._opponent_moves(replying | (restarting & ~self.agent_white))
        self._judge(replying, -1.0, rewards, terminated, truncated)
        return rewards, terminated, truncated

    def _games(self, restarts: Mapping[int, np.random.Generator]) -> Bools:
        games = np.zeros(len(self.plies), np.bool_)
        games[list(restarts)] = True
        return games

    def _judge(
        self, moved: Bools, capture_reward: float, rewards: npt.NDArray[np.float32], terminated: Bools, truncated: Bools
    ) -> Bools:
        """After a move in `moved`: a king capture, a side to move without moves or the ply
        limit ends the episode; returns the games that go on."""
        self.batch.write_terminal(self._out.terminal)
        self.batch.write_legal_actions(self._out.moves, self._out.counts)
        captured = moved & self._out.terminal
        stuck = moved & ~captured & (self._out.counts == 0)
        limit = moved & ~captured & ~stuck & (self.plies >= self.max_plies)
        rewards[captured] = capture_reward
        terminated |= captured | stuck
        truncated |= limit
        going: Bools = moved & ~(captured | stuck | limit)
        return going

    def _opponent_moves(self, games: Bools) -> None:
        """The opponent plays in `games` (whose move counts are current)."""
        chosen = np.flatnonzero(games)
        if len(chosen) == 0:
            return
        opponents = self.opponents
        choices = np.full(len(games), -1, np.int64)
        if opponents.bots is not None:
            self.batch.step(self._bot_choices(opponents.bots, chosen))
        elif opponents.batch_bot is not None:
            self.batch.write_compact(self._out.compact)
            choices[chosen] = batched_moves(
                opponents.batch_bot.choose_batch,
                self._out.compact,
                self._out.moves,
                self._out.counts,
                games,
                "the opponent",
            )
            self.batch.step(choices)
        elif opponents.batched is not None:
            self.batch.write_observations(self._out.observations)
            self.batch.write_legal_mask(self._out.legal)
            observations = _observation.arrange(self._out.observations[chosen], self.layout)
            replies = opponents.batched(observations, self._out.legal[chosen].view(self.mask_dtype))
            choices[chosen] = action_indices(replies, len(chosen), "the opponent's actions")
            self.batch.step_index(choices)
        else:
            counts = self._out.counts[chosen]
            picks = (self.uniforms.draw(chosen) * counts).astype(np.int64)
            choices[chosen] = np.minimum(picks, counts - 1)
            self.batch.step(choices)
        self.plies[games] += 1

    def _bot_choices(self, bots: list[Bot], games: npt.NDArray[np.intp]) -> npt.NDArray[np.int64]:
        choices = np.full(len(self.plies), -1, np.int64)
        for game in games:
            choices[game] = bot_move(bots[game], self.batch.game(int(game)), int(self.plies[game]))
        return choices

    def _observe(self, games: Bools, ended: Bools) -> None:
        """The agent's view where it is to move; its mask where it may move, else NO_OP alone."""
        self.batch.write_turns(self._out.turns)
        to_move = games & (self._out.turns == self.agent_white)
        if to_move.all():
            self.batch.write_observations(self.views)
        elif to_move.any():
            self.batch.write_observations(self._out.observations)
            self.views[to_move] = self._out.observations[to_move]
        self.batch.write_legal_mask(self._out.legal)
        may_move = to_move & ~ended
        _observation.no_op_masks(self.masks, games & ~may_move)
        self.masks[may_move] = self._out.legal[may_move]


def copy_of(bots: list[Bot] | None) -> list[Bot] | None:
    return None if bots is None else list(bots)
