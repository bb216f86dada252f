"""The TorchRL environment: TorchRL's own spec check, masked random rollouts that play full games,
and agreement with SelfPlayGame ply for ply."""

import numpy as np
import pytest

torch = pytest.importorskip("torch")
pytest.importorskip("torchrl")

from torchrl.envs import TransformedEnv  # noqa: E402
from torchrl.envs.transforms import ActionMask  # noqa: E402
from torchrl.envs.utils import check_env_specs  # noqa: E402
from torchrl.modules import MaskedCategorical  # noqa: E402

from quelmora import SelfPlayGame  # noqa: E402
from quelmora_rl.torchrl import FogChessEnv  # noqa: E402


@pytest.fixture(autouse=True)
def one_torch_thread():
    """Small tensors: torch's thread pool costs more than it gives on a busy machine."""
    threads = torch.get_num_threads()
    torch.set_num_threads(1)
    yield
    torch.set_num_threads(threads)


@pytest.mark.parametrize("with_action_mask", [False, True])
def test_passes_torchrls_spec_check(with_action_mask):
    env = FogChessEnv(batch_size=4, seed=0, max_plies=50)
    check_env_specs(TransformedEnv(env, ActionMask()) if with_action_mask else env)


def masked_random_policy(tensordict):
    mask = tensordict["action_mask"]
    sample = MaskedCategorical(logits=torch.zeros(mask.shape), mask=mask).sample()
    return tensordict.set("action", sample)


def replay_against_selfplaygame(rollout, row):
    """Walk one sub-env's steps with SelfPlayGame; return the number of games that ended."""
    steps = rollout[row]
    game, games_ended = SelfPlayGame(), 0
    for t in range(steps.batch_size[0]):
        step = steps[t]
        moves = game.legal_actions_uci()
        indices = [game.action_index(m) for m in moves]
        expected = np.asarray(game.encode_flattened(), np.float32)
        assert np.array_equal(step["observation"].numpy().ravel(), expected)
        assert set(step["action_mask"].nonzero().flatten().tolist()) == set(indices)
        assert bool(step["turn"]) == game.turn
        mover = game.turn
        game.apply(moves[indices.index(int(step["action"]))])  # the first move with the index
        reward = float(step["next", "reward"])
        assert reward == (game.terminal_value(mover) if game.is_terminal() else 0.0)
        assert bool(step["next", "terminated"]) == (game.is_terminal() or not game.legal_actions_uci())
        if step["next", "done"]:
            games_ended += 1
            game = SelfPlayGame()  # the rollout resets the finished game
    return games_ended


@pytest.mark.parametrize("policy", ["rand_action with ActionMask", "MaskedCategorical"])
def test_masked_random_rollouts_play_full_games_that_agree_with_selfplaygame(policy):
    env = TransformedEnv(FogChessEnv(batch_size=3, seed=7, max_plies=120), ActionMask())
    chosen = None if policy.startswith("rand_action") else masked_random_policy
    rollout = env.rollout(400, policy=chosen, break_when_any_done=False)
    assert sum(replay_against_selfplaygame(rollout, row) for row in range(3)) >= 3
    assert (rollout["next", "reward"] == 1).any()  # some game ended with a king capture


def test_a_collector_with_a_masked_policy_plays_games_that_agree_with_selfplaygame():
    from tensordict.nn import TensorDictModule
    from torchrl.collectors import Collector

    def random_legal(mask):
        return MaskedCategorical(logits=torch.zeros(mask.shape), mask=mask).sample()

    policy = TensorDictModule(random_legal, in_keys=["action_mask"], out_keys=["action"])
    collector = Collector(
        lambda: FogChessEnv(batch_size=2, max_plies=60), policy,
        frames_per_batch=2 * 150, total_frames=2 * 150, auto_register_policy_transforms=False,
    )
    batch = next(iter(collector))
    collector.shutdown()
    assert sum(replay_against_selfplaygame(batch, row) for row in range(2)) >= 2


def test_reset_restarts_only_the_games_it_names():
    env = FogChessEnv(num_envs=3, seed=1)
    state = env.reset()
    for _ in range(3):
        state = env.step(env.rand_action(state))["next"]
    before = state["observation"].clone()
    # as TorchRL's rollouts do: the current data, with "_reset" naming the games to restart
    after = env.reset(state.set("_reset", torch.tensor([[False], [True], [False]])))
    start = torch.tensor(SelfPlayGame().encode_flattened()).view(64, 35)
    assert torch.equal(after["observation"][1], start)
    assert torch.equal(after["observation"][[0, 2]], before[[0, 2]])


def test_the_ply_limit_truncates_as_a_draw():
    env = FogChessEnv(batch_size=2, max_plies=2)
    state = env.reset()
    for ply in range(2):
        out = env.step(env.rand_action(state))["next"]
        state = out
    assert out["truncated"].all() and out["done"].all() and not out["terminated"].any()
    assert (out["reward"] == 0).all()


def test_an_illegal_action_is_refused_and_no_game_moves():
    env = FogChessEnv(batch_size=2)
    state = env.reset()
    legal = torch.tensor([SelfPlayGame().action_index("e2e4")] * 2)
    with pytest.raises(ValueError, match="names no legal move"):
        env.step(state.set("action", torch.tensor([legal[0], 0])))
    assert np.array_equal(env.games.game(0).board, SelfPlayGame().board)


@pytest.mark.parametrize(
    "arguments, error",
    [({"batch_size": 0}, ValueError), ({"batch_size": [2, 2]}, ValueError),
     ({"batch_size": 2, "num_envs": 2}, TypeError), ({"max_plies": 0}, ValueError)],
)
def test_bad_arguments_are_refused(arguments, error):
    with pytest.raises(error):
        FogChessEnv(**arguments)
