"""The trainer's policy loss two ways: a masked softmax over all 4352 logits, or the logits of
the legal moves alone (`FogNet.legal_logits`), on the same minibatch of real positions.

    python bench/policy_head.py                 # minibatch 2048, 7 interleaved rounds
    python bench/policy_head.py --threads 4 --minibatch 1024

Each round times one forward and backward pass of the PPO loss's policy part (log-probability of
the played move and the entropy) both ways, in alternating order; printed are the median and
range of the rounds, and the load average.
"""

from __future__ import annotations

import argparse
import math
import os
import statistics
import time
from collections.abc import Callable

import numpy as np
import torch

from quelmora_rl import compact
from quelmora_rl._layout import ACTIONS
from quelmora_rl.train import Config, SelfPlay, new_network


def losses(config: Config, minibatch: int) -> dict[str, Callable[[], None]]:
    network = new_network(config)
    steps = SelfPlay(config, network, seed=1).rollout()
    pick = np.arange(minibatch) % len(steps)
    observations = compact.expand(torch.from_numpy(steps.rows[pick]))
    counts = torch.from_numpy(steps.counts[pick])
    width = int(counts.max())
    valid = torch.arange(width) < counts.unsqueeze(1)
    legal = torch.from_numpy(steps.legal[pick, :width].astype(np.int64)).masked_fill(~valid, 0)
    moves = torch.from_numpy(steps.moves[pick])
    mask = torch.zeros(minibatch, ACTIONS, dtype=torch.bool).scatter_(1, legal, valid)
    played = legal.gather(1, moves.unsqueeze(1)).squeeze(1)

    def all_actions() -> None:
        logits, _ = network(observations)
        log_probs = torch.log_softmax(logits.masked_fill(~mask, -math.inf), dim=1)
        entropy = -(log_probs.exp() * log_probs.masked_fill(~mask, 0.0)).sum(1)
        (-log_probs.gather(1, played.unsqueeze(1)).mean() - 0.01 * entropy.mean()).backward()  # type: ignore[no-untyped-call]

    def legal_moves() -> None:
        logits, _ = network.legal_logits(observations, legal)
        log_probs = torch.log_softmax(logits.masked_fill(~valid, -math.inf), dim=1)
        entropy = -(log_probs.exp() * log_probs.masked_fill(~valid, 0.0)).sum(1)
        (-log_probs.gather(1, moves.unsqueeze(1)).mean() - 0.01 * entropy.mean()).backward()  # type: ignore[no-untyped-call]

    return {"all 4352 logits, masked": all_actions, "legal moves only": legal_moves}


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0], formatter_class=argparse.ArgumentDefaultsHelpFormatter
    )
    parser.add_argument("--minibatch", type=int, default=2048, help="positions per pass")
    parser.add_argument("--rounds", type=int, default=7, help="interleaved rounds")
    parser.add_argument("--threads", type=int, default=Config.torch_threads, help="torch threads")
    args = parser.parse_args()
    torch.set_num_threads(args.threads)
    config = Config(games=256, plies=16, progress=False)
    ways = losses(config, args.minibatch)
    times: dict[str, list[float]] = {name: [] for name in ways}
    for round_ in range(args.rounds + 1):
        for name, run in ways.items() if round_ % 2 else reversed(ways.items()):
            start = time.perf_counter()
            run()
            if round_:  # the first round warms up
                times[name].append(time.perf_counter() - start)
    print(f"{os.cpu_count()} cores, {args.threads} torch threads, load average {os.getloadavg()}")
    for name, measured in times.items():
        print(
            f"{name:24} {statistics.median(measured) * 1e3:7.1f} ms a minibatch of {args.minibatch} "
            f"(range {min(measured) * 1e3:.1f} to {max(measured) * 1e3:.1f})"
        )


if __name__ == "__main__":
    main()
