"""Reading FEN text: which texts a game accepts, which it refuses, and what it reads."""

import pytest

from helpers import INVALID_FEN, START_BOARD, START_FEN, board_with, snapshot, square, visible_squares
from quelmora import SelfPlayGame
from quelmora_batch import CHANNELS, EMPTY, MATERIAL, position_fen

START_PLACEMENT = START_FEN.split(" ")[0]


def assert_refused(fen):
    with pytest.raises(ValueError) as info:
        SelfPlayGame(fen)
    assert type(info.value) is ValueError
    assert info.value.args == (INVALID_FEN,)
    assert info.value.__cause__ is None


# --- fields -------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "fen, castling",
    [
        pytest.param(START_PLACEMENT + " w KQkq -", (True, True), id="four fields"),
        pytest.param(START_FEN, (True, True), id="six fields"),
        pytest.param(START_FEN + " and more fields", (True, True), id="extra fields"),
        pytest.param(START_PLACEMENT + " w KQkq - x y", (True, True), id="junk counters"),
        pytest.param(START_PLACEMENT + " w KQkq - ½ ∞", (True, True), id="non-ascii counters"),
        pytest.param(START_PLACEMENT + " w KQkq - \x00 \x00", (True, True), id="nul counters"),
        pytest.param(START_PLACEMENT + " w KQkq - ", (True, True), id="trailing blank"),
        pytest.param(START_PLACEMENT + " w KQkq -\n", (True, True), id="newline in ep field"),
        pytest.param(START_PLACEMENT + " w KQkq  -", (True, True), id="empty ep field"),
        # Two blanks make an empty castling field; "KQkq" then lands in the en-passant field.
        pytest.param(START_PLACEMENT + " w  KQkq -", (False, False), id="empty castling field"),
    ],
)
def test_accepted_field_layouts(fen, castling):
    game = SelfPlayGame(fen)
    assert game.board == START_BOARD
    assert game.turn is True
    assert game.castle_eligible() == castling


@pytest.mark.parametrize(
    "fen",
    [
        pytest.param("", id="empty"),
        pytest.param("   ", id="blanks only"),
        pytest.param(START_PLACEMENT, id="one field"),
        pytest.param(START_PLACEMENT + " w", id="two fields"),
        pytest.param(START_PLACEMENT + " w KQkq", id="three fields"),
        pytest.param(" " + START_PLACEMENT + " w KQkq -", id="leading blank"),
        pytest.param(START_PLACEMENT + "  w KQkq -", id="empty side field"),
        pytest.param(START_PLACEMENT + "\tw KQkq - 0", id="tab is no separator"),
        pytest.param(START_PLACEMENT + " w\tKQkq - 0", id="tab inside side field"),
        pytest.param(START_PLACEMENT + "\nw KQkq - 0", id="newline is no separator"),
        pytest.param(START_PLACEMENT + "\u00a0w KQkq - 0", id="no-break space"),
        pytest.param(START_PLACEMENT + "\x00 w KQkq -", id="nul in placement"),
    ],
)
def test_refused_field_layouts(fen):
    assert_refused(fen)


# --- placement ----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "fen, pieces",
    [
        pytest.param("k7/8/8/8/8/8/8/7K w - -", {"a8": -6, "h1": 6}, id="plain"),
        pytest.param("k/8/8/8/8/8/8/K w - -", {"a8": -6, "a1": 6}, id="short ranks"),
        pytest.param("4k3//8/8/8/8/8/4K3 w - -", {"e8": -6, "e1": 6}, id="empty rank text"),
        pytest.param("4k3/8/8/8/8/8/8/44K w - -", {"e8": -6, "a1": 6}, id="digits wrap the file"),
        pytest.param("7nk/8/8/8/8/8/8/K w - -", {"h8": -2, "a8": -6, "a1": 6}, id="letter wraps the file"),
        pytest.param("k/8/8/8/8/8/8/K/7N w - -", {"a8": -6, "a1": 6, "h8": 2}, id="rank wraps to 8"),
        pytest.param(
            "k7/8/8/8/8/8/8/R7/8/8/8/8/8/8/8/1K b - -",
            {"a8": -6, "a1": 4, "b1": 6},
            id="sixteen ranks",
        ),
        pytest.param("Q7k/8/8/8/8/8/8/4K3 b - -", {"a8": -6, "e1": 6}, id="later piece replaces"),
        pytest.param(
            "P3k3/8/8/8/8/8/8/p3K3 w - -",
            {"a8": 1, "e8": -6, "a1": -1, "e1": 6},
            id="pawns on their last rank",
        ),
        pytest.param(
            "p3k3/8/8/8/8/8/8/P3K3 w - -",
            {"a8": -1, "e8": -6, "a1": 1, "e1": 6},
            id="pawns on their first rank",
        ),
        pytest.param(
            "4k3/8/8/8/8/8/8/QQQQKQQQ w - -",
            {"e8": -6, "e1": 6, **{f + "1": 5 for f in "abcdfgh"}},
            id="seven queens",
        ),
    ],
)
def test_placement_accepted(fen, pieces):
    assert SelfPlayGame(fen).board == board_with(pieces)


