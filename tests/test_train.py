"""The self-play trainer: a short run learns and leaves checkpoints that load as bots, resumes,
and its parts (advantages, the legal-move policy head, sampling, the opponents' schedule)."""

from __future__ import annotations

import dataclasses
import json
import math
import sys
import time
import warnings

import numpy as np
import pytest

torch = pytest.importorskip("torch")

from helpers import run_process
from quelmora import SelfPlayGame  # noqa: E402
from quelmora_batch import GameBatch  # noqa: E402
from quelmora_rl import train  # noqa: E402
from quelmora_rl._layout import ACTIONS, OBSERVATION_SHAPE  # noqa: E402
from quelmora_rl.bots import TorchPolicy, make, view_of  # noqa: E402
from quelmora_rl.bots.network import FogNet  # noqa: E402

TINY = {
    "channels": 8,
    "blocks": 1,
    "keys": 8,
    "games": 32,
    "plies": 16,
    "minibatch": 256,
    "torch_threads": 2,
    "batch_threads": 1,
    "rate_games": 4,
    "rate_search_games": 0,
    "progress": False,
    "league_every": 1,
    "max_plies": 100,
}


@pytest.fixture(scope="module")
def run(tmp_path_factory):
    """A run of a few updates, then the same run resumed for a few more."""
    out = tmp_path_factory.mktemp("run")
    config = train.Config(out=str(out), minutes=0.05, rate_every=0.02, **TINY)
    first = train.train(config)
    state = torch.load(first, weights_only=True)
    # On a busy machine one update can outlast any fixed budget, so the resumed run's budget
    # starts from the minutes the first run really trained.
    minutes = state["seconds"] / 60 + 0.05
    second = train.train(dataclasses.replace(config, minutes=minutes, resume=True, progress=True))
    return out, state, torch.load(second, weights_only=True), minutes


def entries(out, key):
    return [e for e in map(json.loads, (out / "log.jsonl").read_text().splitlines()) if key in e]


def test_checkpoint_plays_as_a_named_bot_and_through_torch_policy(run):
    out, _, _, _ = run
    game = SelfPlayGame()
    for bot in (make(f"torch:{out / 'latest.pt'}", seed=1), TorchPolicy.load(out / "latest.pt")):
        for ply in range(6):
            view = view_of(game, ply)
            move = bot.choose(view)
            assert move in view.legal_moves
            game.apply(move)
        game = SelfPlayGame()


def test_run_logs_updates_ratings_and_a_plot(run):
    out, _, _, _ = run
    updates = entries(out, "loss")
    assert [e["update"] for e in updates] == list(range(1, len(updates) + 1))
    assert all(math.isfinite(e["loss"]) and e["steps"] > 0 for e in updates)
    ratings = entries(out, "rating")
    assert ratings and set(ratings[0]["rating"]) == {"random", "greedy"}
    assert all(0.0 <= r["score"] <= 1.0 and r["games"] == 4 for e in ratings for r in e["rating"].values())
    assert (out / "progress.png").stat().st_size > 0


@pytest.mark.parametrize(
    "log",
    [
        [],
        [{"minutes": 0.1, "win_rates": {}}],  # self-play alone, no rating yet
        [{"minutes": 0.1, "win_rates": {"greedy": 0.5}}],
    ],
)
def test_a_run_without_ratings_plots_without_warnings(tmp_path, log):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        train.plot(log, tmp_path / "progress.png")
    assert (tmp_path / "progress.png").stat().st_size > 0


def test_log_splits_each_updates_wall_time_into_its_parts(run):
    out, _, _, _ = run
    for entry in entries(out, "loss"):
        seconds = entry["seconds"]
        assert set(seconds) == {*train.ROLLOUT_PARTS, "learning"}
        assert min(seconds.values()) >= 0
        assert sum(seconds.values()) <= entry["wall"] + 1e-9
        environment = (seconds["step"] + seconds["bots"]) / entry["wall"]
        assert entry["environment_share"] == pytest.approx(environment)


