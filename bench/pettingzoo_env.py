"""The PettingZoo environment against PettingZoo's own chess, in the same masked random loop.

    python bench/pettingzoo_env.py                 # about 25 s
    python bench/pettingzoo_env.py --rounds 9 --seconds 2

Both environments are built by their `env()` (with PettingZoo's wrappers for classic games) and
driven by the loop of PettingZoo's documentation: `agent_iter()`, `last()`, a uniform choice
among the actions its "action_mask" allows (one numpy call), `step()`; a finished game starts
again with `reset()`. A figure is steps per second (every `step()` call counts): the median over
rounds, each round running both loops for a fixed wall-clock time in an order that alternates,
so that load from other programs reaches both alike. The ratio is quelmora's over chess_v6's.
"""

from __future__ import annotations

import argparse
import statistics
from collections.abc import Callable, Iterator
from functools import partial
from typing import Any

import numpy as np

from timing import rate, sample_rounds

TARGET = 20.0  # quelmora steps per second over chess_v6's


class MaskedRandomLoop:
    """One environment, played on from round to round."""

    def __init__(self, make_env: Callable[[], Any], seed: int) -> None:
        self.env = make_env()
        self.rng = np.random.default_rng(seed)
        self.steps = self._steps()

    def _steps(self) -> Iterator[None]:
        env, rng = self.env, self.rng
        while True:
            env.reset(seed=int(rng.integers(2**31)))
            for _agent in env.agent_iter():
                observation, _, termination, truncation, _ = env.last()
                if termination or truncation:
                    action = None
                else:
                    action = int(rng.choice(np.flatnonzero(observation["action_mask"])))
                env.step(action)
                yield

    def hundred_steps(self) -> int:
        for _ in range(100):  # the clock is read once every 100 steps
            next(self.steps)
        return 100


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=2.0, help="per loop and round")
    parser.add_argument("--seed", type=int, default=0)
    args = parser.parse_args()

    from pettingzoo.classic import chess_v6

    from quelmora_rl import pettingzoo as quelmora_env

    loops = {
        "quelmora_rl.pettingzoo": MaskedRandomLoop(quelmora_env.env, args.seed),
        "pettingzoo.classic.chess_v6": MaskedRandomLoop(chess_v6.env, args.seed),
    }
    rates = sample_rounds(
        {name: partial(rate, loop.hundred_steps, args.seconds) for name, loop in loops.items()}, args.rounds
    )
    medians = {name: statistics.median(values) for name, values in rates.items()}
    for name, values in rates.items():
        spread = f"{min(values):,.0f} .. {max(values):,.0f}"
        print(f"{name:30} {medians[name]:>10,.0f} steps/s   (rounds: {spread})")
    ratio = medians["quelmora_rl.pettingzoo"] / medians["pettingzoo.classic.chess_v6"]
    print(f"ratio {ratio:.1f}x (target >= {TARGET:.0f}x: {'met' if ratio >= TARGET else 'NOT met'})")


if __name__ == "__main__":
    main()
