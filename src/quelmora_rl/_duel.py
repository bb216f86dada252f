"""Games of an agent against an opponent policy, on one GameBatch: what the Gymnasium
environments share. Game i is one sub-environment; the agent plays one colour in all of them.

A step plays the agent's move in every active game, then the opponent's reply where the game
goes on, and reports for each game its reward (+1 the agent captured the king, -1 its king was
captured or it chose an action of no legal move, 0 otherwise), whether it terminated (a capture,
an illegal action, or a side to move without legal moves: a draw) and whether it was truncated
(`max_plies` plies played: a draw).

A step or reset that raises, most often because the opponent did (a time-out, a bad reply),
leaves every game as it was before the call: the agent's moves are taken back with the rest. So
the caller may simply call again, and the agent's move is never played for the opponent's side.
"""

from __future__ import annotations

from collections.abc import Callable, Mapping
from typing import Any, Union

import numpy as np
import numpy.typing as npt

from quelmora_batch import GameBatch
from quelmora_rl import _observation
from quelmora_rl._actions import action_indices
from quelmora_rl._arguments import flag, whole_number
from quelmora_rl._layout import OBSERVATION_SHAPE
from quelmora_rl.bots import Bot, make, view_of

Bools = npt.NDArray[np.bool_]
# A batched opponent: the observations (k, 8, 8, 35) and action masks (k, 4352) of the k games
# where it is to move, in which it returns the k action indices it plays.
BatchedPolicy = Callable[[npt.NDArray[np.float32], npt.NDArray[np.int8]], npt.ArrayLike]
# A bot may also be given by the name `quelmora_rl.bots.make` (and the arena) know it by.
Opponent = Union[Bot, BatchedPolicy, str, None]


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


def resolve_opponent(opponent: Opponent) -> tuple[Bot | BatchedPolicy | None, str | None]:
    """The opponent to play and, for a bot given by name, that name."""
    if opponent is None or hasattr(opponent, "choose") or callable(opponent):
        return opponent, None
    if isinstance(opponent, str):
        return make(opponent, seed=0), opponent  # an unknown name raises ValueError naming the known ones
    raise TypeError("opponent must be None, a bot's name, an object with choose(view) or a batched policy "
                    f"(a callable), got {opponent!r} ({type(opponent).__name__})")


class Duel:
    """`size` games of the agent (White if `play_white`) against `opponent`: None for uniformly
    random legal moves, a Bot (its `choose(view)` called once per move) or a bot's name, or a
    BatchedPolicy. A bot given by name is made again at each reset given a seed, with that seed."""

    def __init__(self, size: int, play_white: bool, opponent: Opponent, max_plies: int) -> None:
        self.max_plies = whole_number("max_plies", max_plies, 2)
        self.batch = GameBatch(size)
        self.play_white = flag("play_white", play_white)
        self.opponent, self._bot_name = resolve_opponent(opponent)
        self.uniforms = Uniforms(size)
        self.plies = np.zeros(size, np.int64)
        self.views = np.zeros((size, *OBSERVATION_SHAPE), np.float32)  # the agent's latest observation
        self.masks = np.zeros((size, _observation.ACTIONS), np.uint8)  # all 0 where it may not move
        self.ended = np.ones(size, np.bool_)  # no episode before the first reset
        self._observations = np.zeros((size, *OBSERVATION_SHAPE), np.float32)
        self._legal = np.zeros((size, _observation.ACTIONS), np.uint8)
        self._moves = np.zeros((size, GameBatch.MAX_MOVES), np.int32)
        self._counts = np.zeros(size, np.int32)
        self._terminal = np.zeros(size, np.bool_)
        self._turns = np.zeros(size, np.bool_)

    def reset(self, restarts: Mapping[int, np.random.Generator], seed: int | None = None) -> None:
        """The games of `restarts` start again, each drawing from its generator; where the
        opponent plays White, it makes the first move."""
        none = np.zeros(len(self.plies), np.bool_)
        self.play(np.zeros(len(self.plies), np.int64), none, restarts, seed)

    def play(self, actions: npt.NDArray[np.int64], moving: Bools, restarts: Mapping[int, np.random.Generator],
             seed: int | None = None) -> tuple[npt.NDArray[np.float64], Bools, Bools]:
        """The agent plays `actions[i]` (action indices) in each game i of `moving`, the opponent
        replies, and the games of `restarts` start again, with the opponent's first moves in the
        same call as its replies; returns rewards, terminated and truncated for every game (0
        and False outside `moving`). On any exception every game is left as it was."""
        if (self.ended & moving).any():
            raise RuntimeError("no episode is under way (it ended, or never began): call reset() first")
        restarting = self._games(restarts)
        saved = self.batch.to_bytes(), self.plies.copy(), self.ended.copy(), self.opponent
        self.uniforms.checkpoint()
        try:
            self.ended[:] = True  # stays so, refusing steps until a reset, if the games cannot be mended
            outcome = self._play(actions, moving, restarts, restarting, seed)
        except BaseException:
            self.uniforms.rewind()
            self.batch = GameBatch.from_bytes(saved[0], threads=self.batch.threads)
            self.plies, self.ended, self.opponent = saved[1], saved[2], saved[3]
            raise
        self.ended = saved[2]
        rewards, terminated, truncated = outcome
        self._observe(moving | restarting, terminated)
        self.ended[restarting] = False
        self.ended |= terminated | truncated
        return outcome

    def _play(self, actions: npt.NDArray[np.int64], moving: Bools, restarts: Mapping[int, np.random.Generator],
              restarting: Bools, seed: int | None) -> tuple[npt.NDArray[np.float64], Bools, Bools]:
        if restarts:
            if self._bot_name is not None and seed is not None:
                self.opponent = make(self._bot_name, seed=seed)
            for game, generator in restarts.items():
                self.uniforms.restart(game, generator)
            self.batch.reset(restarting)
            self.plies[restarting] = 0
        legal = moving.copy()
        legal[moving] = self.masks[moving, actions[moving]] != 0
        rewards = np.zeros(len(moving))
        terminated = moving & ~legal  # an illegal action loses
        rewards[terminated] = -1.0
        truncated = np.zeros_like(moving)
        self.batch.step_index(np.where(legal, actions, -1))
        self.plies[legal] += 1
        replying = self._judge(legal, 1.0, rewards, terminated, truncated)
        self._opponent_moves(replying | (restarting & (not self.play_white)))
        self._judge(replying, -1.0, rewards, terminated, truncated)
        return rewards, terminated, truncated

    def _games(self, restarts: Mapping[int, np.random.Generator]) -> Bools:
        games = np.zeros(len(self.plies), np.bool_)
        games[list(restarts)] = True
        return games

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
            replies = self.opponent(observations, self._legal[chosen].view(np.int8))
            indices = action_indices(replies, len(chosen), "the opponent's actions")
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