def test_resume_goes_on_from_the_checkpoint(run):
    out, first, second, minutes = run
    assert second["update"] > first["update"] and second["steps"] > first["steps"]
    assert second["seconds"] >= minutes * 60 > first["seconds"]
    kept = sorted(str(p) for p in (out / "league").iterdir())
    assert second["league"] == kept[-train.Config.league_size :] and first["league"][-1] in kept
    assert len(kept) == second["update"]  # one a update (league_every 1), before and after the resume
    updates = [e["update"] for e in entries(out, "loss")]
    assert updates == list(range(1, second["update"] + 1))


def test_resume_without_a_checkpoint_says_so(tmp_path):
    with pytest.raises(FileNotFoundError, match="latest.pt"):
        train.train(out=str(tmp_path), minutes=0.01, resume=True, **TINY)


def test_a_bad_schedule_is_refused_before_training(tmp_path):
    with pytest.raises(ValueError, match="unknown opponent"):
        train.train(train.Config(out=str(tmp_path / "run")), opponents="self=1,chess=1")
    assert not (tmp_path / "run").exists()


def test_updates_on_one_rollout_lower_its_loss():
    config = train.Config(**{**TINY, "epochs": 1, "lr": 3e-3, "entropy_coef": 0.0})
    network = train.new_network(config)
    steps = train.SelfPlay(config, network, seed=3).rollout()
    optimizer = torch.optim.Adam(network.parameters(), lr=config.lr)
    generator = torch.Generator().manual_seed(0)
    losses = [train.ppo_update(network, optimizer, steps, config, generator)["loss"] for _ in range(8)]
    assert losses[-1] < losses[0], losses


def test_help_lists_every_option_with_its_default(capsys):
    with pytest.raises(SystemExit) as exit:
        train.main(["--help"])
    assert exit.value.code == 0
    text = " ".join(capsys.readouterr().out.split())
    for option in dataclasses.fields(train.Config):
        assert "--" + option.name.replace("_", "-") in text
    assert text.count("(default:") == len(dataclasses.fields(train.Config))


def reference_advantages(values, rewards, done, after, gamma, lam):
    """Textbook GAE along each player's trajectory, found by following `after` from its first ply."""
    t, n = values.shape
    out = np.zeros((t, n))
    for i in range(n):
        starts = set(range(t)) - set(after[:, i].tolist())
        for start in sorted(starts):
            plies = [start]
            while after[plies[-1], i] >= 0:
                plies.append(int(after[plies[-1], i]))
            advantage = 0.0
            for k in range(len(plies) - 1, -1, -1):
                p = plies[k]
                if done[p, i]:
                    next_value, advantage = 0.0, 0.0
                else:
                    next_value = values[plies[k + 1], i] if k + 1 < len(plies) else values[p, i]
                advantage = rewards[p, i] + gamma * next_value - values[p, i] + gamma * lam * advantage
                out[p, i] = advantage
    return out


ADVANTAGE_CASES = [
    # White moves at plies 0, 2, 4 and wins; Black at 1, 3 and loses.
    {
        "values": [0.1, -0.2, 0.3, -0.4, 0.5],
        "after": [2, 3, 4, -1, -1],
        "done": [3, 4],
        "rewards": {4: 1.0, 3: -1.0},
    },
    # A game that ends at ply 1, a new one from ply 2 whose steps run past the rollout's end.
    {
        "values": [0.2, 0.4, -0.1, 0.3, 0.6],
        "after": [-1, -1, 4, -1, -1],
        "done": [0, 1],
        "rewards": {1: 1.0, 0: -1.0},
    },
    # Only one colour is the network's: every other ply is the opponent's.
    {"values": [0.5, 0.0, 0.7, 0.0, 0.9], "after": [2, -1, 4, -1, -1], "done": [4], "rewards": {4: -1.0}},
]


def one_game(case):
    """A case's values, rewards, done flags and links as (5, 1) arrays: one game of 5 plies."""
    values = np.array(case["values"], np.float32)[:, None]
    after = np.array(case["after"])[:, None]
    done = np.zeros((5, 1), bool)
    done[case["done"], 0] = True
    rewards = np.zeros((5, 1), np.float32)
    for ply, reward in case["rewards"].items():
        rewards[ply, 0] = reward
    return values, rewards, done, after


