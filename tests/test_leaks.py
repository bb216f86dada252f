"""Every method and every error path, called many thousands of times, must keep the reference
counts of its arguments, the number of live Python objects and the resident memory of the
process flat."""

import gc
import sys

import pytest

from memory_cases import CASES, ERROR_CASES, failing, resident_bytes
from quelmora import SelfPlayGame

RESIDENT_GROWTH_LIMIT = 1 << 20


def least_growth(call, iterations, measure):
    """The least growth of `measure()` over `iterations` calls, in three rounds: a cache or an
    allocator that grows once (torch's, or glibc's arenas under other tests' threads) grows in one
    round only, a leak in every one."""
    growth = []
    for _ in range(3):
        before = measure()
        for _ in range(iterations):
            call()
        gc.collect(0)
        growth.append(measure() - before)
    return min(growth)


def assert_flat(call, watched, iterations):
    for _ in range(iterations // 4):  # warm caches, free lists and lazy imports
        call()
    gc.collect(0)
    counts = [sys.getrefcount(obj) for obj in watched]
    games = sys.getrefcount(SelfPlayGame)  # every live game holds its class
    for _ in range(iterations):
        call()
    gc.collect(0)
    assert [sys.getrefcount(obj) for obj in watched] == counts
    assert sys.getrefcount(SelfPlayGame) == games
    # One object kept per call would add `iterations` blocks; caches add a few dozen.
    assert least_growth(call, iterations, sys.getallocatedblocks) < iterations // 3
    assert least_growth(call, iterations, resident_bytes) < RESIDENT_GROWTH_LIMIT


@pytest.mark.parametrize("call, watched, iterations", CASES.values(), ids=CASES.keys())
def test_methods_do_not_leak(call, watched, iterations):
    assert_flat(call, watched, iterations)


@pytest.mark.parametrize("call, watched, iterations", ERROR_CASES.values(), ids=ERROR_CASES.keys())
def test_error_paths_do_not_leak(call, watched, iterations):
    assert_flat(failing(call), watched, iterations)
