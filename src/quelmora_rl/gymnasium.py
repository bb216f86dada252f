"""Fog-of-war chess as Gymnasium environments: one colour played by the agent against an
opponent policy.

    import gymnasium, quelmora_rl

    env = gymnasium.make("quelmora/FogChess-v0", play_white=True, max_plies=400)
    observation, info = env.reset(seed=0)
    action = your_policy(observation, info["action_mask"])
    observation, reward, terminated, truncated, info = env.step(action)

    envs = gymnasium.make_vec("quelmora/FogChess-v0", num_envs=64, vectorization_mode="vector_entry_point")

The observation is the agent's, float32 (8, 8, 35): the values of `encode_flattened()` in their
order ([rank][file][channel], ranks mirrored when the agent plays Black); `layout="flat"` gives
(64, 35) and `layout="channels_first"` (35, 8, 8). An action is an action index, Discrete(4352);
where several legal moves share one (a pawn's promotion push and captures to one piece) the
first in move-list order, the push, is played. `info["action_mask"]` (4352,) is 1 exactly at
the action indices of the agent's legal moves; once the episode has ended it holds index 0
alone (NO_OP), so that masked sampling of the next action never fails: the vector environment
ignores that action as it starts the next episode. The mask is int8, as `Discrete.sample(mask=)`
takes it; `mask_dtype="bool"` gives it (and a batched opponent's masks) as torch's masked
sampling takes it, and "uint8" is the third choice. With `legal_actions=True` the info also has
`"legal_actions"`: the action indices of the legal moves in move-list order (int32; in the
vector environment (N, K) padded with -1, with their numbers in `"legal_counts"`).

Each step plays the agent's move and the opponent's reply. The reward, a float (float32 (N,) in
the vector environment, as torch takes it), is +1 when the agent captures the king, -1 when the
opponent does or when the agent chooses an action index of no legal move (which also ends the
episode), 0 otherwise. A side to move without legal moves ends the episode as a draw
(terminated, 0); after `max_plies` plies of both sides the episode is truncated (a draw, 0).
Where the episode ended on the opponent's move, the observation is the agent's view of its last
turn. The agent plays White or Black (`play_white`); in the vector environment also "alternate"
(White in the even-numbered games) or one bool per game.

`opponent` is None for uniformly random legal moves, drawn from the environment's `np_random`
(so `reset(seed=...)` fixes them), a bot (`quelmora_rl.bots`: any object whose `choose(view)`
returns the UCI text of a legal move, called once per move; one copy per game in a vector
environment of several), a bot's name as the arena takes it ("random", "greedy", "search" or
"module:callable"; made again with the game's seed at each `reset(seed=...)`), a batch bot
(`choose_batch(compact, legal_actions, counts)` returning move numbers, called once per step for
all games, reseeded through `reset(rows, seeds)`), or a batched
policy: a callable taking the observations (k, *layout) and action masks (k, 4352) of the k
games where the opponent is to move, seen from its side, and returning their k action indices.
The vector environment calls a batched policy once per step for all its games. A seeded reset
reseeds a bot with `seed(seed)` and tells one with `reset(white, fen)` of every episode, so the
same seed gives the same episode whatever the opponent; no global random generator is used.

A `step` or `reset` that raises (the opponent timed out, or chose no legal move) leaves the
environment as it was before the call, so calling it again is the same step.
"""

from __future__ import annotations

from typing import Any, SupportsFloat, cast

import gymnasium
import numpy as np
import numpy.typing as npt
from gymnasium.utils import seeding
from gymnasium.vector import AutoresetMode, VectorEnv
from gymnasium.vector.utils import batch_space

from quelmora_rl import _observation
from quelmora_rl._actions import action_index, action_indices
from quelmora_rl._arguments import check_mask_dtype, flag, whole_number
from quelmora_rl._duel import Colours, Duel
from quelmora_rl._opponents import BatchedPolicy, Opponent
from quelmora_rl._render import board_text, fog_picture
from quelmora_rl._self_play import SelfPlay

