"""Self-play on many processes or machines: Ray actors step GameBatches for one learner.

    python examples/ray_selfplay.py                      # local Ray, 1, 2 and 4 workers
    python examples/ray_selfplay.py --workers 16 --seconds 20
    python examples/ray_selfplay.py --address ray://head-node:10001 --workers 64

Every worker is a Ray actor that owns a GameBatch of --games games and a copy of a small torch
policy. At each ply it writes the observations, legal-move masks and legal moves (as action
indices) of all its games into its arrays, runs the policy on the observations as one tensor,
samples one move per game from the policy restricted to that game's legal moves, and plays it
with step; finished games start again. Every --chunk plies it sends the trajectory to the learner as numpy arrays
(observations, masks, chosen indices, whose move it was, and the result of every game that
ended, seen from the mover) and loads the learner's newest weights.

The learner takes one policy-gradient step per trajectory: the log-probability of each chosen
move, weighted by the result of its game (+1 won, -1 lost), on a sample of the plies whose
result is known within the trajectory. A worker has at most one trajectory on its way, and it
asks for weights without waiting for them, so self-play never waits for a gradient step that is
still running. The run prints plies per second for 1, 2 and --workers workers, and
what the learner received.
"""

from __future__ import annotations

import argparse
import time

import numpy as np
import ray
import torch

from quelmora_batch import CHANNELS, GameBatch

OBSERVATION = 64 * CHANNELS
ACTIONS = GameBatch.ACTIONS


def make_policy() -> torch.nn.Module:
    return torch.nn.Sequential(torch.nn.Linear(OBSERVATION, 128), torch.nn.ReLU(), torch.nn.Linear(128, ACTIONS))


def masked_logits(policy: torch.nn.Module, observations: np.ndarray, masks: np.ndarray) -> torch.Tensor:
    """Logits of every action, -inf where the move is not legal (0 everywhere for a game
    without legal moves, so that sampling stays defined)."""
    logits = policy(torch.from_numpy(observations).flatten(start_dim=-2))
    legal = torch.from_numpy(masks)
    legal = legal | ~legal.any(dim=-1, keepdim=True)
    return logits.masked_fill(~legal, float("-inf"))


def results_seen_by_movers(done: np.ndarray, white_values: np.ndarray, turns: np.ndarray) -> np.ndarray:
    """For every ply and game of a trajectory, the result of that game for the side that moved
    (+1, -1 or 0 for a draw), or NaN when the game had not ended by the trajectory's end."""
    plies, games = done.shape
    results = np.full((plies, games), np.nan, np.float32)
    outcome = np.full(games, np.nan, np.float32)
    for t in range(plies - 1, -1, -1):  # backwards: each ply takes the outcome of its game
        outcome = np.where(done[t], white_values[t], outcome)
        results[t] = np.where(turns[t], outcome, -outcome)
    return results


def as_tensors(weights: dict[str, np.ndarray]) -> dict[str, torch.Tensor]:
    # Arrays that come out of Ray's object store are read-only: torch gets copies.
    return {name: torch.tensor(value) for name, value in weights.items()}


@ray.remote
class Learner:
    SAMPLE = 256  # plies per gradient step

    def __init__(self, seed: int, threads: int) -> None:
        torch.manual_seed(seed)
        torch.set_num_threads(threads)
        self.rng = np.random.default_rng(seed)
        self.policy = make_policy()
        self.optimiser = torch.optim.Adam(self.policy.parameters(), lr=1e-3)
        self.received = {"trajectories": 0, "plies": 0, "games_ended": 0}
        self.loss = float("nan")

    def weights(self) -> dict[str, np.ndarray]:
        return {name: value.numpy().copy() for name, value in self.policy.state_dict().items()}

    def learn(self, trajectory: dict[str, np.ndarray]) -> None:
        self.received["trajectories"] += 1
        self.received["plies"] += int(trajectory["chosen"].size)
        self.received["games_ended"] += int(trajectory["done"].sum())
        known = np.flatnonzero(~np.isnan(trajectory["results"]))
        if known.size == 0:
            return
        sample = self.rng.choice(known, size=min(self.SAMPLE, known.size), replace=False)
        plies, games = np.unravel_index(sample, trajectory["results"].shape)
        logits = masked_logits(self.policy, trajectory["observations"][plies, games], trajectory["masks"][plies, games])
        chosen = torch.tensor(trajectory["chosen"][plies, games])
        results = torch.tensor(trajectory["results"][plies, games])
        log_probability = torch.log_softmax(logits, dim=-1).gather(1, chosen[:, None])[:, 0]
        loss = -(results * log_probability).mean()
        self.optimiser.zero_grad()
        loss.backward()
        self.optimiser.step()
        self.loss = loss.item()

    def report(self) -> dict:
        return dict(self.received, loss=self.loss)


