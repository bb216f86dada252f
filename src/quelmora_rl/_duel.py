"""Games of an agent against an opponent policy, on one GameBatch: what the Gymnasium
environments share. Game i is one sub-environment; the agent plays one colour in all of them.

A step plays the agent's move in every active game, then the opponent's reply where the game
goes on, and reports for each game its reward (+1 the agent captured the king, -1 its king was
captured or it chose an action of no legal move, 0 otherwise), whether it terminated (a capture,
an illegal action, or a side to move without legal moves: a draw) and whether it was truncated
(`max_plies` plies played: a draw).
"""

from __future__ import annotations

from collections.abc import Callable
from typing import Union

import numpy as np
import numpy.typing as npt

from quelmora_batch import GameBatch
from quelmora_rl import _observation
from quelmora_rl.bots import Bot, view_of

Bools = npt.NDArray[np.bool_]
# A batched opponent: the observations (k, 8, 8, 35) and action masks (k, 4352) of the k games
# where it is to move, in which it returns the k action indices it plays.
BatchedPolicy = Callable[[npt.NDArray[np.float32], npt.NDArray[np.int8]], npt.ArrayLike]
Opponent = Union[Bot, BatchedPolicy, None]


class Uniforms:
    """Uniform numbers in [0, 1) for each game from a generator of its own, drawn in blocks so
    that one numpy call serves all games; a game's numbers depend only on its generator."""

    BLOCK = 64

    def __init__(self, size: int) -> None:
        self._generators = [np.random.default_rng(0) for _ in range(size)]
        self._block = np.zeros((size, self.BLOCK))
        self._used = np.full(size, self.BLOCK)

    def restart(self, game: int, generator: np.random.Generator) -> None:
        """Draw game's numbers from `generator` from now on, none from an earlier block."""
        self._generators[game] = generator
        self._used[game] = self.BLOCK

    def draw(self, games: npt.NDArray[np.intp]) -> npt.NDArray[np.float64]:
        """One number for each of `games`."""
        for game in games[self._used[games] >= self.BLOCK]:
            self._block[game] = self._generators[game].random(self.BLOCK)
            self._used[game] = 0
        numbers: npt.NDArray[np.float64] = self._block[games, self._used[games]]
        self._used[games] += 1
        return numbers


class Duel:
    """`size` games of the agent (White if `play_white`) against `opponent`: None for uniformly
    random legal moves, a Bot (its `choose(view)` called once per move), or a BatchedPolicy."""

    def __init__(self, size: int, play_white: bool, opponent: Opponent, max_plies: int) -> None:
        if max_plies < 2:
            raise ValueError(f"max_plies must be at least 2, got {max_plies}")
        self.batch = GameBatch(size)
        self.play_white = play_white
        self.opponent = opponent
        self.max_plies = max_plies
        self.uniforms = Uniforms(size)
        self.plies = np.zeros(size, np.int64)
        self.views = np.zeros((size, 64, 35), np.float32)  # the agent's latest observation
        self.masks = np.zeros((size, _observation.ACTIONS), np.uint8)  # all 0 where it may not move
        self.ended = np.ones(size, np.bool_)  # no episode before the first reset
        self._observations = np.zeros((size, 64, 35), np.float32)
        self._legal = np.zeros((size, _observation.ACTIONS), np.uint8)
        self._moves = np.zeros((size, GameBatch.MAX_MOVES), np.int32)
        self._counts = np.zeros(size, np.int32)
        self._terminal = np.zeros(size, np.bool_)
        self._turns = np.zeros(size, np.bool_)

    def reset(self, games: Bools) -> None:
        """Games start again; where the opponent plays White, it makes the first move."""
        self.batch.reset(games)
        self.plies[games] = 0
        self.ended[games] = False
        if not self.play_white:
            self.batch.write_legal_actions(self._moves, self._counts)
            self._opponent_moves(games)
        self._observe(games, np.zeros_like(games))

    def step(self, actions: npt.NDArray[np.int64], games: Bools) -> tuple[npt.NDArray[np.float64], Bools, Bools]:
        """The agent plays `actions[i]` in each game i of `games`, the opponent replies; returns
        rewards, terminated and truncated for every game (0 and False outside `games`)."""
        if (self.ended & games).any():
            raise RuntimeError("no episode is under way (it ended, or never began): call reset() first")
        chosen = actions[games]
        if ((chosen < 0) | (chosen >= _observation.ACTIONS)).any():
            raise ValueError(f"actions must be action indices 0..{_observation.ACTIONS - 1}, got {chosen}")
        legal = games.copy()
        legal[games] = self.masks[games, chosen] != 0
        rewards = np.zeros(len(games))
        terminated = games & ~legal  # an illegal action loses
        rewards[terminated] = -1.0
        truncated = np.zeros_like(games)
        self.batch.step_index(np.where(legal, actions, -1))
        self.plies[legal] += 1
        replying = self._judge(legal, 1.0, rewards, terminated, truncated)
        self._opponent_moves(replying)
        self._judge(replying, -1.0, rewards, terminated, truncated)
        self._observe(games, terminated)
        self.ended |= terminated | truncated
        return rewards, terminated, truncated

    def _judge(self, moved: Bools, capture_reward: float, rewards: npt.NDArray[np.float64],
               terminated: Bools, truncated: Bools) -> Bools:
        """After a move in `moved`: a king capture, a side to move without moves or the ply
        limit ends the episode; returns the games that go on."""
        self.batch.write_terminal(self._terminal)
        self.batch.write_legal_actions(self._moves, self._counts)
        captured = moved & self._terminal
        stuck = moved & ~captured & (self._counts == 0)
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
        if self.opponent is None:
            counts = self._counts[chosen]
            picks = (self.uniforms.draw(chosen) * counts).astype(np.int64)
            choices = np.full(len(games), -1, np.int64)
            choices[chosen] = np.minimum(picks, counts - 1)
            self.batch.step(choices)
        elif hasattr(self.opponent, "choose"):
            self.batch.step(self._bot_choices(self.opponent, chosen))
        else:
            self.batch.write_observations(self._observations)
            self.batch.write_legal_mask(self._legal)
            observations = self._observations[chosen].reshape(-1, *_observation.SHAPE)
            indices = np.asarray(self.opponent(observations, self._legal[chosen].view(np.int8)), np.int64)
            if indices.shape != (len(chosen),):
                raise ValueError(f"the opponent must return {len(chosen)} action indices, got shape {indices.shape}")
            choices = np.full(len(games), -1, np.int64)
            choices[chosen] = indices
            self.batch.step_index(choices)
        self.plies[games] += 1

    def _bot_choices(self, bot: Bot, games: npt.NDArray[np.intp]) -> npt.NDArray[np.int64]:
        choices = np.full(len(self.plies), -1, np.int64)
        for game in games:
            view = view_of(self.batch.game(int(game)), int(self.plies[game]))
            move = bot.choose(view)
            if move not in view.legal_moves:
                raise ValueError(f"the opponent chose {move!r}, which is not one of its legal moves")
            choices[game] = view.legal_moves.index(move)
        return choices

    def _observe(self, games: Bools, terminated: Bools) -> None:
        """The agent's view where it is to move; its mask where it may move."""
        self.batch.write_turns(self._turns)
        to_move = games & (self._turns == self.play_white)
        if to_move.all():
            self.batch.write_observations(self.views)
        elif to_move.any():
            self.batch.write_observations(self._observations)
            self.views[to_move] = self._observations[to_move]
        self.batch.write_legal_mask(self._legal)
        may_move = to_move & ~terminated
        self.masks[games] = 0
        self.masks[may_move] = self._legal[may_move]
