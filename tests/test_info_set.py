"""InfoSet: the positions one side considers possible, fed with that side's moves, observations
and legal moves alone. python-chess is the independent reference for the first moves; along
random games the true position must stay in the set while it is exact, and every element must
show the side what the side saw."""

import os
import random
import threading
from collections import Counter

import chess
import numpy as np
import pytest

from helpers import START_FEN, sigint_while
from quelmora import SelfPlayGame
from quelmora_batch import CASTLING, CHANNELS, FOG, MATERIAL, OWN_PIECES, InfoSet, position_fen

# Black's heavy pieces roam where White, boxed in at h1, sees nothing: the set of White grows
# about tenfold a ply.
HIDDEN_ARMY = "r3k2r/8/8/3q4/8/8/6PP/6NK w - - 0 1"

PRESENCE = slice(OWN_PIECES, FOG + 1)
MATERIALS = slice(MATERIAL, CHANNELS)


def observe(game):
    return np.asarray(game.encode_flattened(False), np.float32)


def what_must_match(game):
    """What a position shows the side to move that the set filters on: presence channels,
    castling rights, enemy material and the legal moves."""
    o = observe(game).reshape(64, CHANNELS)
    return (
        o[:, PRESENCE].tobytes(),
        o[0, CASTLING],
        o[1, CASTLING + 1],
        o[0, MATERIALS].tobytes(),
        frozenset(game.legal_actions_uci()),
    )


class Side:
    """One side's set, fed from the game as it is played."""

    def __init__(self, white, start=None, **options):
        self.set = InfoSet(white, start, **options)
        self.white = white
        self.pending = None
        self.lost = False

    def turn(self, game):
        """Updates the set; a set cut down to max_size may lose every consistent position, and
        is then followed no further."""
        try:
            self.set.update(self.pending, observe(game), game.legal_actions_uci())
        except ValueError as error:
            if self.set.exact or "lost every consistent position" not in str(error):
                raise
            self.lost = True
        self.pending = None


def play_random_game(seed, plies, start=None, check=None, **options):
    """Plays a random game from `start`, both sides tracking; check(side, game) at each turn."""
    rng = random.Random(seed)
    game = SelfPlayGame(start) if start else SelfPlayGame()
    sides = {True: Side(True, start, **options), False: Side(False, start, **options)}
    for _ in range(plies):
        side = sides[game.turn]
        if not side.lost:
            side.turn(game)
        if check and not side.lost:
            check(side, game)
        move = rng.choice(game.legal_actions_uci())
        side.pending = move
        game.apply(move)
        if game.is_terminal():
            break
    return sides, game


def chess_successors(fen):
    """The first four FEN fields of every position one legal move after `fen` (python-chess)."""
    board = chess.Board(fen)
    out = set()
    for move in board.pseudo_legal_moves:
        board.push(move)
        out.add(" ".join(board.fen(en_passant="xfen").split()[:4]))
        board.pop()
    return out


def fields(fens):
    return {" ".join(f.split()[:4]) for f in fens}


# --- construction and errors ----------------------------------------------------------------


def test_a_new_set_holds_its_start_alone():
    s = InfoSet(False, START_FEN, max_size=7, seed=3, threads=2)
    assert (len(s), s.exact, s.max_size, s.white, s.threads) == (1, True, 7, False, 2)
    assert fields(s.fens()) == {" ".join(START_FEN.split()[:4])}
    assert s.contains(SelfPlayGame())
    assert fields(InfoSet(True, SelfPlayGame("8/8/8/8/8/2k5/8/K7 b - - 0 1")).fens()) == {"8/8/8/8/8/2k5/8/K7 b - -"}


def test_a_right_left_without_its_rook_is_in_no_set():
    # The queen lands on its own rook, a move the list never offers, and White keeps its
    # queenside right: the game differs from the set's one position only by the piece on a1.
    game = SelfPlayGame("r3k2r/3p4/8/8/8/8/Q2P4/R3K2R w KQkq - 0 1")
    game.apply("a2a1")
    game.apply("d7d6")
    assert game.castle_eligible() == (True, True)
    assert not InfoSet(True, "r3k2r/8/3p4/8/8/8/3P4/R3K2R w KQkq - 0 1").contains(game)


