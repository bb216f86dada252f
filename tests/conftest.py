"""Fixtures shared by the test modules, and the rule that a strict run fails on an unexpected
skip (tests/skips.py); shared helpers live in helpers.py."""

import pytest

from quelmora import SelfPlayGame
from skips import expected, skip_reason, strict


def fail_unexpected_skip(report):
    if not report.skipped or hasattr(report, "wasxfail") or not strict():
        return
    reason = skip_reason(report)
    if not expected(reason):
        report.outcome = "failed"
        report.longrepr = f"skipped, which a strict run allows only for tests/skips.py's EXPECTED_SKIPS: {reason}"


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    fail_unexpected_skip(outcome.get_result())


@pytest.hookimpl(hookwrapper=True)
def pytest_make_collect_report(collector):
    # a module-level importorskip skips the whole file at collection
    outcome = yield
    fail_unexpected_skip(outcome.get_result())


@pytest.fixture
def game():
    return SelfPlayGame()


@pytest.fixture
def one_torch_thread():
    """Small tensors: torch's thread pool costs more than it gives on a busy machine."""
    torch = pytest.importorskip("torch")
    threads = torch.get_num_threads()
    torch.set_num_threads(1)
    yield
    torch.set_num_threads(threads)