@pytest.mark.parametrize("case", ADVANTAGE_CASES)
def test_advantages_follow_each_players_own_steps(case):
    values, rewards, done, after = one_game(case)
    got = train.advantage_estimates(values, rewards, done, after, 0.9, 0.8)
    np.testing.assert_allclose(got, reference_advantages(values, rewards, done, after, 0.9, 0.8), rtol=1e-5, atol=1e-6)


@pytest.mark.parametrize("case", ADVANTAGE_CASES)
def test_material_shaping_gives_a_finished_players_lead_back(case):
    _, rewards, done, after = one_game(case)
    potential = np.array([0.3, -0.1, 0.6, 0.2, -0.4], np.float32)[:, None]  # a made-up material lead
    gamma = 0.9
    shaped = train.shaped_rewards(rewards, potential, done, after, gamma)
    for first in (p for p in range(5) if p not in after[:, 0]):
        # Along one player's steps to the end of its game, the discounted shaped rewards are the
        # results less the potential it started from: the shaping changes no result.
        plain = total = 0.0
        p, discount = first, 1.0
        while p >= 0 and not done[p, 0]:
            plain, total = plain + discount * rewards[p, 0], total + discount * shaped[p, 0]
            p, discount = after[p, 0], discount * gamma
        if p >= 0:  # the game ended at step p
            plain, total = plain + discount * rewards[p, 0], total + discount * shaped[p, 0]
            assert total == pytest.approx(plain - potential[first, 0], abs=1e-6)
    cut = (after[:, 0] < 0) & ~done[:, 0]  # a step whose next one is in the next rollout
    np.testing.assert_allclose(shaped[cut], rewards[cut] + (gamma - 1) * potential[cut], atol=1e-6)


def test_legal_logits_are_the_full_logits_at_those_indices():
    network = FogNet(channels=8, blocks=1, keys=4)
    torch.nn.init.normal_(network.blocks[0].second.weight, std=0.1)
    observations = torch.rand(5, *OBSERVATION_SHAPE, generator=torch.Generator().manual_seed(1))
    indices = torch.tensor([[0, 63, 4095, 4096, 4351, 4304, 12 * 64 + 28]] * 5)
    with torch.no_grad():
        full, value = network(observations)
        legal, legal_value = network.legal_logits(observations, indices)
    torch.testing.assert_close(legal, full.gather(1, indices))
    torch.testing.assert_close(legal_value, value)
    assert full.shape == (5, ACTIONS) and value.shape == (5,) and value.abs().max() <= 1


def test_sampling_picks_only_each_rows_moves():
    generator = torch.Generator().manual_seed(0)
    logits = torch.zeros(4, 6)
    logits[:, 5] = 50.0  # beyond every count but the last row's: must never be picked there
    counts = torch.tensor([1, 2, 5, 6])
    seen = set()
    for _ in range(200):
        picks, log_probs = train.choose(logits, counts, generator)
        assert (picks < counts).all() and (log_probs <= 0).all()
        seen.update(zip(range(4), picks.tolist()))
    assert {(1, 0), (1, 1), (2, 4)} <= seen and (3, 5) in seen
    best, _ = train.choose(torch.tensor([[0.0, 3.0, 1.0, 9.0]]), torch.tensor([3]), generator, greedy=True)
    assert best.tolist() == [1]


@pytest.mark.parametrize(
    ("text", "shares"),
    [
        ("self=1", [1, 0, 0, 0]),
        ("self=2,greedy=1,random=1", [0.5, 0.25, 0.25, 0]),
        ("league=1,self=0", [0, 0, 0, 1]),
    ],
)
def test_schedule_reads_the_opponents_shares(text, shares):
    np.testing.assert_allclose(train.schedule(text), shares)


