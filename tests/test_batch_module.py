"""quelmora_batch keeps its class in the module's state: each execution of the module makes a
class of its own, and a batch keeps working whatever happens to the module that made it."""

import gc
import importlib.util

import quelmora_batch
from quelmora import SelfPlayGame


def fresh_module():
    spec = importlib.util.find_spec("quelmora_batch")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_each_execution_makes_its_own_class():
    module = fresh_module()
    assert module.GameBatch is not quelmora_batch.GameBatch
    assert module.GameBatch.__module__ == "quelmora_batch" and module.GameBatch.MAX_MOVES == 1728
    batch = module.GameBatch.from_games([SelfPlayGame()])
    assert type(batch.game(0)) is SelfPlayGame  # the game class is the one of the process


def test_a_batch_outlives_its_module():
    module = fresh_module()
    batch = module.GameBatch(2)
    del module
    gc.collect()
    assert batch.random_playouts(seed=3, max_plies=4) == 8  # no king can be taken in four plies
    copy = quelmora_batch.GameBatch.from_bytes(batch.to_bytes())
    assert copy.to_bytes() == batch.to_bytes()
