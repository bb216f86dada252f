"""The OpenSpiel game "quelmora_fog_chess": OpenSpiel's own checks, its bots, and agreement with
SelfPlayGame move for move."""

import json
import pickle
import random

import numpy as np
import pytest

pyspiel = pytest.importorskip("pyspiel")

from quelmora import SelfPlayGame  # noqa: E402
from quelmora_batch import ACTIONS, CHANNELS, GameBatch  # noqa: E402
from quelmora_rl.openspiel import (  # noqa: E402
    FogChessState,
    action_id_of,
    move_of,
    state_from,
)

PROMOTIONS_BOTH_WAYS = "r1r1k3/1P6/8/8/8/8/1p6/R1R1K3 w - - 0 1"
PROMOTION_POSITIONS = [PROMOTIONS_BOTH_WAYS, PROMOTIONS_BOTH_WAYS.replace(" w ", " b ")]


def load(max_plies=1000):
    return pyspiel.load_game(f"quelmora_fog_chess(max_plies={max_plies})")


def test_passes_openspiels_random_simulation_test_with_serialization():
    pyspiel.random_sim_test(load(200), num_sims=3, serialize=True, verbose=False)


def test_uniform_random_bots_play_full_games_through_evaluate_bots():
    game = load()
    for seed in range(4):
        bots = [pyspiel.make_uniform_random_bot(player, seed + player) for player in (0, 1)]
        returns = pyspiel.evaluate_bots(game.new_initial_state(), bots, seed)
        assert sorted(returns) in ([-1.0, 1.0], [0.0, 0.0])


def test_openspiels_rl_environment_plays_a_full_game():
    from open_spiel.python import rl_environment

    env = rl_environment.Environment("quelmora_fog_chess", max_plies=300)
    rng, step = random.Random(0), env.reset()
    while not step.last():
        player = step.observations["current_player"]
        assert len(step.observations["info_state"][player]) == 64 * CHANNELS
        step = env.step([rng.choice(step.observations["legal_actions"][player])])
    assert sorted(step.rewards) in ([-1.0, 1.0], [0.0, 0.0])


def test_game_type_and_sizes():
    game = load()
    kind = game.get_type()
    assert kind.information == pyspiel.GameType.Information.IMPERFECT_INFORMATION
    assert kind.utility == pyspiel.GameType.Utility.ZERO_SUM
    assert kind.dynamics == pyspiel.GameType.Dynamics.SEQUENTIAL
    assert game.observation_tensor_shape() == [64, CHANNELS]
    assert game.num_distinct_actions() == 4416
    assert game.new_initial_state().current_player() == 0  # White


@pytest.mark.parametrize("seed", range(6))
def test_random_games_agree_with_selfplaygame_move_for_move(seed):
    rng = random.Random(seed)
    state, reference = load(400).new_initial_state(), SelfPlayGame()
    while not state.is_terminal():
        player = state.current_player()
        assert player == (0 if reference.turn else 1)
        moves = reference.legal_actions_uci()
        assert [state.action_to_string(a) for a in state.legal_actions()] == sorted(
            moves, key=lambda m: action_id_of(m, reference.turn)
        )
        expected = np.asarray(reference.encode_flattened(), np.float32)
        assert np.array_equal(np.asarray(state.observation_tensor(player), np.float32), expected)
        action = rng.choice(state.legal_actions())
        reference.apply(state.action_to_string(action))
        state.apply_action(action)
    ended = reference.is_terminal()
    expected = [reference.terminal_value(True), reference.terminal_value(False)] if ended else [0, 0]
    assert state.returns() == expected
    assert ended or state.plies == 400 or not reference.legal_actions_uci()


