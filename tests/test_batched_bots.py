"""Batched bots choose, game by game and ply by ply, what the per-view bots choose."""

from __future__ import annotations

import random
import re
from pathlib import Path

import numpy as np
import pytest

from quelmora_batch import ACTIONS, CHANNELS, STALENESS, GameBatch, choose_random, seed_bot_streams
from quelmora_rl import compact
from quelmora_rl.bots import BatchBot, View, make, make_batch, view_of

GAMES = 12
MAX_PLIES = 160  # a game this long is restarted by hand, so resets come from both paths


# How a step writes the rows a bot reads: the observation, the dtype of the move lists, and
# whether the entries past a count are left as they were (pad=False).
LAYOUTS = {
    "compact": ("compact", np.int32, True),
    "float32": ("observations", np.int32, True),
    "float16": ("observations", np.int32, True),
    "compact, int16 unpadded": ("compact", np.int16, False),
}


def outputs(games: int, layout: str) -> dict[str, np.ndarray]:
    key, actions, _ = LAYOUTS[layout]
    rows = (
        np.empty((games, *GameBatch.COMPACT_SHAPE), GameBatch.COMPACT_DTYPE)
        if key == "compact"
        else np.empty((games, 64, CHANNELS), np.dtype(layout))
    )
    return {
        key: rows,
        "legal_actions": np.full((games, 256), 7, actions),
        "counts": np.empty(games, np.int32),
        "terminal": np.empty(games, np.bool_),
    }


class Referees:
    """One per-view bot per game and colour, remade with the same seeds as the batched ones."""

    def __init__(self, names: dict[bool, str], seeds: dict[bool, list[int]]) -> None:
        self.names = names
        self.bots = {white: [make(names[white], seed) for seed in seeds[white]] for white in (True, False)}

    def reset(self, white: bool, row: int, seed: int) -> None:
        self.bots[white][row] = make(self.names[white], seed)


@pytest.mark.parametrize("layout", list(LAYOUTS))
@pytest.mark.parametrize("white, black", [("greedy", "random"), ("random", "greedy"), ("greedy", "greedy")])
def test_batched_bots_play_the_moves_of_the_per_view_bots(white: str, black: str, layout: str) -> None:
    names = {True: white, False: black}
    seeds = {True: list(range(100, 100 + GAMES)), False: list(range(200, 200 + GAMES))}
    batched = {side: make_batch(names[side], seeds[side]) for side in (True, False)}
    referees = Referees(names, seeds)
    batch, out, turns = GameBatch(GAMES), outputs(GAMES, layout), np.empty(GAMES, np.bool_)
    key, _, pad = LAYOUTS[layout]
    plies, next_seed, restarts, waiting = np.zeros(GAMES, np.int64), 1000, 0, np.full(GAMES, -1, np.int32)
    batch.step(waiting, **out, pad=pad)
    rows = out[key]
    for _ in range(600):
        batch.write_turns(turns)
        choices = {
            side: batched[side].choose_batch(rows, out["legal_actions"], out["counts"], where=turns == side)
            for side in (True, False)
        }
        played = np.where(turns, choices[True], choices[False])
        for i in range(GAMES):
            game = batch.game(i)
            expected = referees.bots[bool(turns[i])][i].choose(view_of(game, int(plies[i])))
            assert game.legal_actions_uci()[played[i]] == expected, f"game {i}, ply {plies[i]}"
            assert choices[not turns[i]][i] == -1
        batch.step(played, **out, pad=pad, reset=True)
        plies += 1
        stale = plies >= MAX_PLIES
        ended = out["terminal"] | stale
        if stale.any():
            batch.reset(stale)
            batch.step(waiting, **out, pad=pad)  # the rows of the games restarted by hand
        restarts += int(ended.sum())
        for i in np.flatnonzero(ended).tolist():
            for side in (True, False):
                batched[side].reset([i], [next_seed])
                referees.reset(side, i, next_seed)
                next_seed += 1
        plies[ended] = 0
    assert restarts >= GAMES  # every game, or nearly, went through a restart


SEEDS = [0, 1, 7, 2**31, 2**32 - 1, 2**32, 2**32 + 1, 123456789012345, 2**63, 2**64 - 1, -5]


def streams_of(seeds: list[int]) -> np.ndarray:
    streams = np.empty((len(seeds), 625), np.int32)
    words = np.array([abs(s) for s in seeds], np.uint64).view(np.int64)
    seed_bot_streams(streams, np.arange(len(seeds), dtype=np.int64), words)
    return streams


