"""What every adapter shares: masks that a policy can always sample from, in the dtype asked
for, the observation layouts, the peers' own checkers on every layout and mask dtype, seeds
that fix the whole episode whatever the opponent, and no global random generator touched."""

import random

import numpy as np
import pytest

gymnasium = pytest.importorskip("gymnasium")
pytest.importorskip("pettingzoo")
torch = pytest.importorskip("torch")
pytest.importorskip("torchrl")

from gymnasium.utils.env_checker import check_env, data_equivalence
from gymnasium.vector import SyncVectorEnv
from pettingzoo.test import api_test
from torchrl.envs.utils import check_env_specs
from torchrl.modules import MaskedCategorical

from helpers import as_sync_vector_env_steps
from quelmora import SelfPlayGame
from quelmora_batch import ACTIONS, CHANNELS
from quelmora_rl import evaluate
from quelmora_rl import pettingzoo as zoo
from quelmora_rl.bots import GreedyBot, RandomBot, SearchBot, make
from quelmora_rl.gymnasium import FogChessEnv, FogChessVectorEnv
from quelmora_rl.torchrl import FogChessEnv as TorchRLEnv

pytestmark = pytest.mark.usefixtures("one_torch_thread")

LAYOUTS = {"board": (8, 8, CHANNELS), "flat": (64, CHANNELS), "channels_first": (CHANNELS, 8, 8)}
MASK_DTYPES = {"bool": torch.bool, "int8": torch.int8, "uint8": torch.uint8}  # numpy's names, torch's dtypes


def masked_sample(masks, generator):
    """Masked Categorical sampling as a policy does it: raises where a row has no legal index.
    It draws as `Categorical.sample` does, from `generator` rather than torch's global one."""
    masks = torch.as_tensor(np.asarray(masks)).bool()
    logits = torch.randn(masks.shape, generator=generator).masked_fill(~masks, -torch.inf)
    probabilities = torch.distributions.Categorical(logits=logits).probs
    return torch.multinomial(probabilities, 1, generator=generator).squeeze(-1).numpy()


def sample_through_gymnasium(envs, generator, seen):
    _, infos = envs.reset(seed=0)
    ended = 0
    for _ in range(40):
        seen.append(infos["action_mask"])
        _, _, terminated, truncated, infos = envs.step(masked_sample(infos["action_mask"], generator))
        ended += int((terminated | truncated).sum())
    return ended


def sample_through_gymnasium_vector(generator, seen, **options):
    envs = FogChessVectorEnv(num_envs=6, play_white="alternate", max_plies=6, **options)
    return sample_through_gymnasium(envs, generator, seen)


def sample_through_gymnasium_sync(generator, seen, **options):
    singles = [lambda white=white: FogChessEnv(play_white=white, max_plies=6, **options) for white in (True, False)]
    return sample_through_gymnasium(SyncVectorEnv(singles), generator, seen)


def sample_through_torchrl(generator, seen, **options):
    """Done games are left out of the step ("_step"), as TorchRL's partial rollouts do, yet the
    policy still samples in them."""
    env = TorchRLEnv(batch_size=4, max_plies=5, **options)
    state = env.reset()
    ended = 0
    for _ in range(30):
        seen.append(state["action_mask"])
        state.set("action", torch.from_numpy(masked_sample(state["action_mask"], generator)))
        state.set("_step", ~state["done"].squeeze(-1))
        state = env.step(state)["next"]
        ended += int(state["done"].sum())
        if state["done"].all():
            state = env.reset(state.set("_reset", state["done"].clone()))
    return ended


def sample_through_pettingzoo(generator, seen, **options):
    aec, ended = zoo.env(max_plies=6, **options), 0
    for seed in range(4):
        aec.reset(seed=seed)
        for _agent in aec.agent_iter():
            observation, _, termination, truncation, _ = aec.last()
            seen.append(observation["action_mask"])
            if termination or truncation:
                ended += 1
                aec.step(None)
            else:
                aec.step(int(masked_sample(observation["action_mask"][None], generator)[0]))
    return ended


