"""Interleaved timing rounds: every measured loop runs once a round, in an order reversed on every
other round, so that slow drift of the machine (frequency, other load) reaches a loop and its
comparison alike.

Two kinds of figure are made that way. `measure` gives a median cost per call, from batches of
many calls: a timer owns a batch function `batch(reps) -> (elapsed_ns, calls)`. Calibration picks
the number of repetitions that makes one batch last about the requested time, then every round
runs each timer's batch once. The reported figure is the raw median of elapsed_ns / calls over
the rounds: nothing is subtracted. `sample_rounds` gives whatever each of its calls returns, one
sample a round; with `rate`, the units of work a loop does per second of wall-clock time.
"""

from __future__ import annotations

import gc
import statistics
from collections.abc import Callable, Iterator, Mapping, Sequence
from dataclasses import dataclass, field
from time import perf_counter_ns
from typing import TypeVar

Batch = Callable[[int], "tuple[int, int]"]
T = TypeVar("T")


def interleaved(items: Sequence[T], rounds: int) -> Iterator[Sequence[T]]:
    """`items` once for each of `rounds` rounds, in reverse order on every other round."""
    for number in range(rounds):
        yield items if number % 2 == 0 else items[::-1]


def rate(work: Callable[[], int], seconds: float) -> float:
    """Units of work per second: `work()` does some and returns how many, and is called (at least
    once) until about `seconds` of wall-clock time have passed."""
    done, start = 0, perf_counter_ns()
    deadline = start + seconds * 1e9
    while True:
        done += work()
        if (now := perf_counter_ns()) >= deadline:
            return done * 1e9 / max(now - start, 1)


def sample_rounds(runs: Mapping[str, Callable[[], T]], rounds: int) -> dict[str, list[T]]:
    """What every call of `runs` returns in each of `rounds` interleaved rounds, by name."""
    samples: dict[str, list[T]] = {name: [] for name in runs}
    for order in interleaved(list(runs), rounds):
        for name in order:
            samples[name].append(runs[name]())
    return samples


# Text of the function that times a statement run once per element of each pass's items. The
# items of every pass are prepared before the clock starts (fresh games for `apply`), so the
# timed region holds the two loops and the statement only, the same for an operation and for
# the floor it is compared with.
_LOOP_TEMPLATE = """
def batch(reps, items, _clock=_clock):
    passes = [items() for _ in range(reps)]
    start = _clock()
    for pass_items in passes:
        for {var} in pass_items:
            {stmt}
    return _clock() - start
"""


def loop_batch(var: str, stmt: str, items: Callable[[], list], calls_per_pass: int, namespace: dict) -> Batch:
    """A batch that runs `stmt` (one line of Python) for every element of `items()`, bound to
    `var`, with the names of `namespace` as globals; each pass makes `calls_per_pass` calls."""
    scope = dict(namespace, _clock=perf_counter_ns)
    exec(compile(_LOOP_TEMPLATE.format(var=var, stmt=stmt), f"<{stmt}>", "exec"), scope)
    timed = scope["batch"]

    def batch(reps: int) -> tuple[int, int]:
        return timed(reps, items), reps * calls_per_pass

    return batch


@dataclass(eq=False)  # timers are told apart by identity
class Timer:
    name: str
    batch: Batch
    reps: int | None = None  # fixed repetitions per batch; None: found by calibration
    samples: list[float] = field(default_factory=list)  # ns per call, one per round
    calls_per_round: int = 0

    def calibrate(self, batch_ns: int) -> None:
        """Grow the repetitions until one batch lasts about `batch_ns`."""
        reps = 1
        while True:
            elapsed, _ = self.batch(reps)
            if elapsed >= batch_ns // 3 or reps >= 1 << 20:
                self.reps = max(1, round(reps * batch_ns / max(elapsed, 1)))
                return
            reps *= max(2, min(10, batch_ns // (3 * max(elapsed, 1))))

    def run_once(self) -> None:
        elapsed, calls = self.batch(self.reps)
        self.samples.append(elapsed / calls)
        self.calls_per_round = calls

    @property
    def median_ns(self) -> float:
        return statistics.median(self.samples)


def measure(timers: list[Timer], rounds: int, batch_ns: int, progress: Callable[[str], None] = lambda _: None) -> None:
    """Calibrate every timer without fixed repetitions to last about `batch_ns` a batch, then
    run `rounds` interleaved rounds over all of them."""
    gc.collect()
    gc.disable()  # a collection landing in one batch and not in its floor's would skew the pair
    try:
        for timer in timers:
            if timer.reps is None:
                timer.calibrate(batch_ns)
        for number, order in enumerate(interleaved(timers, rounds)):
            progress(f"round {number + 1}/{rounds}")
            for timer in order:
                timer.run_once()
            gc.collect()
    finally:
        gc.enable()
