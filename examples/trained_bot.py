"""The network that `examples/train_policy.py --save policy.pt` trains, as a bot to name in the
arena: `PYTHONPATH=examples python -m quelmora_rl.arena --white trained_bot:trained ...`.

The file is `policy.pt` in the current directory, or the path in QUELMORA_POLICY.
"""

from __future__ import annotations

import os

from quelmora_rl.bots import TorchPolicy


def trained(seed: int = 0) -> TorchPolicy:
    return TorchPolicy.load(os.environ.get("QUELMORA_POLICY", "policy.pt"), seed=seed)
