"""The harness the suite relies on: a strict run (as CI's) fails on a skip that tests/skips.py
does not expect, at collection and in a test, while a plain run skips as pytest does; a process a
test starts that outlives its timeout fails the test instead of holding the suite."""

import sys
from pathlib import Path

import pytest

from helpers import run_process

pytest_plugins = ["pytester"]

TESTS = Path(__file__).resolve().parent
CASES = """
import pytest

def test_passes():
    pass

def test_skips_unexpectedly():
    pytest.skip("cmake is not installed")

def test_skips_as_expected():
    pytest.skip("numpy needs each value aligned to its own size")

@pytest.mark.xfail(reason="a known fault")
def test_fails_as_expected():
    assert False
"""
MISSING_MODULE = 'import pytest\npytest.importorskip("a_module_nobody_installed")\n'


@pytest.mark.parametrize(
    "flag, outcomes",
    [
        ("1", {"passed": 1, "failed": 1, "skipped": 1, "xfailed": 1, "errors": 1}),
        ("0", {"passed": 1, "skipped": 3, "xfailed": 1}),
    ],
    ids=["strict", "plain"],
)
def test_unexpected_skips_fail_a_strict_run(pytester, monkeypatch, flag, outcomes):
    for name in ("conftest.py", "skips.py"):
        (pytester.path / name).write_text((TESTS / name).read_text(encoding="utf-8"), encoding="utf-8")
    pytester.makepyfile(test_cases=CASES, test_missing=MISSING_MODULE)
    monkeypatch.setenv("QUELMORA_STRICT", flag)
    monkeypatch.delenv("CI", raising=False)
    result = pytester.runpytest_subprocess(
        "-p", "no:cacheprovider", "-p", "no:xdist", "--continue-on-collection-errors", timeout=300
    )
    result.assert_outcomes(**outcomes)
    if flag == "1":
        result.stdout.fnmatch_lines(["*a_module_nobody_installed*", "*cmake is not installed*"])


def test_a_process_past_its_timeout_fails_the_test():
    command = [sys.executable, "-c", "import time; time.sleep(600)"]
    with pytest.raises(pytest.fail.Exception, match=r"ran for more than 2 s") as failed:
        run_process(command, timeout=2, capture_output=True, text=True)
    assert "time.sleep(600)" in str(failed.value)  # names the command
