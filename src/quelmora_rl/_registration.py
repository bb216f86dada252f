"""Registers "quelmora/FogChess-v0" with Gymnasium, without importing the environments."""

from __future__ import annotations

import gymnasium

ENV_ID = "quelmora/FogChess-v0"


def register() -> None:
    if ENV_ID not in gymnasium.registry:
        gymnasium.register(
            id=ENV_ID,
            entry_point="quelmora_rl.gymnasium:FogChessEnv",
            vector_entry_point="quelmora_rl.gymnasium:FogChessVectorEnv",
        )
