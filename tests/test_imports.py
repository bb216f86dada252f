"""What importing the package costs in modules: no framework until an adapter is used, and the
Gymnasium id registered all the same. Each case runs in a fresh interpreter, since this one has
imported everything already."""

import sys

import pytest

from helpers import installed, run_process

FRAMEWORKS = ("gymnasium", "pettingzoo", "pyspiel", "torch", "torchrl", "ray", "tqdm", "matplotlib")


def run_python(program):
    done = run_process([sys.executable, "-c", program], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return done.stdout


# The package, and modules whose framework (torch, python-chess) is imported by the calls that
# need it.
@pytest.mark.parametrize(
    "module", ["quelmora_rl", "quelmora_rl.records", "quelmora_rl.bots", "quelmora_rl.compact", "quelmora_rl.play"]
)
def test_importing_imports_no_framework(module):
    program = f"import sys, {module}; print(sorted(m.split('.')[0] for m in sys.modules))"
    loaded = set(eval(run_python(program)))
    assert loaded.isdisjoint(FRAMEWORKS), sorted(loaded.intersection(FRAMEWORKS))


@pytest.mark.skipif(not installed("gymnasium"), reason="needs gymnasium")
@pytest.mark.parametrize(
    "imports",
    [
        "import quelmora_rl; import gymnasium",
        "import gymnasium; import quelmora_rl",
        "import quelmora_rl; import gymnasium.spaces",
    ],
)
def test_the_id_is_registered_whichever_is_imported_first(imports):
    program = (
        f"{imports}; import gymnasium as gym; env = gym.make('quelmora/FogChess-v0'); "
        "print(env.reset(seed=0)[1]['action_mask'].sum(), gym.__spec__.loader is gym.__loader__)"
    )
    assert run_python(program) == "20 True\n"


@pytest.mark.skipif(not installed("gymnasium"), reason="needs gymnasium")
def test_the_vector_id_is_registered_too():
    program = (
        "import quelmora_rl, gymnasium as gym; "
        "envs = gym.make_vec('quelmora/FogChess-v0', num_envs=3, vectorization_mode='vector_entry_point'); "
        "print(envs.reset(seed=0)[1]['action_mask'].sum())"
    )
    assert run_python(program) == "60\n"