@pytest.mark.parametrize("fen", PROMOTION_POSITIONS)
def test_action_ids_tell_every_legal_move_apart_and_map_back(fen):
    game = SelfPlayGame(fen)
    moves = game.legal_actions_uci()
    ids = [action_id_of(m, game.turn) for m in moves]
    assert len(set(ids)) == len(moves)
    assert [move_of(i, game.turn) for i in ids] == moves
    assert all(0 <= i < 4416 for i in ids)
    for move, action_id in zip(moves, ids):
        is_promotion_capture = len(move) == 5 and move[0] != move[2]
        assert (action_id >= ACTIONS) == is_promotion_capture
        if not is_promotion_capture:
            assert action_id == game.action_index(move)  # the action index, where it is unique


def test_promotion_captures_get_their_own_ids():
    state = state_from(PROMOTIONS_BOTH_WAYS)
    by_move = {state.action_to_string(a): a for a in state.legal_actions()}
    queen_ids = {by_move[m] for m in ("b7b8q", "b7a8q", "b7c8q")}
    assert queen_ids == {4096 + 49 * 4, ACTIONS + 4, 4384 + 4}
    state.apply_action(by_move["b7c8q"])
    assert state.selfplay_game.board[0][2] == 5  # a queen took the rook on c8, not the push


def test_illegal_action_is_refused_and_changes_nothing():
    state = load().new_initial_state()
    before = state.serialize()
    with pytest.raises(ValueError, match="not a legal move"):
        state.apply_action(action_id_of("e2e5", True))
    assert state.serialize() == before


@pytest.mark.parametrize(
    "action, error",
    [(True, TypeError), (np.True_, TypeError), (1.0, TypeError), (-1, ValueError), (4416, ValueError)],
    ids=repr,
)
def test_an_action_that_is_no_action_id_is_refused_and_changes_nothing(action, error):
    """OpenSpiel's binding alone reads True as action 1: a1b1, legal here once the knight left b1."""
    state = load().new_initial_state()
    state.apply_action(action_id_of("b1c3", True))
    state.apply_action(np.int64(action_id_of("b8c6", False)))  # numpy's integers are integers
    before = state.serialize()
    for call in (state.apply_action, state.child):
        with pytest.raises(error, match="action must be an"):
            call(action)
    assert state.serialize() == before and action_id_of("a1b1", True) == 1
    assert state.child(1).history() == state.history() + [1]


@pytest.mark.parametrize("text", ["", "{}", '{"start": {"fen": "8/8 w"}, "moves": []}', "[1]"])
def test_deserialize_refuses_text_it_did_not_write(text):
    with pytest.raises(ValueError, match="not a serialized"):
        load().deserialize_state(text)


def test_the_ply_limit_ends_the_game_in_a_draw():
    state = load(4).new_initial_state()
    for move in ("b1c3", "b8c6", "c3b1", "c6b8"):
        assert not state.is_terminal()
        state.apply_action(action_id_of(move, state.white_to_move))
    assert state.is_terminal() and state.returns() == [0.0, 0.0]


def play(state, moves):
    for move in moves:
        state.apply_action(action_id_of(move, state.white_to_move))
    return state


def test_information_state_holds_only_what_the_player_knows():
    # Black sees ranks 5 to 8 after either first move: its information state is the same,
    # White's is not.
    e4 = play(load().new_initial_state(), ["e2e4"])
    d4 = play(load().new_initial_state(), ["d2d4"])
    assert e4.information_state_string(1) == d4.information_state_string(1)
    assert e4.information_state_string(0) != d4.information_state_string(0)
    assert e4.observation_tensor(1) == d4.observation_tensor(1)


def test_player_not_to_move_keeps_the_observation_of_its_last_turn():
    state = load().new_initial_state()
    assert not any(state.observation_tensor(1))  # Black has not been to move yet
    shown = state.observation_tensor(0)
    play(state, ["e2e4"])
    assert state.observation_tensor(0) == shown