SAMPLERS = [
    sample_through_gymnasium_vector,
    sample_through_gymnasium_sync,
    sample_through_torchrl,
    sample_through_pettingzoo,
]


def sampler_name(run):
    return run.__name__.removeprefix("sample_through_")


@pytest.mark.parametrize("run", SAMPLERS, ids=sampler_name)
def test_masked_sampling_never_fails_across_the_ends_of_episodes(run):
    assert run(torch.Generator().manual_seed(0), []) >= 4  # episodes ended, and sampling went on


@pytest.mark.parametrize("mask_dtype", MASK_DTYPES)
@pytest.mark.parametrize("run", SAMPLERS, ids=sampler_name)
def test_a_mask_dtype_changes_the_masks_dtype_and_nothing_else(run, mask_dtype):
    """The same sampled episodes, through their ends and restarts: the same 0/1 masks as with
    the default dtype at every step, each of the dtype asked for."""
    default, asked = [], []
    run(torch.Generator().manual_seed(0), default)
    assert run(torch.Generator().manual_seed(0), asked, mask_dtype=mask_dtype) >= 4
    assert {np.asarray(mask).dtype for mask in asked} == {np.dtype(mask_dtype)}
    assert len(asked) == len(default)
    assert all(np.array_equal(np.asarray(a), np.asarray(d)) for a, d in zip(asked, default))


def no_op_only(mask):
    return np.flatnonzero(mask).tolist() == [0]


def test_a_finished_game_s_mask_holds_index_0_alone_and_its_action_is_ignored():
    envs = FogChessVectorEnv(num_envs=2)
    _, infos = envs.reset(seed=0)
    actions = infos["action_mask"].argmax(axis=1)
    actions[0] = 0  # no legal move has index 0: game 0 is lost
    _, rewards, terminated, _, infos = envs.step(actions)
    assert terminated.tolist() == [True, False] and no_op_only(infos["action_mask"][0])
    assert not no_op_only(infos["action_mask"][1])
    _, rewards, terminated, _, infos = envs.step(np.array([0, infos["action_mask"][1].argmax()]))
    assert rewards[0] == 0 and not terminated[0]  # the next episode began, index 0 ignored
    assert infos["action_mask"][0].sum() == 20


def observations_in(adapter, layout):
    """The first observation of each adapter made with `layout`."""
    if adapter == "gymnasium":
        return FogChessEnv(layout=layout).reset(seed=0)[0]
    if adapter == "gymnasium vector":
        return FogChessVectorEnv(num_envs=2, layout=layout).reset(seed=0)[0][1]
    if adapter == "pettingzoo":
        aec = zoo.env(layout=layout)
        aec.reset()
        return aec.observe("player_0")["observation"]
    return TorchRLEnv(batch_size=2, layout=layout).reset()["observation"][1].numpy()


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("adapter", ["gymnasium", "gymnasium vector", "pettingzoo", "torchrl"])
def test_every_adapter_lays_out_the_observation_as_asked(adapter, layout):
    rows = np.array(SelfPlayGame().encode_flattened(), np.float32).reshape(64, CHANNELS)
    observation = observations_in(adapter, layout)
    assert observation.shape == LAYOUTS[layout] and observation.dtype == np.float32
    if layout == "channels_first":
        observation = observation.transpose(1, 2, 0)
    assert np.array_equal(observation.reshape(64, CHANNELS), rows)  # [rank][file] read as square = 8 rank + file


@pytest.mark.parametrize("layout", LAYOUTS)
def test_the_peers_checkers_pass_on_every_layout(layout):
    check_env(FogChessEnv(layout=layout, play_white=False))
    api_test(zoo.env(layout=layout), num_cycles=200)
    check_env_specs(TorchRLEnv(batch_size=3, layout=layout, max_plies=40))