def test_streams_start_as_python_seeds_them() -> None:
    streams = streams_of(SEEDS)
    for seed, stream in zip(SEEDS, streams):
        assert tuple(stream.view(np.uint32).tolist()) == random.Random(seed).getstate()[1], seed


@pytest.mark.parametrize("size", [1, 2, 3, 5, 20, 64, 255, 1000, 1728])
def test_random_draws_what_choice_draws(size: int) -> None:
    # Enough draws to refill the twister's words a few times, sizes where choice draws again.
    streams, references = streams_of(SEEDS), [random.Random(seed) for seed in SEEDS]
    counts, out = np.full(len(SEEDS), size, np.int32), np.empty(len(SEEDS), np.int32)
    for _ in range(700):
        choose_random(streams, counts, out)
        assert out.tolist() == [r.choice(range(size)) for r in references]
    assert [tuple(s.view(np.uint32).tolist()) for s in streams] == [r.getstate()[1] for r in references]


# Positions where the action index alone does not say where a move lands (promotions), where a
# king is only remembered, and where captures of different worth compete.
POSITIONS = [
    "r1n1k3/1P6/8/8/8/8/8/4K3 w - - 0 1",  # b7: push, take the rook, take the knight
    "rn2k3/1P6/8/8/8/8/8/4K3 w - - 0 1",  # blocked ahead: only the capture
    "4k3/8/8/8/8/8/6p1/4KN1R b - - 0 1",  # Black's g2 takes the knight or the rook
    "4k3/8/8/8/8/8/1p6/R1B1K3 b - - 0 1",  # Black's b2: push or take either way
    "4k3/8/8/3q4/8/2N5/8/4K3 w - - 0 1",  # the knight takes the queen
    "7k/8/8/8/8/8/8/R3K3 w - - 0 1",  # the rook sees no king
]


@pytest.mark.parametrize("layout", list(LAYOUTS))
@pytest.mark.parametrize("fen", POSITIONS)
def test_batched_greedy_matches_on_positions_that_matter(fen: str, layout: str) -> None:
    seeds = list(range(40))
    batch, out = GameBatch.from_fens([fen] * len(seeds)), outputs(len(seeds), layout)
    batch.step(np.full(len(seeds), -1, np.int32), **out, pad=LAYOUTS[layout][2])
    rows = out[LAYOUTS[layout][0]]
    chosen = make_batch("greedy", seeds).choose_batch(rows, out["legal_actions"], out["counts"])
    moves = batch.game(0).legal_actions_uci()
    view = view_of(batch.game(0))
    assert [moves[j] for j in chosen] == [make("greedy", seed).choose(view) for seed in seeds]


