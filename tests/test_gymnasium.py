"""The Gymnasium environments: Gymnasium's own checker, whole episodes against SelfPlayGame, and
the vector environment against Gymnasium's SyncVectorEnv of single environments."""

import sys

import numpy as np
import pytest

from helpers import as_sync_vector_env_steps, run_process

gymnasium = pytest.importorskip("gymnasium")

import chess
from gymnasium.utils.env_checker import check_env, data_equivalence
from gymnasium.utils.passive_env_checker import data_shares_objects
from gymnasium.wrappers.vector import ClipReward, NormalizeReward, RecordEpisodeStatistics

import quelmora_rl  # noqa: F401 (registers the environment)
from quelmora import SelfPlayGame
from quelmora_batch import ACTIONS, CHANNELS
from quelmora_rl.bots import make

ENV_ID = "quelmora/FogChess-v0"


def legal_mask(game):
    mask = np.zeros(ACTIONS, np.int8)
    mask[[game.action_index(m) for m in game.legal_actions_uci()]] = 1
    return mask


def no_op_mask():
    """What a finished episode's mask holds: index 0 alone, an action the next step ignores."""
    mask = np.zeros(ACTIONS, np.int8)
    mask[0] = 1
    return mask


def observation_of(game):
    return np.array(game.encode_flattened(), np.float32).reshape(8, 8, CHANNELS)


def play_index(game, index):
    """The first legal move with the action index, as the environment plays it."""
    game.apply(next(m for m in game.legal_actions_uci() if game.action_index(m) == index))


class RecordingBot:
    """A seeded random bot that remembers what it was shown and what it chose."""

    def __init__(self, seed):
        self.bot = make("random", seed=seed)
        self.views, self.moves = [], []

    def choose(self, view):
        self.views.append(view)
        self.moves.append(self.bot.choose(view))
        return self.moves[-1]


class FirstLegalIndex:
    """A batched opponent: the lowest legal action index of every game, remembering them."""

    def __init__(self):
        self.indices, self.observations = [], []

    def __call__(self, observations, masks):
        chosen = masks.argmax(axis=1)
        self.indices.extend(chosen.tolist())
        self.observations.extend(observations.copy())
        return chosen


@pytest.mark.parametrize("play_white", [True, False])
def test_gymnasium_check_env(play_white):
    check_env(gymnasium.make(ENV_ID, play_white=play_white).unwrapped)


def test_the_module_form_of_the_id_needs_no_import_first():
    program = f"import gymnasium; print(gymnasium.make('quelmora_rl:{ENV_ID}').reset(seed=0)[1]['action_mask'].sum())"
    assert run_process([sys.executable, "-c", program], capture_output=True, text=True, check=True).stdout == "20\n"


@pytest.mark.parametrize("play_white", [True, False])
@pytest.mark.parametrize("opponent_kind", ["bot", "batched"])
@pytest.mark.parametrize("seed, max_plies", [(0, 1000), (1, 1000), (2, 1000), (3, 7)])
def test_episodes_agree_with_selfplaygame(play_white, opponent_kind, seed, max_plies):
    """The agent's moves and the opponent's replayed on a SelfPlayGame: the same observations,
    masks, rewards and ends; the opponent is shown its own view."""
    opponent = RecordingBot(seed) if opponent_kind == "bot" else FirstLegalIndex()
    env = gymnasium.make(ENV_ID, play_white=play_white, opponent=opponent, max_plies=max_plies)
    observation, info = env.reset(seed=seed)
    game, rng, replies = SelfPlayGame(), np.random.default_rng(seed), 0

    def replay_opponent():
        nonlocal replies
        if opponent_kind == "bot":
            assert np.array_equal(opponent.views[replies].observation.reshape(8, 8, CHANNELS), observation_of(game))
            game.apply(opponent.moves[replies])
        else:
            assert np.array_equal(opponent.observations[replies], observation_of(game))
            play_index(game, opponent.indices[replies])
        replies += 1

    if not play_white:
        replay_opponent()
    plies, terminated, truncated = 0 if play_white else 1, False, False
    while not (terminated or truncated):
        assert game.turn == play_white
        assert np.array_equal(observation, observation_of(game))
        assert np.array_equal(info["action_mask"], legal_mask(game))
        action = int(rng.choice(np.flatnonzero(info["action_mask"])))
        observation, reward, terminated, truncated, info = env.step(action)
        play_index(game, action)
        plies += 1
        if not game.is_terminal() and plies < max_plies:
            replay_opponent()
            plies += 1
        assert reward == game.terminal_value(play_white)
        assert terminated == game.is_terminal()
        assert truncated == (not game.is_terminal() and plies >= max_plies)
    assert np.array_equal(info["action_mask"], no_op_mask())  # the next, ignored, action samples from it


