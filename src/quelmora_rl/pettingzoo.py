"""Fog-of-war chess as a PettingZoo AEC environment, in the conventions of its classic games.

    from quelmora_rl.pettingzoo import env

    game = env(max_plies=400)
    game.reset(seed=0)
    for agent in game.agent_iter():
        observation, reward, termination, truncation, info = game.last()
        action = None if termination or truncation else your_policy(observation)
        game.step(action)

Agents are "player_0" (White, moves first) and "player_1" (Black), as in `chess_v6`. Each
observes a Dict: "observation", float32 (8, 8, 35), the values of `encode_flattened()` for that
player in their order ([rank][file][channel], ranks mirrored for Black; `layout="flat"` gives
(64, 35) and `layout="channels_first"` (35, 8, 8)); "action_mask", int8 (4352,) as PettingZoo's
classic games give it (`mask_dtype="bool"` or "uint8" for another), 1 exactly at the action
indices of the player's legal moves when it is to move, all 0 otherwise. An action is an action
index; where several legal moves share it (a pawn's promotion push and captures to one piece)
the first in move-list order, the push, is played.

A player's knowledge changes only when it becomes the side to move (and once more after it
captures the king), so `observe` of the player not to move gives the observation of its last
turn; before its first turn it has seen nothing and gets zeros.

The rewards are Python floats, as PettingZoo's API defines them. The game ends when a king is
captured: +1 for the capturer, -1 for the other player. A player to move without any legal move
ends the game as a draw (termination, 0 to both), and after `max_plies` plies both are truncated
(a draw, 0 to both).

`env()` behaves as the `env()` of PettingZoo's classic games: an action outside 0..4351 is
refused with ValueError and one that is no integer (a float, a bool, text) with TypeError,
the order of calls is enforced (`OrderEnforcingWrapper`), and an action index of no
legal move ends the game with -1 for the player who chose it and 0 for the other, both marked
terminated and truncated, as `TerminateIllegalWrapper` does. That rule is built into the
environment rather than added as a wrapper, because each of PettingZoo's wrappers doubles the
cost of a step here. `raw_env()` raises ValueError for an illegal action instead.
"""

from __future__ import annotations

from typing import Any

import gymnasium
import numpy as np
import numpy.typing as npt

# PettingZoo ships no type information: its classes are Any to mypy.
from pettingzoo import AECEnv  # type: ignore[import-untyped]
from pettingzoo.utils import wrappers  # type: ignore[import-untyped]
from pettingzoo.utils.env_logger import EnvLogger  # type: ignore[import-untyped]

from quelmora_batch import GameBatch
from quelmora_rl import _observation
from quelmora_rl._actions import action_index
from quelmora_rl._arguments import check_mask_dtype, whole_number
from quelmora_rl._layout import OBSERVATION_SHAPE
from quelmora_rl._render import board_text, fog_picture

__all__ = ["env", "raw_env"]

AGENTS = ("player_0", "player_1")
ObsDict = dict[str, npt.NDArray[Any]]


def env(
    max_plies: int = 1000,
    render_mode: str | None = None,
    layout: str = _observation.DEFAULT_LAYOUT,
    mask_dtype: npt.DTypeLike = "int8",
) -> AECEnv[str, ObsDict, int]:
    """The environment as PettingZoo's classic games give it: illegal actions lose."""
    game = raw_env(
        max_plies=max_plies, render_mode=render_mode, illegal_reward=-1.0, layout=layout, mask_dtype=mask_dtype
    )
    return wrappers.OrderEnforcingWrapper(game)


