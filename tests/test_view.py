"""The replay command refuses what it cannot do with a one-line error, and never writes over its
input; the page embeds any game data without letting it end or change the script."""

from __future__ import annotations

import json
import os
import subprocess
import sys
from collections.abc import Callable
from pathlib import Path

import pytest

from quelmora_rl.records import START_FEN, GameRecord, write_jsonl
from quelmora_rl.view import main, page, script_json

HOSTILE_NAMES = ["<!--<script>", "</script><script>alert(1)</script>", "<!-- -->", "\u2028\u2029</SCRIPT", "]]>-->"]


@pytest.fixture
def folder(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Path:
    write_jsonl(tmp_path / "g.jsonl", [GameRecord("a", "b", ["e2e4", "e7e5"], "1/2-1/2", "ply_limit")])
    monkeypatch.chdir(tmp_path)
    return tmp_path


def run(argv: list[str], capsys: pytest.CaptureFixture[str]) -> tuple[int, str]:
    with pytest.raises(SystemExit) as stop:
        main(argv)
    return int(stop.value.code or 0), capsys.readouterr().err


def symlink(folder: Path) -> str:
    (folder / "link.jsonl").symlink_to(folder / "g.jsonl")
    return "link.jsonl"


def hard_link(folder: Path) -> str:
    os.link(folder / "g.jsonl", folder / "same.jsonl")
    return "same.jsonl"


@pytest.mark.parametrize(
    "output",
    [
        lambda folder: "g.jsonl",
        lambda folder: "./g.jsonl",
        lambda folder: f"../{folder.name}/g.jsonl",
        lambda folder: str(folder / "g.jsonl"),
        symlink,
        hard_link,
    ],
    ids=["same", "dot", "parent", "absolute", "symlink", "hard link"],
)
def test_the_page_never_replaces_its_input(
    folder: Path, output: Callable[[Path], str], capsys: pytest.CaptureFixture[str]
) -> None:
    before = (folder / "g.jsonl").read_bytes()
    for argv in (["g.jsonl", "-o", output(folder)], ["g.jsonl", "-o", "page.html", "--screenshot", "g.jsonl"]):
        code, err = run(argv, capsys)
        assert code == 2 and "is the input file" in err and err.count("\n") == 1
    assert (folder / "g.jsonl").read_bytes() == before and not (folder / "page.html").exists()


@pytest.mark.parametrize(
    "argv, words",
    [
        (["missing.jsonl"], "cannot read missing.jsonl: [Errno 2] No such file"),
        (["."], "cannot read .: [Errno 21] Is a directory"),
        (["bad.jsonl"], "cannot read bad.jsonl: bad.jsonl, line 1: moves is a whole number"),
        (["g.jsonl", "--game", "1"], "g.jsonl holds 1 games: --game must be 0 to 0"),
        (["g.jsonl", "--game", "-1"], "--game must be 0 to 0"),
        (["g.jsonl", "-o", "no/such/folder/page.html"], "cannot write no/such/folder/page.html"),
    ],
)
def test_what_the_command_cannot_do_is_one_line_and_exit_status_2(
    folder: Path, argv: list[str], words: str, capsys: pytest.CaptureFixture[str]
) -> None:
    (folder / "bad.jsonl").write_text('{"white": "a", "black": "b", "moves": 5, "result": "1-0"}\n')
    code, err = run(argv, capsys)
    assert code == 2 and err.startswith("python -m quelmora_rl.view: error: ") and err.count("\n") == 1
    assert words in err


def test_the_command_line_prints_no_traceback(folder: Path) -> None:
    try:
        done = subprocess.run(
            [sys.executable, "-m", "quelmora_rl.view", "missing.jsonl"], capture_output=True, text=True, timeout=120
        )
    except subprocess.TimeoutExpired:
        pytest.fail("python -m quelmora_rl.view did not end within 120 s")
    assert done.returncode == 2 and "Traceback" not in done.stderr and done.stderr.count("\n") == 1


@pytest.mark.parametrize("name", HOSTILE_NAMES)
def test_embedded_data_holds_no_angle_bracket_and_reads_back_the_same(name: str) -> None:
    data = {"white": name, "moves": [name]}
    text = script_json(data)
    assert "<" not in text and json.loads(text) == data


def test_the_page_has_one_script_whatever_the_names() -> None:
    record = GameRecord(HOSTILE_NAMES[0], HOSTILE_NAMES[1], ["e2e4"], "1/2-1/2", "ply_limit", fen=START_FEN)
    html = page(record).lower()
    assert html.count("<script") == 1 and html.count("</script") == 1 and "<!--" not in html