@pytest.mark.parametrize(
    "arguments, options, error, text",
    [
        ((1,), {}, TypeError, "white"),
        ((True, "not a fen"), {}, ValueError, "Invalid FEN"),
        ((True,), {"max_size": 0}, ValueError, "max_size"),
        ((True,), {"seed": -1}, OverflowError, None),
        ((True,), {"threads": 0}, ValueError, "threads"),
        ((True, None, 5), {}, TypeError, None),
    ],
)
def test_construction_refuses_bad_arguments(arguments, options, error, text):
    with pytest.raises(error, match=text):
        InfoSet(*arguments, **options)


def first_turn_of_white():
    game = SelfPlayGame()
    side = Side(True)
    side.turn(game)
    return side.set, game


@pytest.mark.parametrize(
    "own_move, observation, legal, error, text",
    [
        (None, np.zeros((64, 34), np.float32), [], ValueError, "observation"),
        (None, np.zeros((64, CHANNELS), np.float64), [], TypeError, "observation"),
        (None, [0.0] * (64 * CHANNELS), [], TypeError, "observation"),
        (None, np.zeros(64 * CHANNELS, np.float32), [], ValueError, "encode_flattened"),
        (None, None, 5, TypeError, "legal_moves"),
        (None, None, ["e2e9"], ValueError, "legal_moves"),
        ("zz", None, None, ValueError, "own_move"),
        ("e2e5", None, None, ValueError, "not a legal move"),
        ("e2e4", None, ["e2e4"], ValueError, "consistent"),
    ],
)
def test_update_refuses_bad_inputs_and_keeps_the_set(own_move, observation, legal, error, text):
    s, game = first_turn_of_white()
    game.apply("e2e4")
    game.apply("e7e5")
    observation = observe(game) if observation is None else observation
    legal = game.legal_actions_uci() if legal is None else legal
    with pytest.raises(error, match=text):
        s.update(own_move, observation, legal)
    assert fields(s.fens()) == {" ".join(START_FEN.split()[:4])}
    s.update("e2e4", observe(game), game.legal_actions_uci())  # still usable
    assert s.contains(game)


@pytest.mark.parametrize("shape", [(64, CHANNELS), (64 * CHANNELS,)])
def test_update_reads_a_read_only_observation_of_either_shape(shape):
    game = SelfPlayGame()
    game.apply("e2e4")
    observation = observe(game).reshape(shape)
    observation.flags.writeable = False
    s = InfoSet(False)
    s.update(None, observation, tuple(game.legal_actions_uci()))
    assert len(s) == 20


def test_a_move_while_the_opponent_is_to_move_is_refused():
    s = InfoSet(False)
    game = SelfPlayGame()
    with pytest.raises(ValueError, match="opponent is to move"):
        s.update("e7e5", observe(game), game.legal_actions_uci())
    assert len(s) == 1


@pytest.mark.parametrize("value, error", [(0, ValueError), (257, ValueError), ("2", TypeError), (None, TypeError)])
def test_threads_refuses_what_is_not_a_count_of_threads(value, error):
    s = InfoSet(True, threads=3)
    with pytest.raises(error):
        s.threads = value
    with pytest.raises(AttributeError):
        del s.threads
    s.threads = 5
    assert s.threads == 5


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda s: s.sample(0, 1), ValueError),
        (lambda s: s.sample(1, -1), OverflowError),
        (lambda s: s.contains(START_FEN), TypeError),
    ],
)
def test_reads_refuse_bad_arguments(call, error):
    with pytest.raises(error):
        call(InfoSet(True))


# --- exactness against python-chess ---------------------------------------------------------


