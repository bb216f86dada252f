"""A million calls: every method and every error path that test_leaks watches, interleaved round after
round as a long training run would make them. After the first round has warmed every cache,
the reference counts of the arguments, the number of live games, the Python objects, the bytes
that malloc has handed out and the resident memory must all stay where they were."""

import ctypes
import gc
import sys

from memory_cases import CASES, ERROR_CASES, failing, resident_bytes
from quelmora import SelfPlayGame

TOTAL_CALLS = 1_000_000
ROUNDS = 10
WARM_UP_ROUNDS = 2  # python-chess, torch and the allocators settle in these
# Enough calls of even the rarest path that one object kept per call stands out of the noise
# (a few hundred blocks that python-chess, torch and the allocators take while settling).
MIN_CALLS_PER_ROUND = 1000
# Room for allocator noise only: 8 bytes kept per call of the common paths, or 8 pages per
# thousand calls, exceed these. Leaked objects are caught per path (see below).
HEAP_GROWTH_LIMIT = 64 << 10
RESIDENT_GROWTH_LIMIT = 4 << 20


class MallInfo2(ctypes.Structure):
    _fields_ = [
        (name, ctypes.c_size_t)
        for name in ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                     "keepcost")
    ]  # fmt: skip


_libc = ctypes.CDLL(None)
_libc.mallinfo2.restype = MallInfo2


def heap_bytes():
    """Bytes that malloc has handed out and not yet had back, large mapped blocks included."""
    info = _libc.mallinfo2()
    return info.uordblks + info.hblkhd


def paths():
    """(name, call, watched objects, calls per round), weighted as memory_cases weights them."""
    table = [(name, call, watched, n) for name, (call, watched, n) in CASES.items()]
    table += [(name, failing(call), watched, n) for name, (call, watched, n) in ERROR_CASES.items()]
    scale = TOTAL_CALLS / sum(n for *_, n in table) / ROUNDS
    return [(name, call, watched, max(MIN_CALLS_PER_ROUND, round(n * scale))) for name, call, watched, n in table]


def measure(table):
    gc.collect()
    return {
        "references": {name: [sys.getrefcount(obj) for obj in watched] for name, _, watched, _ in table},
        "games": sys.getrefcount(SelfPlayGame),  # every live game holds its class
        "blocks": sys.getallocatedblocks(),
        "heap": heap_bytes(),
        "resident": resident_bytes(),
    }


def run_round(table):
    for _, call, _, calls in table:
        for _ in range(calls):
            call()
    return sum(calls for *_, calls in table)


def test_a_million_calls_keep_memory_flat():
    table = paths()
    made = sum(run_round(table) for _ in range(WARM_UP_ROUNDS))
    start = measure(table)
    made += sum(run_round(table) for _ in range(ROUNDS - WARM_UP_ROUNDS))
    end = measure(table)

    assert made >= TOTAL_CALLS
    assert end["references"] == start["references"]
    assert end["games"] == start["games"]
    # One object kept per call of even the rarest path would add more blocks than this.
    rarest = min(calls for *_, calls in table) * (ROUNDS - WARM_UP_ROUNDS)
    assert end["blocks"] - start["blocks"] < rarest // 2
    assert end["heap"] - start["heap"] < HEAP_GROWTH_LIMIT
    assert end["resident"] - start["resident"] < RESIDENT_GROWTH_LIMIT