def test_the_random_opponent_plays_legal_moves_spread_over_all_of_them():
    """White's first move as the default opponent, over 200 seeds: always a legal move, and
    nearly all of the 20 come up (a uniform choice misses three or more with odds below 1e-9)."""
    env = gymnasium.make(ENV_ID, play_white=False, render_mode="ansi")
    after_each_move = {}
    for move in chess.Board().legal_moves:
        board = chess.Board()
        board.push(move)
        after_each_move[str(board)] = move
    seen = set()
    for seed in range(200):
        env.reset(seed=seed)
        board_text = "\n".join(env.render().splitlines()[:8])
        assert board_text in after_each_move
        seen.add(after_each_move[board_text])
    assert len(seen) >= 18


def test_truncation_with_the_opponent_to_move_keeps_the_agent_s_last_view():
    env = gymnasium.make(ENV_ID, max_plies=3)
    observation, info = env.reset(seed=0)
    observation, reward, terminated, truncated, info = env.step(int(np.flatnonzero(info["action_mask"])[0]))
    assert not (terminated or truncated)
    before = observation
    observation, reward, terminated, truncated, info = env.step(int(np.flatnonzero(info["action_mask"])[0]))
    assert truncated and not terminated and reward == 0.0
    assert np.array_equal(observation, before) and np.array_equal(info["action_mask"], no_op_mask())
    with pytest.raises(RuntimeError, match="call reset"):
        env.step(0)
    with pytest.raises(RuntimeError, match="call reset"):
        gymnasium.make_vec(ENV_ID, num_envs=2, vectorization_mode="vector_entry_point").step([0, 0])


def test_an_illegal_action_loses_and_an_index_out_of_range_is_refused():
    env = gymnasium.make(ENV_ID)
    env.reset(seed=0)
    for bad in (-1, ACTIONS):
        with pytest.raises(ValueError, match="an action index in 0..4351"):
            env.unwrapped.step(bad)
    observation, reward, terminated, truncated, info = env.step(0)  # a1a1: no move has it
    assert (reward, terminated, truncated) == (-1.0, True, False)


def test_an_opponent_bot_that_chooses_no_legal_move_is_refused():
    class Stubborn:
        def choose(self, view):
            return "e2e4"  # White's move, never Black's

    env = gymnasium.make(ENV_ID, opponent=Stubborn())
    _, info = env.reset(seed=0)
    with pytest.raises(ValueError, match="'e2e4', which is not one of its legal moves"):
        env.step(int(np.flatnonzero(info["action_mask"])[0]))