@pytest.mark.parametrize("white_move", ["e2e4", "g1f3", "a2a3"])
def test_after_white_first_move_black_considers_every_white_move(white_move):
    game = SelfPlayGame()
    game.apply(white_move)
    black = Side(False)
    black.turn(game)
    # Black sees nothing of White's half of the board from the start: all 20 moves stay.
    assert fields(black.set.fens()) == chess_successors(START_FEN)
    assert len(black.set) == 20 and black.set.exact and black.set.contains(game)
    assert black.set.tried == 20


def test_a_seen_reply_leaves_the_positions_that_show_it():
    # 1. e4 d5: the pawn on d5 is seen from e4, so only Black's moves that put a pawn on d5
    # (d7d5) and show nothing else remain.
    game = SelfPlayGame()
    white = Side(True)
    white.turn(game)
    white.pending = "e2e4"
    game.apply("e2e4")
    game.apply("d7d5")
    white.turn(game)
    expected = {
        f
        for f in chess_successors(chess_board_fen("e2e4"))
        if what_must_match(SelfPlayGame(f)) == what_must_match(game)
    }
    assert fields(white.set.fens()) == expected
    assert " ".join(position_fen(game).split()[:4]) in expected


def chess_board_fen(*moves):
    board = chess.Board()
    for move in moves:
        board.push_uci(move)
    return board.fen()


# --- along random games ---------------------------------------------------------------------


def check_turn(side, game):
    s = side.set
    if s.exact:
        assert s.contains(game)
    shown = what_must_match(game)
    batch = s.sample(8, seed=len(s))
    for i in range(len(batch)):
        element = batch.game(i)
        assert element.turn == side.white
        assert what_must_match(element) == shown


@pytest.mark.parametrize("seed", range(10))
def test_along_random_games_the_truth_is_in_the_set_and_every_element_fits(seed):
    play_random_game(seed, plies=60, check=check_turn, max_size=3000)


@pytest.mark.parametrize(
    "start",
    [
        "8/B6K/8/8/8/5k2/R4P2/n7 w - - 0 1",
        "r3k2r/pppq1ppp/8/3pP3/8/8/PPP2PPP/R3K2R w KQkq d6 0 1",
        "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1",
    ],
)
def test_from_known_positions_the_truth_stays_in_the_set(start):
    for seed in range(4):
        play_random_game(seed, plies=40, start=start, check=check_turn, max_size=3000)


def test_the_knight_that_was_seen_can_only_be_where_it_could_have_gone():
    # After a2a6 the rook no longer sees a1; the knight seen there went to b3 or c2, or stayed.
    start = "8/B6K/8/8/8/5k2/R4P2/n7 w - - 0 1"
    game = SelfPlayGame(start)
    white = Side(True, start)
    white.turn(game)
    white.pending = "a2a6"
    game.apply("a2a6")
    game.apply("a1c2")
    white.turn(game)
    squares = np.nonzero(white.set.marginals()[:, 8])[0]  # Black knight
    assert {chess.square_name(int(sq)) for sq in squares} <= {"b3", "c2"}
    assert white.set.contains(game)


# --- sampling, the cap, marginals -----------------------------------------------------------


def black_after(move, **options):
    game = SelfPlayGame()
    game.apply(move)
    black = Side(False, **options)
    black.turn(game)
    return black.set


def chi_square(counts, expected):
    return sum((c - expected) ** 2 / expected for c in counts)


def test_samples_are_uniform_over_the_set():
    s = black_after("e2e4")
    batch = s.sample(20000, seed=5)
    counts = Counter(position_fen(batch.game(i)) for i in range(len(batch)))
    assert set(fields(counts)) == fields(s.fens())
    # 19 degrees of freedom: 60 is far beyond any seed's chance (p < 1e-5).
    assert chi_square(counts.values(), 1000) < 60


def test_samples_follow_their_seed():
    s = black_after("e2e4")

    def draw(seed):
        return [position_fen(b.game(i)) for b in [s.sample(50, seed)] for i in range(50)]

    assert draw(1) == draw(1) != draw(2)


