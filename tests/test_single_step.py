"""quelmora_batch.step_index: one learning step on one SelfPlayGame in one call. It plays what
moves_for_index(game, index)[0] names, as apply would, and writes what write_observation,
write_compact and write_legal_actions would write after the move, bit for bit."""

import random
import threading

import chess
import numpy as np
import pytest

import quelmora_batch as qb
from helpers import board_from_chess
from quelmora import SelfPlayGame
from quelmora_batch import CHANNELS, GameBatch

MAX = GameBatch.MAX_MOVES


class Rows:
    """The outputs of one step, filled with a value no step writes, so that a write shows."""

    def __init__(self, observation_shape=(64, CHANNELS), width=MAX, wrap=np.asarray):
        self.observation = wrap(np.full(observation_shape, np.nan, np.float32))
        self.compact = wrap(np.full(GameBatch.COMPACT_SHAPE, 255, np.uint8))
        self.actions = wrap(np.full(width, -7, np.int32))

    def step(self, game, index, oracle=False):
        return qb.step_index(
            game, index, observation=self.observation, oracle=oracle, compact=self.compact, legal_actions=self.actions
        )

    def snapshot(self):
        return self.observation.tobytes(), self.compact.tobytes(), self.actions.tobytes()


def expected_rows(game, oracle):
    """What the separate calls write for the game as it stands."""
    rows = Rows()
    qb.write_observation(game, rows.observation, oracle)
    qb.write_compact(game, rows.compact, oracle)
    count = qb.write_legal_actions(game, rows.actions)
    return rows, count


def state(game):
    return game.board, game.turn, game.castle_eligible(), game.encode_flattened(), game.terminal_value(True)


@pytest.mark.parametrize("oracle", [False, True], ids=["seen", "oracle"])
@pytest.mark.parametrize(
    "shape, wrap",
    [((64, CHANNELS), np.asarray), ((64 * CHANNELS,), np.asarray), ((64, CHANNELS), memoryview)],
    ids=["square", "flat", "memoryview"],
)
def test_random_games_equal_the_separate_calls(oracle, shape, wrap):
    for seed in range(24):
        choice = random.Random(seed).choice
        stepped, separate = SelfPlayGame(), SelfPlayGame()
        rows = Rows(shape, wrap=wrap)
        count = rows.step(stepped, -1, oracle)
        while True:
            expected, expected_count = expected_rows(separate, oracle)
            assert rows.observation.tobytes() == expected.observation.tobytes()
            assert rows.compact.tobytes() == expected.compact.tobytes()
            assert rows.actions[:expected_count].tobytes() == expected.actions[:expected_count].tobytes()
            assert count == (0 if separate.is_terminal() else expected_count)
            assert state(stepped) == state(separate)
            if not count:
                break
            index = int(rows.actions[choice(range(count))])
            separate.apply(qb.moves_for_index(separate, index)[0])
            count = rows.step(stepped, index, oracle)
        assert stepped.is_terminal() or not stepped.legal_actions_uci()


def first_of_index(board, game, index):
    """python-chess's move that step_index plays for an index: of the pseudo-legal moves with
    that index (several only for a promotion: the push and the captures to one piece), the push,
    else the capture to the lowest square, as the move list orders them."""
    moves = [m for m in board.pseudo_legal_moves if game.action_index(m.uci()) == index]
    return min(moves, key=lambda m: (m.from_square % 8 != m.to_square % 8, m.to_square))


def test_the_move_played_is_python_chess_s():
    rng = random.Random(5)
    promotions = 0
    for _ in range(30):
        board, game = chess.Board(), SelfPlayGame()
        count = qb.step_index(game, -1, legal_actions=(actions := np.empty(MAX, np.int32)))
        for _ in range(rng.randrange(40, 200)):
            legal = list(board.legal_moves)
            if not legal:
                break
            index = game.action_index(rng.choice(legal).uci())
            move = first_of_index(board, game, index)
            promotions += move.promotion is not None
            board.push(move)
            count = qb.step_index(game, index, legal_actions=actions)
            assert game.board == board_from_chess(board) and game.turn == board.turn
            assert actions[:count].tolist() == [game.action_index(m) for m in game.legal_actions_uci()]
    assert promotions > 0


@pytest.mark.parametrize(
    "fen, drawn, played",
    [
        ("r1r1k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7c8q", "b7b8q"),  # the push comes first
        ("rnr1k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7c8r", "b7a8r"),  # blocked: the lower capture
        ("4k3/8/8/8/8/8/1p6/R1R1K3 b - - 0 1", "b2c1n", "b2b1n"),  # Black, mirrored
        ("4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", "e1g1", "e1g1"),  # castling is the king's move
    ],
)
def test_an_index_plays_its_first_move(fen, drawn, played):
    game, expected = SelfPlayGame(fen), SelfPlayGame(fen)
    qb.step_index(game, game.action_index(drawn))
    expected.apply(played)
    assert state(game) == state(expected)


def test_a_king_capture_ends_the_step_with_no_move_to_choose():
    game = SelfPlayGame("4k3/8/8/8/8/8/P7/4K2r w - - 0 1")
    game.apply("a2a3")  # leaves the king to the rook: there is no check
    rows = Rows()
    assert rows.step(game, game.action_index("h1e1")) == 0
    assert game.is_terminal() and game.terminal_value(False) == 1.0
    expected, count = expected_rows(game, False)
    assert rows.snapshot()[:2] == expected.snapshot()[:2]
    assert rows.actions[:count].tolist() == expected.actions[:count].tolist()
    # An ended game still plays, as apply does, and still offers nothing.
    other = game.clone()
    other.apply("h1h2")
    assert rows.step(game, game.action_index("h1h2")) == 0
    assert state(game) == state(other)


