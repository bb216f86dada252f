"""The PettingZoo environment: PettingZoo's own checks, and whole games against SelfPlayGame."""

import numpy as np
import pytest

pytest.importorskip("pettingzoo")

import chess
from pettingzoo.test import api_test, seed_test
from pettingzoo.utils import wrappers

from quelmora import SelfPlayGame
from quelmora_batch import ACTIONS, CHANNELS
from quelmora_rl.pettingzoo import env, raw_env

BLOCKED_WHITE = "KP6/PP6/8/8/8/8/8/7k w - - 0 1"  # White to move and no white piece can move


def reference_view(game):
    """What the side to move of `game` must observe: its observation and its legal-move mask."""
    moves = game.legal_actions_uci()
    indices = [game.action_index(m) for m in moves]
    mask = np.zeros(ACTIONS, np.int8)
    mask[indices] = 1
    observation = np.array(game.encode_flattened(), np.float32).reshape(8, 8, CHANNELS)
    return observation, mask, moves, indices


@pytest.mark.parametrize("make", [env, raw_env])
def test_pettingzoo_api_test(make):
    api_test(make(), num_cycles=1000)


def test_pettingzoo_seed_test():
    seed_test(env, num_cycles=1000)


@pytest.mark.parametrize("seed, max_plies", [(0, 1000), (1, 1000), (2, 1000), (3, 1000), (4, 9), (5, 10)])
def test_games_agree_with_selfplaygame(seed, max_plies):
    """Random games played through the environment and on a SelfPlayGame side by side: the same
    observations and masks at every turn, the last view for the player not to move, the same end."""
    aec = raw_env(max_plies=max_plies)
    aec.reset(seed=seed)
    game = SelfPlayGame()
    rng = np.random.default_rng(seed)
    last_view = {agent: np.zeros((8, 8, CHANNELS), np.float32) for agent in aec.possible_agents}
    final_reward = {}
    plies = 0
    for agent in aec.agent_iter():
        observation, reward, termination, truncation, _ = aec.last()
        for other in aec.agents:
            if other != agent:
                seen = aec.observe(other)
                assert np.array_equal(seen["observation"], last_view[other])
                assert not seen["action_mask"].any()
        if termination or truncation:
            assert termination == game.is_terminal() and truncation == (not game.is_terminal())
            final_reward[agent] = reward
            aec.step(None)
            continue
        assert game.turn == (agent == "player_0")
        expected, mask, moves, indices = reference_view(game)
        assert np.array_equal(observation["observation"], expected)
        assert np.array_equal(observation["action_mask"], mask)
        action = int(rng.choice(np.flatnonzero(mask)))
        aec.step(action)
        game.apply(moves[indices.index(action)])  # the first legal move with that index
        plies += 1
        last_view[agent] = expected
        if game.is_terminal():  # the capturer looks once more
            last_view[agent] = reference_view(game)[0]
    assert aec.plies == plies and aec.agents == []
    if not game.is_terminal():
        assert plies == max_plies
    assert final_reward == {"player_0": game.terminal_value(True), "player_1": game.terminal_value(False)}


def test_a_side_without_moves_ends_the_game_as_a_draw():
    aec = env()
    aec.reset(options={"fen": BLOCKED_WHITE})
    assert aec.agent_selection == "player_0"
    observation, reward, termination, truncation, _ = aec.last()
    assert termination and not truncation and reward == 0
    assert not observation["action_mask"].any()


def test_a_fen_with_black_to_move_starts_with_player_1():
    aec = env()
    aec.reset(options={"fen": "7k/8/8/8/8/8/8/K7 b - - 0 1"})
    assert aec.agent_selection == "player_1"
    assert aec.last()[0]["action_mask"].sum() == 3
    with pytest.raises(ValueError, match="Invalid FEN string"):
        aec.reset(options={"fen": "not a position"})