def test_a_capped_set_keeps_a_reproducible_subset():
    full = fields(black_after("e2e4").fens())
    capped = black_after("e2e4", max_size=5, seed=1)
    assert len(capped) == 5 and not capped.exact
    assert fields(capped.fens()) <= full
    assert capped.fens() == black_after("e2e4", max_size=5, seed=1).fens()
    assert capped.fens() != black_after("e2e4", max_size=5, seed=2).fens()


def test_the_capped_subset_is_uniform_over_seeds():
    counts = Counter()
    for seed in range(2000):
        counts.update(black_after("e2e4", max_size=5, seed=seed).fens())
    assert len(counts) == 20
    assert chi_square(counts.values(), 2000 * 5 / 20) < 60


def test_a_capped_set_that_loses_the_truth_says_so():
    sizes = []

    def record(side, game):
        sizes.append((len(side.set), side.set.exact))

    sides, _ = play_random_game(5, plies=60, check=record, max_size=3000)
    assert any(side.lost for side in sides.values())


def test_a_capped_set_shrinks_when_observations_filter_it():
    sizes = []

    def record(side, game):
        if side.white:
            sizes.append((len(side.set), side.set.exact))

    play_random_game(1, plies=16, start=HIDDEN_ARMY, check=record, max_size=300)
    capped = next(i for i, (n, exact) in enumerate(sizes) if not exact)
    assert sizes[capped][0] == 300
    assert all(n <= 300 and not exact for n, exact in sizes[capped:])
    assert any(n < 300 for n, _ in sizes[capped:])


def test_marginals_are_the_shares_of_the_pieces_in_the_set():
    sides, _ = play_random_game(3, plies=5)
    for side in sides.values():
        s = side.set
        counts = np.zeros((64, 13))
        for fen in s.fens():
            board = chess.Board(fen)
            for sq in range(64):
                piece = board.piece_at(sq)
                counts[sq, 0 if piece is None else piece.piece_type + (0 if piece.color else 6)] += 1
        np.testing.assert_allclose(s.marginals(), counts / len(s), rtol=1e-6)
        assert s.marginals().dtype == np.float32


# --- threads and interrupts -----------------------------------------------------------------


def grow(plies, seed=0, **options):
    """White's set along a random game from HIDDEN_ARMY, and the game."""
    sides, game = play_random_game(seed, plies=plies, start=HIDDEN_ARMY, **options)
    return sides[True], game


# More threads than cores too: threads that the system deschedules while they add to the new set
# must neither lose a position nor hold the others up for good.
@pytest.mark.parametrize("threads", [4, 2 * (os.cpu_count() or 1)])
def test_the_set_is_the_same_on_one_and_many_threads(threads):
    one, _ = grow(11, threads=1)
    many, _ = grow(11, threads=threads)
    assert len(one.set) > 100000
    with pytest.raises(ValueError, match="100000"):
        one.set.fens()
    np.testing.assert_array_equal(one.set.marginals(), many.set.marginals())
    a, b = one.set.sample(64, 9), many.set.sample(64, 9)
    assert [position_fen(a.game(i)) for i in range(64)] == [position_fen(b.game(i)) for i in range(64)]


def updating(s):
    """True while an update holds the set."""
    try:
        len(s)
    except RuntimeError:
        return True
    return False


@pytest.mark.skipif(
    threading.current_thread() is not threading.main_thread(), reason="signals reach the main thread only"
)
@pytest.mark.parametrize("threads", [1, 3])
def test_ctrl_c_stops_an_update_and_leaves_the_set_unchanged(threads):
    white, game = grow(10, threads=threads)
    s = white.set
    assert len(s) > 3 * 4096 * threads  # several pieces of work
    before = (len(s), s.marginals())
    move, observation, legal = white.pending, observe(game), game.legal_actions_uci()

    with sigint_while(lambda: updating(s)), pytest.raises(KeyboardInterrupt):
        for _ in range(200):
            s.update(move, observation, legal)
            s = grow(10, threads=threads)[0].set  # not interrupted: again from the same set
    assert not updating(s)
    assert len(s) == before[0]
    np.testing.assert_array_equal(s.marginals(), before[1])
    s.update(move, observation, legal)
    assert s.contains(game)