@pytest.mark.parametrize("mask_dtype", MASK_DTYPES)
def test_the_peers_checkers_pass_with_every_mask_dtype_and_the_spaces_follow_it(mask_dtype, monkeypatch):
    check_env(FogChessEnv(mask_dtype=mask_dtype))
    aec = zoo.env(mask_dtype=mask_dtype)
    if mask_dtype != "int8":
        # PettingZoo's checker samples its actions through `Discrete.sample(mask=)`, which takes
        # int8 masks alone (why int8 is the default); the rest of the check holds in any dtype.
        sample = gymnasium.spaces.Discrete.sample
        monkeypatch.setattr(
            gymnasium.spaces.Discrete,
            "sample",
            lambda space, mask=None: sample(space, mask if mask is None else np.asarray(mask, np.int8)),
        )
    api_test(aec, num_cycles=200)
    assert aec.observation_space("player_1")["action_mask"].dtype == np.dtype(mask_dtype)
    env = TorchRLEnv(batch_size=3, max_plies=40, mask_dtype=MASK_DTYPES[mask_dtype])
    check_env_specs(env)
    assert env.observation_spec["action_mask"].dtype == MASK_DTYPES[mask_dtype]


@pytest.mark.parametrize("mask_dtype", MASK_DTYPES)
def test_a_batched_opponent_is_given_its_masks_in_the_env_s_dtype(mask_dtype):
    """So that one policy can play both sides."""
    given = []

    def opponent(observations, masks):
        given.append(masks.dtype)
        return masks.argmax(axis=1)

    envs = FogChessVectorEnv(num_envs=2, play_white=False, opponent=opponent, mask_dtype=mask_dtype)
    _, infos = envs.reset(seed=0)
    envs.step(infos["action_mask"].argmax(axis=1))
    assert given == [np.dtype(mask_dtype)] * 2


def test_the_default_masks_are_what_each_peer_s_own_sampler_takes():
    """Gymnasium's `Discrete.sample(mask=)` takes int8 alone, TorchRL's masked specs bool."""
    envs = FogChessVectorEnv(num_envs=2)
    _, infos = envs.reset(seed=0)
    for mask in infos["action_mask"]:
        assert mask[envs.single_action_space.sample(mask=mask)] == 1
    _, info = FogChessEnv().reset(seed=0)
    assert info["action_mask"][FogChessEnv().action_space.sample(mask=info["action_mask"])] == 1
    torchrl_env = TorchRLEnv(batch_size=2)
    state = torchrl_env.reset()
    chosen = MaskedCategorical(logits=torch.zeros(2, ACTIONS), mask=state["action_mask"]).sample()
    assert state["action_mask"].gather(1, chosen[:, None]).all()


@pytest.mark.parametrize("spelling", [np.bool_, bool, "bool", "?", np.dtype(np.bool_), torch.bool])
def test_a_mask_dtype_may_be_a_numpy_or_torch_dtype_or_its_name(spelling):
    _, infos = FogChessVectorEnv(num_envs=2, mask_dtype=spelling).reset(seed=0)
    assert infos["action_mask"].dtype == np.bool_
    assert TorchRLEnv(batch_size=2, mask_dtype=spelling).reset()["action_mask"].dtype == torch.bool


@pytest.mark.parametrize("mask_dtype", ["bool", "uint8"])
def test_gymnasium_s_make_and_make_vec_pass_the_mask_dtype_on(mask_dtype):
    _, info = gymnasium.make("quelmora/FogChess-v0", mask_dtype=mask_dtype).reset(seed=0)
    assert info["action_mask"].dtype == mask_dtype
    for mode in ("vector_entry_point", "sync"):
        _, infos = gymnasium.make_vec("quelmora/FogChess-v0", 2, mode, mask_dtype=mask_dtype).reset(seed=0)
        assert infos["action_mask"].dtype == mask_dtype and infos["action_mask"].shape == (2, ACTIONS)