@ray.remote
class SelfPlayWorker:
    def __init__(self, learner, games: int, chunk: int, threads: int, seed: int) -> None:
        torch.manual_seed(seed)
        torch.set_num_threads(1)
        self.learner = learner
        self.batch = GameBatch(games, threads=threads)
        self.policy = make_policy()
        self.policy.load_state_dict(as_tensors(ray.get(learner.weights.remote())))
        self.learning = None  # the trajectory on its way to the learner
        self.weights = None  # the weights asked for with it
        self.chunk = chunk
        self.legal = np.empty((games, GameBatch.MAX_MOVES), np.int32)
        self.counts = np.empty(games, np.int32)
        self.observations = np.empty((chunk, games, 64, CHANNELS), np.float32)
        self.masks = np.empty((chunk, games, ACTIONS), np.bool_)
        self.chosen = np.empty((chunk, games), np.int64)
        self.turns = np.empty((chunk, games), np.bool_)
        self.done = np.empty((chunk, games), np.bool_)
        self.values = np.empty((chunk, games), np.float32)

    def ply(self, t: int) -> None:
        batch = self.batch
        batch.write_observations(self.observations[t])
        batch.write_legal_mask(self.masks[t])
        batch.write_turns(self.turns[t])
        batch.write_legal_actions(self.legal, self.counts)
        legal = torch.from_numpy(self.legal)
        with torch.no_grad():
            logits = self.policy(torch.from_numpy(self.observations[t]).flatten(start_dim=1))
            scores = logits.gather(1, legal.clamp(min=0)).masked_fill(legal < 0, float("-inf"))
            # Gumbel-max: the argmax of scores plus Gumbel noise is a sample of softmax(scores).
            choices = (scores - torch.empty_like(scores).exponential_().log()).argmax(dim=1).numpy()
        stuck = self.counts == 0  # no legal move: the game cannot go on
        choices = np.where(stuck, -1, choices).astype(np.int32)
        self.chosen[t] = np.where(stuck, -1, np.take_along_axis(self.legal, choices[:, None].clip(0), 1)[:, 0])
        batch.step(choices)
        batch.write_terminal(self.done[t])
        batch.write_values(self.values[t], True)
        self.done[t] |= stuck
        batch.reset(self.done[t])

    def send(self) -> None:
        """The trajectory to the learner (Ray copies the arrays into its object store when the call
        is made), once the previous one has been learnt from; the weights asked for with the
        previous one go into the policy."""
        if self.learning is not None:
            ray.wait([self.learning])
            self.policy.load_state_dict(as_tensors(ray.get(self.weights)))
        trajectory = {
            "observations": self.observations,
            "masks": self.masks,
            "chosen": self.chosen,
            "turns": self.turns,
            "done": self.done,
            "results": results_seen_by_movers(self.done, self.values, self.turns),
        }
        self.learning = self.learner.learn.remote(trajectory)
        self.weights = self.learner.weights.remote()

    def run(self, seconds: float) -> tuple[int, float]:
        """Self-play for about `seconds` (at least one trajectory); returns the plies played and the
        time they took. It returns once the learner has taken the last trajectory sent: calls from
        different callers reach an actor in no set order, so a report asked for afterwards would
        otherwise miss trajectories still on their way."""
        plies, start = 0, time.perf_counter()
        while plies == 0 or time.perf_counter() - start < seconds:
            for t in range(self.chunk):
                self.ply(t)
            plies += self.chunk * len(self.batch)
            self.send()
        elapsed = time.perf_counter() - start
        ray.wait([self.learning])
        return plies, elapsed


def measure(actors: list, learner, seconds: float) -> tuple[float, dict]:
    """Plies per second of these workers together, and what the learner received meanwhile."""
    before = ray.get(learner.report.remote())
    played = ray.get([actor.run.remote(seconds) for actor in actors])
    rate = sum(plies for plies, _ in played) / max(elapsed for _, elapsed in played)
    after = ray.get(learner.report.remote())
    return rate, {key: value if key == "loss" else value - before[key] for key, value in after.items()}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--address", help="a Ray cluster to join (default: start Ray locally)")
    parser.add_argument("--workers", type=int, default=4, help="K, the largest number of workers")
    parser.add_argument("--games", type=int, default=64, help="games per worker's batch")
    parser.add_argument("--chunk", type=int, default=16, help="plies per trajectory sent")
    parser.add_argument("--threads", type=int, default=1, help="GameBatch threads per worker")
    parser.add_argument("--learner-threads", type=int, default=2, help="torch threads of the learner")
    parser.add_argument("--seconds", type=float, default=5.0, help="self-play time per measurement")
    parser.add_argument("--seed", type=int, default=0)
    args = parser.parse_args()

    if args.address:
        ray.init(address=args.address)
    else:
        ray.init(num_cpus=args.workers * args.threads + args.learner_threads, include_dashboard=False)
    print(f"{args.games} games per worker, trajectories of {args.chunk} plies, {args.seconds:g} s each")
    learner = Learner.options(num_cpus=args.learner_threads).remote(args.seed, args.learner_threads)
    worker = SelfPlayWorker.options(num_cpus=args.threads)
    actors = [
        worker.remote(learner, args.games, args.chunk, args.threads, args.seed + 1 + i) for i in range(args.workers)
    ]
    for workers in sorted({1, 2, args.workers}):
        rate, report = measure(actors[:workers], learner, args.seconds)
        print(
            f"{workers:3d} workers: {rate:10,.0f} plies/s   learner: {report['trajectories']} trajectories, "
            f"{report['plies']} plies, {report['games_ended']} games ended, loss {report['loss']:.3f}"
        )
    ray.shutdown()


if __name__ == "__main__":
    main()
