"""Matches: the same games on any number of workers, colours swapped, draws, and the rating."""

from __future__ import annotations

import math
import subprocess
import sys
from collections.abc import Callable
from pathlib import Path

import pytest

from quelmora_rl.arena import GameError, GameOrder, GameSpec, derive_seed, play_game, play_match
from quelmora_rl.bots import RandomBot, View
from quelmora_rl.elo import elo_of_score, estimate
from quelmora_rl.ratings import ladder, table
from quelmora_rl.records import GameRecord, read_jsonl, replay


def test_the_same_seed_gives_the_same_games_on_one_and_on_three_workers() -> None:
    one = play_match("random", "random", 9, seed=4, workers=1, max_plies=200)
    three = play_match("random", "random", 9, seed=4, workers=3, max_plies=200)
    assert one.records == three.records
    assert [r.game for r in one.records] == list(range(9))
    assert len({tuple(r.moves) for r in one.records}) == 9  # every game its own seed
    assert play_match("random", "random", 9, seed=5, workers=1, max_plies=200).records != one.records
    for record in one.records:
        replay(record)


def test_a_game_depends_only_on_its_own_spec() -> None:
    match = play_match("random", "random", 4, seed=2, workers=1)
    alone = play_game(GameSpec(3, "random", "random", match.records[3].seed or 0))
    assert dataclass_without_index(alone) == dataclass_without_index(match.records[3])


def dataclass_without_index(record: object) -> dict[str, object]:
    fields = dict(vars(record))
    fields.pop("game")
    return fields


def test_swap_gives_a_black_in_odd_games_and_scores_from_a() -> None:
    match = play_match("random", "quelmora_rl.bots.registry:RandomBot", 6, seed=1, workers=2, swap=True)
    assert [r.white for r in match.records] == ["random", "quelmora_rl.bots.registry:RandomBot"] * 3
    assert match.a_white == [True, False] * 3
    white_points = {"1-0": 1.0, "0-1": 0.0, "1/2-1/2": 0.5}
    expected = [
        white_points[r.result] if k % 2 == 0 else 1 - white_points[r.result] for k, r in enumerate(match.records)
    ]
    assert match.points() == expected
    assert match.wins + match.draws + match.losses == 6


def test_the_ply_limit_makes_draws() -> None:
    match = play_match("random", "random", 4, seed=3, workers=1, max_plies=6)
    assert all(r.plies == 6 and (r.result, r.termination) == ("1/2-1/2", "ply_limit") for r in match.records)
    assert (match.draws, match.elo().elo, match.elo().low, match.elo().high) == (4, 0.0, 0.0, 0.0)


def test_a_side_without_a_move_ends_the_game_as_a_draw() -> None:
    # Black moves its king; White's king and pawns are walled in by each other.
    match = play_match("random", "random", 3, seed=1, workers=1, fen="6PK/6PP/8/8/8/8/8/k7 b - - 0 1")
    for record in match.records:
        assert (record.plies, record.result, record.termination) == (1, "1/2-1/2", "no_moves")
        assert replay(record).legal_actions_uci() == []


class Blunderer:
    """Answers with a move that is not in the list."""

    def __init__(self, seed: int = 0) -> None:
        pass

    def choose(self, view: View) -> str:
        return "a1a1"


def test_a_bot_choosing_an_illegal_move_is_named() -> None:
    with pytest.raises(
        ValueError, match=r"bot 'test_arena:Blunderer' chose 'a1a1', not a legal move, at ply 0 of game 0"
    ):
        play_game(GameSpec(0, "test_arena:Blunderer", "random", 1))


