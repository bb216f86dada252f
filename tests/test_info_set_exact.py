"""The tracked set of positions a side considers possible, against brute force and along games.

In small positions the set fed a side's refreshes must hold exactly the end positions of every
opponent move sequence that reproduces what the side was shown (tests/info_set_reference.py).
Along whole games it must hold the true position while it is exact, and every position it
samples must show the side what it was shown. QUELMORA_INFO_SET_GAMES sets how many games the
second check plays (the suite plays a few; 2000 for a full run):

    QUELMORA_INFO_SET_GAMES=2000 python -m pytest -q -n 4 tests/test_info_set_exact.py
"""

from __future__ import annotations

import os
import random
from collections.abc import Callable, Sequence

import numpy as np
import pytest

from info_set_reference import Refresh, consistent_positions, key_of, refreshes
from quelmora import SelfPlayGame
from quelmora_batch import CHANNELS, InfoSet
from quelmora_rl.bots import GreedyBot, RandomBot, SearchBot, view_of

SMALL_STARTS = [
    "8/B6K/8/8/8/5k2/R4P2/n7 w - - 0 1",
    "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1",
    "4k3/3p4/8/8/8/8/2N5/4K3 b - - 0 1",
    "r3k3/8/8/8/8/8/8/4K2R w Kq - 0 1",
    "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1",
    "8/8/4k3/8/2b5/8/1P3N2/4K3 w - - 0 1",
    "7k/P7/8/8/8/8/6p1/K7 w - - 0 1",
    "1k6/8/1n6/8/8/8/5R2/6K1 b - - 0 1",
]
PRESENCE, SIDE_CHANNELS = slice(0, 14), slice(28, CHANNELS)  # what is seen; castling and material


def random_line(start: str | None, plies: int, rng: random.Random) -> list[str]:
    """Up to `plies` random moves from `start`, stopping before a move that takes a king."""
    game, moves = SelfPlayGame(start), []
    for _ in range(plies):
        legal = game.legal_actions_uci()
        if not legal:
            break
        move = rng.choice(legal)
        after = game.clone()
        after.apply(move)
        if after.is_terminal():
            break
        game, moves = after, [*moves, move]
    return moves


def small_views(count: int, seed: int) -> list[tuple[str | None, tuple[str, ...], bool]]:
    """(start, moves, side): small endgames a few plies in, and the first plies of a game."""
    rng = random.Random(seed)
    views = []
    for index in range(count):
        if index % 3 == 0:
            start, plies = None, rng.randrange(1, 7)  # up to three opponent moves
        else:
            start, plies = SMALL_STARTS[index % len(SMALL_STARTS)], rng.randrange(1, 9)
        views.append((start, tuple(random_line(start, plies, rng)), bool(rng.getrandbits(1))))
    return views


def tracked(start: str | None, views: Sequence[Refresh], white: bool, **options: int) -> InfoSet:
    """The side's set fed its refreshes, as a bot that has only its views would feed it."""
    possible = InfoSet(white, start, **options)
    for refresh in views:
        observation = np.asarray(refresh.observation, np.float32)
        possible.update(refresh.own_move, observation, list(refresh.legal_moves))
    return possible


@pytest.mark.parametrize("chunk", range(10))
def test_the_set_is_every_position_the_history_allows(chunk: int) -> None:
    for start, moves, white in small_views(24, seed=chunk):
        views = list(refreshes(start, moves, white))
        expected = consistent_positions(start, moves, white)
        possible = tracked(start, views, white)
        got = [key_of(fen) for fen in possible.fens()]
        assert possible.exact
        assert len(got) == len(possible) == len(set(got)), (start, moves, white)
        assert set(got) == expected, (start, moves, white, sorted(set(got) ^ expected))


