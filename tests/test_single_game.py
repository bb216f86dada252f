"""One SelfPlayGame into numpy through quelmora_batch's functions: the numbers are the game's own
(encode_flattened, action_index of legal_actions_uci in order), position_fen is FEN text that
python-chess and SelfPlayGame read back, and moves_for_index inverts the action index.
"""

import random
import re
from pathlib import Path

import chess
import numpy as np
import pytest

import quelmora_batch as qb
from quelmora import SelfPlayGame
from quelmora_batch import ACTIONS, CHANNELS, GameBatch


def legal_games():
    """(python-chess board, SelfPlayGame) pairs along random legal chess games, which reach
    castling, en passant and promotions; the same moves are played on both."""
    rng = random.Random(7)
    for _ in range(12):
        board, game = chess.Board(), SelfPlayGame()
        for _ in range(rng.randrange(20, 160)):
            yield board, game
            moves = list(board.legal_moves)
            if not moves:
                break
            move = rng.choice(moves)
            board.push(move)
            game.apply(move)


def fog_games():
    """Positions of random fog-of-war games (no check: kings stand next to each other, a king
    is left attacked, and a king capture ends the game)."""
    rng = random.Random(3)
    for _ in range(12):
        game = SelfPlayGame()
        while not game.is_terminal():
            yield game
            moves = game.legal_actions_uci()
            if not moves:
                break
            game.apply(rng.choice(moves))
        yield game


def check_numbers(game):
    moves = game.legal_actions_uci()
    indices = [game.action_index(m) for m in moves]
    for oracle in (False, True):
        expected = np.array(game.encode_flattened(oracle), np.float32)
        square = np.full((64, CHANNELS), np.nan, np.float32)
        assert qb.write_observation(game, square, oracle) is square
        flat = np.full(64 * CHANNELS, np.nan, np.float32)
        qb.write_observation(game, flat, oracle=oracle)
        assert square.tobytes() == expected.tobytes() == flat.tobytes()
    out = np.full(GameBatch.MAX_MOVES, 12345, np.int32)
    assert qb.write_legal_actions(game, out) == len(moves)
    assert out[: len(moves)].tolist() == indices and (out[len(moves) :] == 12345).all()
    mask = np.full(ACTIONS, 7, np.uint8)
    qb.write_legal_mask(game, mask)
    assert set(np.flatnonzero(mask)) == set(indices) and set(mask.tolist()) <= {0, 1}
    for index in set(indices):
        assert qb.moves_for_index(game, index) == [m for m, i in zip(moves, indices) if i == index]


@pytest.mark.parametrize("games", [fog_games, lambda: (g for _, g in legal_games())], ids=["fog", "legal chess"])
def test_the_numbers_are_the_games_own(games):
    for game in games():
        check_numbers(game)


def test_the_numbers_equal_a_one_game_batch():
    for game in fog_games():
        batch = GameBatch.from_games([game])
        rows = batch.write_observations(np.empty((1, 64, CHANNELS), np.float32))
        masks = batch.write_legal_mask(np.empty((1, ACTIONS), np.bool_))
        assert qb.write_observation(game, np.empty((64, CHANNELS), np.float32)).tobytes() == rows.tobytes()
        assert qb.write_legal_mask(game, np.empty(ACTIONS, np.bool_)).tobytes() == masks.tobytes()


def test_promotions_share_an_index_and_the_push_comes_first():
    game = SelfPlayGame("r1r1k3/1P6/8/8/8/8/8/4K3 w - - 0 1")
    index = game.action_index("b7b8q")
    assert qb.moves_for_index(game, index) == ["b7b8q", "b7a8q", "b7c8q"]
    assert qb.moves_for_index(game, game.action_index("e1d1")) == ["e1d1"]
    assert qb.moves_for_index(game, 0) == []  # a1a1: no legal move has it


def test_position_fen_is_python_chess_fen():
    # python-chess's "xfen" names the en-passant square only when a pawn can take there, as the
    # game keeps it; the counters are not kept ("0 1").
    for board, game in legal_games():
        assert qb.position_fen(game).split()[:4] == board.fen(en_passant="xfen").split()[:4]
        assert qb.position_fen(game).endswith(" 0 1")


