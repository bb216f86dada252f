"""The examples run as the README tells a new user to run them, and their output is usable."""

from __future__ import annotations

import json
import math
import re
import subprocess
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

from quelmora import SelfPlayGame
from quelmora_batch import BELIEF, BELIEF_EMPTY, CHANNELS, FOG
from quelmora_rl import records

ROOT = Path(__file__).resolve().parents[1]
SVG = "{http://www.w3.org/2000/svg}"
PNG_MAGIC = b"\x89PNG\r\n\x1a\n"


# What each example imports beyond this distribution's own dependencies; its tests skip without it.
NEEDS = {
    "selfplay.py": ["tqdm"],
    "fog_view.py": ["chess", "matplotlib"],
    "action_map.py": ["matplotlib"],
    "train_policy.py": ["torch", "matplotlib"],
}


def run_example(name: str, *args: str, cwd: Path) -> subprocess.CompletedProcess[str]:
    for module in NEEDS[name]:
        pytest.importorskip(module)
    return subprocess.run(
        [sys.executable, str(ROOT / "examples" / name), *args],
        cwd=cwd,
        capture_output=True,
        text=True,
        timeout=300,
    )


def ok(result: subprocess.CompletedProcess[str]) -> str:
    assert result.returncode == 0, result.stderr
    return result.stdout


def summary_value(stdout: str, label: str) -> str:
    match = re.search(rf"^{label}\s+(\S+)", stdout, re.MULTILINE)
    assert match, f"{label!r} missing from summary:\n{stdout}"
    return match[1]


def read_jsonl(path: Path) -> list[dict]:
    return [json.loads(line) for line in path.read_text().splitlines()]


# ---- selfplay.py -------------------------------------------------------------------------


def test_selfplay_games_replay_to_their_recorded_results(tmp_path: Path) -> None:
    out = ok(run_example("selfplay.py", "--games", "12", "--seed", "1", "--jsonl", "g.jsonl", cwd=tmp_path))
    games = read_jsonl(tmp_path / "g.jsonl")
    assert [g["game"] for g in games] == list(range(12))
    for record in games:
        game = SelfPlayGame()
        for move in record["moves"]:
            assert not game.is_terminal()
            assert move in game.legal_actions_uci()
            game.apply(move)
        assert record["plies"] == len(record["moves"])
        assert record["termination"] == "king_captured" and game.is_terminal()
        expected = {1.0: "1-0", -1.0: "0-1"}[game.terminal_value(True)]
        assert record["result"] == expected

    # the arena's record format: every record reads and replays through quelmora_rl.records
    assert all(g["white"] == g["black"] == "random" and g["fen"].startswith("rnbqkbnr/") for g in games)
    assert len({g["seed"] for g in games}) == 12
    for record in records.read_jsonl(tmp_path / "g.jsonl"):
        records.replay(record)

    plies = sum(g["plies"] for g in games)
    results = [g["result"] for g in games]
    assert summary_value(out, "games") == "12"
    assert summary_value(out, "plies") == str(plies)
    assert summary_value(out, "white wins") == str(results.count("1-0"))
    assert summary_value(out, "black wins") == str(results.count("0-1"))
    assert summary_value(out, "average length") == f"{plies / 12:.1f}"
    assert float(summary_value(out, "games per second")) > 0


def test_selfplay_is_reproducible_from_its_seed(tmp_path: Path) -> None:
    for name, seed in [("a", "7"), ("b", "7"), ("c", "8")]:
        ok(
            run_example(
                "selfplay.py", "--games", "5", "--seed", seed, "--jsonl", f"{name}.jsonl", "--quiet", cwd=tmp_path
            )
        )
    a, b, c = (read_jsonl(tmp_path / f"{name}.jsonl") for name in "abc")
    assert a == b
    assert a != c


def test_selfplay_ply_limit_makes_draws(tmp_path: Path) -> None:
    out = ok(
        run_example("selfplay.py", "--games", "6", "--max-plies", "8", "--jsonl", "g.jsonl", "--quiet", cwd=tmp_path)
    )
    games = read_jsonl(tmp_path / "g.jsonl")
    limited = [g for g in games if g["termination"] == "ply_limit"]
    assert limited, "random games are not expected to capture a king within 8 plies"
    assert all(g["plies"] == 8 and g["result"] == "1/2-1/2" for g in limited)
    assert all(g["plies"] <= 8 for g in games)
    assert summary_value(out, "draws") == str(len(limited))