@pytest.mark.parametrize("play_white, max_plies", [(True, 1000), (False, 1000), (True, 12), (False, 9)])
def test_vector_env_matches_sync_vector_env_of_single_envs(play_white, max_plies):
    """Same seeds, same actions: the same observations, rewards, ends and masks at every step,
    through autoresets."""
    kwargs = {"num_envs": 5, "play_white": play_white, "max_plies": max_plies}
    ours = gymnasium.make_vec(ENV_ID, vectorization_mode="vector_entry_point", **kwargs)
    sync = gymnasium.make_vec(ENV_ID, vectorization_mode="sync", **kwargs)
    assert ours.metadata["autoreset_mode"] == sync.metadata["autoreset_mode"]
    assert ours.observation_space == sync.observation_space and ours.action_space == sync.action_space
    first = ours.reset(seed=7)
    assert data_equivalence(first, sync.reset(seed=7), exact=True)
    rng, mask, ended, previous = np.random.default_rng(0), first[1]["action_mask"], 0, first
    for _ in range(300):
        # A legal action where there is one; an illegal one now and then.
        actions = np.array(
            [rng.choice(np.flatnonzero(row)) if row.any() and rng.random() > 0.01 else 0 for row in mask]
        )
        result = ours.step(actions)
        assert data_equivalence(as_sync_vector_env_steps(result), sync.step(actions), exact=True)
        assert ours.observation_space.contains(result[0])
        assert not data_shares_objects(result, previous)  # nothing returned is overwritten later
        previous, mask = result, result[4]["action_mask"]
        ended += int((result[2] | result[3]).sum())
    assert ended >= 5  # the comparison went through autoresets


@pytest.mark.parametrize(
    "arguments", [{"play_white": "alternate"}, {"self_play": True}], ids=["against the opponent", "self-play"]
)
def test_vector_rewards_are_float32_and_gymnasium_s_reward_wrappers_take_them(arguments):
    base = gymnasium.make_vec(ENV_ID, 4, "vector_entry_point", max_plies=8, **arguments)
    envs = NormalizeReward(ClipReward(RecordEpisodeStatistics(base), -0.5, 0.5))
    _, infos = envs.reset(seed=0)
    assert base.step(infos["action_mask"].argmax(axis=1))[1].dtype == np.float32
    rng, returns = np.random.default_rng(3), []
    for _ in range(40):
        # now and then an illegal action, which ends the game with a reward
        actions = [rng.choice(np.flatnonzero(row)) if rng.random() > 0.1 else 0 for row in infos["action_mask"]]
        _, rewards, _, _, infos = envs.step(np.array(actions))
        assert rewards.shape == (4,) and np.isfinite(rewards).all()
        if "episode" in infos:
            returns.extend(infos["episode"]["r"][infos["_episode"]].tolist())
    assert set(returns) <= {-1.0, 0.0, 1.0} and -1.0 in returns  # whole episodes, summed from float32 rewards
    assert envs.return_rms.var > 0  # the normalizer saw the rewards


def test_vector_env_calls_a_batched_opponent_once_per_step():
    calls = []

    def opponent(observations, masks):
        calls.append(len(observations))
        return masks.argmax(axis=1)

    envs = gymnasium.make_vec(ENV_ID, num_envs=6, vectorization_mode="vector_entry_point", opponent=opponent)
    _, info = envs.reset(seed=0)
    envs.step(info["action_mask"].argmax(axis=1))
    assert calls == [6]


def test_vector_env_calls_a_batched_opponent_once_per_step_while_games_restart():
    """Game 0 loses by an illegal action; at the next step it restarts with the opponent's first
    move in the same call as the other games' replies (it was a call of its own)."""
    calls = []

    def opponent(observations, masks):
        calls.append(len(observations))
        return masks.argmax(axis=1)

    envs = gymnasium.make_vec(
        ENV_ID, num_envs=3, vectorization_mode="vector_entry_point", play_white=False, opponent=opponent
    )
    _, info = envs.reset(seed=0)
    actions = info["action_mask"].argmax(axis=1)
    actions[0] = 0  # no move has index 0
    _, _, terminated, _, info = envs.step(actions)
    assert terminated.tolist() == [True, False, False] and calls == [3, 2]
    observation, _, _, _, info = envs.step(info["action_mask"].argmax(axis=1))
    assert calls == [3, 2, 3] and info["action_mask"][0].sum() == 20  # Black's moves after White's first


def test_ansi_render_is_the_true_board():
    bot = RecordingBot(0)
    env = gymnasium.make(ENV_ID, play_white=False, opponent=bot, render_mode="ansi")
    env.reset(seed=0)
    board = chess.Board()
    board.push_uci(bot.moves[0])
    assert env.render().splitlines() == str(board).splitlines() + ["ply 1"]