def square_name(square: int) -> str:
    return "abcdefgh"[square % 8] + str(square // 8 + 1)


@pytest.mark.parametrize("planes", [None, np.float32, np.float16])
@pytest.mark.parametrize("white", [True, False])
def test_batched_greedy_matches_on_any_row(white: bool, planes: type[np.floating] | None) -> None:
    # Rows no game need reach: any square codes (kings remembered where no move of a game could
    # land, many ties), in float `planes` with odd values among them too, and moves between
    # any squares, each given to GreedyBot as a view.
    rng, games = np.random.default_rng(int(white)), 300
    rows = np.zeros((games, 200), np.uint8)
    rows[:, :64] = rng.integers(0, compact.CODES, (games, 64))
    counts = rng.integers(0, 40, games).astype(np.int32)
    actions = np.full((games, 40), -1, np.int32)
    observations = compact.expand(rows)
    # Values no encoder writes, where the bots read the planes as numpy's argmax does.
    if planes:
        odd = rng.random((games, 64, STALENESS)) < 0.02  # the presence and belief channels
        observations[..., :STALENESS][odd] = rng.choice([np.nan, 2.0, -1.0, 0.5, -0.0, 1e-7], int(odd.sum()))
        observations = observations.astype(planes).astype(np.float32)  # what float16 rows hold
    views = []
    for i in range(games):
        pairs = rng.choice(64 * 64, counts[i], replace=False)
        actions[i, : counts[i]] = pairs
        flip = 0 if white else 56
        moves = tuple(square_name((p // 64) ^ flip) + square_name((p % 64) ^ flip) for p in pairs.tolist())
        views.append(View(observations[i], moves, actions[i, : counts[i]], white, 0))
    chosen = make_batch("greedy", range(games)).choose_batch(
        observations.astype(planes) if planes else rows, actions, counts
    )
    expected = [
        views[i].legal_moves.index(make("greedy", i).choose(views[i])) if counts[i] else -1 for i in range(games)
    ]
    assert chosen.tolist() == expected


def test_a_game_without_moves_or_left_out_gets_minus_one_and_keeps_its_stream() -> None:
    rows = np.zeros((3, 200), np.uint8)
    actions = np.tile(np.arange(8, dtype=np.int32) + 8 * 64 + 16, (3, 1))  # moves onto empty squares
    rows[:, :64] = 13 * 13 + 12  # nothing seen, believed empty
    counts = np.array([8, 0, 8], np.int32)
    first = make_batch("random", [5, 5, 5])
    chosen = first.choose_batch(rows, actions, counts, where=np.array([True, True, False]))
    assert chosen[1] == -1 and chosen[2] == -1
    again = first.choose_batch(rows, actions, counts)
    fresh = make_batch("random", [5, 5, 5]).choose_batch(rows, actions, counts)
    assert again[2] == fresh[2] == chosen[0] and again[0] != -1


@pytest.mark.parametrize("name", ["random", "greedy"])
def test_reset_takes_a_mask_or_row_numbers(name: str) -> None:
    batch = GameBatch(4)
    rows, actions, counts = np.empty((4, 200), np.uint8), np.empty((4, 64), np.int32), np.empty(4, np.int32)
    batch.step(np.full(4, -1, np.int32), compact=rows, legal_actions=actions, counts=counts)
    bot = make_batch(name, [1, 2, 3, 4])
    bot.choose_batch(rows, actions, counts)
    bot.reset(np.array([True, False, True, False]), [7, 8])
    bot.reset([3], [9])
    # Row 1 kept its stream and has drawn once; the others start again from their new seeds.
    replay = make_batch(name, [7, 2, 8, 9])
    replay.choose_batch(rows, actions, counts, where=np.array([False, True, False, False]))
    assert list(bot.choose_batch(rows, actions, counts)) == list(replay.choose_batch(rows, actions, counts))


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda bot, rows, actions, counts: bot.choose_batch(rows[:2], actions, counts), r"observations.*\(3, 200\)"),
        (lambda bot, rows, actions, counts: bot.choose_batch(rows[:, :100], actions, counts), "200"),
        (lambda bot, rows, actions, counts: bot.reset([0, 1], [3]), "seeds"),
        (lambda bot, rows, actions, counts: bot.reset([3], [3]), "rows\\[0\\] = 3 is not a row"),
        (lambda bot, rows, actions, counts: bot.choose_batch(rows, actions, counts + 9), "game 0: its count"),
        (lambda bot, rows, actions, counts: bot.choose_batch(rows, actions - 1, counts + 1), "game 0: its count"),
        (lambda bot, rows, actions, counts: bot.choose_batch(rows, actions + ACTIONS, counts + 1), "indices from 0"),
    ],
)
def test_refused_arguments(call, message: str) -> None:
    bot = make_batch("greedy", [1, 2, 3])
    rows, actions, counts = np.zeros((3, 200), np.uint8), np.zeros((3, 8), np.int32), np.zeros(3, np.int32)
    with pytest.raises(ValueError, match=message):
        call(bot, rows, actions, counts)


def test_what_is_written_stays_apart_from_what_is_read() -> None:
    streams, counts, out = streams_of([1, 2, 3]), np.ones(3, np.int32), np.empty(3, np.int32)
    before = streams.copy()
    with pytest.raises(ValueError, match="'streams', got an array that overlaps"):
        choose_random(streams, counts, streams.reshape(-1)[3:6])
    with pytest.raises(ValueError, match="'counts', got an array that overlaps"):
        choose_random(streams, streams.reshape(-1)[:3], out)
    assert np.array_equal(streams, before)


def test_make_batch_names_its_bots() -> None:
    assert isinstance(make_batch("greedy", [0]), BatchBot)
    with pytest.raises(ValueError, match="search"):
        make_batch("search", [0])


def test_the_documented_loop_runs() -> None:
    # A choice out of range would make its step raise: the bot's moves are the games' own.
    doc = (Path(__file__).resolve().parents[1] / "docs" / "bots.md").read_text()
    section = doc.split("### Bots for a whole batch\n", 1)[1].split("\n### ", 1)[0]
    (block,) = re.findall(r"```python\n(.*?)```", section, re.DOTALL)
    scope: dict[str, object] = {}
    exec(compile(block, "docs/bots.md", "exec"), scope)
    assert isinstance(scope["opponent"], BatchBot)