@pytest.mark.parametrize(
    "mask_dtype, error",
    [("float32", ValueError), (np.float32, ValueError), (torch.float16, ValueError), ("boolean", ValueError)]
    + [(None, TypeError), (1, TypeError), (np.zeros(3, np.int8), TypeError)],
    ids=repr,
)
@pytest.mark.parametrize("make_env", [FogChessEnv, FogChessVectorEnv, zoo.env, zoo.raw_env, TorchRLEnv])
def test_a_mask_dtype_other_than_bool_int8_or_uint8_is_refused_naming_them(make_env, mask_dtype, error):
    with pytest.raises(error, match="mask_dtype must be one of bool, int8, uint8"):
        make_env(mask_dtype=mask_dtype)


def test_an_unknown_layout_is_refused_by_name():
    for make_env in (FogChessEnv, FogChessVectorEnv, zoo.env, TorchRLEnv):
        with pytest.raises(ValueError, match="layout must be one of 'board', 'flat', 'channels_first', got 'nchw'"):
            make_env(layout="nchw")


def global_streams():
    return random.getstate(), np.random.get_state()[1].tolist(), torch.random.get_rng_state().tolist()


def test_no_adapter_nor_evaluate_touches_a_global_random_generator():
    random.seed(1), np.random.seed(1), torch.manual_seed(1)
    before = global_streams()
    for opponent in (None, "random", "search", GreedyBot(seed=3)):
        env = FogChessVectorEnv(num_envs=2, opponent=opponent, max_plies=10)
        _, infos = env.reset(seed=4)
        for _ in range(6):
            _, _, _, _, infos = env.step(infos["action_mask"].argmax(axis=1))
    torchrl_env = TorchRLEnv(batch_size=2, seed=7)
    torchrl_env.set_seed(8)
    torchrl_env.reset()
    aec = zoo.env()
    aec.reset(seed=9)
    evaluate("greedy", SearchBot(samples=2), games=2, seed=10, max_plies=12)
    assert global_streams() == before


def renders(env, seed, steps=8):
    """What the games look like after a seeded reset and each of `steps` lowest legal actions."""
    _, infos = env.reset(seed=seed)
    frames = [env.render()]
    for _ in range(steps):
        masks = infos["action_mask"]
        _, _, terminated, truncated, infos = env.step(masks.argmax(axis=-1))
        frames.append(env.render())
        if np.ndim(terminated) == 0 and (terminated or truncated):
            break
    return frames


@pytest.mark.parametrize(
    "bot", [lambda seed: GreedyBot(seed=seed), lambda seed: SearchBot(seed=seed, samples=2)], ids=["greedy", "search"]
)
def test_a_seeded_reset_fixes_the_episode_whatever_the_bot_object_has_drawn(bot):
    """A bot object's own stream is reseeded by the reset: whatever it was made with and has
    played, the same seed gives the same episode. The vector environment's game i plays as a
    single environment reset with seed + i (one copy of a history-tracking bot per game)."""
    single = [FogChessEnv(opponent=bot(made_with), render_mode="ansi", max_plies=16) for made_with in (1, 2)]
    renders(single[1], seed=3)  # bot 2 draws from its stream before the reset that counts
    assert renders(single[0], seed=5) == renders(single[1], seed=5)
    vector = FogChessVectorEnv(num_envs=3, opponent=bot(1), render_mode="ansi", max_plies=16)
    frames = renders(vector, seed=5)
    assert frames == renders(vector, seed=5)
    for game in range(3):
        alone = renders(FogChessEnv(opponent=bot(0), render_mode="ansi", max_plies=16), seed=5 + game)
        assert [frame[game] for frame in frames[: len(alone)]] == alone


class ResetRecorder:
    """A bot that records the games it is told of."""

    def __init__(self):
        self.bot, self.resets = make("random"), []

    def choose(self, view):
        return self.bot.choose(view)

    def reset(self, white, fen):
        self.resets.append((white, fen))