# ---- fog_view.py -------------------------------------------------------------------------


def fog_squares(svg: ET.Element) -> int:
    return sum(1 for rect in svg.iter(f"{SVG}rect") if rect.get("fill") == "#202a3a")


@pytest.mark.parametrize("moves", [[], ["e2e4", "e7e5", "g1f3"]], ids=["start", "e4 e5 Nf3"])
def test_fog_view_draws_the_observation(tmp_path: Path, moves: list[str]) -> None:
    out = ok(run_example("fog_view.py", *moves, "--out", "view", cwd=tmp_path))
    assert "view.svg" in out
    game = SelfPlayGame()
    for move in moves:
        game.apply(move)
    obs = game.encode_flattened()
    fogged = sum(obs[o * CHANNELS + FOG] for o in range(64))
    believed = sum(obs[o * CHANNELS + c] for o in range(64) for c in range(BELIEF, BELIEF_EMPTY))

    svg = ET.parse(tmp_path / "view.svg").getroot()
    assert fog_squares(svg) == fogged
    assert len(list(svg.iter(f"{SVG}use"))) == believed  # one drawn piece per believed piece
    assert (tmp_path / "view-channels.png").read_bytes()[:8] == PNG_MAGIC


def test_fog_view_marks_a_remembered_piece_with_its_age(tmp_path: Path) -> None:
    # After 1. e4 d5 2. e5 Nc6 White no longer sees d5, where it saw a black pawn one refresh ago.
    ok(run_example("fog_view.py", "e2e4", "d7d5", "e4e5", "b8c6", "--out", "view", cwd=tmp_path))
    svg = ET.parse(tmp_path / "view.svg").getroot()
    faded = [use for use in svg.iter(f"{SVG}use") if use.get("opacity")]
    labels = [text.text for text in svg.iter(f"{SVG}text") if text.get("fill") == "#ffd166"]
    assert any(use.get("href") == "#black-pawn" for use in faded)
    assert labels and set(labels) == {"1"}
    assert len(labels) == len(faded)


def test_fog_view_reports_a_bad_move(tmp_path: Path) -> None:
    result = run_example("fog_view.py", "e2e5x", "--out", "view", cwd=tmp_path)
    assert result.returncode != 0
    assert "Invalid UCI move" in result.stderr


# ---- action_map.py -----------------------------------------------------------------------


def test_action_map_writes_its_picture(tmp_path: Path) -> None:
    ok(run_example("action_map.py", "e2e4", "--out", "map.png", cwd=tmp_path))
    assert (tmp_path / "map.png").read_bytes()[:8] == PNG_MAGIC


# ---- train_policy.py ---------------------------------------------------------------------


def test_train_policy_short_run_learns_something(tmp_path: Path) -> None:
    out = ok(
        run_example(
            "train_policy.py",
            "--seconds",
            "1",
            "--batch-games",
            "2",
            "--eval-games",
            "2",
            "--log",
            "log.json",
            "--plot",
            "plot.png",
            cwd=tmp_path,
        )
    )
    log = json.loads((tmp_path / "log.json").read_text())
    losses = [u["loss"] for u in log["updates"]]
    assert losses and all(math.isfinite(x) for x in losses)
    assert log["weight_change"] > 0.0
    assert len(log["evaluations"]) >= 2  # before the first update and after the last
    assert all(0.0 <= e["win_rate"] <= 1.0 for e in log["evaluations"])
    assert "win rate vs random" in out and "loss" in out
    assert (tmp_path / "plot.png").read_bytes()[:8] == PNG_MAGIC


# ---- README ------------------------------------------------------------------------------


def test_every_readme_picture_is_made_by_a_command_the_readme_gives() -> None:
    readme = (ROOT / "README.md").read_text()
    pictures = set(re.findall(r"!\[[^\]]*\]\((docs/[^)]+\.png)\)", readme))
    commands = re.findall(r"^\s*python (?:examples/\w+\.py|-m quelmora_rl\.\w+).*$", readme, re.MULTILINE)
    assert pictures
    for picture in pictures:
        stem = picture.removesuffix(".png").removesuffix("-channels")
        assert any(re.search(rf"--(out|plot|screenshot) {re.escape(stem)}(\.png)?\b", c) for c in commands), picture
        assert (ROOT / picture).read_bytes()[:8] == PNG_MAGIC
