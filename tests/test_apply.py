"""Playing moves: move text, the mechanical move rules, king capture, the
refresh that follows every move, and the end of the game."""

import pytest

from helpers import (
    START_FEN,
    cells,
    cells_from_placement,
    expected_staleness,
    play,
    snapshot,
    square,
    staleness,
)
from quelmora import SelfPlayGame

INVALID = "Invalid UCI move"


# --- move text -------------------------------------------------------------


@pytest.mark.parametrize(
    "text, index",
    [
        ("e2e4", 796),
        ("e2e4  ", 796),  # six bytes or more: only the first four count
        ("e2e4 q", 796),
        ("e2e4xyz", 796),
        ("e2e4\u00e9", 796),  # five characters but six UTF-8 bytes
        ("e7e8qq", 3388),
        ("e7e8Qx", 3388),
        ("e7e8", 3388),
        ("e7e8q", 4304),
        ("e7e8r", 4305),
        ("e7e8b", 4306),
        ("e7e8n", 4307),
        ("e2e4q", 4144),  # a promotion letter is read whatever the squares
        ("a1a1", 0),  # source and destination may be the same square
        ("h8h8n", 4351),
    ],
)
def test_accepted_move_text(text, index):
    assert SelfPlayGame().action_index(text) == index


REFUSED_TEXTS = [
    "",
    "e",
    "e2e",
    "E2E4",
    "e2E4",
    "e2e9",
    "e0e4",
    "i2e4",
    "e2i4",
    "0000",
    "e2e4 ",  # a fifth byte must be a promotion letter
    "e2e4\t",
    "e7e8k",
    "e7e8p",
    "e7e8Q",
    "e7e8\x00",
    "\u00e92e4",
    "e2\u00e9",
]


@pytest.mark.parametrize("text", REFUSED_TEXTS)
def test_refused_move_text_changes_nothing(text):
    game = play(SelfPlayGame(), "e2e4")
    before = snapshot(game)
    for method in (game.apply, game.action_index):
        with pytest.raises(ValueError) as info:
            method(text)
        assert info.value.args == (INVALID,)
        assert info.value.__cause__ is None
    assert snapshot(game) == before


def test_trailing_text_is_ignored_when_playing():
    assert snapshot(play(SelfPlayGame(), "e2e4  ")) == snapshot(play(SelfPlayGame(), "e2e4"))
    game = play(SelfPlayGame("4k3/P7/8/8/8/8/8/4K3 w - - 0 1"), "a7a8qq")
    assert cells(game)[square("a8")] == 1  # still a pawn: no promotion was read


def test_python_chess_move_is_played_like_its_text():
    chess = pytest.importorskip("chess")
    game = play(SelfPlayGame(), chess.Move.from_uci("g1f3"))
    assert snapshot(game) == snapshot(play(SelfPlayGame(), "g1f3"))


# --- the move rules --------------------------------------------------------


def test_first_pawn_move():
    game = play(SelfPlayGame(), "e2e4")
    assert cells(game) == cells_from_placement("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR")
    assert game.turn is False
    # no Black pawn beside e4, so no en-passant move for Black
    assert not any(m.endswith("e3") for m in game.legal_actions_uci())


@pytest.mark.parametrize(
    "fen, moves, placement",
    [
        (
            START_FEN,
            ["e2e4", "d7d5", "e4e5", "f7f5", "e5f6"],
            "rnbqkbnr/ppp1p1pp/5P2/3p4/8/8/PPPP1PPP/RNBQKBNR",
        ),
        (
            START_FEN,
            ["a2a3", "d7d5", "a3a4", "d5d4", "e2e4", "d4e3"],
            "rnbqkbnr/ppp1pppp/8/8/P7/4p3/1PPP1PPP/RNBQKBNR",
        ),
        # only a pawn captures en passant
        ("4k3/8/8/1N1pP3/8/8/8/4K3 w - d6 0 1", ["b5d6"], "4k3/8/3N4/3pP3/8/8/8/4K3"),
        # a promotion is not an en-passant capture
        ("4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1", ["e5d6q"], "4k3/8/3Q4/3p4/8/8/8/4K3"),
    ],
)
def test_en_passant_capture(fen, moves, placement):
    assert cells(play(SelfPlayGame(fen), *moves)) == cells_from_placement(placement)


