"""Plies per second of the trainer's rollouts on 1, 2, 4 and 8 Ray actors of one machine.

    python bench/train_ray.py                      # local cluster, 1 2 4 8 actors
    python bench/train_ray.py --actors 1 4 --rounds 5 --games 128

Each round broadcasts the learner's weights to every actor and waits for one rollout from each
(`--games` games of `--plies` plies per actor, one torch thread and one batch thread each), as
`python -m quelmora_rl.train --ray local` does before every update; the update itself is left
out, since its cost does not depend on the actors. A round's figure is all actors' plies over
its wall time; printed are the median and the range of `--rounds` rounds after one warm-up
round, and the load average, since other processes take cores from the actors.
"""

from __future__ import annotations

import argparse
import os
import statistics
import time
from types import SimpleNamespace

from quelmora_rl._train_ray import RayRollouts
from quelmora_rl.train import Config, new_network


def rates(actors: int, rounds: int, games: int, plies: int) -> list[float]:
    config = Config(
        ray="local",
        actors=actors,
        games=games,
        plies=plies,
        torch_threads=actors,
        progress=False,
        opponents="self=0.5,greedy=0.25,random=0.25",
    )
    network = new_network(config)
    rollouts = RayRollouts(config, SimpleNamespace(update=0, league_networks=list))
    try:
        rollouts.collect(network)  # warm-up: actors start, first weights
        measured = []
        for _ in range(rounds):
            start = time.perf_counter()
            _, _, _, played = rollouts.collect(network)
            measured.append(played / (time.perf_counter() - start))
        return measured
    finally:
        rollouts.close()


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0], formatter_class=argparse.ArgumentDefaultsHelpFormatter
    )
    parser.add_argument("--actors", type=int, nargs="+", default=[1, 2, 4, 8], help="actor counts to measure")
    parser.add_argument("--rounds", type=int, default=5, help="measured rounds per count")
    parser.add_argument("--games", type=int, default=256, help="games per actor")
    parser.add_argument("--plies", type=int, default=32, help="plies per rollout")
    args = parser.parse_args()
    print(f"{os.cpu_count()} cores, load average {os.getloadavg()}", flush=True)
    base = None
    for actors in args.actors:
        measured = rates(actors, args.rounds, args.games, args.plies)
        median = statistics.median(measured)
        base = base or median
        print(
            f"{actors} actors: {median:,.0f} plies/s (range {min(measured):,.0f} to {max(measured):,.0f}), "
            f"{median / base:.2f}x the first; load {os.getloadavg()[0]:.1f}",
            flush=True,
        )


if __name__ == "__main__":
    main()