@pytest.mark.parametrize(
    ("text", "message"),
    [
        ("self=1,search=1", "unknown opponent 'search'"),
        ("self=0", "add up to more than 0"),
        ("self=1,random=-1", "must be >= 0"),
    ],
)
def test_schedule_refuses_what_it_cannot_play(text, message):
    with pytest.raises(ValueError, match=message):
        train.schedule(text)


def test_a_match_against_random_scores_every_game():
    config = train.Config(**TINY)
    points = train.batched_match(
        train.new_network(config), train.batch_bot("random", 10, np.random.default_rng(0)), 10, seed=0, config=config
    )
    assert len(points) == 10 and set(points) <= {0.0, 0.5, 1.0}


def test_a_named_network_that_is_not_there_is_refused():
    with pytest.raises(ValueError, match="no such file"):
        make("torch:/nonexistent/latest.pt")


def test_rollouts_on_two_ray_actors_train_the_network(tmp_path):
    pytest.importorskip("ray")
    options = "--ray local --actors 2 --minutes 0.02 --rate-every 0 --no-progress --channels 8 --blocks 1"
    options += " --games 32 --plies 8 --torch-threads 2"
    command = [sys.executable, "-m", "quelmora_rl.train", "--out", str(tmp_path), *options.split()]
    result = run_process(command, capture_output=True, text=True, timeout=240)
    assert result.returncode == 0, result.stderr
    updates = entries(tmp_path, "loss")
    assert updates and updates[0]["plies"] == 2 * 32 * 8
    assert all(sum(e["seconds"].values()) <= e["wall"] + 1e-9 for e in updates)  # one actor's parts
    assert (
        TorchPolicy.load(tmp_path / "latest.pt").choose(view_of(SelfPlayGame())) in SelfPlayGame().legal_actions_uci()
    )


def test_a_seed_gives_the_same_rollout():
    config = train.Config(**{**TINY, "opponents": "self=1,greedy=1,random=1"})
    first, second = (train.SelfPlay(config, train.new_network(config), seed=5).rollout() for _ in range(2))
    for name in ("rows", "legal", "counts", "moves", "log_probs", "advantages"):
        np.testing.assert_array_equal(getattr(first, name), getattr(second, name), err_msg=name)
    other = train.SelfPlay(config, train.new_network(config), seed=6).rollout()
    assert not np.array_equal(other.moves[:50], first.moves[:50])


@pytest.mark.parametrize(
    ("opponents", "played", "idle"),
    [
        ("self=1", {"step", "network"}, {"bots", "league"}),
        ("greedy=1,random=1", {"step", "network", "bots"}, {"league"}),
        ("league=1", {"step", "network", "league"}, {"bots"}),  # the league plays from the first games
    ],
)
def test_a_rollout_times_the_parts_that_play_it(opponents, played, idle):
    config = train.Config(**{**TINY, "opponents": opponents})
    play = train.SelfPlay(config, train.new_network(config), seed=4, league=[train.new_network(config)])
    start = time.perf_counter()
    steps, _, seconds, plies = play.collect()
    elapsed = time.perf_counter() - start
    assert set(seconds) == set(train.ROLLOUT_PARTS) and len(steps) > 0 and plies == config.games * config.plies
    assert all(seconds[part] > 0 for part in played), seconds
    assert all(seconds[part] == 0 for part in idle), seconds
    assert seconds["other"] >= 0 and sum(seconds.values()) <= elapsed


def test_steps_hold_the_positions_their_moves_were_chosen_in():
    config = train.Config(**{**TINY, "opponents": "self=1"})
    play = train.SelfPlay(config, train.new_network(config), seed=2)
    start = np.zeros((1, 200), np.uint8)
    GameBatch(1).write_compact(start)
    for _ in range(2):  # the second rollout starts where the first stopped
        first_ply = play.rows[0].copy(), play.counts[0].copy()
        steps = play.rollout()
        n = config.games  # self-play: every game gives a step at every ply, ply 0 first
        np.testing.assert_array_equal(steps.rows[:n], first_ply[0])
        np.testing.assert_array_equal(steps.counts[:n], first_ply[1])
        assert (steps.moves < steps.counts).all()
    assert not (first_ply[0] == start).all(axis=1).all()
