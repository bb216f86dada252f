"""Fog-of-war chess as a batched TorchRL environment: N self-play games on one `GameBatch`.

```python
from torchrl.envs import TransformedEnv
from torchrl.envs.transforms import ActionMask
from quelmora_rl.torchrl import FogChessEnv

env = TransformedEnv(FogChessEnv(batch_size=64), ActionMask())
rollout = env.rollout(500, break_when_any_done=False)   # done games restart by themselves
```

The conventions are those of TorchRL's own `ChessEnv`, batched: each step is one ply of the side
to move of every game, and both colours are played through the same env.

- observation: "observation", float32 (N, 8, 8, 35), the side to move's observation (the values
  of `encode_flattened` in their order; `layout="flat"` gives (N, 64, 35), `"channels_first"`
  (N, 35, 8, 8)); "action_mask", bool (N, 4352) as torch's masked distributions and TorchRL's
  `MaskedCategorical` take it (`mask_dtype=torch.int8` or `torch.uint8`, or a numpy dtype or its
  name, for another), true at the action index of every legal move, and in a done game
  (terminated or truncated) at NO_OP (index 0) alone, so that masked sampling never fails (the
  action is not played); "turn", bool (N,), True where White is to move.
- action: "action", int64 (N,), a `Categorical` over the 4352 action indices. The game plays
  its first legal move with that index (`GameBatch.step_index`): a pawn's promotion push, where
  it is legal, comes before its captures to the same piece.
- reward: float32 (N, 1), from the point of view of the side that just moved: +1 when its move
  captured the king, else 0. The loser's -1 is the opponent's view of the same step.
- done, terminated, truncated: bool (N, 1). A king capture, or a new side to move without any
  legal move (a draw), terminates a game; reaching `max_plies` plies truncates it (a draw).
  Done games are reset to the start position through "_reset".

A step refuses, before any game moves: an action that is no integer (TypeError), an action outside
0..4351 or of another shape than (N,) (ValueError), an index of no legal move (ValueError), and a
game that is done and was not reset (RuntimeError), unless "_step" leaves it out: as in TorchRL's
partial steps (`rollout(break_when_any_done=False, break_when_all_done=True)`), games where
"_step" is False stay as they are, with reward 0.

The action spec's mask follows "action_mask", so `rand_action` draws a uniformly random legal
action per game, with or without `ActionMask`. The games themselves hold no randomness, and the
env touches no global generator: `seed` (or `set_seed`) changes nothing, and `rand_action`
draws from torch's default generator, which the caller seeds (`torch.manual_seed`).
"""

from __future__ import annotations

from collections.abc import Sequence

import numpy as np
import numpy.typing as npt
import torch

# tensordict and torchrl ship no type information
from tensordict import TensorDict, TensorDictBase  # type: ignore[import-untyped]
from torchrl.data import Binary, Categorical, Composite, Unbounded  # type: ignore[import-untyped]
from torchrl.envs import EnvBase  # type: ignore[import-untyped]

from quelmora_batch import GameBatch
from quelmora_rl import _observation
from quelmora_rl._actions import action_indices
from quelmora_rl._arguments import check_mask_dtype, whole_number
from quelmora_rl._layout import ACTIONS

__all__ = ["DEFAULT_MAX_PLIES", "FogChessEnv"]

DEFAULT_MAX_PLIES = 1000