def test_replaced_piece_leaves_nothing_behind():
    # The White queen first placed on a8 is replaced by the Black king: neither the board,
    # the presence channels nor White's material may still show a queen.
    game = SelfPlayGame("Q7k/8/8/8/8/8/8/4K3 b - -")
    oracle = game.encode_flattened(True)
    a8 = 0  # a8 is Black's out-square 0
    assert oracle[a8 * CHANNELS : a8 * CHANNELS + EMPTY + 1] == [0.0] * 5 + [1.0] + [0.0] * 7
    assert oracle[MATERIAL + 4] == 1.0  # no White queen


@pytest.mark.parametrize(
    "fen",
    [
        pytest.param("4k3/8/8/8/8/8/8/4K2x w - -", id="letter x"),
        pytest.param("4k3/8/8/8/8/8/8/4K2A w - -", id="letter A"),
        pytest.param("4k3/8/8/8/8/8/8/9K w - -", id="digit 9"),
        pytest.param("4k3/8/8/8/8/8/8/0K w - -", id="digit 0"),
        pytest.param("4k3/8/8/8/8/8/8/4K2♔ w - -", id="non-ascii"),
        pytest.param("4k3/8/8/8/8/8/8/4K3é w - -", id="accented letter"),
        pytest.param("4k3/8/8/8/8/8/8/4K3- w - -", id="dash"),
        pytest.param("4k3/8/8/8/8/8/8/4K3\x00 w - -", id="nul"),
        pytest.param("4k3/8/8/8/8/8/8/4K3/8/8/8/8/8/8/8/4q3 w - -", id="king replaced"),
    ],
)
def test_placement_refused(fen):
    assert_refused(fen)


# --- side to move -------------------------------------------------------------------------


@pytest.mark.parametrize("side, white", [("w", True), ("W", True), ("b", False), ("B", False)])
def test_side_to_move(side, white):
    game = SelfPlayGame(f"4k3/8/8/8/8/8/8/4K3 {side} - -")
    assert game.turn is white
    assert game.current_player() is white


@pytest.mark.parametrize("side", ["x", "ww", "wb", "white", "-", "0", "\x00", "w\x00", "ｗ", "é"])
def test_side_to_move_refused(side):
    assert_refused(f"4k3/8/8/8/8/8/8/4K3 {side} - -")


# --- castling -----------------------------------------------------------------------------

ALL_CORNERS = "r3k2r/8/8/8/8/8/8/R3K2R"


@pytest.mark.parametrize(
    "field, side, rights",
    [
        ("KQkq", "w", (True, True)),
        ("KQkq", "b", (True, True)),
        ("-", "w", (False, False)),
        ("-", "b", (False, False)),
        ("Kkq", "w", (True, False)),
        ("Kkq", "b", (True, True)),
        ("Qk", "w", (False, True)),
        ("Qk", "b", (True, False)),
        ("kq", "w", (False, False)),
        ("KQ", "b", (False, False)),
        ("K-Q", "w", (True, True)),
        ("xKy", "w", (True, False)),
        ("KKKK", "w", (True, False)),
        ("KQkqé", "b", (True, True)),
        ("\x00q", "b", (False, True)),
        ("AHah", "w", (False, False)),
    ],
)
def test_castling_field_is_read_by_containment(field, side, rights):
    assert SelfPlayGame(f"{ALL_CORNERS} {side} {field} -").castle_eligible() == rights


