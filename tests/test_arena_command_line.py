"""The arena's and the ladder's command lines refuse what they cannot use before any game: bot
names, numbers, the start position and the records file are usage errors (exit status 2, one
line after the usage, no traceback), and an existing file is written over only with --force."""

from __future__ import annotations

from pathlib import Path

import pytest

from arena_commands import run
from quelmora_rl.bots.registry import BUILT_IN
from quelmora_rl.records import read_jsonl

ARENA = ("quelmora_rl.arena", "--white", "random", "--black", "random")
RATINGS = ("quelmora_rl.ratings", "random", "random")
# So long that a command which played before it checked would not end before the test's timeout.
FOR_EVER = ("--games", "1000000", "--max-plies", "1000", "--workers", "2")


def usage_error(args: tuple[str, ...], cwd: Path) -> str:
    """The error line of a command that must fail as a usage error without doing anything."""
    status, out, err = run(*args, "--quiet", cwd=cwd, timeout=60)
    assert (status, out) == (2, ""), err
    assert "Traceback" not in err
    assert err.splitlines()[0].startswith("usage: python -m ")
    return err.splitlines()[-1]


@pytest.mark.parametrize(
    "args, message",
    [
        (
            (*ARENA, "--white", "gredy"),
            "argument --white: unknown bot 'gredy' (did you mean 'greedy'?): expected one of",
        ),
        (
            (*ARENA, "--black", "no_such_module:bot"),
            "argument --black: bot 'no_such_module:bot': cannot import 'no_such_module'",
        ),
        (
            (*ARENA, "--black", "quelmora_rl.bots:nothing"),
            "argument --black: bot 'quelmora_rl.bots:nothing': module 'quelmora_rl.bots' has no callable 'nothing'",
        ),
        ((*ARENA, "--games", "0"), "argument --games: must be at least 1, got 0"),
        ((*ARENA, "--games", "ten"), "argument --games: expected a whole number, got 'ten'"),
        ((*ARENA, "--max-plies", "-1"), "argument --max-plies: must be at least 1, got -1"),
        ((*ARENA, "--max-plies", "0"), "argument --max-plies: must be at least 1, got 0"),
        ((*ARENA, "--workers", "0"), "argument --workers: must be at least 1, got 0"),
        ((*ARENA, "--fen", "not a fen"), "argument --fen: not a position in FEN: 'not a fen'"),
        ((*RATINGS, "greedy", "nosuch"), "argument BOT: unknown bot 'nosuch': expected one of"),
        (("quelmora_rl.ratings", "random"), "a ladder needs at least two bots"),
        ((*RATINGS, "--games", "0"), "argument --games: must be at least 1, got 0"),
        ((*RATINGS, "--max-plies", "-1"), "argument --max-plies: must be at least 1, got -1"),
    ],
)
def test_bad_arguments_are_usage_errors_before_any_game(tmp_path: Path, args: tuple[str, ...], message: str) -> None:
    program, *rest = args
    line = usage_error((program, *FOR_EVER, *rest, "--jsonl", "games.jsonl"), tmp_path)
    assert line.startswith(f"python -m {program}: error: {message}")
    assert not (tmp_path / "games.jsonl").exists()


@pytest.mark.parametrize("program", [ARENA, RATINGS])
@pytest.mark.parametrize(
    "jsonl, force, message",
    [
        ("missing/games.jsonl", False, "--jsonl missing/games.jsonl: no such directory: missing"),
        ("games.jsonl", False, "--jsonl games.jsonl: the file exists (--force writes over it)"),
        (".", True, "--jsonl .: Is a directory"),
        ("mybot.py", True, "--jsonl mybot.py: that is the file bot 'mybot:make' is read from"),
    ],
)
def test_a_records_file_that_cannot_be_written_is_a_usage_error_before_any_game(
    tmp_path: Path, program: tuple[str, ...], jsonl: str, force: bool, message: str
) -> None:
    bot = "from quelmora_rl.bots import RandomBot\n\ndef make(seed=0):\n    return RandomBot(seed)\n"
    (tmp_path / "mybot.py").write_text(bot)
    (tmp_path / "games.jsonl").write_text("keep me\n")
    bots = ("--black", "mybot:make") if program == ARENA else ("mybot:make",)
    args = (*program, *bots, *FOR_EVER, "--jsonl", jsonl, *(["--force"] if force else []))
    assert usage_error(args, tmp_path) == f"python -m {program[0]}: error: {message}"
    assert (tmp_path / "games.jsonl").read_text() == "keep me\n"
    assert (tmp_path / "mybot.py").read_text() == bot


@pytest.mark.parametrize("program", [ARENA, RATINGS])
def test_force_writes_over_an_existing_file(tmp_path: Path, program: tuple[str, ...]) -> None:
    (tmp_path / "games.jsonl").write_text("old\n")
    status, _, err = run(
        *program,
        "--games",
        "3",
        "--max-plies",
        "30",
        "--jsonl",
        "games.jsonl",
        "--force",
        "--quiet",
        cwd=tmp_path,
        timeout=120,
    )
    assert status == 0, err
    assert [r.game for r in read_jsonl(tmp_path / "games.jsonl")] == [0, 1, 2]


@pytest.mark.parametrize("program", ["quelmora_rl.arena", "quelmora_rl.ratings"])
def test_help_names_every_built_in_bot(tmp_path: Path, program: str) -> None:
    status, out, err = run(program, "--help", cwd=tmp_path, timeout=60)
    assert status == 0, err
    assert f"({', '.join(sorted(BUILT_IN))})" in " ".join(out.split())


@pytest.mark.parametrize("program", [ARENA, RATINGS])
def test_the_records_file_is_the_same_bytes_on_one_worker_and_on_three(
    tmp_path: Path, program: tuple[str, ...]
) -> None:
    for workers in ("1", "3"):
        status, _, err = run(
            *program,
            "--games",
            "9",
            "--seed",
            "4",
            "--swap",
            "--max-plies",
            "200",
            "--workers",
            workers,
            "--jsonl",
            f"games{workers}.jsonl",
            "--quiet",
            cwd=tmp_path,
            timeout=120,
        )
        assert status == 0, err
    assert (tmp_path / "games1.jsonl").read_bytes() == (tmp_path / "games3.jsonl").read_bytes()
    assert [r.game for r in read_jsonl(tmp_path / "games3.jsonl")] == list(range(9))