class raw_env(AECEnv[str, ObsDict, int]):  # type: ignore[misc]  # noqa: N801 (PettingZoo's name)
    """Two players, White first; see the module's documentation."""

    metadata: dict[str, Any] = {
        "render_modes": ["ansi", "rgb_array"],
        "name": "quelmora_fog_chess_v0",
        "is_parallelizable": False,
        "render_fps": 2,
    }

    def __init__(
        self,
        max_plies: int = 1000,
        render_mode: str | None = None,
        illegal_reward: float | None = None,
        layout: str = _observation.DEFAULT_LAYOUT,
        mask_dtype: npt.DTypeLike = "int8",
    ) -> None:
        """`illegal_reward`: None raises ValueError for an illegal action; a number ends the
        game instead, with that reward for the player who chose it and 0 for the other.
        `layout`: "board" (8, 8, 35), "flat" (64, 35) or "channels_first" (35, 8, 8).
        `mask_dtype`: "int8", "bool" or "uint8", the dtype of "action_mask"."""
        super().__init__()
        max_plies = whole_number("max_plies", max_plies, 1)
        self.layout = _observation.check_layout(layout)
        self._mask_dtype = check_mask_dtype(mask_dtype)
        if render_mode is not None and render_mode not in self.metadata["render_modes"]:
            modes = self.metadata["render_modes"]
            raise ValueError(f"render_mode must be one of {modes} or None, got {render_mode!r}")
        self.max_plies = max_plies
        self.illegal_reward = illegal_reward
        self.render_mode = render_mode
        self.possible_agents = list(AGENTS)
        space = gymnasium.spaces.Dict(
            {
                "observation": gymnasium.spaces.Box(
                    _observation.low(layout), _observation.high(layout), dtype=np.float32
                ),
                "action_mask": gymnasium.spaces.Box(0, 1, (_observation.ACTIONS,), self._mask_dtype),
            }
        )
        self.observation_spaces = {agent: space for agent in AGENTS}
        self.action_spaces = {agent: gymnasium.spaces.Discrete(_observation.ACTIONS) for agent in AGENTS}
        self._batch = GameBatch(1)
        # Each player's observation of its last turn, in the batch's (1, 64, 35) layout.
        self._views = {agent: np.zeros((1, *OBSERVATION_SHAPE), np.float32) for agent in AGENTS}
        self._mask = np.zeros((1, _observation.ACTIONS), np.uint8)
        self._no_moves = np.zeros(_observation.ACTIONS, self._mask_dtype)
        self._terminal = np.zeros(1, np.bool_)
        self._turn = np.zeros(1, np.bool_)
        self._index = np.zeros(1, np.int64)
        self.plies = 0
        self._outcome: str | None = None  # how the game ended; None while it goes on

    def observation_space(self, agent: str) -> gymnasium.spaces.Space[Any]:
        return self.observation_spaces[agent]

    def action_space(self, agent: str) -> gymnasium.spaces.Space[Any]:
        return self.action_spaces[agent]

    def reset(self, seed: int | None = None, options: dict[str, Any] | None = None) -> None:
        """A new game from the start position, or from the FEN text in `options["fen"]` (the
        side to move there moves first). The game draws no random numbers, so `seed` changes
        nothing."""
        self.agents = list(AGENTS)
        fen = (options or {}).get("fen")
        if fen is None:
            self._batch.reset(np.ones(1, np.bool_))
        else:
            try:
                self._batch = GameBatch.from_fens([fen])
            except ValueError as error:
                raise ValueError("Invalid FEN string") from error
        self.plies = 0
        self._outcome = None
        for view in self._views.values():
            view.fill(0.0)
        self.agent_selection = AGENTS[0] if self._batch.write_turns(self._turn)[0] else AGENTS[1]
        self.rewards = dict.fromkeys(AGENTS, 0.0)
        self._cumulative_rewards = dict.fromkeys(AGENTS, 0.0)
        self.terminations = dict.fromkeys(AGENTS, False)
        self.truncations = dict.fromkeys(AGENTS, False)
        self.infos: dict[str, dict[str, Any]] = {agent: {} for agent in AGENTS}
        self._begin_turn(self.agent_selection)

    def observe(self, agent: str) -> ObsDict:
        to_move = agent == self.agent_selection and self._outcome is None
        # The batch's uint8 mask holds 0 and 1 alone, so a view of it serves every mask dtype.
        mask = self._mask[0].view(self._mask_dtype) if to_move else self._no_moves
        return {"observation": _observation.arrange(self._views[agent][0], self.layout), "action_mask": mask.copy()}

    def step(self, action: int | None) -> None:
        agent = self.agent_selection
        if self.terminations[agent] or self.truncations[agent]:
            self._was_dead_step(action)
            return
        if action is None:
            raise ValueError(f"action must be an action index for {agent}, got None (what a finished player passes)")
        action = action_index(action, f"the action of {agent}")
        if not self._mask[0, action]:
            self._illegal(agent, action)
            return
        self._index[0] = action
        self._batch.step_index(self._index)
        self.plies += 1
        self._cumulative_rewards[agent] = 0.0
        other = AGENTS[1 - AGENTS.index(agent)]
        if self._batch.write_terminal(self._terminal)[0]:
            # The capture is recorded, not played: the capturer stays to move and looks again.
            self._batch.write_observations(self._views[agent])
            self._end({agent: 1.0, other: -1.0}, f"{_colour(agent)} captured the king")
        else:
            self._begin_turn(other)
        self._accumulate_rewards()
        self.agent_selection = other

    def _illegal(self, agent: str, action: int) -> None:
        if self.illegal_reward is None:
            raise ValueError(f"action {action} is not the action index of a legal move of {agent}")
        EnvLogger.warn_on_illegal_move()
        self._cumulative_rewards[agent] = 0.0
        rewards = dict.fromkeys(AGENTS, 0.0)
        rewards[agent] = self.illegal_reward
        self._end(rewards, f"{_colour(agent)} chose an illegal action")
        self.truncations = dict.fromkeys(AGENTS, True)  # as TerminateIllegalWrapper marks it
        self._accumulate_rewards()
        self._deads_step_first()

    def _begin_turn(self, agent: str) -> None:
        """The new side to move observes; a side without moves, or the ply limit, ends the game."""
        self._batch.write_observations(self._views[agent])
        self._batch.write_legal_mask(self._mask)
        if not self._mask.any():
            self._end(dict.fromkeys(AGENTS, 0.0), f"draw, {_colour(agent)} has no legal move")
        elif self.plies >= self.max_plies:
            self.truncations = dict.fromkeys(AGENTS, True)
            self._outcome = "draw at the ply limit"

    def _end(self, rewards: dict[str, float], outcome: str) -> None:
        self.rewards = rewards
        self.terminations = dict.fromkeys(AGENTS, True)
        self._outcome = outcome

    def render(self) -> str | npt.NDArray[np.uint8] | None:
        """ "ansi": the true board and the state of play; "rgb_array": the fog view of the
        player whose turn it is (its last observation), White at the bottom."""
        if self.render_mode == "ansi":
            return f"{board_text(self._batch.game(0).board)}\n{self._status()}"
        if self.render_mode == "rgb_array":
            return fog_picture(self._views[self.agent_selection][0], self.agent_selection == AGENTS[0])
        gymnasium.logger.warn("render() was called without a render_mode (choose 'ansi' or 'rgb_array')")
        return None

    def _status(self) -> str:
        return f"ply {self.plies}: {self._outcome or _colour(self.agent_selection) + ' to move'}"

    def close(self) -> None:
        pass


def _colour(agent: str) -> str:
    return "White" if agent == AGENTS[0] else "Black"
