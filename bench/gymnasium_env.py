"""Steps per second of the Gymnasium environments against their default (uniform random) opponent.

    python bench/gymnasium_env.py                  # about 30 s
    python bench/gymnasium_env.py --rounds 9 --seconds 2 --num-envs 64 1024

The agent plays the lowest legal action index of each game (one numpy call for all of them), so
the figure is the environment's cost: the agent's move, the opponent's reply and the observations
and masks returned. The self-play form (`self_play=True`) counts a step of every row, both
players of each game, one ply a game; the greedy form plays against `opponent="greedy"`. A figure is `step()` calls per second times the games each steps (autoresets
count), the median over rounds with the lowest and highest beside it; each round runs every
environment for a fixed wall-clock time, in an order that alternates from round to round so that
load from other programs reaches them alike.
"""

from __future__ import annotations

import argparse
import statistics
from collections.abc import Iterator
from functools import partial
from typing import Any

import gymnasium

import quelmora_rl  # noqa: F401 (registers the environment)
from timing import rate, sample_rounds

ENV_ID = "quelmora/FogChess-v0"


def single_steps(max_plies: int) -> Iterator[int]:
    env: Any = gymnasium.make(ENV_ID, max_plies=max_plies).unwrapped
    _, info = env.reset(seed=0)
    while True:
        _, _, terminated, truncated, info = env.step(int(info["action_mask"].argmax()))
        if terminated or truncated:
            _, info = env.reset()
        yield 1


def vector_steps(num_envs: int, max_plies: int, **options: Any) -> Iterator[int]:
    envs: Any = gymnasium.make_vec(
        ENV_ID, num_envs=num_envs, vectorization_mode="vector_entry_point", max_plies=max_plies, **options
    )
    _, infos = envs.reset(seed=0)
    while True:
        infos = envs.step(infos["action_mask"].argmax(axis=1))[4]
        yield num_envs


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=2.0, help="per environment and round")
    parser.add_argument("--num-envs", type=int, nargs="*", default=[64, 1024], help="vector environments' sizes")
    parser.add_argument("--max-plies", type=int, default=200)
    args = parser.parse_args()

    loops = {"single": single_steps(args.max_plies)}
    loops.update({f"vector {n}": vector_steps(n, args.max_plies) for n in args.num_envs})
    loops.update({f"self-play {n}": vector_steps(n, args.max_plies, self_play=True) for n in args.num_envs})
    loops.update({f"greedy {n}": vector_steps(n, args.max_plies, opponent="greedy") for n in args.num_envs})
    rates = sample_rounds(
        {name: partial(rate, steps.__next__, args.seconds) for name, steps in loops.items()}, args.rounds
    )
    for name, values in rates.items():
        print(
            f"{name:>12}: {statistics.median(values):9,.0f} game steps/s  (lowest {min(values):,.0f}, "
            f"highest {max(values):,.0f}, {len(values)} rounds)"
        )


if __name__ == "__main__":
    main()
