"""What the side to move sees, what it remembers, and how stale its memory is.

Visibility, belief cells and ages are not exposed directly; they are read from the fog
observation: channel 13 marks a hidden square, channels 14-26 hold the belief cell and
channel 27 holds 1 / (age + 1).
"""

import pytest

from helpers import CHANNELS, HIDDEN, START_FEN, channel_at, expected_staleness, out_square, square, visible_squares
from quelmora import SelfPlayGame

BELIEF, STALENESS = 14, 27
OPPONENT_KNIGHT_BELIEF = 20 + 1
NO_BELIEF = 26


def squares(names):
    return {square(name) for name in names.split()}


WHITE_KING_E1 = "e1 d1 f1 d2 e2 f2"
BLACK_KING_E8 = "e8 d8 f8 d7 e7 f7"


@pytest.mark.parametrize(
    "fen, expected",
    [
        pytest.param(START_FEN, " ".join(f + r for f in "abcdefgh" for r in "1234"), id="start"),
        pytest.param(
            "4k3/8/8/8/8/4p3/4P3/4K3 w - -",
            WHITE_KING_E1 + " d3 e3 f3",
            id="blocked pawn sees its blocker only",
        ),
        pytest.param(
            "4k3/8/8/8/4p3/8/4P3/4K3 w - -",
            WHITE_KING_E1 + " d3 e3 f3 e4",
            id="double step square seen although occupied",
        ),
        pytest.param(
            "4k3/8/8/8/8/4P3/8/4K3 w - -",
            WHITE_KING_E1 + " e3 d4 e4 f4",
            id="pawn off its start rank",
        ),
        pytest.param("4k3/8/8/8/8/8/7P/4K3 w - -", WHITE_KING_E1 + " h2 g3 h3 h4", id="pawn on the h-file"),
        pytest.param("4k3/4p3/8/8/8/8/8/4K3 b - -", BLACK_KING_E8 + " e6 d6 f6 e5", id="black pawn"),
        pytest.param("4P3/8/8/8/8/8/8/k6K w - -", "e8 h1 g1 g2 h2", id="white pawn on rank 8"),
        pytest.param("K6k/8/8/8/8/8/8/4p3 b - -", "e1 h8 g8 g7 h7", id="black pawn on rank 1"),
        pytest.param("4k3/8/8/8/8/8/8/3P3K w - -", "d1 c2 d2 e2 h1 g1 g2 h2", id="white pawn on rank 1"),
        pytest.param("3p3k/8/8/8/8/8/8/4K3 b - -", "d8 c7 d7 e7 h8 g8 g7 h7", id="black pawn on rank 8"),
        pytest.param(
            "4k3/8/3P4/8/3R1p2/8/8/4K3 w - -",
            WHITE_KING_E1 + " d4 d5 d6 d3 c4 b4 a4 e4 f4 c7 d7 e7",
            id="rook stops at own and enemy pieces",
        ),
        pytest.param(
            "4k3/8/8/8/3B4/4p3/8/4K3 w - -",
            WHITE_KING_E1 + " d4 e5 f6 g7 h8 c5 b6 a7 e3 c3 b2 a1",
            id="bishop",
        ),
        pytest.param(
            "4k3/8/8/8/8/8/1P6/Q3K3 w - -",
            WHITE_KING_E1 + " a1 a2 a3 a4 a5 a6 a7 a8 b1 c1 b2 b3 b4 c3",
            id="queen in the corner",
        ),
        pytest.param("4k3/8/8/8/8/8/8/N3K3 w - -", WHITE_KING_E1 + " a1 b3 c2", id="knight a1"),
        pytest.param("4k3/8/8/8/7N/8/8/4K3 w - -", WHITE_KING_E1 + " h4 g6 f5 f3 g2", id="knight h4"),
        pytest.param("7k/8/8/8/8/8/8/K7 w - -", "a1 a2 b1 b2", id="king a1"),
        pytest.param("k7/8/8/8/7K/8/8/8 w - -", "h4 g3 h3 g4 g5 h5", id="king h4"),
        pytest.param(
            "4k3/8/8/3pP3/8/8/8/4K3 w - d6",
            WHITE_KING_E1 + " e5 d6 e6 f6 d5",
            id="en passant pawn shown to white",
        ),
        pytest.param(
            "4k3/8/8/2PpP3/8/8/8/4K3 w - d6",
            WHITE_KING_E1 + " c5 b6 c6 d6 e5 e6 f6 d5",
            id="en passant pawn between two capturers",
        ),
        pytest.param(
            "4k3/8/8/8/3pP3/8/8/4K3 b - e3",
            BLACK_KING_E8 + " d4 c3 d3 e3 e4",
            id="en passant pawn shown to black",
        ),
    ],
)
def test_visible_squares(fen, expected):
    assert visible_squares(SelfPlayGame(fen)) == squares(expected)


