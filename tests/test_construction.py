"""Building a game from nothing, FEN text, python-chess boards and look-alikes; the simple
queries; clone()."""

import chess
import pytest

from helpers import (
    BAD_BOARD,
    INVALID_FEN,
    START_BOARD,
    START_FEN,
    board_from_chess,
    random_chess_positions,
    readable_id,
    snapshot,
)
from quelmora import SelfPlayGame


def exact_value_error(info, message):
    assert type(info.value) is ValueError
    assert info.value.args == (message,)
    assert info.value.__cause__ is None


@pytest.mark.parametrize(
    "make",
    [
        pytest.param(lambda: SelfPlayGame(), id="no argument"),
        pytest.param(lambda: SelfPlayGame(None), id="None"),
        pytest.param(lambda: SelfPlayGame(board=None), id="board=None"),
        pytest.param(lambda: SelfPlayGame(START_FEN), id="start FEN"),
        pytest.param(lambda: SelfPlayGame(board=START_FEN), id="start FEN by keyword"),
        pytest.param(lambda: SelfPlayGame(chess.Board()), id="python-chess board"),
    ],
)
def test_start_position(make):
    game = make()
    assert type(game) is SelfPlayGame
    assert game.board == START_BOARD
    assert game.turn is True and game.current_player() is True
    assert game.castle_eligible() == (True, True)
    assert snapshot(game) == snapshot(SelfPlayGame())


def test_black_to_move():
    game = SelfPlayGame(START_FEN.replace(" w ", " b "))
    assert game.turn is False and game.current_player() is False
    assert game.castle_eligible() == (True, True)
    assert game.board == START_BOARD


def test_result_types():
    game = SelfPlayGame()
    rights = game.castle_eligible()
    assert type(rights) is tuple and [type(r) for r in rights] == [bool, bool]
    rows = game.board
    assert type(rows) is list and len(rows) == 8
    assert all(type(row) is list and len(row) == 8 for row in rows)
    assert all(type(value) is int for row in rows for value in row)


def test_board_is_built_anew_on_every_read():
    game = SelfPlayGame()
    first, second = game.board, game.board
    assert first is not second
    assert all(a is not b for a, b in zip(first, second))
    first[0][0] = 99
    first.append([])
    assert game.board == START_BOARD


# --- board coercion -----------------------------------------------------------------------


class StrSub(str):
    """Text whose own content counts, whatever its methods say."""

    def __str__(self):
        return "8/8/8/8/8/8/8/8 w - -"

    def fen(self):
        return "8/8/8/8/8/8/8/8 w - -"


class Attr:
    """An object whose `fen` is whatever is given: a value, or a function to call."""

    def __init__(self, fen):
        self.fen = fen


class RaisingProperty:
    @property
    def fen(self):
        raise RuntimeError("no fen today")


class FenReturningMove:
    def fen(self):
        return START_FEN.replace(" w ", " b ")


@pytest.mark.parametrize(
    "board, turn",
    [
        pytest.param(StrSub(START_FEN), True, id="str subclass"),
        pytest.param(Attr(START_FEN), True, id="fen attribute is text"),
        pytest.param(Attr(StrSub(START_FEN)), True, id="fen attribute is str subclass"),
        pytest.param(Attr(lambda: START_FEN), True, id="fen callable"),
        pytest.param(Attr(lambda: StrSub(START_FEN)), True, id="fen returns str subclass"),
        pytest.param(FenReturningMove(), False, id="fen method"),
        pytest.param(chess.Board(START_FEN.replace(" w ", " b ")), False, id="python-chess"),
    ],
)
def test_board_coercion_accepts(board, turn):
    game = SelfPlayGame(board)
    assert game.board == START_BOARD and game.turn is turn


@pytest.mark.parametrize(
    "board",
    [
        pytest.param(42, id="int"),
        pytest.param(4.2, id="float"),
        pytest.param(True, id="bool"),
        pytest.param(START_FEN.encode(), id="bytes"),
        pytest.param(bytearray(START_FEN.encode()), id="bytearray"),
        pytest.param([START_FEN], id="list"),
        pytest.param({"fen": START_FEN}, id="dict"),
        pytest.param(object(), id="object"),
        pytest.param(SelfPlayGame, id="the class"),
        pytest.param(Attr(5), id="fen attribute is a number"),
        pytest.param(Attr(None), id="fen attribute is None"),
        pytest.param(Attr(START_FEN.encode()), id="fen attribute is bytes"),
        pytest.param(RaisingProperty(), id="fen lookup raises"),
        pytest.param("\ud800", id="lone surrogate"),
        pytest.param(START_FEN + "\udfff", id="valid FEN with lone surrogate"),
    ],
)
def test_board_coercion_refuses_unusable_boards(board):
    with pytest.raises(ValueError) as info:
        SelfPlayGame(board)
    exact_value_error(info, BAD_BOARD)