def test_minus_one_and_none_leave_the_game_and_outputs_as_they_are():
    game = SelfPlayGame()
    rows = Rows()
    assert qb.step_index(game, -1, observation=None, compact=None, legal_actions=None) == 20
    assert rows.step(game, -1) == 20
    assert state(game) == state(SelfPlayGame())
    # Keywords in any order, the game and index by keyword too.
    actions = np.full(MAX, -7, np.int32)
    assert qb.step_index(legal_actions=actions, index=-1, compact=None, game=game) == 20
    assert actions.tobytes() == rows.actions.tobytes()
    expected, _ = expected_rows(game, False)
    assert rows.observation.tobytes() == expected.observation.tobytes()


def overlapping():
    memory = np.zeros(4 * 64 * CHANNELS, np.uint8)
    return {"observation": memory.view(np.float32).reshape(64, CHANNELS), "compact": memory[:200]}


@pytest.mark.parametrize(
    "index, outputs, error, words",
    [
        (0, {}, ValueError, "index 0 names no legal move: the game has 20 legal moves"),
        (-2, {}, ValueError, "index -2 names no legal move"),
        (qb.ACTIONS, {}, ValueError, "index 4352 names no legal move"),
        (2**70, {}, ValueError, "index 1180591620717411303424 names no legal move"),
        (3.0, {}, TypeError, "float"),
        ("e2e4", {}, TypeError, "str"),
        (796, {"observation": np.empty((64, CHANNELS), np.float64)}, TypeError, "argument 'observation'"),
        (796, {"observation": np.empty((CHANNELS, 64), np.float32).T}, ValueError, "non-contiguous"),
        (796, {"observation": np.empty(2241, np.float32)}, ValueError, "(2240,)"),
        (796, {"compact": np.empty(201, np.uint8)}, ValueError, "argument 'compact'"),
        (796, {"legal_actions": np.empty(MAX, np.int64)}, TypeError, "argument 'legal_actions'"),
        (796, {"legal_actions": np.empty((1, MAX), np.int32)}, ValueError, "(M,)"),
        (796, {"oracle": 1}, TypeError, "argument 'oracle'"),
        (796, overlapping(), ValueError, "overlaps"),
        (796, {"out": None}, TypeError, "unexpected keyword argument 'out'"),
    ],
    ids=lambda value: value if isinstance(value, str) else None,
)
def test_a_refused_step_changes_nothing(index, outputs, error, words):
    game = SelfPlayGame()
    assert game.action_index("e2e4") == 796
    rows = Rows()
    given = {"observation": rows.observation, "compact": rows.compact, "legal_actions": rows.actions} | outputs
    before = rows.snapshot()
    with pytest.raises(error) as raised:
        qb.step_index(game, index, **given)
    assert words in str(raised.value)
    assert state(game) == state(SelfPlayGame())
    assert rows.snapshot() == before


@pytest.mark.parametrize(
    "call, words",
    [
        (lambda: qb.step_index(SelfPlayGame(), 796, np.empty(MAX, np.int32)), "at most 2 positional"),
        (lambda: qb.step_index(GameBatch(1), 796), "argument 'game' must be quelmora.SelfPlayGame"),
        (lambda: qb.step_index(SelfPlayGame()), "missing required argument 'index'"),
        (lambda: qb.step_index(SelfPlayGame(), 796, index=796), "multiple values for argument 'index'"),
        (lambda: qb.step_index(SelfPlayGame(), 796, oracle=False, oracle_=False), "unexpected keyword argument"),
    ],
)
def test_bad_calls_are_type_errors(call, words):
    with pytest.raises(TypeError, match=words):
        call()


def test_too_short_a_move_row_holds_the_first_moves_after_the_move():
    game, expected = SelfPlayGame(), SelfPlayGame()
    expected.apply("e2e4")
    actions = np.full(5, -7, np.int32)
    with pytest.raises(ValueError, match="5 entries are too few for the 20 legal moves after the move"):
        qb.step_index(game, 796, legal_actions=actions)
    assert state(game) == state(expected)
    assert actions.tolist() == [expected.action_index(m) for m in expected.legal_actions_uci()[:5]]


class Index:
    """An index whose conversion runs `meanwhile(game)` first, while step_index holds the game."""

    def __init__(self, game, value, meanwhile):
        self.game, self.value, self.meanwhile = game, value, meanwhile

    def __index__(self):
        self.meanwhile(self.game)
        return self.value


def on_another_thread(call):
    """Runs call() on a thread of its own, to its end; returns what it raised."""
    raised = []

    def run():
        try:
            call()
        except Exception as error:
            raised.append(error)

    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
    return raised


@pytest.mark.parametrize(
    "meanwhile",
    [
        lambda game: game.legal_actions_uci(),
        lambda game: game.apply("d2d4"),
        lambda game: qb.write_observation(game, np.empty(64 * CHANNELS, np.float32)),
        lambda game: qb.step_index(game, 796),
    ],
    ids=["read", "apply", "write_observation", "step_index"],
)
def test_the_game_is_held_while_its_step_converts_arguments(meanwhile):
    # Both from the same thread and from another one, while the step holds the game.
    game = SelfPlayGame()
    others = []
    index = Index(game, 796, lambda g: others.extend(on_another_thread(lambda: meanwhile(g))) or meanwhile(g))
    with pytest.raises(RuntimeError, match="Already (mutably )?borrowed"):
        qb.step_index(game, index)
    assert [type(e) for e in others] == [RuntimeError]
    assert state(game) == state(SelfPlayGame())
    assert qb.step_index(game, 796) == 20