# After the double step, `probe` is a pawn move of the other side onto the
# square behind the pawn that stepped. It takes that pawn exactly when the
# double step left an en-passant square.
@pytest.mark.parametrize(
    "fen, step, probe, taken",
    [
        ("4k3/8/8/8/3p4/8/4P3/4K3 w - - 0 1", "e2e4", "d4e3", True),
        ("4k3/8/8/8/5p2/8/4P3/4K3 w - - 0 1", "e2e4", "f4e3", True),
        ("4k3/8/8/8/1p6/8/P7/4K3 w - - 0 1", "a2a4", "b4a3", True),
        ("4k3/8/8/8/6p1/8/7P/4K3 w - - 0 1", "h2h4", "g4h3", True),
        ("4k3/3p4/8/4P3/8/8/8/4K3 b - - 0 1", "d7d5", "e5d6", True),
        # no enemy pawn beside the destination
        ("4k3/8/8/8/2p5/8/4P3/4K3 w - - 0 1", "e2e4", "c4e3", False),
        ("4k3/8/8/p7/3n4/8/4P3/4K3 w - - 0 1", "e2e4", "a5e3", False),
        ("4k3/8/8/p7/3P4/8/4P3/4K3 w - - 0 1", "e2e4", "a5e3", False),
        ("4k3/3p4/8/8/P7/8/8/4K3 b - - 0 1", "d7d5", "a4d6", False),
        # neighbours do not wrap between the a- and h-files
        ("4k3/8/8/8/8/7p/P7/4K3 w - - 0 1", "a2a4", "h3a3", False),
        ("4k3/8/8/p7/8/8/7P/4K3 w - - 0 1", "h2h4", "a5h3", False),
        # only the ranks count: 2nd or 7th to 4th or 5th, either colour
        ("4k3/8/8/3p4/8/8/4P3/4K3 w - - 0 1", "e2e5", "d5e4", True),
        ("4k3/4P3/8/3p4/8/8/8/4K3 w - - 0 1", "e7e5", "d5e4", True),
        ("4k3/8/8/8/4P3/8/3p4/7K b - - 0 1", "d2d4", "e4d5", True),
        ("4k3/8/8/3p4/8/4P3/8/4K3 w - - 0 1", "e3e5", "d5e4", False),
    ],
)
def test_double_step_sets_en_passant_square(fen, step, probe, taken):
    game = play(SelfPlayGame(fen), step)
    pawn = cells(game)[square(step[2:])]
    play(game, probe)
    assert cells(game)[square(step[2:])] == (0 if taken else pawn)
    assert cells(game)[square(probe[2:])] == -pawn


@pytest.mark.parametrize(
    "fen, move, placement",
    [
        ("4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7a8q", "Q3k3/8/8/8/8/8/8/4K3"),
        ("4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7a8n", "N3k3/8/8/8/8/8/8/4K3"),
        ("4k3/P7/8/8/8/8/8/4K3 w - - 0 1", "a7a8", "P3k3/8/8/8/8/8/8/4K3"),
        ("r3k3/1P6/8/8/8/8/8/4K3 w - - 0 1", "b7a8r", "R3k3/8/8/8/8/8/8/4K3"),
        ("4k3/8/8/8/8/8/p7/4K3 b - - 0 1", "a2a1q", "4k3/8/8/8/8/8/8/q3K3"),
        # a promotion happens on any rank
        ("4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", "e2e4q", "4k3/8/8/8/4Q3/8/8/4K3"),
        ("4k3/8/8/8/8/8/4P3/4K3 w - - 0 1", "e2e3b", "4k3/8/8/8/8/4B3/8/4K3"),
        # the letter means nothing to other pieces
        ("4k3/8/8/8/8/8/8/4K1N1 w - - 0 1", "g1f3q", "4k3/8/8/8/8/5N2/8/4K3"),
        ("4k3/8/8/8/8/8/8/4K3 w - - 0 1", "e1d1q", "4k3/8/8/8/8/8/8/3K4"),
    ],
)
def test_promotion(fen, move, placement):
    assert cells(play(SelfPlayGame(fen), move)) == cells_from_placement(placement)


