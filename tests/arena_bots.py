"""Bots and a command runner for the tests of the arena's and the ladder's command lines.

The bots play as the random bot does (the same moves for the same seed), so their games can be
checked against the same games played in the test's own process. What they do besides is told
through the environment, which worker processes inherit.
"""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

from quelmora_rl.bots import RandomBot, View

TESTS = Path(__file__).parent
# The seed a Dying bot dies with, and how: "killed", "exit" or "interrupt"; when it dies, it
# first writes the time to the file DEATH_TIME names.
DEATH_SEED, DEATH_HOW, DEATH_TIME = "ARENA_TEST_DEATH_SEED", "ARENA_TEST_DEATH_HOW", "ARENA_TEST_DEATH_TIME"


class Dying(RandomBot):
    """A random bot that, made with the seed DEATH_SEED names, dies at its first move."""

    def __init__(self, seed: int = 0) -> None:
        super().__init__(seed)
        self._dies = str(seed) == os.environ.get(DEATH_SEED)

    def choose(self, view: View) -> str:
        if self._dies:
            Path(os.environ[DEATH_TIME]).write_text(repr(time.time()))
            how = os.environ[DEATH_HOW]
            if how == "killed":
                os.kill(os.getpid(), signal.SIGKILL)
            if how == "exit":
                sys.exit(3)
            raise KeyboardInterrupt
        return super().choose(view)


class Slow(RandomBot):
    """A random bot that takes 10 ms a move, so that a long match is sure to be under way."""

    def choose(self, view: View) -> str:
        time.sleep(0.01)
        return super().choose(view)


def command(*args: str, cwd: Path, env: dict[str, str] | None = None) -> subprocess.Popen[str]:
    """`python -m ARGS` in a session of its own (so its whole process group can be signalled and
    looked for), with these bots importable and `env` added to the environment."""
    env = {**os.environ, **(env or {}), "PYTHONPATH": os.pathsep.join([str(TESTS), os.environ.get("PYTHONPATH", "")])}
    return subprocess.Popen([sys.executable, "-m", *args], cwd=cwd, env=env, text=True,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)


def finish(process: subprocess.Popen[str], timeout: float = 120) -> tuple[int, str, str]:
    """The exit status, stdout and stderr of `process`; fails the test (killing its whole
    process group) if it has not ended within `timeout` seconds."""
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        kill_group(process.pid)
        out, err = process.communicate()
        pytest.fail(f"{process.args!r} did not end within {timeout} s; stderr:\n{err[-2000:]}")
    return process.returncode, out, err


def run(*args: str, cwd: Path, timeout: float = 120) -> tuple[int, str, str]:
    return finish(command(*args, cwd=cwd), timeout)


def kill_group(group: int) -> None:
    try:
        os.killpg(group, signal.SIGKILL)
    except ProcessLookupError:
        pass


def group_is_gone(group: int, timeout: float = 30) -> bool:
    """Whether every process of the group has ended (and been reaped) within `timeout` seconds:
    the arena's workers are in its group, and survive it there if it leaves them behind."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            os.killpg(group, 0)
        except ProcessLookupError:
            return True
        time.sleep(0.05)
    kill_group(group)
    return False


def wait_for_lines(path: Path, process: subprocess.Popen[str], timeout: float = 120) -> None:
    """Wait until `path` holds a whole line; fails the test if the process ends first or the
    line does not come within `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if path.exists() and "\n" in path.read_text():
            return
        if process.poll() is not None:
            pytest.fail(f"{process.args!r} ended (status {process.returncode}) before writing a record: "
                        f"{process.communicate()[1][-2000:]}")
        time.sleep(0.05)
    kill_group(process.pid)
    pytest.fail(f"{process.args!r} wrote no record within {timeout} s")
