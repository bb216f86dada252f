"""The trainer's network: a small residual CNN with a policy head over the 4352 action indices
and a value head.

It reads the (N, 64, 35) observation (out-squares a1 ... h8 of the side to move) as a
channels-first (N, 35, 8, 8) board. The policy scores a move from square s to square t as the
dot product of a query at s and a key at t (indices 0 ... 4095 are s * 64 + t), and the four
promotions of the pawn on s from a plane each (4096 + s * 4 + piece): so a move's score is
computed from the two squares it joins, and `legal_logits` scores just the legal moves, the
softmax then running over tens of moves instead of 4352. The value head gives the expected
result for the side to move, in [-1, 1].
"""

from __future__ import annotations

import math
from typing import Any

import torch
from torch import nn

from quelmora_rl._layout import ACTIONS, CHANNELS, SQUARES

ORDINARY = 4096  # indices below this are source * 64 + destination


class Block(nn.Module):
    """Two 3x3 convolutions and a skip; the second starts at zero, so a new block is the identity
    and a deep stack trains without normalisation layers (which would behave differently for a
    rollout's one position per game than for a training minibatch)."""

    def __init__(self, channels: int) -> None:
        super().__init__()
        self.first = nn.Conv2d(channels, channels, 3, padding=1)
        self.second = nn.Conv2d(channels, channels, 3, padding=1)
        for parameter in self.second.parameters():
            nn.init.zeros_(parameter)

    def forward(self, x: torch.Tensor) -> torch.Tensor:
        return torch.relu(x + self.second(torch.relu(self.first(x))))


class FogNet(nn.Module):
    """`forward(observations)` gives (logits (N, 4352), value (N,)); `legal_logits` the logits of
    given action indices only."""

    def __init__(self, channels: int = 64, blocks: int = 3, keys: int = 32) -> None:
        super().__init__()
        self.config = {"channels": channels, "blocks": blocks, "keys": keys}
        self.stem = nn.Conv2d(CHANNELS, channels, 3, padding=1)
        self.blocks = nn.Sequential(*(Block(channels) for _ in range(blocks)))
        self.query = nn.Conv2d(channels, keys, 1)
        self.key = nn.Conv2d(channels, keys, 1)
        self.promotion = nn.Conv2d(channels, 4, 1)
        self.value_planes = nn.Conv2d(channels, 4, 1)
        self.value = nn.Sequential(nn.Flatten(), nn.Linear(4 * SQUARES, 128), nn.ReLU(), nn.Linear(128, 1), nn.Tanh())
        self._scale = 1.0 / math.sqrt(keys)

    def trunk(self, observations: torch.Tensor) -> torch.Tensor:
        """(N, 64, 35) observations to (N, channels, 8, 8) features."""
        board = observations.reshape(-1, 8, 8, CHANNELS).permute(0, 3, 1, 2)
        features: torch.Tensor = self.blocks(torch.relu(self.stem(board)))
        return features

    def _heads(self, features: torch.Tensor) -> tuple[torch.Tensor, torch.Tensor, torch.Tensor]:
        """Queries and keys (N, 64, keys) by square, promotion scores (N, 256) as 4096 + s * 4 + piece."""
        query = self.query(features).flatten(2).transpose(1, 2) * self._scale
        key = self.key(features).flatten(2).transpose(1, 2)
        promotion = self.promotion(features).flatten(2).transpose(1, 2).reshape(features.shape[0], 256)
        return query, key, promotion

    def forward(self, observations: torch.Tensor) -> tuple[torch.Tensor, torch.Tensor]:
        features = self.trunk(observations)
        query, key, promotion = self._heads(features)
        ordinary = torch.bmm(query, key.transpose(1, 2)).flatten(1)
        return torch.cat([ordinary, promotion], dim=1), self.value(self.value_planes(features)).squeeze(1)

    def legal_logits(self, observations: torch.Tensor, indices: torch.Tensor) -> tuple[torch.Tensor, torch.Tensor]:
        """Logits (N, M) of the action indices (N, M) (int64; any padding entry in 0 ... 4351, to
        be masked by the caller) and the value (N,). Only the moves asked for are scored."""
        features = self.trunk(observations)
        query, key, promotion = self._heads(features)
        ordinary = indices < ORDINARY
        source = torch.where(ordinary, indices >> 6, (indices - ORDINARY) >> 2)
        target = indices & 63
        width = query.shape[2]
        at_source = query.gather(1, source.unsqueeze(2).expand(-1, -1, width))
        at_target = key.gather(1, target.unsqueeze(2).expand(-1, -1, width))
        moves = (at_source * at_target).sum(2)
        promotions = promotion.gather(1, (indices - ORDINARY).clamp(min=0))
        logits = torch.where(ordinary, moves, promotions)
        return logits, self.value(self.value_planes(features)).squeeze(1)


def is_checkpoint(state: Any) -> bool:
    """Whether a loaded file is a trainer checkpoint (rather than a bare state dict)."""
    return isinstance(state, dict) and "model" in state and "network" in state


def from_checkpoint(state: dict[str, Any]) -> FogNet:
    """The network a trainer checkpoint holds, in eval mode."""
    network = FogNet(**state["network"])
    network.load_state_dict(state["model"])
    return network.eval()


class PolicyLogits(nn.Module):
    """The network as a bot's model: observations in, 4352 logits out."""

    def __init__(self, network: FogNet) -> None:
        super().__init__()
        self.network = network

    def forward(self, observations: torch.Tensor) -> torch.Tensor:
        logits: torch.Tensor = self.network(observations)[0]
        return logits


__all__ = ["ACTIONS", "FogNet", "PolicyLogits", "from_checkpoint", "is_checkpoint"]
