"""Bots and OpenSpiel's search on the positions a side's whole history allows.

A bot the arena resets tracks its set from its own views; the OpenSpiel resampler replays the
player's history from the state. Either way the positions drawn must be exactly the ones the
brute force of tests/info_set_reference.py finds, and never the true one by a peek.
"""

from __future__ import annotations

import random

import pytest

pyspiel = pytest.importorskip("pyspiel")

from info_set_reference import consistent_positions, key_of  # noqa: E402
from quelmora import SelfPlayGame  # noqa: E402
from quelmora_batch import InfoSet  # noqa: E402
from quelmora_rl.arena import GameSpec, play_game  # noqa: E402
from quelmora_rl.bots import SearchBot, Tracker, make, sample_positions, view_of  # noqa: E402
from quelmora_rl.records import replay  # noqa: E402

KNIGHT_FEN = "8/B6K/8/8/8/5k2/R4P2/n7 w - - 0 1"
# The rook leaves a2; the knight, seen on a1, jumps out of sight: to b3 or c2, nowhere else.
KNIGHT_LINE = ["a2a6", "a1c2"]
OPENING_LINE = ["e2e4", "d7d5", "e4d5", "g8f6"]


def track(start: str | None, moves: list[str], white: bool) -> tuple[InfoSet, SelfPlayGame]:
    """The set of a tracker fed the side's views along `moves`, and the true game at the end
    (the side to move in it)."""
    tracker, game, known = Tracker(), SelfPlayGame(start), None
    tracker.reset(white, start)
    for ply, move in enumerate([*moves, None]):
        if game.turn == white:
            known = tracker.observe(view_of(game, ply))
        if move is None:
            break
        if game.turn == white:
            tracker.played(move)
        game.apply(move)
    assert known is not None and game.turn == white
    return known, game


@pytest.mark.parametrize(
    ("start", "moves", "white"),
    [
        (KNIGHT_FEN, KNIGHT_LINE, True),
        (None, OPENING_LINE, True),
        (None, OPENING_LINE[:3], False),
    ],
)
def test_tracked_samples_are_exactly_the_positions_the_history_allows(start, moves, white) -> None:
    known, game = track(start, moves, white)
    expected = consistent_positions(start, moves, white)
    drawn = {key_of(fen) for fen in sample_positions(view_of(game), 400, seed=1, known=known)}
    assert key_of(game) in expected
    assert drawn <= expected
    if len(expected) <= 20:
        assert drawn == expected  # 400 uniform draws miss one of 20 with odds below 1e-7


def test_the_tracker_refuses_views_out_of_order() -> None:
    tracker, game = Tracker(), SelfPlayGame()
    with pytest.raises(RuntimeError, match="before reset"):
        tracker.observe(view_of(game))
    tracker.reset(True)
    tracker.observe(view_of(game, 0))
    with pytest.raises(ValueError, match="next one"):
        tracker.observe(view_of(game, 0))
    game.apply("e2e4")
    with pytest.raises(ValueError, match="next one"):
        tracker.observe(view_of(game, 1))  # Black's view


class RecordingBot:
    """A random bot that notes every reset and view it is given."""

    def __init__(self, seed: int = 0) -> None:
        self.rng, self.calls = random.Random(seed), []

    def reset(self, white: bool, fen: str | None = None) -> None:
        self.calls.append(("reset", white, fen))

    def choose(self, view) -> str:
        self.calls.append(("view", view.white, view.ply))
        return self.rng.choice(view.legal_moves)

    @property
    def settings(self) -> dict[str, object]:
        return {"calls": self.calls}


def recording(seed: int = 0) -> RecordingBot:
    return RecordingBot(seed)


def test_the_arena_resets_each_bot_with_its_colour_and_the_start_before_its_views() -> None:
    spec = GameSpec(0, "test_tracked_bots:recording", "test_tracked_bots:recording", 3, 12, KNIGHT_FEN)
    record = play_game(spec)
    for white, settings in ((True, record.white_settings), (False, record.black_settings)):
        calls = settings["calls"]
        assert calls[0] == ("reset", white, KNIGHT_FEN)
        views = calls[1:]
        assert [c[0] for c in views] == ["view"] * len(views) and views
        assert all(c[1] == white for c in views)
        assert [c[2] for c in views] == sorted(c[2] for c in views)