@pytest.mark.parametrize(
    "points, elo, low, high",
    [
        ([1.0, 0.0] * 10, 0.0, None, None),
        ([1.0, 1.0, 1.0, 0.0] * 25, elo_of_score(0.75), None, None),
        ([1.0] * 10, elo_of_score(0.95), elo_of_score(0.95), math.inf),
        ([0.0] * 10, elo_of_score(0.05), -math.inf, elo_of_score(0.05)),
    ],
)
def test_elo_and_its_interval(points: list[float], elo: float, low: float | None, high: float | None) -> None:
    rating = estimate(points)
    assert rating.elo == pytest.approx(elo)
    if low is None or high is None:
        # score +- 1.96 standard errors, through the logistic curve
        error = math.sqrt(sum((p - rating.score) ** 2 for p in points) / len(points) / len(points))
        low, high = (elo_of_score(rating.score + sign * 1.959964 * error) for sign in (-1, 1))
    assert rating.low == pytest.approx(low) and rating.high == pytest.approx(high)
    assert rating.low <= rating.elo <= rating.high


def test_the_elo_of_a_perfect_score_is_printed_as_a_bound() -> None:
    assert str(estimate([1.0] * 10)).startswith(">= +512 [+512, +inf]")
    assert str(estimate([0.0] * 10)).startswith("<= -512 [-inf, -512]")