RIGHTS_FEN = "r3k2r/3p4/8/8/8/8/3P4/R3K2R {} KQkq - 0 1"
QUIET_REPLY = {"w": "d7d6", "b": "d2d3"}


@pytest.mark.parametrize(
    "side, move, mover_rights, other_rights",
    [
        ("w", "d2d3", (True, True), (True, True)),
        ("w", "a1a2", (True, False), (True, True)),
        ("w", "a1b1", (True, False), (True, True)),
        ("w", "h1h2", (False, True), (True, True)),
        ("w", "e1e2", (False, False), (True, True)),
        ("w", "e1d1", (False, False), (True, True)),
        ("w", "e1g1", (False, False), (True, True)),
        ("w", "e1c1", (False, False), (True, True)),
        ("w", "a1a8", (True, False), (True, False)),
        ("w", "h1h8", (False, True), (False, True)),
        ("b", "h8h7", (False, True), (True, True)),
        ("b", "e8f8", (False, False), (True, True)),
        ("b", "e8c8", (False, False), (True, True)),
        ("b", "h8h1", (False, True), (False, True)),
        ("b", "a8a1", (True, False), (True, False)),
    ],
)
def test_castling_rights_lost_by_square(side, move, mover_rights, other_rights):
    game = play(SelfPlayGame(RIGHTS_FEN.format(side)), move)
    assert game.castle_eligible() == other_rights
    play(game, QUIET_REPLY[side])
    assert game.castle_eligible() == mover_rights


@pytest.mark.parametrize(
    "fen, move, placement",
    [
        ("4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", "e1g1", "4k3/8/8/8/8/8/8/R4RK1"),
        ("4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", "e1c1", "4k3/8/8/8/8/8/8/2KR3R"),
        ("r3k2r/8/8/8/8/8/8/4K3 b kq - 0 1", "e8g8", "r4rk1/8/8/8/8/8/8/4K3"),
        ("r3k2r/8/8/8/8/8/8/4K3 b kq - 0 1", "e8c8", "2kr3r/8/8/8/8/8/8/4K3"),
        # the rook's path is not looked at
        ("4k3/8/8/8/8/8/8/RN2K3 w Q - 0 1", "e1c1", "4k3/8/8/8/8/8/8/1NKR4"),
        # castling-shaped means both squares in {c1, e1, g1, c8, e8, g8}
        ("4k3/8/8/8/8/8/8/6KR w - - 0 1", "g1e1", "4k3/8/8/8/8/8/8/4KR2"),
        ("4k3/8/8/8/8/8/8/2K4R w - - 0 1", "c1g1", "4k3/8/8/8/8/8/8/5RK1"),
        ("8/8/8/7k/8/8/8/R3K3 w Q - 0 1", "e1c8", "2K5/8/8/7k/8/8/8/3R4"),
        # other king moves, and other pieces, move alone
        ("4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", "e1f1", "4k3/8/8/8/8/8/8/R4K1R"),
        ("4k3/8/8/8/8/8/8/R3K2R w KQ - 0 1", "e1d1", "4k3/8/8/8/8/8/8/R2K3R"),
        ("4k3/4p3/8/8/8/8/8/K3Q2R w - - 0 1", "e1g1", "4k3/4p3/8/8/8/8/8/K5QR"),
    ],
)
def test_castling_shaped_king_move(fen, move, placement):
    assert cells(play(SelfPlayGame(fen), move)) == cells_from_placement(placement)


# --- king capture ----------------------------------------------------------


