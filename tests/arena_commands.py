"""Commands run as a user runs them, in a process group of their own, for the tests of the
arena's and the ladder's command lines: every wait has a timeout that fails the test with a
message, and whatever is left of a command is killed."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

TESTS = Path(__file__).parent


def command(*args: str, cwd: Path, env: dict[str, str] | None = None) -> subprocess.Popen[str]:
    """`python -m ARGS` in a session of its own (so its whole process group can be signalled and
    looked for), with these bots importable and `env` added to the environment."""
    env = {**os.environ, **(env or {}), "PYTHONPATH": os.pathsep.join([str(TESTS), os.environ.get("PYTHONPATH", "")])}
    return subprocess.Popen(
        [sys.executable, "-m", *args],
        cwd=cwd,
        env=env,
        text=True,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        start_new_session=True,
        preexec_fn=interruptible,
    )


def interruptible() -> None:
    """Ctrl-C reaches the command as it reaches a user's: a test run started from a parent that
    ignores SIGINT (a background job of a script) passes the ignoring on, and Python then installs
    no KeyboardInterrupt handler of its own."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)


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
            pytest.fail(
                f"{process.args!r} ended (status {process.returncode}) before writing a record: "
                f"{process.communicate()[1][-2000:]}"
            )
        time.sleep(0.05)
    kill_group(process.pid)
    pytest.fail(f"{process.args!r} wrote no record within {timeout} s")