class FogChessEnv(EnvBase):  # type: ignore[misc]
    """N games of fog-of-war chess, each step one ply of every game's side to move."""

    def __init__(
        self,
        batch_size: int | Sequence[int] | torch.Size | None = None,
        *,
        num_envs: int | None = None,
        device: torch.device | str = "cpu",
        max_plies: int = DEFAULT_MAX_PLIES,
        seed: int | None = None,
        threads: int = 1,
        layout: str = _observation.DEFAULT_LAYOUT,
        mask_dtype: npt.DTypeLike | torch.dtype = torch.bool,
    ) -> None:
        size = _size(batch_size, num_envs)
        max_plies = whole_number("max_plies", max_plies, 1)
        super().__init__(device=device, batch_size=torch.Size([size]))
        self.max_plies = max_plies
        self.layout = _observation.check_layout(layout)
        self._mask_dtype: torch.dtype = getattr(torch, check_mask_dtype(mask_dtype).name)
        self._games = GameBatch(size, threads=threads)
        self._plies = np.zeros(size, np.int64)
        self._terminated = np.zeros(size, np.bool_)
        self._truncated = np.zeros(size, np.bool_)
        self._make_specs(size)

    def _make_specs(self, n: int) -> None:
        self.observation_spec = Composite(
            observation=Unbounded(shape=(n, *_observation.LAYOUTS[self.layout]), dtype=torch.float32),
            action_mask=Binary(n=ACTIONS, shape=(n, ACTIONS), dtype=self._mask_dtype),
            turn=Categorical(n=2, shape=(n,), dtype=torch.bool),
            shape=(n,),
        )
        self.action_spec = Categorical(n=ACTIONS, shape=(n,), dtype=torch.int64)
        self.reward_spec = Unbounded(shape=(n, 1), dtype=torch.float32)
        flag = Categorical(n=2, shape=(n, 1), dtype=torch.bool)
        self.done_spec = Composite(done=flag.clone(), terminated=flag.clone(), truncated=flag.clone(), shape=(n,))

    @property
    def games(self) -> GameBatch:
        """The batch the env steps (read it, do not step it behind the env's back)."""
        return self._games

    def _reset(self, tensordict: TensorDictBase | None = None, **kwargs: object) -> TensorDictBase:
        which = np.ones(len(self._plies), np.bool_)
        if tensordict is not None and "_reset" in tensordict.keys():
            which = tensordict.get("_reset").reshape(-1).cpu().numpy().astype(np.bool_)
        self._games.reset(which)
        self._plies[which] = 0
        self._terminated[which] = False
        self._truncated[which] = False
        return self._output(self._legal_masks(), reward=None)

    def _step(self, tensordict: TensorDictBase) -> TensorDictBase:
        n = len(self._plies)
        stepping = np.ones(n, np.bool_)
        if "_step" in tensordict.keys():
            stepping = tensordict.get("_step").reshape(-1).cpu().numpy().astype(np.bool_)
        done = np.flatnonzero(stepping & (self._terminated | self._truncated))
        if len(done):
            raise RuntimeError(
                f'games {done.tolist()} are done: reset them (a reset with "_reset" naming them) '
                'or leave them out of the step ("_step" False) before stepping again'
            )
        action = action_indices(tensordict.get("action").cpu(), n, "action")
        mover_is_white = self._games.write_turns(np.empty(n, np.bool_))
        self._games.step_index(np.where(stepping, action, -1))  # refuses an illegal index before any game moves
        self._plies += stepping
        white_value = self._games.write_values(np.empty(n, np.float32), True)
        reward = np.where(stepping, np.where(mover_is_white, white_value, -white_value), 0).astype(np.float32)
        king_taken = self._games.write_terminal(np.empty(n, np.bool_))
        legal = self._legal_masks()
        terminated = king_taken | ~legal.any(axis=1)
        self._terminated = np.where(stepping, terminated, self._terminated)
        self._truncated = np.where(stepping, ~terminated & (self._plies >= self.max_plies), self._truncated)
        return self._output(legal, reward=reward)

    def _legal_masks(self) -> npt.NDArray[np.bool_]:
        return self._games.write_legal_mask(np.empty((len(self._plies), ACTIONS), np.bool_))

    def _output(self, legal: npt.NDArray[np.bool_], reward: npt.NDArray[np.float32] | None) -> TensorDictBase:
        """The games' outputs, where `legal` holds their legal moves; a done game's mask holds
        NO_OP alone, so that sampling never fails (its action is not played)."""
        n = len(self._plies)
        rows = self._games.write_observations(np.empty((n, *_observation.ROWS), np.float32))
        observation = torch.from_numpy(_observation.arrange(rows, self.layout))
        _observation.no_op_masks(legal, self._terminated | self._truncated)
        mask = torch.from_numpy(legal)
        turn = torch.empty(n, dtype=torch.bool)
        self._games.write_turns(turn.numpy())
        out = TensorDict(
            {"observation": observation, "action_mask": mask.to(self._mask_dtype), "turn": turn, **self._flags()},
            batch_size=self.batch_size,
        )
        if reward is not None:
            out.set("reward", torch.from_numpy(reward).unsqueeze(-1))
        # so that `rand_action` (and the `ActionMask` transform's copy of the spec) draws legal actions only
        self.action_spec.update_mask(mask.to(self.device))
        return out.to(self.device)

    def _flags(self) -> dict[str, torch.Tensor]:
        terminated = torch.from_numpy(self._terminated.copy()).unsqueeze(-1)
        truncated = torch.from_numpy(self._truncated.copy()).unsqueeze(-1)
        flags = {"done": terminated | truncated, "terminated": terminated, "truncated": truncated}
        return {key: value.to(self.device) for key, value in flags.items()}

    def _set_seed(self, seed: int | None) -> None:
        # The games draw no random numbers; seeding torch's default generator here, as TorchRL's
        # tutorials do, would reset the caller's own stream.
        pass


def _size(batch_size: int | Sequence[int] | torch.Size | None, num_envs: int | None) -> int:
    if num_envs is not None:
        if batch_size is not None:
            raise TypeError("give batch_size or num_envs, not both")
        batch_size = num_envs
    if batch_size is None:
        return 1
    if not isinstance(batch_size, int):
        dims = list(batch_size)
        if len(dims) != 1:
            raise ValueError(f"batch_size must have one dimension, got {dims}")
        batch_size = int(dims[0])
    if batch_size < 1:
        raise ValueError(f"batch_size must be at least 1, got {batch_size}")
    return batch_size