@pytest.mark.parametrize("side", ["w", "b"])
def test_castling_letter_order_does_not_matter(side):
    ordered = SelfPlayGame(f"{ALL_CORNERS} {side} KQkq -")
    shuffled = SelfPlayGame(f"{ALL_CORNERS} {side} qkQK -")
    assert shuffled.legal_actions_uci() == ordered.legal_actions_uci()
    assert shuffled.encode_flattened() == ordered.encode_flattened()


def test_nul_before_castling_letter_is_not_the_end_of_the_text():
    assert SelfPlayGame("k7/8/8/8/8/8/8/4K2R w \x00K -").castle_eligible() == (True, False)


@pytest.mark.parametrize(
    "fen",
    [
        pytest.param("4k3/8/8/8/8/8/8/3K3R w K -", id="K, king off e1"),
        pytest.param("4k3/8/8/8/8/8/8/4K3 w K -", id="K, no rook"),
        pytest.param("4k3/8/8/8/8/8/8/4K2r w K -", id="K, black rook on h1"),
        pytest.param("4k3/8/8/8/8/8/8/4K2Q w K -", id="K, queen on h1"),
        pytest.param("4k3/8/8/8/8/8/8/R3K3 w K -", id="K, rook on a1 only"),
        pytest.param("4k2r/8/8/8/8/8/8/4K3 w K -", id="K, black rook on h8"),
        pytest.param("4k3/8/8/8/8/8/8/r3K3 w Q -", id="Q, black rook on a1"),
        pytest.param("4k3/8/8/8/8/8/8/4K2R w KQ -", id="Q, rook on h1 only"),
        pytest.param("3k3r/8/8/8/8/8/8/4K3 w k -", id="k, king off e8"),
        pytest.param("4k3/8/8/8/8/8/8/4K3 w k -", id="k, no rook"),
        pytest.param("4k2R/8/8/8/8/8/8/4K3 b k -", id="k, white rook on h8"),
        pytest.param("r3k3/8/8/8/8/8/8/4K3 b k -", id="k, rook on a8 only"),
        pytest.param("4k2r/8/8/8/8/8/8/4K3 b q -", id="q, rook on h8 only"),
    ],
)
def test_castling_right_without_king_and_rook_at_home_is_refused(fen):
    assert_refused(fen)


@pytest.mark.parametrize(
    "fen, rights",
    [
        ("4k3/8/8/8/8/8/8/4K2R w K -", (True, False)),
        ("4k3/8/8/8/8/8/8/R3K3 w Q -", (False, True)),
        ("r3k3/8/8/8/8/8/8/4K3 b q -", (False, True)),
        ("4k2r/8/8/8/8/8/8/4K3 b k -", (True, False)),
    ],
)
def test_castling_right_needs_only_its_own_rook(fen, rights):
    assert SelfPlayGame(fen).castle_eligible() == rights


# --- kings and attacks --------------------------------------------------------------------


@pytest.mark.parametrize(
    "fen",
    [
        pytest.param(" w - -", id="empty placement"),
        pytest.param("8/8/8/8/8/8/8/8 w - -", id="no kings"),
        pytest.param("8/8/8/8/8/8/8/4K3 w - -", id="no black king"),
        pytest.param("4k3/8/8/8/8/8/8/8 b - -", id="no white king"),
        pytest.param("4k3/8/8/8/8/8/8/K6K w - -", id="two white kings"),
        pytest.param("k6k/8/8/8/8/8/8/4K3 w - -", id="two black kings"),
        pytest.param("8/8/8/3kK3/8/8/8/8 w - -", id="adjacent on rank, white to move"),
        pytest.param("8/8/8/3kK3/8/8/8/8 b - -", id="adjacent on rank, black to move"),
        pytest.param("8/8/4k3/4K3/8/8/8/8 b - -", id="adjacent on file"),
        pytest.param("8/8/8/3k4/4K3/8/8/8 w - -", id="adjacent on diagonal"),
    ],
)
def test_king_rules_refuse(fen):
    assert_refused(fen)


@pytest.mark.parametrize(
    "fen",
    [
        pytest.param("8/8/8/2k5/4K3/8/8/8 w - -", id="two files apart"),
        pytest.param("8/8/8/k7/7K/8/8/8 w - -", id="a5 and h4 are not neighbours"),
        pytest.param("8/8/8/8/8/8/k7/7K b - -", id="a2 and h1 are not neighbours"),
    ],
)
def test_kings_apart_are_accepted(fen):
    SelfPlayGame(fen)