def test_a_bot_with_reset_is_told_of_every_episode_it_plays():
    single = ResetRecorder()
    env = FogChessEnv(opponent=single)
    _, info = env.reset(seed=0)
    env.step(0)  # an illegal action: the episode ends
    env.reset()
    assert single.resets == [(False, None), (False, None)]
    vector = FogChessVectorEnv(num_envs=2, play_white=[True, False], opponent=ResetRecorder())
    _, infos = vector.reset(seed=0)
    vector.step(np.array([0, infos["action_mask"][1].argmax()]))  # game 0 ends
    vector.step(np.array([0, 0]))  # game 0 restarts, game 1 ends
    copies = vector._duel.opponents.bots
    assert copies[0].resets == [(False, None), (False, None)] and copies[1].resets == [(True, None)]


@pytest.mark.parametrize("play_white", ["alternate", [False, True, True]], ids=["alternate", "per game"])
def test_the_vector_env_plays_each_game_s_colour_as_single_envs_do(play_white):
    colours = [True, False, True] if play_white == "alternate" else play_white
    ours = FogChessVectorEnv(num_envs=3, play_white=play_white, max_plies=9, legal_actions=True)
    sync = SyncVectorEnv([lambda white=white: FogChessEnv(play_white=white, max_plies=9) for white in colours])
    result, expected = ours.reset(seed=2), sync.reset(seed=2)
    rng, ended = np.random.default_rng(0), 0
    for _ in range(60):
        assert data_equivalence(result[0], expected[0], exact=True)
        assert np.array_equal(result[-1]["action_mask"], expected[-1]["action_mask"])
        moves, counts = result[-1]["legal_actions"], result[-1]["legal_counts"]
        for row, count, mask in zip(moves, counts, result[-1]["action_mask"]):
            assert sorted(set(row[:count])) == np.flatnonzero(mask).tolist() and (row[count:] == -1).all()
        actions = np.array([rng.choice(row[:count]) for row, count in zip(moves, counts)])
        result, expected = as_sync_vector_env_steps(ours.step(actions)), sync.step(actions)
        assert data_equivalence(result[1:4], expected[1:4], exact=True)
        ended += int((result[2] | result[3]).sum())
    assert ended >= 3


@pytest.mark.parametrize(
    "play_white, error, message",
    [
        ("sometimes", TypeError, "play_white must be True or False, got 'sometimes'"),
        ([True, 1], TypeError, "play_white must be True or False, got 1"),
        ([True], ValueError, r"play_white must hold one bool per game \(2\), got 1"),
    ],
)
def test_colours_that_are_no_bool_per_game_are_refused(play_white, error, message):
    with pytest.raises(error, match=message):
        FogChessVectorEnv(num_envs=2, play_white=play_white)


def test_self_play_rows_see_and_score_as_pettingzoo_s_players():
    """Row 2g is player_0 and row 2g + 1 player_1 of game g: the same observations and masks
    (NO_OP alone where PettingZoo's mask is empty), zero-sum rewards at the end, through
    autoresets; a waiting row's action is ignored."""
    games, max_plies = 3, 12
    envs = FogChessVectorEnv(num_envs=2 * games, self_play=True, max_plies=max_plies, legal_actions=True)
    observations, infos = envs.reset(seed=0)
    zoo_games = [zoo.raw_env(max_plies=max_plies) for _ in range(games)]
    rng, ended = np.random.default_rng(1), 0
    for aec in zoo_games:
        aec.reset()
    for _ in range(40):
        for g, aec in enumerate(zoo_games):
            for row, agent in ((2 * g, "player_0"), (2 * g + 1, "player_1")):
                seen = aec.observe(agent)
                assert np.array_equal(observations[row], seen["observation"])
                expected = seen["action_mask"] if seen["action_mask"].any() else np.eye(ACTIONS, dtype=np.int8)[0]
                assert np.array_equal(infos["action_mask"][row], expected)
        moves, counts = infos["legal_actions"], infos["legal_counts"]
        actions = np.array([rng.choice(row[:count]) for row, count in zip(moves, counts)])
        observations, rewards, terminated, truncated, infos = envs.step(actions)
        for g, aec in enumerate(zoo_games):
            if aec.terminations[aec.agent_selection] or aec.truncations[aec.agent_selection]:
                aec.reset()  # the vector env's autoreset of this step
                continue
            aec.step(int(actions[2 * g if aec.agent_selection == "player_0" else 2 * g + 1]))
            assert [aec.rewards["player_0"], aec.rewards["player_1"]] == rewards[2 * g : 2 * g + 2].tolist()
            assert terminated[2 * g] == terminated[2 * g + 1] == aec.terminations["player_0"]
            assert truncated[2 * g] == truncated[2 * g + 1] == (aec.truncations["player_0"] and not terminated[2 * g])
        ended += int(terminated.sum() + truncated.sum()) // 2
    assert ended >= 3 and (rewards[0::2] == -rewards[1::2]).all()