def test_state_from_rebuilds_a_state_around_a_players_knowledge():
    played = play(load().new_initial_state(), ["e2e4", "e7e5", "g1f3"])
    # the same knowledge for Black, with White's unseen knight on h3 instead of f3
    fen = "rnbqkbnr/pppp1ppp/8/4p3/4P3/7N/PPPP1PPP/RNBQKB1R b KQkq - 1 2"
    rebuilt = state_from(fen, played.knowledge(1), played.get_game())
    assert rebuilt.current_player() == 1 and rebuilt.plies == 3
    assert rebuilt.information_state_string() == played.information_state_string()
    assert rebuilt.observation_tensor(1) == played.observation_tensor(1)
    assert rebuilt.legal_actions() == played.legal_actions()
    with pytest.raises(ValueError, match="side to move"):
        state_from(fen.replace(" b ", " w "), played.knowledge(1))


@pytest.mark.parametrize("copy", ["serialize", "pickle", "clone", "serialize_game_and_state"])
def test_copies_continue_exactly_like_the_original(copy):
    game = load()
    original = state_from("rnbqkbnr/pppp1ppp/8/4p3/4P3/7N/PPPP1PPP/RNBQKB1R b KQkq - 1 2", None, game)
    play(original, ["d8h4", "h3g5"])
    twin = {
        "serialize": lambda: game.deserialize_state(original.serialize()),
        "pickle": lambda: pickle.loads(pickle.dumps(original)),
        "clone": original.clone,
        "serialize_game_and_state": lambda: pyspiel.deserialize_game_and_state(
            pyspiel.serialize_game_and_state(game, original)
        )[1],
    }[copy]()
    assert isinstance(twin, FogChessState)
    rng = random.Random(3)
    for _ in range(30):
        if original.is_terminal():
            break
        for player in (0, 1):
            assert twin.information_state_string(player) == original.information_state_string(player)
            assert twin.observation_tensor(player) == original.observation_tensor(player)
        assert twin.legal_actions() == original.legal_actions()
        action = rng.choice(original.legal_actions())
        original.apply_action(action)
        twin.apply_action(action)
    assert twin.returns() == original.returns()
    assert np.array_equal(twin.selfplay_game.encode_flattened(), original.selfplay_game.encode_flattened())


def test_ismcts_searches_through_a_resampler_built_on_state_from():
    chess = pytest.importorskip("chess")
    from open_spiel.python.algorithms import ismcts, mcts

    def true_fen(state):
        # python-chess replays the moves without legality checks: fog chess has no check
        record = json.loads(state.serialize())
        board = chess.Board(record["start"]["fen"])
        for move in record["moves"]:
            board.push(chess.Move.from_uci(move))
        return board.fen(en_passant="fen")

    def resampler(state, player):
        return state_from(true_fen(state), state.knowledge(player), state.get_game())

    game = load(40)
    rng = np.random.RandomState(0)
    bot = ismcts.ISMCTSBot(game, mcts.RandomRolloutEvaluator(1, rng), 2.0, 8, random_state=rng)
    bot.set_resampler(resampler)
    state = play(game.new_initial_state(), ["e2e4", "d7d5", "g1f3"])
    action = bot.step(state)  # ISMCTS checks every sample against the state's information state
    assert action in state.legal_actions()


# --- serialized states from elsewhere: every field checked ---------------------------------


def knowing_state():
    """A state rebuilt around Black's knowledge, then played on: logs, an observation and plies
    in its start."""
    played = play(load().new_initial_state(), ["e2e4", "e7e5", "g1f3"])
    fen = "rnbqkbnr/pppp1ppp/8/4p3/4P3/7N/PPPP1PPP/RNBQKB1R b KQkq - 1 2"
    return play(state_from(fen, played.knowledge(1), load()), ["b8c6", "h3g5"])


KNOWING = json.loads(knowing_state().serialize())
KING_IN_TAKE = "4k3/8/8/8/8/8/4r3/4K3 b - - 0 1"  # Black to move may take the king: no FEN builds it