@pytest.mark.parametrize(
    "fen, accepted",
    [
        pytest.param("4k3/8/8/8/8/8/4r3/4K3 w - -", True, id="side to move in check"),
        pytest.param("4k3/8/8/8/8/3n4/4r3/4K3 w - -", True, id="side to move in double check"),
        pytest.param("4k3/8/8/8/8/8/3p4/4K3 w - -", True, id="side to move checked by pawn"),
        pytest.param("4k3/8/8/8/8/8/4R3/4K3 w - -", False, id="rook checks side not to move"),
        pytest.param("4k3/8/8/8/8/8/4R3/4K3 b - -", True, id="same rook, other side to move"),
        pytest.param("4k3/4p3/8/8/8/8/4R3/4K3 w - -", True, id="rook blocked"),
        pytest.param("4k3/3P4/8/8/8/8/8/4K3 w - -", False, id="white pawn checks diagonally"),
        pytest.param("4k3/4P3/8/8/8/8/8/4K3 w - -", True, id="white pawn ahead gives no check"),
        pytest.param("8/8/8/8/4P3/3k4/8/4K3 w - -", True, id="white pawn does not hit backwards"),
        pytest.param("4k3/8/8/8/8/8/3p4/4K3 b - -", False, id="black pawn checks diagonally"),
        pytest.param("4k3/8/8/8/8/8/4p3/4K3 b - -", True, id="black pawn ahead gives no check"),
        pytest.param("4k3/8/8/4K3/3p4/8/8/8 b - -", True, id="black pawn does not hit backwards"),
        pytest.param("4k3/8/3N4/8/8/8/8/4K3 w - -", False, id="knight checks"),
        pytest.param("1k6/8/7N/8/8/8/8/4K3 w - -", True, id="knight does not wrap"),
        pytest.param("4k3/8/8/8/B7/8/8/4K3 w - -", False, id="bishop checks"),
        pytest.param("4k3/3p4/8/8/B7/8/8/4K3 w - -", True, id="bishop blocked"),
        pytest.param("8/8/k7/8/7B/8/8/4K3 w - -", True, id="bishop does not wrap"),
        pytest.param("4k3/8/8/8/Q7/8/8/4K3 w - -", False, id="queen checks"),
        pytest.param("8/8/8/k7/7R/8/8/4K3 w - -", True, id="rook does not wrap"),
    ],
)
def test_only_the_side_not_to_move_may_not_be_in_check(fen, accepted):
    if accepted:
        SelfPlayGame(fen)
    else:
        assert_refused(fen)


# --- en passant ---------------------------------------------------------------------------

# White to move with a pawn on d5 and e5 empty: a kept en-passant square e5 would not hold a
# Black pawn, so the text is refused exactly when the field yields a file.
EMPTY_EP_TARGET = "4k3/8/8/3P4/8/8/8/4K3 w - {}"


@pytest.mark.parametrize("field", ["e6", "e3", "e1", "e8", "e6x", "e3-"])
def test_en_passant_field_with_file_and_digit_takes_the_file(field):
    assert_refused(EMPTY_EP_TARGET.format(field))


def assert_no_en_passant_square(fen):
    """The text is accepted and read as the same text with "-" in its en-passant field."""
    game = SelfPlayGame(fen)
    fields = fen.split(" ")
    assert position_fen(game).split(" ")[3] == "-"
    assert snapshot(game) == snapshot(SelfPlayGame(" ".join(fields[:3] + ["-"])))


@pytest.mark.parametrize("field", ["-", "z9", "i6", "E6", "e", "e9", "e0", "e-", "é6", "\x00", ""])
def test_en_passant_field_without_file_and_digit_is_no_square(field):
    assert_no_en_passant_square(EMPTY_EP_TARGET.format(field))