@pytest.mark.parametrize(
    ("start", "moves", "white", "expected"),
    [
        # the knight was seen on a1 and then not: from a1 it can only have gone to b3 or c2
        (
            "8/B6K/8/8/8/5k2/R4P2/n7 w - - 0 1",
            ["a2a6", "a1c2"],
            True,
            {"8/B6K/R7/8/8/1n3k2/5P2/8 w - -", "8/B6K/R7/8/8/5k2/2n2P2/8 w - -"},
        ),
        # Black has seen nothing yet: any of White's twenty first moves
        (None, ["e2e4"], False, 20),
        # Black's pawn passed f6 beside White's pawn: taking en passant is possible
        (None, ["e2e4", "d7d5", "e4e5", "f7f5"], True, None),
    ],
)
def test_the_reference_on_histories_worked_by_hand(
    start: str | None, moves: list[str], white: bool, expected: set[str] | int | None
) -> None:
    keys = consistent_positions(start, moves, white)
    truth = list(refreshes(start, moves, white))[-1].key
    assert truth in keys
    if isinstance(expected, int):
        assert len(keys) == expected
    elif expected is not None:
        assert keys == expected
    else:
        assert truth.endswith(" f6") and all(key.split()[3] in ("-", "f6") for key in keys)


GAMES = int(os.environ.get("QUELMORA_INFO_SET_GAMES", "40"))
CHUNK = 10


def searcher(seed: int) -> SearchBot:
    """A quick search, not tracking: the games only need its style of play."""
    return SearchBot(seed=seed, samples=2, depth=1, tracked=False)


PAIRINGS: list[tuple[Callable[[int], object], Callable[[int], object]]] = [
    (RandomBot, RandomBot),
    (GreedyBot, RandomBot),
    (RandomBot, GreedyBot),
    (GreedyBot, GreedyBot),
    (searcher, GreedyBot),
    (RandomBot, searcher),
]


def play(pairing: int, seed: int, max_plies: int) -> tuple[str | None, list[str]]:
    """A game of two seeded bots from the start or a small endgame, up to `max_plies` plies."""
    rng = random.Random(seed)
    start = None if seed % 2 else rng.choice(SMALL_STARTS)
    white, black = (make(rng.getrandbits(32)) for make in PAIRINGS[pairing % len(PAIRINGS)])
    game, moves = SelfPlayGame(start), []
    while not game.is_terminal() and len(moves) < max_plies:
        view = view_of(game, len(moves))
        if not view.legal_moves:
            break
        move = (white if game.turn else black).choose(view)  # type: ignore[attr-defined]
        game.apply(move)
        moves.append(move)
    return start, moves


@pytest.mark.parametrize("chunk", range(max(GAMES // CHUNK, 1)))
def test_along_games_the_truth_is_in_the_set_and_samples_look_alike(chunk: int) -> None:
    for seed in range(chunk * CHUNK, (chunk + 1) * CHUNK):
        start, moves = play(seed // 2, seed, max_plies=120)  # every pairing from both starts
        for white in (True, False):
            possible = InfoSet(white, start, max_size=20_000, seed=seed)
            game, played = SelfPlayGame(start), 0
            for refresh in refreshes(start, moves, white):
                for move in moves[played : refresh.ply]:
                    game.apply(move)
                played = refresh.ply
                observation = np.asarray(refresh.observation, np.float32)
                where = (seed, white, refresh.ply)
                try:
                    possible.update(refresh.own_move, observation, list(refresh.legal_moves))
                except ValueError:
                    assert not possible.exact, where  # only a cut-down set can lose the truth
                    break
                assert len(possible) > 0, where
                if possible.exact:
                    assert possible.contains(game), where
                check_samples(possible, observation, refresh.legal_moves, seed + refresh.ply, where)


def check_samples(possible: InfoSet, observation: np.ndarray, legal: Sequence[str], seed: int, where: object) -> None:
    shown = observation.reshape(64, CHANNELS)
    batch = possible.sample(4, seed)
    for index in range(len(batch)):
        sample = batch.game(index)
        got = np.asarray(sample.encode_flattened(False), np.float32).reshape(64, CHANNELS)
        assert tuple(sample.legal_actions_uci()) == tuple(legal), where
        assert np.array_equal(got[:, PRESENCE], shown[:, PRESENCE]), where
        assert np.array_equal(got[:, SIDE_CHANNELS], shown[:, SIDE_CHANNELS]), where