__all__ = ["BatchedPolicy", "FogChessEnv", "FogChessVectorEnv", "Opponent"]

Observation = npt.NDArray[np.float32]
RENDER_MODES = ["ansi", "rgb_array"]


def _spaces(layout: str) -> tuple[gymnasium.spaces.Space[Observation], gymnasium.spaces.Discrete]:
    layout = _observation.check_layout(layout)
    observation = gymnasium.spaces.Box(_observation.low(layout), _observation.high(layout), dtype=np.float32)
    return cast("gymnasium.spaces.Space[Observation]", observation), gymnasium.spaces.Discrete(_observation.ACTIONS)


def _check_render_mode(render_mode: str | None) -> None:
    if render_mode is not None and render_mode not in RENDER_MODES:
        raise ValueError(f"render_mode must be one of {RENDER_MODES} or None, got {render_mode!r}")


def _render(duel: Duel | SelfPlay, game: int, render_mode: str | None) -> str | npt.NDArray[np.uint8] | None:
    """ "ansi": the true board and the ply; "rgb_array": the agent's fog view, White at the bottom."""
    if render_mode == "ansi":
        return f"{board_text(duel.game(game).board)}\nply {duel.ply_count(game)}"
    if render_mode == "rgb_array":
        return fog_picture(duel.views[game], bool(duel.agent_white[game]))
    gymnasium.logger.warn("render() was called without a render_mode (choose 'ansi' or 'rgb_array')")
    return None


class FogChessEnv(gymnasium.Env[Observation, np.int64]):
    """One game against the opponent; see the module's documentation."""

    metadata = {"render_modes": RENDER_MODES, "render_fps": 2}

    def __init__(
        self,
        play_white: bool = True,
        opponent: Opponent = None,
        max_plies: int = 1000,
        render_mode: str | None = None,
        layout: str = _observation.DEFAULT_LAYOUT,
        legal_actions: bool = False,
        mask_dtype: npt.DTypeLike = "int8",
    ) -> None:
        _check_render_mode(render_mode)
        self.observation_space, self.action_space = _spaces(layout)
        self._mask_dtype = check_mask_dtype(mask_dtype)
        self._duel = Duel(1, flag("play_white", play_white), opponent, max_plies, layout, self._mask_dtype)
        self._all = np.ones(1, np.bool_)
        self.render_mode = render_mode
        self._legal_actions = flag("legal_actions", legal_actions)

    def reset(
        self, *, seed: int | None = None, options: dict[str, Any] | None = None
    ) -> tuple[Observation, dict[str, Any]]:
        super().reset(seed=seed)
        self._duel.reset({0: self.np_random}, {0: seed})
        return self._observation(), self._info()

    def step(self, action: np.int64 | int) -> tuple[Observation, SupportsFloat, bool, bool, dict[str, Any]]:
        actions = np.array([action_index(action)], np.int64)
        rewards, terminated, truncated = self._duel.play(actions, self._all, {})
        return self._observation(), float(rewards[0]), bool(terminated[0]), bool(truncated[0]), self._info()

    def render(self) -> str | npt.NDArray[np.uint8] | None:
        return _render(self._duel, 0, self.render_mode)

    def _observation(self) -> Observation:
        return _observation.arrange(self._duel.views[0], self._duel.layout)

    def _info(self) -> dict[str, Any]:
        info = {"action_mask": self._duel.masks[0].view(self._mask_dtype).copy()}
        if self._legal_actions:
            moves, counts = self._duel.legal_actions()
            info["legal_actions"] = moves[0, : counts[0]]
        return info