@pytest.mark.parametrize(
    "fen, pawn_square",
    [
        pytest.param("4k3/8/8/8/3pP3/8/8/4K3 b - e3", "e4", id="black to move, field e3"),
        pytest.param("4k3/8/8/8/3pP3/8/8/4K3 b - e6", "e4", id="black to move, field e6"),
        pytest.param("4k3/8/8/8/4Pp2/8/8/4K3 b - e3", "e4", id="capturer on f4"),
        pytest.param("4k3/8/8/3Pp3/8/8/8/4K3 w - e6", "e5", id="white to move, field e6"),
        pytest.param("4k3/8/8/3Pp3/8/8/8/4K3 w - e3", "e5", id="white to move, field e3"),
        pytest.param("4k3/8/8/pP6/8/8/8/4K3 w - a6", "a5", id="a-file"),
        pytest.param("4k3/8/8/6Pp/8/8/8/4K3 w - h6", "h5", id="h-file"),
        pytest.param("4k3/8/3n4/3pP3/8/8/8/4K3 w - d6", "d5", id="passed square occupied"),
    ],
)
def test_kept_en_passant_square_shows_the_pawn(fen, pawn_square):
    # Nothing but the en-passant exposure makes the passed pawn visible in these positions.
    assert square(pawn_square) in visible_squares(SelfPlayGame(fen))


@pytest.mark.parametrize(
    "fen",
    [
        pytest.param("4k3/8/8/8/4P3/8/8/4K3 b - e3", id="no capturer"),
        # The rest leave the candidate square empty: keeping it would refuse the text.
        pytest.param("4k3/8/8/8/8/3p4/8/4K3 b - e3", id="capturer on the wrong rank"),
        pytest.param("4k3/8/8/3p4/8/8/8/4K3 w - e6", id="neighbour of the wrong colour"),
        pytest.param("4k3/8/8/8/3P4/8/8/4K3 w - e6", id="white neighbour on the wrong rank"),
        pytest.param("4k3/8/8/8/7P/8/8/4K3 w - a6", id="no wrap from a5 to h4"),
        pytest.param("4k3/8/P7/8/8/8/8/4K3 w - h6", id="no wrap from h5 to a6"),
        pytest.param("4k3/8/8/8/8/7p/8/4K3 b - a3", id="no wrap from a4 to h3"),
        pytest.param("4k3/8/8/p7/8/8/8/4K3 b - h3", id="no wrap from h4 to a5"),
    ],
)
def test_en_passant_square_without_adjacent_capturer_is_dropped(fen):
    assert_no_en_passant_square(fen)


@pytest.mark.parametrize(
    "fen",
    [
        pytest.param("4k3/8/8/8/3p4/8/8/4K3 b - e3", id="no pawn on the square"),
        pytest.param("4k3/8/8/8/3pN3/8/8/4K3 b - e3", id="knight on the square"),
        pytest.param("4k3/8/8/8/3pp3/8/8/4K3 b - e3", id="own pawn on the square"),
        pytest.param("4k3/8/8/3PP3/8/8/8/4K3 w - e6", id="white's own pawn on e5"),
    ],
)
def test_kept_en_passant_square_must_hold_pawn_of_side_not_to_move(fen):
    assert_refused(fen)


# --- very long text -----------------------------------------------------------------------

MEGA = 1_000_000


@pytest.mark.parametrize(
    "fen, pieces",
    [
        pytest.param(START_FEN + " " + "9" * MEGA, None, id="long counter field"),
        # 1000007 rank moves wrap to rank 1: 1000007 % 8 == 7.
        pytest.param("k" + "/" * (MEGA + 7) + "K w - -", {"a8": -6, "a1": 6}, id="many ranks"),
        pytest.param(
            "k7/8/8/8/8/8/8/" + "N" * MEGA + "K w - -",
            {"a8": -6, "a1": 6, **{f + "1": 2 for f in "bcdefgh"}},
            id="many replacements",
        ),
        pytest.param(START_PLACEMENT + " w " + "K" * MEGA + " -", None, id="long castling field"),
        pytest.param(START_PLACEMENT + " w KQkq e" + "3" * MEGA, None, id="long ep field"),
        pytest.param(START_PLACEMENT + " w" + " " * MEGA, None, id="many empty fields"),
    ],
)
def test_long_text_accepted(fen, pieces):
    game = SelfPlayGame(fen)
    assert game.board == (START_BOARD if pieces is None else board_with(pieces))


@pytest.mark.parametrize(
    "fen",
    [
        pytest.param("8" * MEGA + " w - -", id="long placement"),
        pytest.param(START_PLACEMENT + " " + "w" * MEGA + " KQkq -", id="long side field"),
    ],
)
def test_long_text_refused(fen):
    assert_refused(fen)
