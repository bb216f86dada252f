"""scripts/check_commits.sh and scripts/format.sh, run on small repositories of their own."""

import os
import re
import shutil
import sys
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
    result = run_process([str(ROOT / "scripts" / "check_commits.sh"), "base"], cwd=repo, capture_output=True, text=True)
    assert result.returncode == (1 if too_long else 0), result.stdout + result.stderr
    named = [line.rsplit(": ", 1)[1] for line in result.stdout.splitlines()]
    assert sorted(named) == sorted(too_long)


def test_check_commits_refuses_an_unknown_base(repo):
    result = run_process(
        [str(ROOT / "scripts" / "check_commits.sh"), "no-such-base"], cwd=repo, capture_output=True, text=True
    )
    assert result.returncode == 2 and "no-such-base" in result.stderr


CLEAN = {
    "imports.py": "import os\n\nprint(os.sep)\n",
    "layout.py": "print(1 + 2)\n",
    "tidy.cpp": "int twice(int x) { return 2 * x; }\n",
}
FAULTS = {
    "lint": ("imports.py", "import os\nimport sys\n\nprint(os.sep)\n"),  # an unused import
    "python layout": ("layout.py", "print( 1+2 )\n"),
    "c++ layout": ("tidy.cpp", "int twice(int x)\n{\n  return 2*x;\n}\n"),
}


@pytest.fixture
def formatted_repo(repo, monkeypatch):
    # The test extra installs the tools beside this interpreter, which a venv run without
    # activating it (`.venv/bin/python -m pytest`) does not put on PATH.
    monkeypatch.setenv("PATH", os.pathsep.join([str(Path(sys.executable).parent), os.environ.get("PATH", "")]))
    for tool in ("ruff", "clang-format"):
        if shutil.which(tool) is None:
            pytest.skip(f"needs {tool} (the test extra)")
    (repo / "scripts").mkdir()
    for name in ("scripts/format.sh", "pyproject.toml", ".clang-format"):
        shutil.copy(ROOT / name, repo / name)
    for name, text in CLEAN.items():
        (repo / name).write_text(text)
    git(repo, "add", ".")
    return repo


def format_script(repo, *args):
    return run_process([str(repo / "scripts" / "format.sh"), *args], capture_output=True, text=True)


def test_format_check_passes_on_formatted_files(formatted_repo):
    result = format_script(formatted_repo, "--check")
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.mark.parametrize(
    "faults",
    [["lint"], ["python layout"], ["c++ layout"], list(FAULTS)],
    ids=["lint", "python layout", "c++ layout", "all at once"],
)
def test_format_check_names_every_fault_and_formatting_mends_them(formatted_repo, faults):
    for fault in faults:
        name, text = FAULTS[fault]
        (formatted_repo / name).write_text(text)
    check = format_script(formatted_repo, "--check")
    assert check.returncode == 1
    for fault in faults:
        assert FAULTS[fault][0] in check.stdout + check.stderr, fault
    assert format_script(formatted_repo).returncode == 0
    assert {name: (formatted_repo / name).read_text() for name in CLEAN} == CLEAN


def test_format_refuses_a_tool_at_another_version(formatted_repo):
    pyproject = formatted_repo / "pyproject.toml"
    pyproject.write_text(re.sub(r'"ruff==[^"]*"', '"ruff==0.0.1"', pyproject.read_text()))
    result = format_script(formatted_repo, "--check")
    assert result.returncode == 2 and "pins 0.0.1" in result.stderr