def finish(aec):
    """What every player sees from here to the end, each passing None."""
    seen = []
    for agent in aec.agent_iter():
        _, reward, termination, truncation, _ = aec.last()
        seen.append((agent, reward, termination, truncation))
        aec.step(None)
    return seen


@pytest.mark.parametrize("plies_before", [0, 1, 6])
def test_illegal_action_in_env_ends_the_game_as_terminate_illegal_wrapper_does(plies_before):
    ours, reference = env(), wrappers.TerminateIllegalWrapper(raw_env(), illegal_reward=-1)
    for aec in (ours, reference):
        aec.reset()
        game = SelfPlayGame()
        for _ in range(plies_before):
            move = game.legal_actions_uci()[0]
            aec.step(game.action_index(move))
            game.apply(move)
        aec.last()  # the wrapper reads the mask from the last observation
        aec.step(0)  # a1a1 or its mirror: no move has that index
    assert ours.rewards == reference.rewards and ours.rewards[ours.agent_selection] in (-1, 0)
    assert (ours.terminations, ours.truncations) == (reference.terminations, reference.truncations)
    assert finish(ours) == finish(reference)


def test_raw_env_refuses_illegal_actions():
    raw = raw_env()
    raw.reset()
    with pytest.raises(ValueError, match="not the action index of a legal move of player_0"):
        raw.step(0)
    for bad in (-1, ACTIONS, None):
        with pytest.raises(ValueError, match="must be an action index"):
            raw.step(bad)
    with pytest.raises(TypeError):
        raw.step(796.0)
    assert raw.plies == 0 and not any(raw.terminations.values())


def test_ansi_render_is_the_true_board():
    moves = ["e2e4", "e7e5", "g1f3", "b8c6"]
    aec = env(render_mode="ansi")
    aec.reset()
    board = chess.Board()
    for move in moves:
        game = SelfPlayGame(board)
        aec.step(game.action_index(move))
        board.push_uci(move)
    text = aec.render()
    assert text.splitlines()[:8] == str(board).splitlines()
    assert text.splitlines()[8] == "ply 4: White to move"


def test_rgb_render_shows_the_fog_of_the_side_to_move():
    aec = env(render_mode="rgb_array")
    aec.reset()
    picture = aec.render()
    assert picture.shape == (256, 256, 3) and picture.dtype == np.uint8

    def centre(square):  # White at the bottom, 32 pixels a square
        rank, file = divmod(chess.parse_square(square), 8)
        return picture[(7 - rank) * 32 + 2, file * 32 + 2].astype(int)

    # e3 and d6 are both dark squares; White sees e3 but not d6.
    assert centre("d6").sum() < centre("e3").sum()
    assert np.array_equal(centre("e3"), centre("c3"))


@pytest.mark.parametrize("make", [env, raw_env])
@pytest.mark.parametrize("action", [True, np.True_, "796", 796.0, 796.9, np.float64(796), np.array([796])], ids=repr)
def test_an_action_that_is_no_integer_is_refused_and_nothing_moves(make, action):
    aec = make()
    aec.reset()
    with pytest.raises(TypeError, match="the action of player_0 must be an integer action index"):
        aec.step(action)
    assert aec.unwrapped.plies == 0 and aec.agent_selection == "player_0"
    aec.step(796)  # e2e4 is still White's to play
    assert aec.agent_selection == "player_1"


@pytest.mark.parametrize("action", [np.int64(796), np.uint16(796), np.array(796)], ids=repr)
def test_integer_actions_of_numpy_types_are_played(action):
    aec = env(render_mode="ansi")
    aec.reset()
    aec.step(action)
    assert aec.render().splitlines()[6] == "P P P P . P P P"


@pytest.mark.parametrize("max_plies, error", [(10.0, TypeError), (True, TypeError), ("9", TypeError), (0, ValueError)])
def test_max_plies_must_be_a_positive_integer(max_plies, error):
    with pytest.raises(error, match="max_plies must be"):
        raw_env(max_plies=max_plies)