class FogChessVectorEnv(VectorEnv[Observation, npt.NDArray[np.int64], npt.NDArray[Any]]):
    """`num_envs` games on one GameBatch against the opponent, with Gymnasium's next-step
    autoreset: the step after a game ends starts it again (its action is ignored, its reward 0)
    and returns the new game's first observation. Sub-environment i is seeded, and plays, as
    the i-th environment of `gymnasium.vector.SyncVectorEnv` would (seed + i).

    With `self_play=True` the rows are both players of `num_envs // 2` games, row 2g White and
    row 2g + 1 Black in game g, and each step is one ply of every game: the row to move plays,
    the other waits (its mask holds NO_OP alone), and a game's two rows get zero-sum rewards."""

    metadata = {"render_modes": RENDER_MODES, "render_fps": 2, "autoreset_mode": AutoresetMode.NEXT_STEP}

    def __init__(
        self,
        num_envs: int = 1,
        play_white: Colours = True,
        opponent: Opponent = None,
        max_plies: int = 1000,
        render_mode: str | None = None,
        threads: int = 1,
        layout: str = _observation.DEFAULT_LAYOUT,
        legal_actions: bool = False,
        self_play: bool = False,
        mask_dtype: npt.DTypeLike = "int8",
    ) -> None:
        _check_render_mode(render_mode)
        self.single_observation_space, self.single_action_space = _spaces(layout)
        whole_number("num_envs", num_envs, 1)
        self._mask_dtype = check_mask_dtype(mask_dtype)
        self._duel: Duel | SelfPlay
        if flag("self_play", self_play):
            if opponent is not None or play_white is not True:
                raise ValueError("self-play plays both colours itself: give no opponent and no play_white")
            self._duel = SelfPlay(num_envs, max_plies, layout)
        else:
            self._duel = Duel(num_envs, play_white, opponent, max_plies, layout, self._mask_dtype)
        self._duel.batch.threads = whole_number("threads", threads, 1)
        self._legal_actions = flag("legal_actions", legal_actions)
        self.num_envs = num_envs
        self.observation_space = batch_space(self.single_observation_space, num_envs)
        self.action_space = batch_space(self.single_action_space, num_envs)
        self.render_mode = render_mode
        self._generators = [seeding.np_random()[0] for _ in range(num_envs)]
        self._autoreset = np.zeros(num_envs, np.bool_)

    def reset(
        self, *, seed: int | list[int | None] | None = None, options: dict[str, Any] | None = None
    ) -> tuple[Observation, dict[str, Any]]:
        seeds = self._seeds(seed)
        generators = [
            self._generators[game] if single_seed is None else seeding.np_random(single_seed)[0]
            for game, single_seed in enumerate(seeds)
        ]
        self._duel.reset(dict(enumerate(generators)), dict(enumerate(seeds)))
        self._generators = generators
        self._autoreset[:] = False
        return self._observations(), self._infos()

    def step(
        self, actions: npt.ArrayLike
    ) -> tuple[Observation, npt.NDArray[np.float32], npt.NDArray[np.bool_], npt.NDArray[np.bool_], dict[str, Any]]:
        chosen = action_indices(actions, self.num_envs)
        restarts = {int(game): self._generators[game] for game in np.flatnonzero(self._autoreset)}
        rewards, terminated, truncated = self._duel.play(chosen, ~self._autoreset, restarts)
        self._autoreset = terminated | truncated
        return self._observations(), rewards, terminated, truncated, self._infos()

    def render(self) -> tuple[Any, ...] | None:
        if self.render_mode is None:
            return None
        return tuple(_render(self._duel, game, self.render_mode) for game in range(self.num_envs))

    def _seeds(self, seed: int | list[int | None] | None) -> list[int | None]:
        if seed is None:
            return [None] * self.num_envs
        if isinstance(seed, int):
            return [seed + game for game in range(self.num_envs)]
        if len(seed) != self.num_envs:
            raise ValueError(f"seed must be an int, None or {self.num_envs} seeds, got {len(seed)}")
        return list(seed)

    def _observations(self) -> Observation:
        return _observation.arrange(self._duel.views, self._duel.layout)

    def _infos(self) -> dict[str, Any]:
        every = np.ones(self.num_envs, np.bool_)
        infos = {"action_mask": self._duel.masks.view(self._mask_dtype).copy(), "_action_mask": every}
        if self._legal_actions:
            infos["legal_actions"], infos["legal_counts"] = self._duel.legal_actions()
            infos["_legal_actions"] = infos["_legal_counts"] = every.copy()
        return infos
