"""Sampled positions agree with the view they were drawn from wherever the view is certain."""

from __future__ import annotations

import random
from collections.abc import Iterator

import numpy as np
import numpy.typing as npt
import pytest

from quelmora import SelfPlayGame
from quelmora_batch import CHANNELS
from quelmora_rl.bots import View, sample_positions, view_of
from quelmora_rl.bots.knowledge import king_captures, read

HIDDEN, OWN_PIECES, CASTLING, MATERIAL = 13, slice(0, 6), slice(28, 30), slice(30, CHANNELS)
FEN_KINDS = {"p": 1, "n": 2, "b": 3, "r": 4, "q": 5, "k": 6}


def random_views(count: int, seed: int) -> Iterator[tuple[SelfPlayGame, View]]:
    """Positions of seeded random games at random plies, with the game they come from."""
    rng = random.Random(seed)
    while count:
        game = SelfPlayGame()
        for _ in range(rng.randrange(160)):
            moves = game.legal_actions_uci()
            if game.is_terminal() or not moves:
                break
            game.apply(rng.choice(moves))
        if not game.is_terminal() and game.legal_actions_uci():
            count -= 1
            yield game, view_of(game)


def observation(game: SelfPlayGame) -> npt.NDArray[np.float32]:
    return np.asarray(game.encode_flattened(), dtype=np.float32).reshape(64, CHANNELS)


def samplable() -> Iterator[View]:
    """Views where the enemy king is not en prise (no FEN can describe those)."""
    for _, view in random_views(150, seed=7):
        if not king_captures(view, read(view)):
            yield view


@pytest.fixture(scope="module")
def samples() -> list[tuple[View, list[str]]]:
    return [(view, sample_positions(view, 6, seed=i)) for i, view in enumerate(samplable())]


def test_every_sample_gives_the_side_to_move_the_same_view(samples: list[tuple[View, list[str]]]) -> None:
    assert len(samples) > 100
    for view, fens in samples:
        seen = view.observation[:, HIDDEN] == 0.0
        for fen in fens:
            game = SelfPlayGame(fen)  # accepted, or ValueError fails the test
            got = observation(game)
            assert game.turn == view.white, fen
            assert np.array_equal(got[:, HIDDEN], view.observation[:, HIDDEN]), fen
            assert np.array_equal(got[seen, :HIDDEN], view.observation[seen, :HIDDEN]), fen
            assert np.array_equal(got[:, OWN_PIECES], view.observation[:, OWN_PIECES]), fen
            assert np.array_equal(got[:, MATERIAL], view.observation[:, MATERIAL]), fen
            assert np.array_equal(got[:, CASTLING], view.observation[:, CASTLING]), fen
            assert tuple(game.legal_actions_uci()) == view.legal_moves, fen


def test_samples_have_one_king_a_side_and_no_pawn_on_a_last_rank(samples: list[tuple[View, list[str]]]) -> None:
    for _, fens in samples:
        for fen in fens:
            rows = SelfPlayGame(fen).board
            pieces = [value for row in rows for value in row]
            assert pieces.count(6) == 1 and pieces.count(-6) == 1, fen
            assert 1 not in rows[0] + rows[7] and -1 not in rows[0] + rows[7], fen


def test_remembered_pieces_in_the_fog_stay_where_they_were_seen(samples: list[tuple[View, list[str]]]) -> None:
    """When the enemy still has as many pieces of a kind as are remembered in the fog, every
    remembered one is where it was last seen."""
    checked = 0
    for view, fens in samples:
        knowledge = read(view)
        sign = -1 if view.white else 1
        for kind, value in FEN_KINDS.items():
            fogged = [s for s, (k, _) in knowledge.believed_enemy.items() if k == kind and s not in knowledge.visible]
            seen = sum(1 for k in knowledge.seen_enemy.values() if k == kind)
            if not fogged or len(fogged) > knowledge.enemy_counts[kind] - seen:
                continue
            for fen in fens:
                rows = SelfPlayGame(fen).board
                assert all(rows[7 - s // 8][s % 8] == sign * value for s in fogged), (fen, kind)
            checked += 1
    assert checked > 50


def test_the_same_seed_gives_the_same_samples() -> None:
    view = view_of(SelfPlayGame())
    assert sample_positions(view, 8, seed=3) == sample_positions(view, 8, seed=3)
    assert len(set(sample_positions(view, 8, seed=3))) > 1


def test_a_king_en_prise_cannot_be_sampled() -> None:
    game = SelfPlayGame("6k1/8/8/1q5R/8/8/8/4K3 b - - 0 1")
    game.apply("g8h8")  # into the rook's file
    with pytest.raises(ValueError, match="capture the enemy king"):
        sample_positions(view_of(game), 1)


def test_an_en_passant_capture_is_kept() -> None:
    game = SelfPlayGame("4k3/3p4/8/4P3/8/8/8/4K3 b - - 0 1")
    game.apply("d7d5")
    view = view_of(game)
    assert "e5d6" in view.legal_moves
    for fen in sample_positions(view, 4, seed=0):
        assert "e5d6" in SelfPlayGame(fen).legal_actions_uci()
