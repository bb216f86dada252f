"""scripts/check_commits.sh, run on small repositories of its own."""

import shutil
from pathlib import Path

import pytest

from helpers import run_process

ROOT = Path(__file__).resolve().parents[1]


def git(repo, *args):
    return run_process(["git", "-C", str(repo), *args], check=True, capture_output=True, text=True)


@pytest.fixture
def repo(tmp_path):
    if shutil.which("git") is None:
        pytest.skip("needs git")
    git(tmp_path, "init", "-q")
    git(tmp_path, "config", "user.name", "Tester")
    git(tmp_path, "config", "user.email", "tester@example.com")
    git(tmp_path, "commit", "-q", "--allow-empty", "-m", "x" * 200)  # before the base: not checked
    git(tmp_path, "tag", "base")
    return tmp_path


def commit(repo, message):
    git(repo, "commit", "-q", "--allow-empty", "-m", message)


@pytest.mark.parametrize(
    ("messages", "too_long"),
    [
        pytest.param([], [], id="no commits after the base"),
        pytest.param(["a" * 72], [], id="72 characters"),
        pytest.param(["a" * 73], ["a" * 73], id="73 characters"),
        pytest.param(["é" * 72], [], id="72 characters of two bytes each"),
        pytest.param(["Short subject\n\n" + "b" * 300], [], id="a long body"),
        pytest.param(["ok", "c" * 80, "ok too", "d" * 100], ["c" * 80, "d" * 100], id="each long one named"),
    ],
)
def test_check_commits_fails_on_subjects_over_72_characters(repo, messages, too_long):
    for message in messages:
        commit(repo, message)
    result = run_process([str(ROOT / "scripts" / "check_commits.sh"), "base"], cwd=repo, capture_output=True,
                         text=True)
    assert result.returncode == (1 if too_long else 0), result.stdout + result.stderr
    named = [line.rsplit(": ", 1)[1] for line in result.stdout.splitlines()]
    assert sorted(named) == sorted(too_long)


def test_check_commits_refuses_an_unknown_base(repo):
    result = run_process([str(ROOT / "scripts" / "check_commits.sh"), "no-such-base"], cwd=repo,
                         capture_output=True, text=True)
    assert result.returncode == 2 and "no-such-base" in result.stderr