@pytest.mark.parametrize(
    "arguments", [{"num_envs": 3}, {"num_envs": 2, "opponent": "random"}, {"num_envs": 2, "play_white": False}]
)
def test_self_play_refuses_an_odd_number_of_rows_an_opponent_or_a_colour(arguments):
    with pytest.raises(ValueError, match="self-play"):
        FogChessVectorEnv(self_play=True, **arguments)


def test_in_self_play_an_illegal_action_loses_and_a_waiting_row_s_action_is_ignored():
    envs = FogChessVectorEnv(num_envs=4, self_play=True)
    _, infos = envs.reset(seed=0)
    white_moves = infos["action_mask"][[0, 2]].argmax(axis=1)
    actions = np.array([white_moves[0], 796, 0, 796])  # game 1: White's index 0 is no move; Black waits
    _, rewards, terminated, _, infos = envs.step(actions)
    assert rewards.tolist() == [0.0, 0.0, -1.0, 1.0] and terminated.tolist() == [False, False, True, True]
    assert infos["action_mask"][1].sum() > 1 and no_op_only(infos["action_mask"][0])  # Black to move in game 0


class BatchFirstMoves:
    """A batch bot: move 0 in every game where it is to move, remembering the seeds it is given."""

    def __init__(self):
        self.resets = []

    def choose_batch(self, compact, legal_actions, counts):
        assert compact.shape == (len(counts), 200)
        return np.where(counts > 0, 0, -1).astype(np.int32)

    def reset(self, rows, seeds):
        self.resets.append((list(rows), list(seeds)))


class FirstMove:
    def choose(self, view):
        return view.legal_moves[0]


@pytest.mark.parametrize("play_white", [True, False])
def test_a_batch_bot_opponent_plays_as_its_per_view_form_and_is_reseeded(play_white):
    batched = BatchFirstMoves()
    ours = FogChessVectorEnv(num_envs=3, play_white=play_white, opponent=batched, render_mode="ansi", max_plies=10)
    alike = FogChessVectorEnv(num_envs=3, play_white=play_white, opponent=FirstMove(), render_mode="ansi", max_plies=10)
    assert renders(ours, seed=4, steps=12) == renders(alike, seed=4, steps=12)
    assert batched.resets == [([0, 1, 2], [4, 5, 6])]  # autoresets keep each game's stream


@pytest.mark.parametrize("name, bot", [("greedy", GreedyBot), ("random", RandomBot)])
def test_a_named_bot_s_batched_form_plays_the_per_view_bot_s_games(name, bot):
    """Through seeded resets and autoresets: the name (played in one call for all games) and
    copies of the per-view bot, reseeded by the same resets, give the same games."""
    frames = {}
    for opponent in (name, bot(seed=0)):
        envs = FogChessVectorEnv(
            num_envs=4, play_white="alternate", opponent=opponent, render_mode="ansi", max_plies=14
        )
        frames[type(opponent)] = renders(envs, seed=2, steps=30) + renders(envs, seed=9, steps=5)
    assert frames[str] == frames[bot]