def with_bytes(fen, data):
    start = {"fen": fen, "logs": [[], []], "observations": [None, None], "plies": 0, "bytes": data.hex()}
    return {"start": start, "moves": []}


def changed(path, value, base=KNOWING):
    """The serialized state with the field at `path` (keys and indices) set to `value`."""
    data = json.loads(json.dumps(base))
    *inner, last = path
    target = data
    for key in inner:
        target = target[key]
    if value is KeyError:
        del target[last]
    else:
        target[last] = value
    return json.dumps(data)


SEEN = KNOWING["start"]["logs"][1][0]
ONE_GAME = GameBatch.from_games([SelfPlayGame(KING_IN_TAKE.replace(" b ", " w "))]).to_bytes()


@pytest.mark.parametrize(
    "text, words",
    [
        (5, "expected text, got int"),
        ("[" * 100_000, "nested too deeply"),
        (changed(["start", "observations", 1], 5), "start.observations[1] is not null nor a list of 2240 numbers"),
        (changed(["start", "observations", 1], [0.0] * 2239), "not null nor a list of 2240"),
        (changed(["start", "observations", 1, 7], 2.0), "start.observations[1][7] is 2.0, not a number from 0 to 1"),
        (changed(["start", "observations", 1, 7], -1), "[7] is -1"),
        (changed(["start", "observations", 1, 7], True), "[7] is True"),
        (changed(["start", "observations", 1, 7], "0"), "[7] is '0'"),
        (changed(["start", "observations", 1], None), "player 1 has no observation but 3 lines"),
        (changed(["start", "observations", 0], [0.0] * (64 * CHANNELS)), "player 0 has observation but 0 lines"),
        (
            changed(["start", "plies"], -(10**9)),
            "start.plies is -1000000000, not a whole number from 0 to max_plies=1000",
        ),
        (changed(["start", "plies"], 1001), "start.plies is 1001"),
        (changed(["start", "plies"], 2.0), "start.plies is 2.0"),
        (changed(["start", "plies"], True), "start.plies is True"),
        (changed(["start", "plies"], KeyError), "start lacks plies"),
        (changed(["start", "fen"], 5), "start.fen is int, not FEN text"),
        (
            changed(["start", "fen"], "8/8/8/8/8/8/8/8 w - - 0 1"),
            "start.fen '8/8/8/8/8/8/8/8 w - - 0 1' is not a position",
        ),
        (changed(["start", "logs"], "x"), "start.logs is not a list of two"),
        (changed(["start", "logs"], [[], [], []]), "start.logs is not a list of two"),
        (changed(["start", "logs", 1], "see"), "start.logs[1] is not a list of lines"),
        (changed(["start", "logs", 1, 1], "hello"), "start.logs[1][1] is not a line of an information state: 'hello'"),
        (changed(["start", "logs", 1, 1], "move e7e5\nsee x"), "start.logs[1][1] is not a line"),
        (changed(["start", "logs", 1, 1], 7), "start.logs[1][1] is not a line"),
        (changed(["start", "logs", 1, 0], "move e7e5"), "start.logs[1] does not start with what the player saw"),
        (changed(["start", "logs", 1, 0], SEEN.replace("?", "x", 1)), "start.logs[1][0] is not a line"),
        (changed(["start", "extra"], 1), "start has unknown fields extra"),
        (changed(["extra"], 1), "the text has unknown fields extra"),
        (changed(["start"], []), "start is not a JSON object"),
        (changed(["moves"], 5), "moves is not a list of UCI texts"),
        (changed(["moves"], ["b8c6", 5]), "moves is not a list of UCI texts"),
        (changed(["moves"], ["b8c6", "e2e5"]), "moves[1] 'e2e5' is not a legal move there"),
        (changed(["moves"], ["b8c6", "zz"]), "moves[1] 'zz' is not a legal move there"),
        (changed(["start", "bytes"], "zz"), "non-hexadecimal number"),
        (changed(["start", "bytes"], 5), "start.bytes is not hex text"),
        (changed(["start", "bytes"], ONE_GAME[:-1].hex()), "GameBatch.from_bytes: "),
        (json.dumps(with_bytes(KING_IN_TAKE, ONE_GAME + ONE_GAME[16:])), "GameBatch.from_bytes: "),
        (
            json.dumps(with_bytes(KING_IN_TAKE, ONE_GAME)),
            "start.fen '4k3/8/8/8/8/8/4r3/4K3 b - - 0 1' is not the position of start.bytes",
        ),
    ],
)
def test_a_state_text_that_no_state_wrote_is_refused_naming_the_field(text, words):
    with pytest.raises(ValueError, match="^not a serialized quelmora_fog_chess state: ") as error:
        load().deserialize_state(text)
    assert words in str(error.value)