@pytest.mark.parametrize(
    "setup, move, white_lost",
    [
        (["a2a3", "e7e6", "a3a4", "d8h4", "f2f3", "a7a6"], "h4e1", True),
        (["e2e3", "a7a6", "d1h5", "f7f6"], "h5e8", False),
        (["e2e3", "a7a6", "d1h5", "f7f6"], "h5e8q", False),  # the letter is not read
        ([], "e3e8", False),  # empty source, king on the destination
        ([], "e3e1", True),
        ([], "d1e1", True),  # onto the mover's own king
        ([], "e8e1", True),  # only the destination counts, not whose piece moves
        (["e2e4"], "e7e8", False),
    ],
)
def test_king_capture_ends_game_and_keeps_position(setup, move, white_lost):
    game = play(SelfPlayGame(), *setup)
    board, turn, rights = game.board, game.turn, game.castle_eligible()
    game.apply(move)
    assert (game.board, game.turn, game.castle_eligible()) == (board, turn, rights)
    assert game.is_terminal() is True
    assert game.terminal_value(True) == (-1.0 if white_lost else 1.0)
    assert game.terminal_value(False) == (1.0 if white_lost else -1.0)


def test_play_goes_on_after_king_capture():
    game = play(SelfPlayGame(), "e2e4", "a7a6", "e4e5", "d7d5")
    game.apply("h3e8")
    # the en-passant square survives the capture and the capturer moves again
    assert "e5d6" in game.legal_actions_uci()
    game.apply("e5d6")
    assert cells(game)[square("d5")] == 0 and cells(game)[square("d6")] == 1
    assert game.turn is False
    assert game.is_terminal() and game.terminal_value(True) == 1.0
    # the first king capture decides the game: a later one is played but changes no result
    game.apply("d1e1")
    assert game.is_terminal() and game.terminal_value(True) == 1.0 and game.terminal_value(False) == -1.0


# --- the refresh after every move ------------------------------------------


def test_refresh_after_played_moves_ages_only_the_side_to_move():
    game = play(SelfPlayGame(), "e2e4", "e7e5")
    # White's unseen squares: 100, +1 at construction, +1 after e7e5;
    # Black's move did not touch White's counters
    assert staleness(game, square("a8")) == expected_staleness(102.0)
    assert staleness(game, square("d5")) == 1.0  # seen by the e4 pawn
    play(game, "g1f3")
    assert staleness(game, square("a1")) == expected_staleness(102.0)


def test_refresh_after_king_capture_ages_the_capturer_again():
    game = play(SelfPlayGame(), "e3e8")
    assert staleness(game, square("a8")) == expected_staleness(102.0)
    assert staleness(game, square("e2")) == 1.0
    play(game, "e3e8")
    assert staleness(game, square("a8")) == expected_staleness(103.0)


# --- the end of the game ---------------------------------------------------


@pytest.mark.parametrize(
    "fen",
    [
        START_FEN,
        "KP6/PP6/8/8/8/8/8/7k w - - 0 1",  # White has no move at all
    ],
)
def test_game_with_both_kings_is_not_ended(fen):
    game = SelfPlayGame(fen)
    assert game.is_terminal() is False
    assert game.terminal_value(True) == 0.0
    assert game.terminal_value(False) == 0.0


def test_no_move_position_has_empty_move_list():
    assert SelfPlayGame("KP6/PP6/8/8/8/8/8/7k w - - 0 1").legal_actions_uci() == []


def test_side_without_king_has_lost():
    # a moved enemy piece becomes the mover's, so White can take away Black's king
    game = play(SelfPlayGame("4k3/8/8/8/8/8/8/4K3 w - - 0 1"), "e8d7")
    assert game.is_terminal() is True
    assert game.terminal_value(True) == 1.0 and game.terminal_value(False) == -1.0


def test_white_loss_is_tested_before_black_loss():
    game = play(SelfPlayGame("4k3/8/8/8/8/8/8/4K3 b - - 0 1"), "e1d2")
    assert game.terminal_value(True) == -1.0  # White has no king
    game.apply("a3e8")  # and now Black's king is captured as well
    assert game.is_terminal() is True
    assert game.terminal_value(True) == -1.0 and game.terminal_value(False) == 1.0
