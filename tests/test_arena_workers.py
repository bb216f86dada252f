"""The arena's and the ladder's workers: a worker that dies or a bot that exits stops the match
with an error naming the game and the bot, Ctrl-C and SIGTERM stop it, and whatever stops it,
the games that ended are kept, in game order, and no worker is left behind."""

from __future__ import annotations

import multiprocessing
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

from arena_bots import DEATH_HOW, DEATH_SEED, DEATH_TIME
from arena_commands import TESTS, command, finish, group_is_gone, wait_for_lines
from quelmora_rl.arena import GameSpec, derive_seed, play_game
from quelmora_rl.records import GameRecord, read_jsonl, replay

SEED, GAMES, DYING_GAME, MAX_PLIES = 5, 8, 3, 40


def same_games_played_here(records: list[GameRecord], white: str, black: str, max_plies: int) -> None:
    """Each record is the game its spec gives in this process, and they come in game order."""
    indices = [r.game for r in records]
    assert indices == sorted(set(indices))  # type: ignore[type-var]
    for record in records:
        assert record.game is not None
        expected = play_game(GameSpec(record.game, white, black, derive_seed(SEED, record.game), max_plies))
        assert (record.moves, record.result) == (expected.moves, expected.result)
        replay(record)


def dying_in_game_3(seed: int, how: str, died: Path) -> dict[str, str]:
    """The environment for an arena_bots.Dying bot that dies `how` as White in game 3 of a match
    with this seed, writing the time to `died`."""
    return {DEATH_SEED: str(derive_seed(derive_seed(seed, DYING_GAME), "white")), DEATH_HOW: how, DEATH_TIME: str(died)}


@pytest.mark.parametrize(
    "how, reason",
    [
        (
            "killed",
            "the worker playing it died (killed by SIGKILL) with bot 'arena_bots:Dying' (White, to move at ply 0)",
        ),
        ("exit", "bot 'arena_bots:Dying' (White, to move at ply 0) raised SystemExit: 3"),
        ("interrupt", "bot 'arena_bots:Dying' (White, to move at ply 0) raised KeyboardInterrupt"),
    ],
)
@pytest.mark.parametrize("program", ["arena", "ratings"])
def test_a_dying_bot_stops_the_match_naming_the_game_and_keeps_the_games_that_ended(
    tmp_path: Path, program: str, how: str, reason: str
) -> None:
    seed = SEED
    if program == "arena":
        args = ["quelmora_rl.arena", "--white", "arena_bots:Dying", "--black", "random"]
    else:  # the ladder's one match, random against Dying, has a seed of its own
        args, seed = ["quelmora_rl.ratings", "random", "arena_bots:Dying"], derive_seed(SEED, "ladder", 1)
    arena = command(
        *args,
        "--games",
        str(GAMES),
        "--seed",
        str(SEED),
        "--workers",
        "2",
        "--max-plies",
        str(MAX_PLIES),
        "--jsonl",
        "games.jsonl",
        "--quiet",
        cwd=tmp_path,
        env=dying_in_game_3(seed, how, tmp_path / "died"),
    )
    status, out, err = finish(arena)
    noticed = time.time() - float((tmp_path / "died").read_text())
    assert status == 1, err
    assert err.splitlines()[-1].startswith(f"python -m quelmora_rl.{program}: error: game {DYING_GAME}: {reason}")
    assert noticed < 10  # the exit, not just the notice: well under a second when the machine is idle
    assert group_is_gone(arena.pid), "a worker outlived the arena"
    records = read_jsonl(tmp_path / "games.jsonl")
    assert DYING_GAME not in [r.game for r in records]
    if program == "arena":
        same_games_played_here(records, "arena_bots:Dying", "random", MAX_PLIES)
        assert f", {len(records)} games," in out.splitlines()[0]  # the summary of the games kept


@pytest.mark.parametrize(
    "program, workers, stop, status",
    [
        ("arena", "2", "SIGINT to the group", 130),  # Ctrl-C in a terminal
        ("arena", "1", "SIGINT to the group", 130),
        ("arena", "2", "SIGTERM", 143),
        ("ratings", "2", "SIGINT to the group", 130),
        ("ratings", "2", "SIGTERM", 143),
        ("arena", "3", "SIGKILL", -signal.SIGKILL),  # the workers end by themselves once the arena is gone
    ],
)
def test_a_stopped_match_keeps_the_games_that_ended_and_leaves_no_worker(
    tmp_path: Path, program: str, workers: str, stop: str, status: int
) -> None:
    bots = ["--white", "arena_bots:Slow", "--black", "random"] if program == "arena" else ["random", "arena_bots:Slow"]
    # 10 ms a move: 1000 games of 20 plies take at least 100 s, far longer than waiting for one.
    arena = command(
        f"quelmora_rl.{program}",
        *bots,
        "--games",
        "1000",
        "--seed",
        str(SEED),
        "--workers",
        workers,
        "--max-plies",
        "20",
        "--jsonl",
        "games.jsonl",
        "--quiet",
        cwd=tmp_path,
    )
    wait_for_lines(tmp_path / "games.jsonl", arena)
    if stop.startswith("SIGINT"):
        os.killpg(arena.pid, signal.SIGINT)
    else:
        arena.send_signal(signal.Signals[stop])
    code, out, err = finish(arena)
    assert code == status, err
    assert "Traceback" not in err
    assert group_is_gone(arena.pid), "a worker outlived the arena"
    records = read_jsonl(tmp_path / "games.jsonl")
    assert 1 <= len(records) < 1000
    if stop == "SIGKILL":
        same_games_played_here(records, "arena_bots:Slow", "random", 20)
    elif program == "arena":
        same_games_played_here(records, "arena_bots:Slow", "random", 20)
        assert f", {len(records)} games," in out.splitlines()[0]
    else:
        wins, draws, losses = out.splitlines()[-1].split("|")[3].split("-")
        assert int(wins) + int(draws) + int(losses) == len(records)


START_METHOD_PROBE = """
import multiprocessing, sys
multiprocessing.set_start_method(sys.argv[1])
from quelmora_rl.arena import GameError, play_match
many = play_match("random", "random", 6, seed=3, workers=3, max_plies=50)
assert many.records == play_match("random", "random", 6, seed=3, workers=1, max_plies=50).records
try:
    play_match("arena_bots:Dying", "random", 8, seed=5, workers=2, max_plies=40)
except GameError as error:
    print(error)
"""


@pytest.mark.parametrize("method", multiprocessing.get_all_start_methods())
def test_workers_of_every_start_method_play_the_same_games_and_are_watched(tmp_path: Path, method: str) -> None:
    # Python 3.14 starts workers with forkserver by default, 3.11 to 3.13 with fork.
    env = {
        **os.environ,
        **dying_in_game_3(SEED, "killed", tmp_path / "died"),
        "PYTHONPATH": os.pathsep.join([str(TESTS), os.environ.get("PYTHONPATH", "")]),
    }
    try:
        probe = subprocess.run(
            [sys.executable, "-c", START_METHOD_PROBE, method], env=env, capture_output=True, text=True, timeout=120
        )
    except subprocess.TimeoutExpired:
        pytest.fail(f"matches on {method} workers did not end within 120 s")
    assert probe.returncode == 0, probe.stderr
    assert probe.stdout.startswith(f"game {DYING_GAME}: the worker playing it died (killed by SIGKILL)")
