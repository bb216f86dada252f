"""OpenSpiel's ISMCTS bot on "quelmora_fog_chess" through the resampler: samples agree with what
the side to move knows and with nothing else, and the bot plays full games."""

import pickle
import random

import numpy as np
import pytest

pyspiel = pytest.importorskip("pyspiel")
ismcts = pytest.importorskip("open_spiel.python.algorithms.ismcts")

from quelmora_rl.openspiel import (  # noqa: E402
    MaterialEvaluator,
    action_id_of,
    make_resampler,
    resampler,
    state_from,
)

# Positions after a Black move that leaves its king en prise: White can take it (h5h8, h1h8).
KING_EN_PRISE = {
    "stepped onto the rook's file": ("6k1/8/8/1q5R/8/8/8/4K3 b - - 0 1", ["g8h8"], "h5h8"),
    "with en passant to take too": ("7k/3p4/8/4P3/8/8/8/4K2R b - - 0 1", ["d7d5"], "h1h8"),
}


def load(max_plies=1000):
    return pyspiel.load_game(f"quelmora_fog_chess(max_plies={max_plies})")


def play(state, moves):
    for move in moves:
        state.apply_action(action_id_of(move, state.current_player() == 0))
    return state


def king_en_prise(case):
    fen, moves, _ = KING_EN_PRISE[case]
    return play(state_from(fen, game=load()), moves)


def random_game_states(seed, plies=60):
    """The states of one uniform random game, its start included."""
    rng, state, states = random.Random(seed), load().new_initial_state(), []
    while not state.is_terminal() and len(states) < plies:
        states.append(state.clone())
        state.apply_action(rng.choice(state.legal_actions()))
    return states


def assert_same_for_the_side_to_move(sample, state):
    player = state.current_player()
    assert sample.current_player() == player
    assert sample.information_state_string(player) == state.information_state_string(player)
    assert sample.legal_actions() == state.legal_actions()
    assert np.array_equal(sample.observation_tensor(player), state.observation_tensor(player))


@pytest.mark.parametrize("seed", [0, 1, 2])
def test_samples_give_the_side_to_move_what_it_knows(seed):
    sample = make_resampler(seed)
    for state in random_game_states(seed) + [king_en_prise(case) for case in KING_EN_PRISE]:
        assert_same_for_the_side_to_move(sample(state, state.current_player()), state)


def test_a_sample_is_a_fresh_state():
    state = play(load().new_initial_state(), ["e2e4", "d7d5"])
    before = str(state)
    sample = resampler(state, 0)
    sample.apply_action(sample.legal_actions()[0])
    assert str(state) == before and state.current_player() == 0


@pytest.mark.parametrize("white_moves", [("e2e4", "d2d4"), ("a2a3", "h2h4"), ("g1f3", "b1c3")])
def test_hidden_squares_do_not_reach_the_samples(white_moves):
    # Black sees none of White's first moves: the two roots differ only where it cannot see.
    roots = [play(load().new_initial_state(), [move]) for move in white_moves]
    assert roots[0].information_state_string(1) == roots[1].information_state_string(1)
    samplers = [make_resampler(5), make_resampler(5)]
    drawn = [[str(sampler(root, 1)) for _ in range(6)] for sampler, root in zip(samplers, roots)]
    assert drawn[0] == drawn[1]
    assert len(set(drawn[0])) > 1  # they are samples, not one fixed guess


def test_only_the_side_to_move_is_resampled():
    with pytest.raises(ValueError, match="side to move"):
        resampler(load().new_initial_state(), 1)


@pytest.mark.parametrize("case", KING_EN_PRISE)
def test_a_king_en_prise_is_sampled_and_copies_exactly(case):
    chess = pytest.importorskip("chess")
    state = king_en_prise(case)
    sample = resampler(state, 0)
    assert_same_for_the_side_to_move(sample, state)
    # the sample's true board is the position its text names (python-chess reads it)
    board = chess.Board(str(sample).split(" moves")[0])
    expected = [[0] * 8 for _ in range(8)]
    for square, piece in board.piece_map().items():
        sign = 1 if piece.color == chess.WHITE else -1
        expected[7 - chess.square_rank(square)][chess.square_file(square)] = sign * piece.piece_type
    assert [list(row) for row in sample.selfplay_game.board] == expected
    for copy in (
        sample.clone(),
        pickle.loads(pickle.dumps(sample)),
        sample.get_game().deserialize_state(sample.serialize()),
    ):
        assert_same_for_the_side_to_move(copy, sample)
        assert copy.serialize() == sample.serialize()


@pytest.mark.parametrize("case", KING_EN_PRISE)
def test_ismcts_takes_a_king_en_prise(case):
    state = king_en_prise(case)
    bot = ismcts.ISMCTSBot(state.get_game(), MaterialEvaluator(), 1.0, 60, random_state=np.random.RandomState(0))
    bot.set_resampler(make_resampler(0))
    assert state.action_to_string(0, bot.step(state)) == KING_EN_PRISE[case][2]


@pytest.mark.parametrize("searcher", [0, 1])
def test_ismcts_plays_full_games_against_uniform_random(searcher):
    game = load(max_plies=200)
    bot = ismcts.ISMCTSBot(game, MaterialEvaluator(), 1.0, 8, random_state=np.random.RandomState(searcher))
    bot.set_resampler(make_resampler(searcher))
    bots = [bot, pyspiel.make_uniform_random_bot(1 - searcher, 3)]
    if searcher == 1:
        bots.reverse()
    returns = pyspiel.evaluate_bots(game.new_initial_state(), bots, 7)
    assert sorted(returns) in ([-1.0, 1.0], [0.0, 0.0])


def test_a_seeded_search_replays_its_moves():
    def moves(seed):
        game = load()
        bot = ismcts.ISMCTSBot(game, MaterialEvaluator(), 1.0, 12, random_state=np.random.RandomState(seed))
        bot.set_resampler(make_resampler(seed))
        state, rng = game.new_initial_state(), random.Random(seed)
        for _ in range(16):  # the bot plays White, uniform random moves Black
            if state.is_terminal():
                break
            white = state.current_player() == 0
            state.apply_action(bot.step(state) if white else rng.choice(state.legal_actions()))
        return str(state)

    assert moves(4) == moves(4)