def test_game_is_not_a_board():
    with pytest.raises(ValueError) as info:
        SelfPlayGame(SelfPlayGame())
    exact_value_error(info, BAD_BOARD)


@pytest.mark.parametrize("returned", [42, None, START_FEN.encode(), [START_FEN], chess.Board()], ids=readable_id)
def test_fen_returning_non_text_raises_type_error(returned):
    with pytest.raises(TypeError):
        SelfPlayGame(Attr(lambda: returned))


def test_fen_returning_unencodable_text_raises_encoding_error():
    with pytest.raises(UnicodeEncodeError):
        SelfPlayGame(Attr(lambda: "\ud800"))


def test_fen_attribute_with_unencodable_text_is_refused():
    with pytest.raises(ValueError):
        SelfPlayGame(Attr("\ud800"))


@pytest.mark.parametrize("error", [KeyError("k"), RuntimeError("r"), ValueError("v"), TypeError()])
def test_exception_from_fen_passes_through_unchanged(error):
    calls = []

    def fen():
        calls.append(1)
        raise error

    with pytest.raises(type(error)) as info:
        SelfPlayGame(Attr(fen))
    assert info.value is error
    assert calls == [1]


def test_fen_that_needs_an_argument_raises_its_type_error():
    with pytest.raises(TypeError):
        SelfPlayGame(chess.Board)  # the class: Board.fen wants self


@pytest.mark.parametrize(
    "board", [Attr("not a fen"), Attr(lambda: "8/8/8/8/8/8/8/8 w - -"), StrSub("")], ids=readable_id
)
def test_text_from_coercion_is_read_as_fen(board):
    with pytest.raises(ValueError) as info:
        SelfPlayGame(board)
    exact_value_error(info, INVALID_FEN)


def test_failed_constructions_leave_other_games_alone():
    game = SelfPlayGame()
    game.apply("e2e4")
    before = snapshot(game)
    for board in [42, "", "\ud800", "x" * 1_000_000, Attr(5), Attr(lambda: 42), RaisingProperty()]:
        with pytest.raises((ValueError, TypeError)):
            SelfPlayGame(board)
    assert snapshot(game) == before


# --- python-chess as an outside check -------------------------------------------------------


def test_python_chess_positions_read_alike():
    for board in random_chess_positions(seed=3, games=100, plies=150, every=10):
        fen = board.fen()
        from_text, from_board = SelfPlayGame(fen), SelfPlayGame(chess.Board(fen))
        assert from_text.board == board_from_chess(board), fen
        assert from_text.turn is (board.turn == chess.WHITE), fen
        rights = (board.has_kingside_castling_rights(board.turn), board.has_queenside_castling_rights(board.turn))
        assert from_text.castle_eligible() == rights, fen
        assert from_board.board == from_text.board
        assert from_board.turn is from_text.turn
        assert from_board.castle_eligible() == from_text.castle_eligible()
        for oracle in (False, True):
            assert from_board.encode_flattened(oracle) == from_text.encode_flattened(oracle), fen


# --- clone ----------------------------------------------------------------------------------

MOVES = ["e2e4", "d7d5", "e4d5", "g8f6", "f1b5", "c7c6", "d5c6", "d8d2"]


def test_clone_answers_like_its_source():
    game = SelfPlayGame()
    for move in MOVES:
        game.apply(move)
    copy = game.clone()
    assert type(copy) is SelfPlayGame and copy is not game
    assert snapshot(copy) == snapshot(game)
    assert snapshot(copy.clone()) == snapshot(game)


def test_clone_is_independent():
    game = SelfPlayGame()
    game.apply("e2e4")
    copy = game.clone()
    before = snapshot(game)
    copy.apply("e7e5")
    copy.apply("g1f3")
    assert snapshot(game) == before
    game.apply("c7c5")
    assert copy.board != game.board and copy.turn is False and game.turn is True


def test_clone_does_not_refresh():
    # A refresh would age the unseen squares once more; the copy must show the same staleness.
    game = SelfPlayGame()
    game.apply("e2e4")
    assert game.clone().encode_flattened() == game.encode_flattened()


def test_clone_of_an_ended_game():
    game = SelfPlayGame("1r2k3/8/8/8/8/8/8/K7 w - -")
    game.apply("a1b1")
    game.apply("b8b1")  # the rook takes the king
    copy = game.clone()
    assert copy.is_terminal() is True
    assert snapshot(copy) == snapshot(game)
