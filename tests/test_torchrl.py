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
from quelmora_batch import ACTIONS, CHANNELS  # noqa: E402
from quelmora_rl.torchrl import FogChessEnv  # noqa: E402

pytestmark = pytest.mark.usefixtures("one_torch_thread")


@pytest.mark.parametrize("with_action_mask", [False, True])
def test_passes_torchrls_spec_check(with_action_mask):
    env = FogChessEnv(batch_size=4, seed=0, max_plies=50)
    check_env_specs(TransformedEnv(env, ActionMask()) if with_action_mask else env)


def masked_random_policy(tensordict):
    mask = tensordict["action_mask"].bool()  # MaskedCategorical takes bool masks alone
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


@pytest.mark.parametrize("mask_dtype", [torch.bool, torch.int8], ids=["bool", "int8"])
@pytest.mark.parametrize("policy", ["rand_action with ActionMask", "MaskedCategorical"])
def test_masked_random_rollouts_play_full_games_that_agree_with_selfplaygame(policy, mask_dtype):
    env = TransformedEnv(FogChessEnv(batch_size=3, seed=7, max_plies=120, mask_dtype=mask_dtype), ActionMask())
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
        lambda: FogChessEnv(batch_size=2, max_plies=60),
        policy,
        frames_per_batch=2 * 150,
        total_frames=2 * 150,
        auto_register_policy_transforms=False,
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
    start = torch.tensor(SelfPlayGame().encode_flattened()).view(8, 8, CHANNELS)
    assert torch.equal(after["observation"][1], start)
    assert torch.equal(after["observation"][[0, 2]], before[[0, 2]])


def test_the_ply_limit_truncates_as_a_draw():
    env = FogChessEnv(batch_size=2, max_plies=2)
    state = env.reset()
    for _ in range(2):
        out = env.step(env.rand_action(state))["next"]
        state = out
    assert out["truncated"].all() and out["done"].all() and not out["terminated"].any()
    assert (out["reward"] == 0).all()
    assert out["action_mask"].nonzero().tolist() == [[0, 0], [1, 0]]  # NO_OP alone, though moves are left


def test_an_illegal_action_is_refused_and_no_game_moves():
    env = FogChessEnv(batch_size=2)
    state = env.reset()
    legal = torch.tensor([SelfPlayGame().action_index("e2e4")] * 2)
    with pytest.raises(ValueError, match="names no legal move"):
        env.step(state.set("action", torch.tensor([legal[0], 0])))
    assert np.array_equal(env.games.game(0).board, SelfPlayGame().board)


@pytest.mark.parametrize(
    "arguments, error",
    [
        ({"batch_size": 0}, ValueError),
        ({"batch_size": [2, 2]}, ValueError),
        ({"batch_size": 2, "num_envs": 2}, TypeError),
        ({"max_plies": 0}, ValueError),
    ],
)
def test_bad_arguments_are_refused(arguments, error):
    with pytest.raises(error):
        FogChessEnv(**arguments)


E2E4 = SelfPlayGame().action_index("e2e4")


@pytest.mark.parametrize(
    "action, error, message",
    [
        (torch.tensor([E2E4, -1]), ValueError, "0..4351, got -1 at 1"),
        (torch.tensor([ACTIONS, E2E4]), ValueError, "0..4351, got 4352 at 0"),
        (torch.tensor([float(E2E4)] * 2), TypeError, "integer action indices"),
        (torch.tensor([True, True]), TypeError, "integer action indices"),
        (torch.tensor([[E2E4], [E2E4]]), ValueError, r"shape \(2,\)"),
    ],
    ids=["-1", "4352", "floats", "bools", "shape (2, 1)"],
)
def test_actions_out_of_range_or_of_another_type_are_refused_and_no_game_moves(action, error, message):
    """-1 once passed: the ply was counted and the same side stayed to move."""
    env = FogChessEnv(batch_size=2)
    state = env.reset()
    with pytest.raises(error, match=message):
        env.step(state.set("action", action))
    assert all(np.array_equal(env.games.game(i).board, SelfPlayGame().board) for i in range(2))
    out = env.step(state.set("action", torch.tensor([E2E4, E2E4])))["next"]
    assert not out["turn"].any()  # both games moved once: Black to move


def play_to_the_end(env, state):
    """Random legal plies until some game is done; the last step's output."""
    while True:
        state = env.step(env.rand_action(state))["next"]
        if state["done"].any():
            return state


def test_a_done_game_must_be_reset_before_it_is_stepped_again():
    """Stepped after its end, a game once reported its ±1 again at every step."""
    env = FogChessEnv(batch_size=2, max_plies=3, seed=0)
    state = play_to_the_end(env, env.reset())
    with pytest.raises(RuntimeError, match=r"games \[0, 1\] are done: reset them"):
        env.step(env.rand_action(state))
    state = env.reset(state.set("_reset", torch.tensor([[True], [False]])))
    with pytest.raises(RuntimeError, match=r"games \[1\] are done"):
        env.step(env.rand_action(state))
    assert env.games.game(0).board == SelfPlayGame().board  # the refused step moved nothing


def test_a_partial_step_leaves_out_the_games_it_is_told_to():
    env = FogChessEnv(batch_size=2, max_plies=3, seed=0)
    state = play_to_the_end(env, env.reset())
    state = env.reset(state.set("_reset", torch.tensor([[True], [False]])))
    before = env.games.game(1).board
    out = env.step(env.rand_action(state).set("_step", torch.tensor([True, False])))["next"]
    assert env.games.game(1).board == before and env.games.game(0).board != SelfPlayGame().board
    assert out["done"].tolist() == [[False], [True]] and out["reward"][1].item() == 0
    assert out["action_mask"][0].sum() > 1 and out["action_mask"][1].nonzero().tolist() == [[0]]


def test_rollouts_that_stop_when_all_games_are_done_play_no_game_past_its_end():
    """TorchRL leaves done games out of the later steps ("_step", its rows repeat the last one):
    each game is, at the end of the rollout, where it was when it ended."""
    env = TransformedEnv(FogChessEnv(batch_size=4, seed=3, max_plies=300), ActionMask())
    rollout = env.rollout(400, break_when_any_done=False, break_when_all_done=True)
    done = rollout["next", "done"].squeeze(-1)
    assert done[:, -1].all() and not done[:, 0].all()  # the games ended at different steps
    first_done = done.float().argmax(dim=1)
    now = env.base_env.games.write_observations(np.empty((4, 64, CHANNELS), np.float32)).reshape(4, 8, 8, CHANNELS)
    for game in range(4):
        at_end = rollout["next", "observation"][game, first_done[game]].numpy()
        assert np.array_equal(now[game], at_end)
    assert (rollout["next", "reward"] != 0).any()  # some game ended with a king capture


@pytest.mark.parametrize("max_plies, error", [(10.0, TypeError), (True, TypeError), (0, ValueError)])
def test_max_plies_must_be_a_positive_integer(max_plies, error):
    with pytest.raises(error, match="max_plies must be"):
        FogChessEnv(max_plies=max_plies)
