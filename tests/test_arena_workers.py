"""The arena's and the ladder's workers: a worker that dies or a bot that exits stops the match
with an error naming the game and the bot, Ctrl-C and SIGTERM stop it, and whatever stops it,
the games that ended are kept, in game order, and no worker is left behind."""

from __future__ import annotations

import os
import signal
import time
from pathlib import Path

import pytest
from arena_bots import DEATH_HOW, DEATH_SEED, DEATH_TIME
from arena_commands import command, finish, group_is_gone, wait_for_lines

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


@pytest.mark.parametrize("how, reason", [
    ("killed", "the worker playing it died (killed by SIGKILL) with bot 'arena_bots:Dying' (White, to move at ply 0)"),
    ("exit", "bot 'arena_bots:Dying' (White, to move at ply 0) raised SystemExit: 3"),
    ("interrupt", "bot 'arena_bots:Dying' (White, to move at ply 0) raised KeyboardInterrupt"),
])
@pytest.mark.parametrize("program", ["arena", "ratings"])
def test_a_dying_bot_stops_the_match_naming_the_game_and_keeps_the_games_that_ended(
        tmp_path: Path, program: str, how: str, reason: str) -> None:
    seed = SEED
    if program == "arena":
        args = ["quelmora_rl.arena", "--white", "arena_bots:Dying", "--black", "random"]
    else:  # the ladder's one match, random against Dying, has a seed of its own
        args, seed = ["quelmora_rl.ratings", "random", "arena_bots:Dying"], derive_seed(SEED, "ladder", 1)
    death = {DEATH_SEED: str(derive_seed(derive_seed(seed, DYING_GAME), "white")), DEATH_HOW: how,
             DEATH_TIME: str(tmp_path / "died")}
    arena = command(*args, "--games", str(GAMES), "--seed", str(SEED), "--workers", "2", "--max-plies",
                    str(MAX_PLIES), "--jsonl", "games.jsonl", "--quiet", cwd=tmp_path, env=death)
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


@pytest.mark.parametrize("program, workers, stop, status", [
    ("arena", "2", "SIGINT to the group", 130),  # Ctrl-C in a terminal
    ("arena", "1", "SIGINT to the group", 130),
    ("arena", "2", "SIGTERM", 143),
    ("ratings", "2", "SIGINT to the group", 130),
    ("ratings", "2", "SIGTERM", 143),
    ("arena", "3", "SIGKILL", -signal.SIGKILL),  # the workers end by themselves once the arena is gone
])
def test_a_stopped_match_keeps_the_games_that_ended_and_leaves_no_worker(
        tmp_path: Path, program: str, workers: str, stop: str, status: int) -> None:
    bots = ["--white", "arena_bots:Slow", "--black", "random"] if program == "arena" else ["random", "arena_bots:Slow"]
    # 10 ms a move: 1000 games of 20 plies take at least 100 s, far longer than waiting for one.
    arena = command(f"quelmora_rl.{program}", *bots, "--games", "1000", "--seed", str(SEED), "--workers", workers,
                    "--max-plies", "20", "--jsonl", "games.jsonl", "--quiet", cwd=tmp_path)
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
