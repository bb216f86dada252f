"""Fog-of-war chess for reinforcement-learning stacks, on top of `quelmora` and `quelmora_batch`.

Each adapter imports its framework only when it is used, so this package needs none of them:

- `quelmora_rl.pettingzoo`: a PettingZoo AEC environment (`pip install '.[pettingzoo]'`);
- `quelmora_rl.gymnasium`: a Gymnasium environment against an opponent policy, and its vector
  form on one `GameBatch` (`pip install '.[gymnasium]'`);
- `quelmora_rl.openspiel`: the game registered with pyspiel (`pip install '.[openspiel]'`);
- `quelmora_rl.torchrl`: a batched TorchRL environment (`pip install '.[torchrl]'`);
- `quelmora_rl.bots`, `quelmora_rl.arena`, `quelmora_rl.records`, `quelmora_rl.view`: bots to
  measure agents against, matches with ratings, game records and a replay page.
- `quelmora_rl.evaluate(policy, opponent, games, seed)`: wins, draws, losses and a score with its
  interval, of bots or batched policies, all games on one batch in this process;
- `quelmora_rl.compact`: compact observations (200 bytes a game) expanded into the float32
  observation with numpy or with torch on any device, or fed to an embedding.
"""

from quelmora_rl._registration import register_when_imported as _register_when_imported

# Gymnasium finds environments by id once they are registered: "quelmora/FogChess-v0" is, as soon
# as Gymnasium is imported, without this import paying for Gymnasium. "quelmora_rl:quelmora/
# FogChess-v0" also works without importing this package first (Gymnasium imports it for the id).
_register_when_imported()


def __getattr__(name: str) -> object:
    # `evaluate` is imported when it is first used, so that importing the package stays cheap.
    if name == "evaluate":
        from quelmora_rl.evaluation import evaluate

        return evaluate
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