@pytest.mark.parametrize("name", ["search", "search-heuristic"])
def test_search_plays_whole_seeded_games_in_the_arena(name: str) -> None:
    spec = GameSpec(0, name, "random", 11, 40, KNIGHT_FEN)
    first = play_game(spec)
    replay(first)
    assert play_game(spec) == first


def test_search_without_a_reset_still_chooses_from_its_view() -> None:
    game = SelfPlayGame(KNIGHT_FEN)
    assert SearchBot(seed=2).choose(view_of(game)) in game.legal_actions_uci()


def test_ismcts_plays_a_whole_seeded_game_in_the_arena() -> None:
    spec = GameSpec(0, "ismcts", "random", 5, 16, KNIGHT_FEN)
    first = play_game(spec)
    replay(first)
    assert first.white_settings["simulations"] == 60
    assert play_game(spec) == first


def test_ismcts_takes_a_king_it_sees() -> None:
    fen = "6k1/8/8/1q5R/8/8/8/4K3 b - - 0 1"
    game = SelfPlayGame(fen)
    game.apply("g8h8")  # onto the rook's file
    bot = make("ismcts", seed=0)
    bot.reset(True, fen)  # type: ignore[attr-defined]
    assert bot.choose(view_of(game, 1)) == "h5h8"


def spiel_state(start: str | None, moves: list[str]):
    from quelmora_rl.openspiel import action_id_of, state_from

    game = pyspiel.load_game("quelmora_fog_chess")
    state = game.new_initial_state() if start is None else state_from(start, game=game)
    for move in moves:
        state.apply_action(action_id_of(move, state.current_player() == 0))
    return state


def sample_keys(sample, state, draws: int) -> set[str]:
    player = state.current_player()
    keys = set()
    for _ in range(draws):
        drawn = sample(state, player)
        assert drawn.information_state_string(player) == state.information_state_string(player)
        assert drawn.legal_actions() == state.legal_actions()
        keys.add(key_of(drawn.selfplay_game))
    return keys


@pytest.mark.parametrize(
    ("start", "moves"),
    [
        (KNIGHT_FEN, KNIGHT_LINE),
        (None, OPENING_LINE),
        (None, OPENING_LINE[:3]),
        (None, ["g1f3", "b8c6", "f3e5"]),
    ],
)
def test_the_openspiel_resampler_draws_exactly_what_the_history_allows(start, moves) -> None:
    from quelmora_rl.openspiel import make_resampler

    state = spiel_state(start, moves)
    expected = consistent_positions(start, moves, state.current_player() == 0)
    keys = sample_keys(make_resampler(3), state, 300)
    assert keys <= expected
    if len(expected) <= 15:
        assert keys == expected  # 300 uniform draws miss one of 15 with odds below 1e-7


def test_the_openspiel_resampler_extends_its_set_along_a_game() -> None:
    # One resampler asked at every turn of both players, as two searching bots would ask it,
    # draws what a fresh one draws for the last turn alone.
    from quelmora_rl.openspiel import make_resampler

    line = [*OPENING_LINE, "b1c3", "f6d5"]
    shared = make_resampler(8)
    for plies in range(len(line) + 1):
        state = spiel_state(None, line[:plies])
        expected = consistent_positions(None, line[:plies], state.current_player() == 0)
        assert sample_keys(shared, state, 20) <= expected


def test_a_state_started_from_one_side_s_knowledge_falls_back_to_the_view() -> None:
    # A sample's own history begins where only its player knew the board: nothing to replay.
    from quelmora_rl.openspiel import make_resampler

    state = spiel_state(None, OPENING_LINE)
    sample = make_resampler(1)
    drawn = sample(state, 0)
    again = sample(drawn, 0)
    assert again.information_state_string(0) == state.information_state_string(0)
    assert again.legal_actions() == state.legal_actions()


def test_a_cut_down_set_that_loses_the_truth_falls_back_to_the_view() -> None:
    # Black's set after White's first move holds twenty positions; kept to one it is almost
    # surely wrong, and lost once White's pieces come into view.
    from quelmora_rl.openspiel import make_resampler

    line = ["e2e4", "e7e5", "g1f3", "b8c6", "f1c4", "g8f6", "f3e5", "c6e5"]
    sample = make_resampler(2, max_size=1)
    for plies in range(1, len(line) + 1, 2):
        state = spiel_state(None, line[:plies])
        for _ in range(3):
            drawn = sample(state, 1)
            assert drawn.information_state_string(1) == state.information_state_string(1)
            assert drawn.legal_actions() == state.legal_actions()