def test_the_package_imports_without_gymnasium():
    program = (
        "import sys; sys.modules['gymnasium'] = None; import quelmora_rl, quelmora_rl.bots; "
        "print('gymnasium' in sys.modules and sys.modules['gymnasium'] is not None)"
    )
    assert run_process([sys.executable, "-c", program], capture_output=True, text=True, check=True).stdout == "False\n"


class ByPly:
    """A bot whose choice depends on the view alone, so that asking it again gives the same move."""

    def choose(self, view):
        return view.legal_moves[(7 * view.ply) % len(view.legal_moves)]


class FailsOnce:
    """An opponent that fails at its `failing_call`-th call and plays as a stateless opponent
    otherwise (a retried step asks the opponent again, so one with a state of its own, such as
    a random bot, would choose anew). `failure` is an exception to raise, or a reply of the
    wrong kind to return."""

    def __init__(self, kind, failure, failing_call):
        self.kind, self.failure, self.failing_call, self.calls = kind, failure, failing_call, 0
        self.inner = ByPly() if kind == "bot" else FirstLegalIndex()
        if kind == "bot":
            self.choose = self._call
        else:
            self.__call__ = self._call

    def __deepcopy__(self, memo):
        return self  # one count of calls, however many games it plays

    def _call(self, *args):
        self.calls += 1
        if self.calls == self.failing_call:
            if isinstance(self.failure, type):
                raise self.failure("the opponent failed")
            return self.failure(*args)
        return self.inner.choose(*args) if self.kind == "bot" else self.inner(*args)


class BatchedFailsOnce(FailsOnce):
    def __call__(self, observations, masks):  # a class attribute: Python looks it up on the type
        return self._call(observations, masks)


def opponent_failing_once(kind, failure, failing_call):
    return (FailsOnce if kind == "bot" else BatchedFailsOnce)(kind, failure, failing_call)


def not_a_move(view):
    return "a1a1"


def out_of_range(observations, masks):
    return np.full(len(masks), -1)


def floats(observations, masks):
    return masks.argmax(axis=1).astype(np.float32)


def no_legal_move(observations, masks):
    return np.zeros(len(masks), np.int64)  # a1a1's index


FAILURES = [
    ("bot", TimeoutError),
    ("bot", KeyboardInterrupt),
    ("bot", not_a_move),
    ("batched", TimeoutError),
    ("batched", out_of_range),
    ("batched", floats),
    ("batched", no_legal_move),
]


def make_env(vector, play_white, opponent):
    if vector:
        return gymnasium.make_vec(
            ENV_ID,
            num_envs=3,
            vectorization_mode="vector_entry_point",
            play_white=play_white,
            opponent=opponent,
            max_plies=8,
            render_mode="ansi",
        )
    return gymnasium.make(ENV_ID, play_white=play_white, opponent=opponent, max_plies=8, render_mode="ansi").unwrapped


def random_actions(rng, masks):
    """A legal action for each row of the masks (0 where there is none)."""
    pick = [int(rng.choice(np.flatnonzero(row))) if row.any() else 0 for row in np.atleast_2d(masks)]
    return np.array(pick) if masks.ndim == 2 else pick[0]


@pytest.mark.parametrize("vector", [False, True], ids=["single", "vector"])
@pytest.mark.parametrize("play_white", [True, False])
@pytest.mark.parametrize("failing_call", [1, 5])
@pytest.mark.parametrize("kind, failure", FAILURES, ids=lambda value: getattr(value, "__name__", value))
def test_a_step_or_reset_whose_opponent_fails_changes_nothing_and_a_retry_is_that_same_step(
    vector, play_white, failing_call, kind, failure
):
    """Beside a twin whose opponent never fails, through episodes and autoresets: the call that
    fails leaves the board and the ply where they were (the agent's move is not played for the
    other side), and calling again gives exactly what the twin's call gives."""
    seed = 3
    flaky = make_env(vector, play_white, opponent_failing_once(kind, failure, failing_call))
    twin = make_env(vector, play_white, opponent_failing_once(kind, None, 0))
    expected_error = failure if isinstance(failure, type) else (TypeError, ValueError)
    rng, failed = np.random.default_rng(seed), 0

    def call_both(call):
        nonlocal failed
        before = flaky.render()
        try:
            result = call(flaky)
        except expected_error:
            failed += 1
            assert flaky.render() == before
            result = call(flaky)
        assert data_equivalence(result, call(twin), exact=True)
        return result

    result = call_both(lambda env: env.reset(seed=seed))
    done = False
    for _ in range(20):
        if done and not vector:
            result = call_both(lambda env: env.reset())
        action = random_actions(rng, result[-1]["action_mask"])
        result = call_both(lambda env, action=action: env.step(action))
        done = bool(np.any(result[2] | result[3]))
    assert failed == 1