def test_position_fen_reads_back():
    tried = 0
    for game in fog_games():
        fen = qb.position_fen(game)
        board = chess.Board(fen)
        cells = [game.board[7 - s // 8][s % 8] for s in range(64)]
        assert [p.piece_type * (1 if p.color else -1) if (p := board.piece_at(s)) else 0 for s in range(64)] == cells
        assert board.turn == game.turn
        try:
            again = SelfPlayGame(fen)
        except ValueError:  # kings side by side, or the side not to move in check: no start
            continue
        tried += 1
        assert again.board == game.board and again.turn == game.turn
        assert again.castle_eligible() == game.castle_eligible()
        assert again.legal_actions_uci() == game.legal_actions_uci()
    assert tried > 100


def test_a_wild_double_step_keeps_its_board_and_drops_the_en_passant_square():
    # e2e5 counts as a double step beside a Black pawn; FEN has no way to name it.
    game = SelfPlayGame("4k3/8/8/3p4/8/8/4P3/4K3 w - - 0 1")
    game.apply("e2e5")
    fen = qb.position_fen(game)
    assert fen == "4k3/8/8/3pP3/8/8/8/4K3 b - - 0 1"
    assert SelfPlayGame(fen).board == game.board


class Index:
    """An index whose conversion runs Python code: here it tries to change the game."""

    def __init__(self, game, value):
        self.game, self.value, self.seen = game, value, None

    def __index__(self):
        self.seen = self.game.legal_actions_uci()  # reading is allowed under the shared hold
        self.game.apply("e2e4")
        return self.value


def test_the_game_is_held_before_the_index_is_converted():
    game = SelfPlayGame()
    index = Index(game, game.action_index("e2e4"))
    with pytest.raises(RuntimeError, match="Already borrowed"):
        qb.moves_for_index(game, index)
    assert index.seen == SelfPlayGame().legal_actions_uci()
    assert game.board == SelfPlayGame().board


def read_only(shape, dtype):
    array = np.zeros(shape, dtype)
    array.flags.writeable = False
    return array


GAME = SelfPlayGame()


@pytest.mark.parametrize(
    "call, error, words",
    [
        (lambda: qb.write_observation(GAME, np.empty((64, CHANNELS), np.float64)), TypeError, "float32"),
        (lambda: qb.write_observation(GAME, np.empty((64, 36), np.float32)), ValueError, "(64, 35)"),
        (lambda: qb.write_observation(GAME, np.empty(2241, np.float32)), ValueError, "(2240,)"),
        (lambda: qb.write_observation(GAME, np.empty((1, 64, CHANNELS), np.float32)), ValueError, "(64, 35)"),
        (lambda: qb.write_observation(GAME, read_only((64, CHANNELS), np.float32)), ValueError, "read-only"),
        (lambda: qb.write_observation(GAME, np.empty((CHANNELS, 64), np.float32).T), ValueError, "non-contiguous"),
        (lambda: qb.write_observation(GAME, [0.0] * (64 * CHANNELS)), TypeError, "not an array"),
        (lambda: qb.write_observation(GAME, np.empty(64 * CHANNELS, np.float32), oracle=1), TypeError, "oracle"),
        (lambda: qb.write_legal_actions(GAME, np.empty(20, np.int64)), TypeError, "int32"),
        (lambda: qb.write_legal_actions(GAME, np.empty((1, 20), np.int32)), ValueError, "(M,)"),
        (lambda: qb.write_legal_mask(GAME, np.empty(4351, np.bool_)), ValueError, "(4352,)"),
        (lambda: qb.write_legal_mask(GAME, np.empty(ACTIONS, np.int8)), TypeError, "bool or uint8"),
        (lambda: qb.moves_for_index(GAME, ACTIONS), ValueError, "from 0 to 4351, got 4352"),
        (lambda: qb.moves_for_index(GAME, -1), ValueError, "got -1"),
        (lambda: qb.moves_for_index(GAME, 2**70), ValueError, "got 1180591620717411303424"),
        (lambda: qb.moves_for_index(GAME, 3.0), TypeError, "float"),
        (lambda: qb.position_fen(qb.START_FEN), TypeError, "argument 'game' must be quelmora.SelfPlayGame, not 'str'"),
        (
            lambda: qb.write_legal_mask(GameBatch(1), np.empty(ACTIONS, np.bool_)),
            TypeError,
            "not 'quelmora_batch.GameBatch'",
        ),
        (lambda: qb.write_legal_actions(GAME), TypeError, "missing required argument 'out'"),
        (lambda: qb.write_legal_mask(GAME, np.empty(ACTIONS, np.bool_), out=None), TypeError, "multiple values"),
        (lambda: qb.position_fen(game=GAME, board=None), TypeError, "unexpected keyword argument 'board'"),
        (lambda: qb.position_fen(GAME, GAME), TypeError, "at most 1 positional"),
    ],
)
def test_bad_arguments_are_refused(call, error, words):
    with pytest.raises(error) as raised:
        call()
    assert words in str(raised.value)


def test_too_short_a_move_buffer_is_refused_and_left_untouched():
    out = np.full(19, 99, np.int32)
    with pytest.raises(ValueError, match="the game has 20 legal moves, more than the 19 entries"):
        qb.write_legal_actions(GAME, out)
    assert (out == 99).all()
    assert qb.write_legal_actions(GAME, np.empty(20, np.int32)) == 20


def test_keywords_numpy_scalars_and_torch_tensors():
    torch = pytest.importorskip("torch")
    row = torch.empty(64 * CHANNELS, dtype=torch.float32)
    qb.write_observation(game=GAME, out=row.numpy(), oracle=np.bool_(True))
    assert row.tolist() == GAME.encode_flattened(True)
    actions = np.empty(64, np.int32)
    count = qb.write_legal_actions(out=actions, game=GAME)
    assert qb.moves_for_index(GAME, actions[count - 1]) == [GAME.legal_actions_uci()[-1]]
    assert qb.moves_for_index(game=GAME, index=np.int64(actions[0])) == [GAME.legal_actions_uci()[0]]


@pytest.mark.parametrize("doc", ["single_game.md", "serialization.md"])
def test_the_examples_of_the_docs_run(doc):
    # Each doc's Python blocks in order, in one namespace, as a reader would paste them.
    text = (Path(__file__).resolve().parents[1] / "docs" / doc).read_text(encoding="utf-8")
    namespace = {}
    for block in re.findall(r"```python\n(.*?)```", text, re.S):
        exec(compile(block, doc, "exec"), namespace)