def test_the_command_prints_the_result_and_writes_the_records(tmp_path: Path) -> None:
    out = subprocess.run(
        [
            sys.executable,
            "-m",
            "quelmora_rl.arena",
            "--white",
            "random",
            "--black",
            "random",
            "--games",
            "6",
            "--seed",
            "7",
            "--swap",
            "--workers",
            "2",
            "--max-plies",
            "300",
            "--jsonl",
            "g.jsonl",
        ],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert out.returncode == 0, out.stderr
    records = read_jsonl(tmp_path / "g.jsonl")
    assert records == play_match("random", "random", 6, seed=7, workers=1, max_plies=300, swap=True).records
    lines = dict(line.split(None, 1) for line in out.stdout.splitlines()[1:])
    assert int(lines["wins"]) + int(lines["draws"]) + int(lines["losses"]) == 6
    assert lines["elo"].endswith("(95% confidence)")
    assert "6/6" in out.stderr  # the progress bar


def test_ray_plays_the_same_games() -> None:
    ray = pytest.importorskip("ray")
    ray.init(num_cpus=2, include_dashboard=False, log_to_driver=False)
    try:
        on_ray = play_match("random", "random", 4, seed=8, max_plies=200, address="local")
    finally:
        ray.shutdown()
    assert on_ray.records == play_match("random", "random", 4, seed=8, workers=1, max_plies=200).records


def test_a_ladder_adds_up_the_elo_of_neighbouring_matches() -> None:
    rungs = ladder(["random", "random", "quelmora_rl.bots.registry:RandomBot"], 8, seed=2, workers=1, max_plies=120)
    assert [r.bot for r in rungs] == ["random", "random", "quelmora_rl.bots.registry:RandomBot"]
    first, second = (r.match.elo() for r in rungs[1:] if r.match is not None)
    assert rungs[2].rating == pytest.approx(first.elo + second.elo)
    assert rungs[2].high - rungs[2].rating == pytest.approx(
        math.hypot(first.high - first.elo, second.high - second.elo)
    )
    assert rungs[2].match is not None and rungs[2].match.a_white[:2] == [True, False]  # colours alternate
    rows = table(rungs).splitlines()
    assert len(rows) == 5 and rows[2].startswith("| random | (anchor) |")
    assert rows[4].startswith("| quelmora_rl.bots.registry:RandomBot | random |")


@pytest.mark.parametrize(
    "arrivals, kept_after_each",
    [
        ([0, 1, 2], [[0], [0, 1], [0, 1, 2]]),
        ([2, 0, 1, 3], [[], [0], [0, 1, 2], [0, 1, 2, 3]]),
        ([3, 2, 1, 0], [[], [], [], [0, 1, 2, 3]]),
    ],
)
def test_games_are_kept_in_game_order_as_soon_as_the_games_before_them_ended(
    arrivals: list[int], kept_after_each: list[list[int]]
) -> None:
    kept: list[int | None] = []
    order = GameOrder(lambda record: kept.append(record.game))
    for game, expected in zip(arrivals, kept_after_each, strict=True):
        order.add(GameRecord("a", "b", [], "1/2-1/2", "ply_limit", game=game))
        assert kept == expected
    order.flush()
    assert kept == sorted(arrivals)


def test_a_flush_keeps_the_games_after_a_gap_in_order() -> None:
    kept: list[int | None] = []
    order = GameOrder(lambda record: kept.append(record.game))
    for game in (4, 0, 2):
        order.add(GameRecord("a", "b", [], "1/2-1/2", "ply_limit", game=game))
    order.flush()
    assert kept == [0, 2, 4]


@pytest.mark.parametrize("workers", [1, 3])
def test_each_record_is_handed_on_in_game_order(workers: int) -> None:
    handed: list[GameRecord] = []
    match = play_match("random", "random", 7, seed=6, workers=workers, max_plies=80, on_record=handed.append)
    assert handed == match.records == play_match("random", "random", 7, seed=6, workers=1, max_plies=80).records


class Failing(RandomBot):
    """A random bot that raises at the first move of the games whose white bot has FAILING_SEED."""

    def __init__(self, seed: int = 0) -> None:
        super().__init__(seed)
        self._fails = seed == FAILING_SEED

    def choose(self, view: View) -> str:
        if self._fails:
            raise ZeroDivisionError("the bot's own fault")
        return super().choose(view)


FAILING_SEED = derive_seed(derive_seed(9, 2), "white")  # game 2 of a match with seed 9


@pytest.mark.parametrize("workers", [1, 2])
def test_a_bot_that_raises_stops_the_match_naming_the_game_and_the_bot(workers: int) -> None:
    handed: list[GameRecord] = []
    with pytest.raises(
        GameError,
        match=r"^game 2: bot 'test_arena:Failing' \(White, to move at ply 0\) "
        r"raised ZeroDivisionError: the bot's own fault$",
    ) as stopped:
        play_match("test_arena:Failing", "random", 6, seed=9, workers=workers, max_plies=60, on_record=handed.append)
    assert (stopped.value.game, stopped.value.bot) == (2, "test_arena:Failing")
    assert "ZeroDivisionError" in stopped.value.details and "choose" in stopped.value.details
    games = [r.game or 0 for r in handed]
    assert 2 not in games and games == sorted(games)
    if workers == 1:
        assert games == [0, 1]
        assert isinstance(stopped.value.__cause__, ZeroDivisionError)


def test_an_illegal_move_in_a_match_stops_it_with_the_arenas_message() -> None:
    # Both games go wrong at their first move; either may be the first to end.
    with pytest.raises(
        GameError, match=r"^bot 'test_arena:Blunderer' chose 'a1a1', not a legal move, at ply 0 of game [01]$"
    ):
        play_match("test_arena:Blunderer", "random", 2, workers=2)


class Counted(RandomBot):
    made = 0

    def __init__(self, seed: int = 0) -> None:
        super().__init__(seed)
        Counted.made += 1


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: play_match("random", "gredy", 1), ValueError, "unknown bot 'gredy' \\(did you mean 'greedy'\\?\\)"),
        (lambda: play_match("test_arena:Counted", "random", 0), ValueError, "games must be at least 1, got 0"),
        (lambda: play_match("test_arena:Counted", "random", 1, max_plies=0), ValueError, "max_plies must be"),
        (lambda: play_match("test_arena:Counted", "random", 1, workers=0), ValueError, "workers must be"),
        (lambda: play_match("test_arena:Counted", "random", 2.5), TypeError, "games must be an integer, got 2.5"),
        (
            lambda: play_match("test_arena:Counted", "random", 1, swap="no"),  # type: ignore[arg-type]
            TypeError,
            "swap must be True or False, got 'no'",
        ),
        (lambda: ladder(["test_arena:Counted", "random", "nosuch"], 2, workers=1), ValueError, "unknown bot 'nosuch'"),
    ],
)
def test_a_match_that_cannot_be_played_is_refused_before_any_bot_is_made(
    call: Callable[[], object], error: type[Exception], message: str
) -> None:
    Counted.made = 0
    with pytest.raises(error, match=message):
        call()
    assert Counted.made == 0