def test_a_reset_that_fails_before_the_first_episode_leaves_none_under_way():
    env = make_env(False, False, opponent_failing_once("bot", TimeoutError, 1))
    with pytest.raises(TimeoutError):
        env.reset(seed=0)
    with pytest.raises(RuntimeError, match="call reset"):
        env.step(0)
    _, info = env.reset(seed=0)
    assert info["action_mask"].sum() == 20  # Black's moves after White's first


def test_a_step_whose_games_cannot_be_put_back_refuses_every_step_until_a_reset(monkeypatch):
    """When even the copy of the games cannot be read back (memory ran out), no step may go on
    from half-played games."""
    import quelmora_rl._duel

    class NoMemory:
        @staticmethod
        def from_bytes(data, threads):
            raise MemoryError

    env = make_env(False, True, opponent_failing_once("bot", TimeoutError, 1))
    _, info = env.reset(seed=0)
    monkeypatch.setattr(quelmora_rl._duel, "GameBatch", NoMemory)
    with pytest.raises(MemoryError):
        env.step(796)
    monkeypatch.undo()
    with pytest.raises(RuntimeError, match="call reset"):
        env.step(796)
    _, info = env.reset(seed=0)
    assert env.step(796)[2:4] == (False, False) and env.render().endswith("ply 2")


def test_the_random_opponent_draws_the_same_numbers_after_a_rewind():
    """Its blocks of numbers are refilled and restarted within the rewound span."""
    from quelmora_rl._duel import Uniforms

    uniforms = Uniforms(2)
    uniforms.restart(0, np.random.default_rng(1))
    uniforms.restart(1, np.random.default_rng(2))
    games = np.array([0, 1])
    for _ in range(Uniforms.BLOCK - 1):
        uniforms.draw(games)
    uniforms.checkpoint()
    first = [uniforms.draw(games) for _ in range(3)]  # crosses into the next block
    uniforms.restart(1, np.random.default_rng(9))
    first.append(uniforms.draw(games))
    uniforms.rewind()
    again = [uniforms.draw(games) for _ in range(3)]
    uniforms.restart(1, np.random.default_rng(9))
    again.append(uniforms.draw(games))
    assert np.array_equal(first, again)


NOT_INTEGERS = ["796", 796.0, 796.9, True, np.True_, np.float64(796), np.array([796]), np.array(796.0), None]
INTEGERS = [796, np.int64(796), np.uint16(796), np.array(796), np.array(796, np.int32)]


@pytest.mark.parametrize("action", NOT_INTEGERS, ids=repr)
def test_an_action_that_is_no_integer_is_refused_and_nothing_moves(action):
    env = gymnasium.make(ENV_ID, render_mode="ansi")  # 796 is e2e4's action index
    env.reset(seed=0)
    before = env.render()
    with pytest.raises(TypeError, match="action must be an integer action index, got"):
        env.step(action)
    assert env.render() == before


@pytest.mark.parametrize("action", INTEGERS, ids=repr)
def test_integer_actions_of_every_kind_are_played(action):
    env = gymnasium.make(ENV_ID, opponent=make("random", seed=0), render_mode="ansi")
    env.reset(seed=0)
    env.step(action)
    assert env.render().splitlines()[6] == "P P P P . P P P"  # the e-pawn moved