def test_the_ply_limit_of_the_game_bounds_the_plies_and_the_moves():
    text = load(1000).new_initial_state().serialize()
    moves = json.dumps({**json.loads(text), "moves": ["b1c3", "b8c6", "c3b1"]})
    with pytest.raises(ValueError, match=r"moves\[2\] 'c3b1' comes after the end of the game"):
        load(2).deserialize_state(moves)
    with pytest.raises(ValueError, match="start.plies is 3, not a whole number from 0 to max_plies=2"):
        load(2).deserialize_state(changed(["start", "plies"], 3, json.loads(text)))


def test_a_start_from_batch_bytes_comes_back():
    # a position where the side to move may take the king, as a resampler draws it
    data = GameBatch.from_games([SelfPlayGame(KING_IN_TAKE.replace(" b ", " w "))]).to_bytes()
    white_to_move = KING_IN_TAKE.replace(" b ", " w ")
    state = load().deserialize_state(json.dumps(with_bytes(white_to_move, data)))
    assert state.serialize() == json.dumps(with_bytes(white_to_move, data))
    assert state.legal_actions() == state_from(white_to_move).legal_actions()


hypothesis = pytest.importorskip("hypothesis")
from hypothesis import given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

JSON = st.recursive(
    st.none() | st.booleans() | st.integers() | st.floats() | st.text(max_size=12),
    lambda inner: st.lists(inner, max_size=3) | st.dictionaries(st.text(max_size=8), inner, max_size=3),
    max_leaves=8,
)
PATHS = [
    ["start"],
    ["moves"],
    ["start", "fen"],
    ["start", "plies"],
    ["start", "logs"],
    ["start", "logs", 0],
    ["start", "logs", 1, 0],
    ["start", "observations", 0],
    ["start", "observations", 1],
    ["start", "observations", 1, 100],
    ["start", "bytes"],
    ["moves", 0],
    ["moves", 1],
]


@st.composite
def state_texts(draw):
    """The text of a real state with a few fields replaced or removed, or any JSON at all."""
    if draw(st.integers(0, 5)) == 0:
        return json.dumps(draw(JSON))
    data = KNOWING
    for path in draw(st.lists(st.sampled_from(PATHS), min_size=1, max_size=3)):
        value = KeyError if draw(st.integers(0, 4)) == 0 else draw(JSON | st.sampled_from(["b8c6", "h3g5", "e7e5"]))
        try:
            data = json.loads(changed(path, value, data))
        except (KeyError, IndexError, TypeError):
            pass  # the path is gone after an earlier change
    return json.dumps(data)


@settings(max_examples=300, deadline=None)
@given(text=state_texts())
def test_fuzzed_state_texts_give_a_state_or_a_value_error(text):
    try:
        state = load().deserialize_state(text)
    except ValueError as error:
        assert str(error).startswith("not a serialized quelmora_fog_chess state: ")
        return
    again = load().deserialize_state(state.serialize())
    assert again.serialize() == state.serialize() and again.legal_actions() == state.legal_actions()
