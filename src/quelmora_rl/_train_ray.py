"""The trainer's rollouts on Ray actors: each actor holds a `GameBatch` and a copy of the
network; the learner (the trainer's process) broadcasts the weights before every rollout and
joins the actors' steps into one update.

`--ray local` starts a cluster on this machine; `--ray auto` or `--ray ray://HOST:10001` joins
a running one (docs/training.md). Each actor plays `--games` games, so a rollout has
`--actors` times the steps of one in a single process.
"""

from __future__ import annotations

import dataclasses
from typing import Any

import torch

from quelmora_rl.bots.network import FogNet
from quelmora_rl.train import Config, Results, SelfPlay, Steps, new_network


class RolloutActor:
    """One actor's games and network (made remote by `RayRollouts`)."""

    def __init__(self, config: Config, seed: int) -> None:
        torch.set_num_threads(config.torch_threads)
        self.play = SelfPlay(config, new_network(config), seed)

    def set_league(self, states: list[dict[str, Any]]) -> None:
        league = []
        for state in states:
            network = FogNet(**state["network"])
            network.load_state_dict(state["model"])
            league.append(network.eval())
        self.play.set_league(league)

    def rollout(self, weights: dict[str, torch.Tensor]) -> tuple[Steps, Results, dict[str, float], int]:
        self.play.network.load_state_dict(weights)
        return self.play.collect()


class RayRollouts:
    """`collect(network)` runs one rollout on every actor with the network's current weights."""

    def __init__(self, config: Config, run: Any) -> None:
        import ray

        if not ray.is_initialized():
            ray.init(
                address=None if config.ray == "local" else config.ray, include_dashboard=False, log_to_driver=False
            )
        self.ray = ray
        actor_config = dataclasses.replace(
            config,
            device="cpu",
            progress=False,
            torch_threads=max(1, config.torch_threads // config.actors),
            batch_threads=1,
        )
        # Each actor reserves the cores its threads use, so that a cluster spreads the actors.
        remote = ray.remote(num_cpus=actor_config.torch_threads)(RolloutActor)
        self.actors: list[Any] = [
            remote.remote(actor_config, config.seed * 1_000_003 + run.update * 101 + k) for k in range(config.actors)
        ]
        self.set_league(run.league_networks())

    def collect(self, network: FogNet) -> tuple[Steps, Results, dict[str, float], int]:
        weights = self.ray.put({k: v.cpu() for k, v in network.state_dict().items()})
        parts = self.ray.get([actor.rollout.remote(weights) for actor in self.actors])
        results = Results()
        for part in parts:
            results.merge(part[1])
        # The slowest actor's parts, as the learner waits for it: the parts of one actor add up
        # to its rollout's time, where each part's maximum over the actors need not.
        timing = max((part[2] for part in parts), key=lambda seconds: sum(seconds.values()))
        return Steps.join([p[0] for p in parts]), results, timing, sum(p[3] for p in parts)

    def set_league(self, league: list[FogNet]) -> None:
        states = [{"network": n.config, "model": {k: v.cpu() for k, v in n.state_dict().items()}} for n in league]
        self.ray.get([actor.set_league.remote(states) for actor in self.actors])

    def close(self) -> None:
        for actor in self.actors:
            self.ray.kill(actor)
