"""Policy-vector index of a move, from the side to move's point of view."""

import pytest

from helpers import FILES, play, snapshot
from quelmora import SelfPlayGame
from quelmora_batch import ACTIONS, START_FEN

BLACK_TO_MOVE = START_FEN.replace(" w ", " b ")


@pytest.mark.parametrize(
    "fen, text, index",
    [
        (None, "e2e4", 796),
        (None, "g1f3", 405),
        (None, "e1g1", 262),
        (BLACK_TO_MOVE, "e7e5", 796),
        (BLACK_TO_MOVE, "g8f6", 405),
        (BLACK_TO_MOVE, "e8g8", 262),
        (BLACK_TO_MOVE, "e2e4", 3364),
        (None, "e7e8q", 4304),
        (None, "e7d8q", 4304),  # the destination is not part of a promotion's index
        (None, "e7f8q", 4304),
        (None, "e7e8r", 4305),
        (None, "e7e8b", 4306),
        (None, "e7e8n", 4307),
        (BLACK_TO_MOVE, "e2e1q", 4304),
        (BLACK_TO_MOVE, "e2e1n", 4307),
        (None, "a7a8q", 4288),
        (None, "h7h8n", 4319),
        (None, "a1a1", 0),
        (None, "h8h8", 4095),
        (None, "h8h8n", 4351),
        (BLACK_TO_MOVE, "a8a8", 0),
        (None, "e7e8", 3388),
        (None, "e2e4q", 4144),
        (None, "a1h8", 63),  # no piece could make it: nothing is checked
    ],
)
def test_index(fen, text, index):
    assert SelfPlayGame(fen).action_index(text) == index


def all_squares():
    return [f + r for r in "12345678" for f in FILES]


@pytest.mark.parametrize("fen", [None, BLACK_TO_MOVE])
def test_indices_fill_the_policy_vector(fen):
    game = SelfPlayGame(fen)
    plain = {game.action_index(a + b) for a in all_squares() for b in all_squares()}
    assert plain == set(range(4096))
    # any destination will do for a promotion; take the square itself
    promotions = {game.action_index(a + a + p) for a in all_squares() for p in "qrbn"}
    assert promotions == set(range(4096, ACTIONS))


def test_black_index_is_white_index_of_mirrored_move():
    white, black = SelfPlayGame(), SelfPlayGame(BLACK_TO_MOVE)

    def mirror(sq):
        return sq[0] + str(9 - int(sq[1]))

    for a in all_squares()[::5]:
        for b in all_squares()[::3]:
            for p in ("", "q", "n"):
                assert black.action_index(a + b + p) == white.action_index(mirror(a) + mirror(b) + p)


def test_python_chess_move_gives_same_index():
    chess = pytest.importorskip("chess")
    game = SelfPlayGame()
    for text in ("e2e4", "e7e8q", "b7a8n"):
        assert game.action_index(chess.Move.from_uci(text)) == game.action_index(text)


@pytest.mark.parametrize("text", ["", "e2e9", "e7e8k"])
def test_refused_text(text):
    game = play(SelfPlayGame(), "e2e4")
    before = snapshot(game)
    with pytest.raises(ValueError) as info:
        game.action_index(text)
    assert info.value.args == ("Invalid UCI move",)
    assert info.value.__cause__ is None
    assert snapshot(game) == before


def test_index_after_game_has_ended():
    game = play(SelfPlayGame(), "e3e8")  # empty source, Black's king taken
    assert game.is_terminal()
    assert game.action_index("e2e4") == 796
    assert game.action_index("e7e8q") == 4304


def test_index_reads_only_the_side_to_move():
    # same side to move, different positions and histories: same indices
    game = play(SelfPlayGame(), "e2e4", "e7e5", "g1f3")
    other = SelfPlayGame("4k3/8/8/8/8/8/8/4K3 b - - 0 1")
    for text in ("e7e5", "g8f6", "a2a1q", "h1a8"):
        assert game.action_index(text) == other.action_index(text)