def play(*moves, fen=START_FEN):
    game = SelfPlayGame(fen)
    for move in moves:
        game.apply(move)
    return game


def test_pawn_that_just_double_stepped_is_shown_to_the_capturer():
    assert square("d5") in visible_squares(play("e2e4", "a7a6", "e4e5", "d7d5"))


def test_pawn_that_just_double_stepped_stays_hidden_without_capturer():
    assert square("d5") not in visible_squares(play("e2e3", "a7a6", "h2h3", "d7d5"))


def belief_and_staleness(game, square):
    vector = game.encode_flattened(False)
    base = out_square(square, game.turn) * CHANNELS
    return vector[base + BELIEF : base + NO_BELIEF + 1], vector[base + STALENESS]


def belief(kind_channel):
    cells = [0.0] * 13
    cells[kind_channel - BELIEF] = 1.0
    return cells


def test_construction_refreshes_white_only():
    game = SelfPlayGame()
    for s in range(64):
        cells, stale = belief_and_staleness(game, s)
        rank = s >> 3
        if rank < 2:
            kind = [4, 2, 3, 5, 6, 3, 2, 4][s & 7] - 1 if rank == 0 else 0
            assert cells == belief(BELIEF + kind) and stale == 1.0
        else:
            assert cells == belief(NO_BELIEF)
            assert stale == (1.0 if rank < 4 else expected_staleness(101))


def test_black_board_is_untouched_until_its_first_refresh():
    game = play("e2e4")
    assert visible_squares(game) == set(range(32, 64))
    for s in range(32):
        assert belief_and_staleness(game, s) == (belief(NO_BELIEF), expected_staleness(101))


def test_black_refresh_leaves_white_ages_alone():
    # a8 has never been seen by White: 100 at the start, +1 at construction, +1 now.
    assert belief_and_staleness(play("e2e4", "e7e5"), square("a8")) == (
        belief(NO_BELIEF),
        expected_staleness(102),
    )


def test_black_to_move_at_construction_refreshes_black_only():
    game = SelfPlayGame(START_FEN.replace(" w ", " b "))
    assert visible_squares(game) == set(range(32, 64))
    game.apply("e7e5")
    # White's first refresh: its unseen squares go from 100 to 101, no more.
    assert belief_and_staleness(game, square("a8")) == (belief(NO_BELIEF), expected_staleness(101))


def test_hidden_square_keeps_its_last_occupant_while_its_age_grows():
    # The White rook leaves the a-file; the Black knight it saw on a5 then moves away unseen.
    game = SelfPlayGame("7k/8/8/n7/8/8/8/R3K3 w - -")
    a5 = square("a5")
    knight = belief(OPPONENT_KNIGHT_BELIEF)
    assert belief_and_staleness(game, a5) == (knight, 1.0)
    seen = []
    for white, black in [("a1b1", "h8g8"), ("e1f1", "a5c6"), ("f1e1", "g8h8"), ("e1f1", "h8g8")]:
        game.apply(white)
        game.apply(black)
        assert a5 not in visible_squares(game)
        seen.append(belief_and_staleness(game, a5))
    assert seen == [(knight, 0.5), (knight, 0.3333333432674408), (knight, 0.25), (knight, 0.20000000298023224)]
    assert channel_at(game.encode_flattened(True), a5, 12, True) == 1.0  # truly empty now


def test_king_capture_ages_the_capturers_unseen_squares_once_more():
    game = play("a1a8", "h7h6", fen="4k3/7p/8/8/8/8/8/R3K3 w - -")
    before = game.encode_flattened(False)
    game.apply("a8e8")
    after = game.encode_flattened(False)
    expected = list(before)
    for o in range(64):
        if before[o * CHANNELS + HIDDEN] == 1.0:
            age = round(1.0 / before[o * CHANNELS + STALENESS] - 1.0)
            expected[o * CHANNELS + STALENESS] = expected_staleness(age + 1)
    assert game.turn is True
    assert after == expected
    assert after != before
