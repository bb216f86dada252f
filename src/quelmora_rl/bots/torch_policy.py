"""A torch policy network as a bot: the view's observation in, 4352 action logits out."""

from __future__ import annotations

import os
import random

import numpy as np
import torch
from torch import nn

from quelmora_rl._layout import ACTIONS, OBSERVATION_SIZE
from quelmora_rl.bots.network import PolicyLogits, from_checkpoint, is_checkpoint
from quelmora_rl.bots.view import View


def policy_network(hidden: int = 64) -> nn.Module:
    """The network of examples/train_policy.py: (64, 35) -> hidden -> 4352 logits."""
    return nn.Sequential(
        nn.Flatten(start_dim=-2),
        nn.Linear(OBSERVATION_SIZE, hidden),
        nn.ReLU(),
        nn.Linear(hidden, ACTIONS),
    )


class TorchPolicy:
    """Plays the legal move whose action index the model scores highest.

    `model` maps a batch of observations, (1, 64, 35) or with `flat` (1, 2240), to 4352 logits
    (any shape with 4352 values); only the legal moves' indices count. With `sample` the move is
    drawn from the softmax over the legal indices with a generator seeded by `seed`. Moves that
    share an index (a pawn's push and capture promoting to the same piece) are picked between at
    random, from the same seed.
    """

    def __init__(self, model: nn.Module, sample: bool = False, seed: int = 0, flat: bool = False) -> None:
        self.model, self.sample, self.flat = model.eval(), sample, flat
        self._generator = torch.Generator().manual_seed(seed)
        self._rng = random.Random(seed)

    def seed(self, seed: int) -> None:
        """Sample and break ties from now on as `TorchPolicy(model, seed=seed)` would."""
        self._generator.manual_seed(seed)
        self._rng.seed(seed)

    @classmethod
    def load(cls, path: str | os.PathLike[str], sample: bool = False, seed: int = 0) -> TorchPolicy:
        """A bot from a checkpoint of `python -m quelmora_rl.train` or the state dict that
        `examples/train_policy.py --save PATH` writes."""
        state = torch.load(path, map_location="cpu", weights_only=True)
        if is_checkpoint(state):
            return cls(PolicyLogits(from_checkpoint(state)), sample=sample, seed=seed)
        model = policy_network(hidden=state["1.weight"].shape[0])
        model.load_state_dict(state)
        return cls(model, sample=sample, seed=seed)

    def logits(self, view: View) -> torch.Tensor:
        """The model's 4352 scores for the view."""
        observation = torch.from_numpy(np.array(view.observation, dtype=np.float32))
        batch = observation.reshape(1, OBSERVATION_SIZE) if self.flat else observation.unsqueeze(0)
        with torch.inference_mode():
            scores: torch.Tensor = self.model(batch).reshape(-1)
        if scores.numel() != ACTIONS:
            raise ValueError(f"the model gave {scores.numel()} scores; a policy needs {ACTIONS}")
        return scores

    def choose(self, view: View) -> str:
        indices = np.unique(view.action_indices)
        scores = self.logits(view)[torch.from_numpy(indices.astype(np.int64))]
        if self.sample:
            pick = int(torch.multinomial(torch.softmax(scores, dim=0), 1, generator=self._generator))
        else:
            pick = int(scores.argmax())
        chosen = int(indices[pick])
        return self._rng.choice([m for m, i in zip(view.legal_moves, view.action_indices) if i == chosen])


__all__ = ["TorchPolicy", "policy_network"]