@pytest.mark.parametrize(
    "actions, error, message",
    [
        (np.full(3, 796.0), TypeError, "integer action indices"),
        (np.ones(3, np.bool_), TypeError, "integer action indices"),
        (["796"] * 3, TypeError, "integer action indices"),
        (np.full((3, 1), 796), ValueError, r"shape \(3,\)"),
        (np.full(2, 796), ValueError, r"shape \(3,\)"),
        (np.array([796, -1, 796]), ValueError, "0..4351, got -1 at 1"),
        (np.array([796, 796, ACTIONS]), ValueError, "0..4351, got 4352 at 2"),
    ],
)
def test_the_vector_env_refuses_actions_that_are_not_one_action_index_per_game(actions, error, message):
    envs = gymnasium.make_vec(ENV_ID, num_envs=3, vectorization_mode="vector_entry_point", render_mode="ansi")
    envs.reset(seed=0)
    before = envs.render()
    with pytest.raises(error, match=message):
        envs.step(actions)
    assert envs.render() == before
    envs.step([796, 796, 796])  # a list of ints is fine


def renders_of_an_episode(env, seed, steps=6):
    """What `render()` shows after a seeded reset and each of `steps` random legal actions."""
    result, rng = env.reset(seed=seed), np.random.default_rng(0)
    seen = [env.render()]
    for _ in range(steps):
        result = env.step(random_actions(rng, result[-1]["action_mask"]))
        seen.append(env.render())
    return seen


@pytest.mark.parametrize("name", ["random", "greedy", "search", "quelmora_rl.bots:RandomBot"])
def test_an_opponent_named_as_the_arena_names_bots_plays_as_that_bot_seeded_by_reset(name):
    """The same episode as the bot made by `make(name, seed)`, or as that bot reseeded by the
    reset, and again after a reset with the same seed; the vector environment's game i as a
    single environment seeded with seed + i."""
    seed = 5
    named, made, reseeded = (
        make_env(False, True, opponent) for opponent in (name, make(name, seed=seed), make(name, seed=99))
    )
    episodes = [renders_of_an_episode(env, seed, steps=3) for env in (named, made, reseeded, named)]
    assert episodes[0] == episodes[1] == episodes[2] == episodes[3]
    kwargs = {"num_envs": 3, "opponent": name, "max_plies": 8, "render_mode": "ansi"}
    ours = gymnasium.make_vec(ENV_ID, vectorization_mode="vector_entry_point", **kwargs)
    sync = gymnasium.make_vec(ENV_ID, vectorization_mode="sync", **kwargs)
    assert renders_of_an_episode(ours, seed) == [tuple(frame) for frame in renders_of_an_episode(sync, seed)]


@pytest.mark.parametrize("vector", [False, True], ids=["single", "vector"])
@pytest.mark.parametrize(
    "arguments, error, message",
    [
        (
            {"opponent": "grandmaster"},
            ValueError,
            "unknown bot 'grandmaster': expected one of greedy, ismcts, random, search, search-heuristic",
        ),
        ({"opponent": 5}, TypeError, "opponent must be None, a bot's name"),
        ({"play_white": "no"}, TypeError, "play_white must be True or False, got 'no'"),
        ({"play_white": 0}, TypeError, "play_white must be True or False"),
        ({"max_plies": 10.5}, TypeError, "max_plies must be an integer"),
        ({"max_plies": 1}, ValueError, "max_plies must be at least 2"),
    ],
)
def test_arguments_of_the_wrong_kind_are_refused_when_the_env_is_made(vector, arguments, error, message):
    with pytest.raises(error, match=message):
        if vector:
            gymnasium.make_vec(ENV_ID, num_envs=2, vectorization_mode="vector_entry_point", **arguments)
        else:
            gymnasium.make(ENV_ID, **arguments)


def test_numpy_bools_are_flags_too():
    env = gymnasium.make(ENV_ID, play_white=np.False_, render_mode="ansi")
    env.reset(seed=0)
    assert env.render().endswith("ply 1")  # White, the opponent, has moved
