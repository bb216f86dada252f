"""examples/ray_selfplay.py runs self-play on two local Ray workers and its learner gets the data."""

from __future__ import annotations

import re
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

pytest.importorskip("ray")
pytest.importorskip("torch")

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "examples"))
import ray_selfplay  # noqa: E402


def test_two_local_workers_play_and_feed_the_learner(tmp_path):
    result = subprocess.run(
        [
            sys.executable,
            str(ROOT / "examples" / "ray_selfplay.py"),
            "--workers",
            "2",
            "--seconds",
            "2",
            "--games",
            "32",
            "--chunk",
            "8",
        ],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=240,
    )
    assert result.returncode == 0, result.stderr
    lines = {
        int(m[1]): m
        for m in re.finditer(
            r"^\s*(\d+) workers:\s+([\d,]+) plies/s\s+learner: (\d+) trajectories, (\d+) plies", result.stdout, re.M
        )
    }
    assert sorted(lines) == [1, 2], result.stdout
    for match in lines.values():
        rate, trajectories, plies = int(match[2].replace(",", "")), int(match[3]), int(match[4])
        assert rate > 0 and trajectories > 0 and plies == trajectories * 8 * 32


def test_results_are_seen_from_the_mover():
    # Slot 0: White moves at ply 0, Black at ply 1 and captures the king (Black wins: -1 for
    # White), then a new game starts at ply 2 and has not ended. Slot 1 never ends.
    done = np.array([[False, False], [True, False], [False, False]])
    white_values = np.array([[0, 0], [-1, 0], [0, 0]], np.float32)
    turns = np.array([[True, True], [False, False], [True, True]])
    results = ray_selfplay.results_seen_by_movers(done, white_values, turns)
    assert results[:2, 0].tolist() == [-1.0, 1.0]
    assert np.isnan(results[2, 0]) and np.isnan(results[:, 1]).all()
