"""Self-play PPO for fog-of-war chess, in one file.

    python -m quelmora_rl.train --minutes 30 --out runs/first
    python -m quelmora_rl.train --minutes 60 --out runs/first --resume   # on to 60 minutes in all

Masked PPO with generalized advantage estimation on `GameBatch.step`, one call per ply for
every game of the batch. The network (`quelmora_rl.bots.network.FogNet`) reads the compact
observation expanded to (N, 64, 35) and scores only the legal moves.

Both colours of a self-play game are played by the network and both give training steps. Each
game that starts draws its opponent by the schedule `--opponents` (by default half of the games
self-play, the rest against the league: the network's own past checkpoints, one kept every
`--league-every` updates, the newest `--league-size` of them, and the built-in bots). Against
an opponent the network plays a random colour and only its own moves are trained on.

Every `--rate-every` minutes the newest checkpoint plays `random` and `greedy` (`--rate-games`
games each, colours alternating) and `search` (`--rate-search-games`): scores and Elo with
their 95% intervals go to DIR/log.jsonl, DIR/progress.png, and TensorBoard events where
tensorboard is installed. Checkpoints go to DIR/latest.pt (and DIR/league/); the arena and
`bots.make` load one as the bot "torch:DIR/latest.pt", `TorchPolicy.load` with
`weights_only=True`.

Threads: torch runs the network on `--torch-threads` threads (default: all usable cores) and
the batch steps its games on `--batch-threads` (default: a quarter of them); the two never run
at once, since the network waits for the step's observations and the step for the network's
moves, so they can share the same cores. CUDA is used when torch has it (`--device`).
"""

from __future__ import annotations

import argparse
import contextlib
import dataclasses
import json
import math
import os
import sys
import time
from collections.abc import Iterator
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

import numpy as np
import numpy.typing as npt
import torch

from quelmora_batch import GameBatch
from quelmora_rl import compact
from quelmora_rl._layout import OBSERVATION_SHAPE
from quelmora_rl.bots import make_batch
from quelmora_rl.bots.network import FogNet, from_checkpoint
from quelmora_rl.elo import estimate

WIDTH = 256  # legal-move rows: more than any game from the start position has
SELF, RANDOM, GREEDY, LEAGUE = 0, 1, 2, 3
OPPONENTS = {"self": SELF, "random": RANDOM, "greedy": GREEDY, "league": LEAGUE}
# The parts of a rollout timed apart: the batch's steps (and resets), the built-in bots' moves,
# the league networks' moves, the network's own moves, and the rest (buffers, rewards, advantages).
ROLLOUT_PARTS = ("step", "bots", "league", "network", "other")


def _cores() -> int:
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1


@dataclass
class Config:
    """Every option of the trainer; the command line has one flag per field."""

    out: str = field(default="runs/quelmora", metadata={"help": "directory of checkpoints and logs"})
    minutes: float = field(
        default=30.0,
        metadata={
            "help": "minutes of training in all (a resumed run counts its earlier minutes; rating time is not counted)"
        },
    )
    resume: bool = field(default=False, metadata={"help": "go on from DIR/latest.pt"})
    seed: int = field(default=0, metadata={"help": "seed of the games, the sampling and the network's initial weights"})
    games: int = field(default=256, metadata={"help": "games stepped together"})
    plies: int = field(default=64, metadata={"help": "plies of every game per rollout"})
    max_plies: int = field(default=300, metadata={"help": "a game this long is a draw"})
    channels: int = field(default=48, metadata={"help": "channels of the residual trunk"})
    blocks: int = field(default=3, metadata={"help": "residual blocks"})
    keys: int = field(default=32, metadata={"help": "width of the policy head's queries and keys"})
    lr: float = field(default=1e-3, metadata={"help": "Adam learning rate"})
    gamma: float = field(default=0.99, metadata={"help": "discount per own move"})
    gae_lambda: float = field(default=0.95, metadata={"help": "GAE lambda"})
    material: float = field(
        default=0.0,
        metadata={"help": "reward per pawn of material won or lost between own moves, given back at the end (0: none)"},
    )
    epochs: int = field(default=2, metadata={"help": "passes over each rollout"})
    minibatch: int = field(default=2048, metadata={"help": "steps per gradient step"})
    clip: float = field(default=0.2, metadata={"help": "PPO clipping of the probability ratio"})
    value_coef: float = field(default=0.5, metadata={"help": "weight of the value loss"})
    entropy_coef: float = field(default=0.01, metadata={"help": "weight of the entropy bonus"})
    max_grad_norm: float = field(default=0.5, metadata={"help": "gradient norm clipping"})
    opponents: str = field(
        default="self=0.5,league=0.2,greedy=0.2,random=0.1",
        metadata={"help": "share of new games against each opponent: self, league, greedy, random"},
    )
    league_every: int = field(default=20, metadata={"help": "updates between league checkpoints"})
    league_size: int = field(default=8, metadata={"help": "newest league checkpoints played against"})
    checkpoint_minutes: float = field(default=3.0, metadata={"help": "minutes between checkpoints"})
    rate_every: float = field(default=5.0, metadata={"help": "minutes of training between ratings (0: never)"})
    rate_games: int = field(default=100, metadata={"help": "games against random and against greedy per rating"})
    rate_search_games: int = field(default=10, metadata={"help": "games against search per rating (0: none)"})
    device: str = field(default="cuda" if torch.cuda.is_available() else "cpu", metadata={"help": "torch device"})
    torch_threads: int = field(default=_cores(), metadata={"help": "torch's threads on the CPU"})
    batch_threads: int = field(default=max(1, _cores() // 4), metadata={"help": "GameBatch.threads"})
    ray: str | None = field(
        default=None, metadata={"help": "Ray address ('local' starts a cluster here): rollouts on actors"}
    )
    actors: int = field(default=4, metadata={"help": "rollout actors with --ray"})
    progress: bool = field(default=True, metadata={"help": "draw a progress bar (--no-progress: none)"})


def schedule(text: str) -> npt.NDArray[np.float64]:
    """The opponents' shares, by the codes of OPPONENTS, from "self=0.5,league=0.2,...";
    ValueError for an unknown name or shares that do not add up to a positive total."""
    shares = np.zeros(len(OPPONENTS))
    for part in filter(None, text.split(",")):
        name, _, share = part.partition("=")
        if name.strip() not in OPPONENTS:
            raise ValueError(f"unknown opponent {name.strip()!r} in {text!r}: expected {', '.join(OPPONENTS)}")
        shares[OPPONENTS[name.strip()]] = float(share)
    if shares.min() < 0 or shares.sum() <= 0:
        raise ValueError(f"opponent shares {text!r} must be >= 0 and add up to more than 0")
    normalised: npt.NDArray[np.float64] = shares / shares.sum()
    return normalised


# ---------------------------------------------------------------------------------------------
# Playing: a batch of games, the network on its learner's moves, opponents on the others.


def choose(
    logits: torch.Tensor, counts: torch.Tensor, generator: torch.Generator | None, greedy: bool = False
) -> tuple[torch.Tensor, torch.Tensor]:
    """Move numbers sampled from the softmax over each row's first `counts` logits (the best
    with `greedy`), and their log-probabilities."""
    valid = torch.arange(logits.shape[1], device=logits.device) < counts.unsqueeze(1)
    masked = logits.masked_fill(~valid, -math.inf)
    log_probs = torch.log_softmax(masked, dim=1)
    if greedy:
        picks = masked.argmax(1)
    else:
        noise = torch.rand(masked.shape, generator=generator, device="cpu").to(masked.device)
        picks = (masked - torch.log(-torch.log(noise.clamp_min(1e-12)))).argmax(1)
    return picks, log_probs.gather(1, picks.unsqueeze(1)).squeeze(1)


def batch_bot(name: str, games: int, rng: np.random.Generator) -> Any:
    """A batched built-in bot for `games` games (`quelmora_rl.bots.make_batch`), each game with
    a seed from `rng`."""
    return make_batch(name, rng.integers(2**63, size=games).tolist())


@dataclass
class Steps:
    """A rollout's training steps, one row each, with their advantages and returns."""

    rows: npt.NDArray[np.uint8]  # compact observations (S, 200)
    legal: npt.NDArray[np.int16]  # legal action indices (S, WIDTH), valid up to counts
    counts: npt.NDArray[np.int32]
    moves: npt.NDArray[np.int64]  # the move number played
    log_probs: npt.NDArray[np.float32]
    advantages: npt.NDArray[np.float32]
    returns: npt.NDArray[np.float32]

    @classmethod
    def join(cls, parts: list[Steps]) -> Steps:
        return cls(*(np.concatenate([getattr(p, f.name) for p in parts]) for f in dataclasses.fields(cls)))

    def __len__(self) -> int:
        return len(self.counts)


@dataclass
class Results:
    """Games finished against each opponent kind: the network's points in each."""

    points: dict[int, list[float]] = field(default_factory=lambda: {k: [] for k in OPPONENTS.values()})

    def add(self, kind: int, point: float) -> None:
        self.points[kind].append(point)

    def merge(self, other: Results) -> None:
        for kind, points in other.points.items():
            self.points[kind].extend(points)

    def win_rates(self, last: int = 200) -> dict[str, float]:
        return {
            name: float(np.mean(self.points[k][-last:]))
            for name, k in OPPONENTS.items()
            if name != "self" and self.points[k]
        }


@torch.inference_mode()
def network_moves(
    network: FogNet,
    rows: npt.NDArray[np.uint8],
    legal: npt.NDArray[np.int16],
    counts: npt.NDArray[np.int32],
    observations: torch.Tensor,
    generator: torch.Generator,
    greedy: bool = False,
) -> tuple[torch.Tensor, torch.Tensor, torch.Tensor]:
    """The network's move numbers for the games of these rows (each with a move), their
    log-probabilities and the values, on the CPU; `observations` is room for the expanded rows."""
    device = next(network.parameters()).device
    width = max(1, int(counts.max()))
    expanded = compact.expand(torch.from_numpy(rows), observations[: len(rows)])
    count = torch.from_numpy(counts)
    indices = torch.from_numpy(legal[:, :width].astype(np.int64)).masked_fill(
        torch.arange(width) >= count.unsqueeze(1), 0
    )
    logits, values = network.legal_logits(expanded.to(device), indices.to(device))
    picks, log_probs = choose(logits, count.to(device), generator, greedy)
    return picks.cpu(), log_probs.cpu(), values.cpu()


class SelfPlay:
    """`games` games stepped together, each with its opponent; `rollout()` plays `plies` plies
    of every game and returns the network's steps. `league` are the past networks that the
    first games may already draw."""

    def __init__(self, config: Config, network: FogNet, seed: int, league: list[FogNet] | None = None) -> None:
        self.config, self.network = config, network
        n, t = config.games, config.plies
        self.rng = np.random.default_rng(seed)
        self.generator = torch.Generator().manual_seed(int(self.rng.integers(2**63)))
        self.shares = schedule(config.opponents)
        self.bots = {
            kind: batch_bot(name, n, self.rng)
            for name, kind in (("random", RANDOM), ("greedy", GREEDY))
            if self.shares[kind] > 0
        }
        self.league: list[FogNet] = list(league or [])
        self.batch = GameBatch(n, threads=config.batch_threads)
        # Slot p of the buffers holds the position before ply p of the rollout; the step of ply p
        # writes slot p + 1, and the last slot becomes the first of the next rollout.
        self.rows = np.zeros((t + 1, n, *GameBatch.COMPACT_SHAPE), np.uint8)
        self.legal = np.zeros((t + 1, n, WIDTH), np.int16)
        self.counts = np.zeros((t + 1, n), np.int32)
        self.batch.write_compact(self.rows[0])
        self.batch.write_legal_actions(self.legal[0], self.counts[0])
        self.observations = torch.empty((n, *OBSERVATION_SHAPE))
        self.white = np.ones(n, bool)  # whose move it is
        self.ply = np.zeros(n, np.int64)
        self.kind = np.zeros(n, np.int64)  # the opponent of each game
        self.network_white = np.ones(n, bool)  # the network's colour against an opponent
        self.league_member = np.zeros(n, np.int64)
        self.last = np.full((n, 2), -1, np.int64)  # the ply of each colour's newest step
        self.results = Results()
        self.seconds = dict.fromkeys(ROLLOUT_PARTS, 0.0)  # of the rollout in play, by part
        for game in range(n):
            self._assign(game)

    def set_league(self, league: list[FogNet]) -> None:
        self.league = league

    @contextlib.contextmanager
    def _timed(self, part: str) -> Iterator[None]:
        start = time.perf_counter()
        try:
            yield
        finally:
            self.seconds[part] += time.perf_counter() - start

    def collect(self) -> tuple[Steps, Results, dict[str, float], int]:
        """One rollout: its steps, the games it finished, the seconds of each of ROLLOUT_PARTS
        (the parts add up to the rollout's time) and its plies."""
        start = time.perf_counter()
        self.seconds = dict.fromkeys(ROLLOUT_PARTS, 0.0)
        steps = self.rollout()
        self.seconds["other"] = time.perf_counter() - start - sum(self.seconds.values())
        results, self.results = self.results, Results()
        return steps, results, dict(self.seconds), self.config.games * self.config.plies

    def _assign(self, game: int) -> None:
        """A new opponent and colour for a game that starts."""
        kind = int(self.rng.choice(len(self.shares), p=self.shares))
        if kind == LEAGUE and not self.league:
            kind = SELF
        self.kind[game] = kind
        self.network_white[game] = bool(self.rng.integers(2))
        self.league_member[game] = int(self.rng.integers(len(self.league))) if self.league else 0
        self.last[game] = -1

    def _network_moves(self) -> npt.NDArray[np.bool_]:
        moves: npt.NDArray[np.bool_] = (self.kind == SELF) | (self.white == self.network_white)
        return moves

    def _play(self, network: FogNet, games: npt.NDArray[np.intp], slot: int) -> tuple[torch.Tensor, ...]:
        """The network's moves in `games` at buffer slot `slot`: move numbers, log-probabilities, values."""
        return network_moves(
            network,
            self.rows[slot, games],
            self.legal[slot, games],
            self.counts[slot, games],
            self.observations,
            self.generator,
        )

    def rollout(self) -> Steps:
        """`plies` plies of every game; the network's steps with advantages and returns."""
        n, t = self.config.games, self.config.plies
        moves = np.full((t, n), -1, np.int64)
        log_probs = np.zeros((t, n), np.float32)
        values = np.zeros((t, n), np.float32)
        rewards = np.zeros((t, n), np.float32)
        done = np.zeros((t, n), bool)
        after = np.full((t, n), -1, np.int64)  # the ply of the same colour's next step
        terminal, result = np.zeros(n, bool), np.zeros(n, np.float32)
        self.last[:] = -1  # steps of an earlier rollout are trained on already
        for p in range(t):
            choices = np.full(n, -1, np.int32)
            mine = np.flatnonzero(self._network_moves() & (self.counts[p] > 0))
            if len(mine):
                with self._timed("network"):
                    picks, logp, value = self._play(self.network, mine, p)
                choices[mine] = picks.numpy()
                moves[p, mine], log_probs[p, mine], values[p, mine] = picks.numpy(), logp.numpy(), value.numpy()
                colour = self.white[mine].astype(np.int64)
                previous = self.last[mine, colour]
                linked = previous >= 0
                after[previous[linked], mine[linked]] = p
                self.last[mine, colour] = p
            self._opponents_choose(p, choices)
            choices[self.counts[p] == 0] = -1
            with self._timed("step"):
                self.batch.step(
                    choices,
                    compact=self.rows[p + 1],
                    legal_actions=self.legal[p + 1],
                    pad=False,
                    counts=self.counts[p + 1],
                    terminal=terminal,
                    values=result,
                    reset=True,
                )
            self._finish_games(p, terminal, result, rewards, done)
        if self.config.material:
            potential = self.config.material * compact.material_balance(self.rows[:t].reshape(t * n, -1))
            rewards = shaped_rewards(
                rewards, potential.reshape(t, n).astype(np.float32), done, after, self.config.gamma
            )
        advantages = advantage_estimates(values, rewards, done, after, self.config.gamma, self.config.gae_lambda)
        taken = moves >= 0
        steps = Steps(
            self.rows[:t][taken],
            self.legal[:t][taken],
            self.counts[:t][taken],
            moves[taken],
            log_probs[taken],
            advantages[taken],
            (advantages + values)[taken],
        )
        self.rows[0], self.legal[0], self.counts[0] = self.rows[t], self.legal[t], self.counts[t]
        return steps

    def _opponents_choose(self, slot: int, choices: npt.NDArray[np.int32]) -> None:
        theirs = ~self._network_moves() & (self.counts[slot] > 0)
        for kind, bot in self.bots.items():
            games = theirs & (self.kind == kind)
            if games.any():
                with self._timed("bots"):
                    picked = bot.choose_batch(self.rows[slot], self.legal[slot], self.counts[slot], where=games)
                choices[games] = picked[games]
        for member, network in enumerate(self.league):
            games = np.flatnonzero(theirs & (self.kind == LEAGUE) & (self.league_member == member))
            if len(games):
                with self._timed("league"):
                    choices[games] = self._play(network, games, slot)[0].numpy()

    def _finish_games(
        self,
        p: int,
        terminal: npt.NDArray[np.bool_],
        result: npt.NDArray[np.float32],
        rewards: npt.NDArray[np.float32],
        done: npt.NDArray[np.bool_],
    ) -> None:
        """Rewards for the games that ended at ply p (a king taken, the ply limit, or no move
        left), then new opponents for them; the others move on a ply."""
        self.ply += 1
        self.white = ~self.white
        long = (self.ply >= self.config.max_plies) & ~terminal
        stuck = (self.counts[p + 1] == 0) & ~terminal
        ended = terminal | long | stuck
        if long.any() or stuck.any():
            with self._timed("step"):
                self.batch.reset(long | stuck)
                self.batch.write_compact(self.rows[p + 1])
                self.batch.write_legal_actions(self.legal[p + 1], self.counts[p + 1])
        for game in np.flatnonzero(ended):
            white_result = float(result[game]) if terminal[game] else 0.0
            for colour, sign in ((1, 1.0), (0, -1.0)):
                step = self.last[game, colour]
                if step >= 0:
                    rewards[step, game], done[step, game] = sign * white_result, True
            if self.kind[game] != SELF:
                mine = white_result if self.network_white[game] else -white_result
                self.results.add(int(self.kind[game]), (mine + 1.0) / 2.0)
            self._assign(int(game))
        self.ply[ended], self.white[ended] = 0, True


def shaped_rewards(
    rewards: npt.NDArray[np.float32],
    potential: npt.NDArray[np.float32],
    done: npt.NDArray[np.bool_],
    after: npt.NDArray[np.int64],
    gamma: float,
) -> npt.NDArray[np.float32]:
    """Rewards plus gamma * potential(next own step) - potential(this step), with `after` as in
    `advantage_estimates`: shaping by a potential, which leaves the best policy what it was. A
    step that ends the game goes to potential 0, so a game's material lead is given back at its
    end and only the result remains; a step whose next one is past the rollout counts its own."""
    games = np.arange(rewards.shape[1])
    following = np.where(after >= 0, potential[np.maximum(after, 0), games], potential)
    shaped = rewards + gamma * np.where(done, 0.0, following) - potential
    return shaped.astype(np.float32)


def advantage_estimates(
    values: npt.NDArray[np.float32],
    rewards: npt.NDArray[np.float32],
    done: npt.NDArray[np.bool_],
    after: npt.NDArray[np.int64],
    gamma: float,
    lam: float,
) -> npt.NDArray[np.float32]:
    """GAE over each colour's own steps: `after[p, i]` is the ply of the next step of the same
    player in game i (-1 if none in this rollout). A step without a next one that has not ended
    the game is bootstrapped with its own value."""
    t, n = values.shape
    advantages = np.zeros((t, n), np.float32)
    games = np.arange(n)
    for p in range(t - 1, -1, -1):
        following = after[p]
        linked = following >= 0
        at = np.where(linked, following, p)
        next_value = np.where(linked, values[at, games], values[p])
        next_advantage = np.where(linked, advantages[at, games], 0.0)
        going = ~done[p]
        delta = rewards[p] + gamma * going * next_value - values[p]
        advantages[p] = delta + gamma * lam * going * next_advantage
    return advantages


# ---------------------------------------------------------------------------------------------
# Learning.


def ppo_update(
    network: FogNet, optimizer: torch.optim.Optimizer, steps: Steps, config: Config, generator: torch.Generator
) -> dict[str, float]:
    """`epochs` passes of clipped PPO over the steps in minibatches; the mean losses."""
    device = torch.device(config.device)
    sums: dict[str, float] = {"loss": 0.0, "policy_loss": 0.0, "value_loss": 0.0, "entropy": 0.0, "clipped": 0.0}
    updates = 0
    observations = torch.empty((config.minibatch, *OBSERVATION_SHAPE))
    for _ in range(config.epochs):
        order = torch.randperm(len(steps), generator=generator).numpy()
        for begin in range(0, len(steps), config.minibatch):
            pick = order[begin : begin + config.minibatch]
            counts_np = steps.counts[pick]
            width = int(counts_np.max())
            obs = compact.expand(torch.from_numpy(steps.rows[pick]), observations[: len(pick)]).to(device)
            counts = torch.from_numpy(counts_np).to(device)
            valid = torch.arange(width, device=device) < counts.unsqueeze(1)
            legal = torch.from_numpy(steps.legal[pick, :width].astype(np.int64)).to(device).masked_fill(~valid, 0)
            logits, value = network.legal_logits(obs, legal)
            log_probs = torch.log_softmax(logits.masked_fill(~valid, -math.inf), dim=1)
            moves = torch.from_numpy(steps.moves[pick]).to(device)
            new_log_prob = log_probs.gather(1, moves.unsqueeze(1)).squeeze(1)
            advantage = torch.from_numpy(steps.advantages[pick]).to(device)
            advantage = (advantage - advantage.mean()) / (advantage.std() + 1e-8)
            ratio = torch.exp(new_log_prob - torch.from_numpy(steps.log_probs[pick]).to(device))
            policy_loss = -torch.min(
                ratio * advantage, ratio.clamp(1 - config.clip, 1 + config.clip) * advantage
            ).mean()
            value_loss = 0.5 * (value - torch.from_numpy(steps.returns[pick]).to(device)).pow(2).mean()
            entropy = -(log_probs.exp() * log_probs.masked_fill(~valid, 0.0)).sum(1).mean()
            loss = policy_loss + config.value_coef * value_loss - config.entropy_coef * entropy
            optimizer.zero_grad()
            loss.backward()  # type: ignore[no-untyped-call]
            torch.nn.utils.clip_grad_norm_(network.parameters(), config.max_grad_norm)
            optimizer.step()
            updates += 1
            for name, number in (
                ("loss", loss),
                ("policy_loss", policy_loss),
                ("value_loss", value_loss),
                ("entropy", entropy),
                ("clipped", ((ratio - 1).abs() > config.clip).float().mean()),
            ):
                sums[name] += float(number.detach())
    return {name: total / max(updates, 1) for name, total in sums.items()}


# ---------------------------------------------------------------------------------------------
# Rating: short matches of the newest network against the built-in bots.


@torch.inference_mode()
def batched_match(network: FogNet, bot: Any, games: int, seed: int, config: Config) -> list[float]:
    """The network's points (1, 1/2, 0) in `games` games against a batched bot, all stepped
    together, the network White in the even-numbered games; it plays its most probable move.
    A game of `max_plies` plies, or whose side to move has no move, is a draw."""
    batch = GameBatch(games, threads=config.batch_threads)
    rows, legal, counts = (
        np.zeros((games, *GameBatch.COMPACT_SHAPE), np.uint8),
        np.zeros((games, WIDTH), np.int16),
        np.zeros(games, np.int32),
    )
    batch.write_compact(rows)
    batch.write_legal_actions(legal, counts)
    network_white = np.arange(games) % 2 == 0
    white, over = True, np.zeros(games, bool)
    points = np.full(games, 0.5)
    terminal, result = np.zeros(games, bool), np.zeros(games, np.float32)
    generator = torch.Generator().manual_seed(seed)
    observations = torch.empty((games, *OBSERVATION_SHAPE))
    for _ in range(config.max_plies):
        playing = ~over & (counts > 0)
        if not playing.any():
            break
        choices = np.full(games, -1, np.int32)
        mine = np.flatnonzero(playing & (network_white == white))
        if len(mine):
            picks = network_moves(network, rows[mine], legal[mine], counts[mine], observations, generator, greedy=True)[
                0
            ]
            choices[mine] = picks.numpy()
        theirs = playing & (network_white != white)
        if theirs.any():
            choices[theirs] = bot.choose_batch(rows, legal, counts, where=theirs)[theirs]
        batch.step(
            choices, compact=rows, legal_actions=legal, pad=False, counts=counts, terminal=terminal, values=result
        )
        ended = terminal & ~over
        points[ended] = np.where(network_white[ended], result[ended] + 1.0, 1.0 - result[ended]) / 2.0
        over |= ended | (counts == 0)
        white = not white
    return [float(point) for point in points]


def arena_match(path: Path, opponent: str, games: int, seed: int, config: Config) -> list[float]:
    """The points of the checkpoint at `path` against a bot of the arena, colours alternating,
    on one worker process per usable core."""
    from quelmora_rl.arena import play_match

    match = play_match(f"torch:{path}", opponent, games, seed, max_plies=config.max_plies, swap=True)
    return match.points()


def rate(network: FogNet, path: Path, config: Config, seed: int) -> dict[str, dict[str, float]]:
    """Scores and Elo differences with 95% intervals against random, greedy and search."""
    ratings = {}
    plan = [("random", config.rate_games), ("greedy", config.rate_games), ("search", config.rate_search_games)]
    for opponent, games in plan:
        if games <= 0:
            continue
        if opponent == "search":  # no batched search: through the arena
            points = arena_match(path, opponent, games, seed, config)
        else:
            points = batched_match(
                network, batch_bot(opponent, games, np.random.default_rng(seed)), games, seed, config
            )
        elo = estimate(points)
        ratings[opponent] = {"games": elo.games, "score": elo.score, "elo": elo.elo, "low": elo.low, "high": elo.high}
    return ratings


# ---------------------------------------------------------------------------------------------
# The run: checkpoints, logs, the plot and the loop.


def save_checkpoint(path: Path, network: FogNet, optimizer: torch.optim.Optimizer | None = None, **extra: Any) -> None:
    """A checkpoint that `torch.load(path, weights_only=True)` reads, written whole or not at all."""
    state: dict[str, Any] = {"network": network.config, "model": network.state_dict(), **extra}
    if optimizer is not None:
        state["optimizer"] = optimizer.state_dict()
    partial = path.with_name(path.name + ".partial")
    torch.save(state, partial)
    os.replace(partial, path)


def load_network(path: str | os.PathLike[str], device: str = "cpu") -> FogNet:
    """The network of a checkpoint, in eval mode."""
    return from_checkpoint(torch.load(path, map_location=device, weights_only=True)).to(device)


class Log:
    """DIR/log.jsonl, one object a line, and TensorBoard events where tensorboard is installed."""

    def __init__(self, out: Path) -> None:
        self.path = out / "log.jsonl"
        self.writer = None
        try:
            from torch.utils.tensorboard import SummaryWriter

            self.writer = SummaryWriter(str(out / "tensorboard"))
        except ImportError:
            pass

    def write(self, entry: dict[str, Any], step: int) -> None:
        with self.path.open("a") as file:
            file.write(json.dumps(entry) + "\n")
        if self.writer is not None:
            for name, number in flat(entry):
                self.writer.add_scalar(name, number, step)

    def entries(self) -> list[dict[str, Any]]:
        return [json.loads(line) for line in self.path.read_text().splitlines()] if self.path.exists() else []


def flat(entry: dict[str, Any], prefix: str = "") -> Iterator[tuple[str, float]]:
    for name, value in entry.items():
        if isinstance(value, dict):
            yield from flat(value, f"{prefix}{name}/")
        elif isinstance(value, (int, float)) and math.isfinite(value):
            yield f"{prefix}{name}", float(value)


def plot(entries: list[dict[str, Any]], path: Path) -> None:
    """Win rates in training, and Elo against each rated bot with its interval, over time."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, (top, bottom) = plt.subplots(2, 1, figsize=(8, 7), sharex=True)
    updates = [e for e in entries if "win_rates" in e]
    for name in ("random", "greedy", "league"):
        shown = [(e["minutes"], e["win_rates"][name]) for e in updates if name in e["win_rates"]]
        if shown:
            top.plot(*zip(*shown), label=f"against {name}")
    top.set_ylabel("score in training games")
    top.set_ylim(0, 1)
    ratings = [e for e in entries if "rating" in e]
    for name in ("random", "greedy", "search"):
        shown = [(e["minutes"], r["elo"], r["low"], r["high"]) for e in ratings if (r := e["rating"].get(name))]
        if shown:
            minutes, elo, low, high = (np.array(column, dtype=float) for column in zip(*shown))
            bottom.errorbar(
                minutes,
                elo,
                yerr=[elo - np.maximum(low, elo - 800), np.minimum(high, elo + 800) - elo],
                capsize=3,
                marker="o",
                label=f"against {name}",
            )
    bottom.axhline(0, color="grey", linewidth=0.5)
    bottom.set_ylabel("Elo difference [95%]")
    bottom.set_xlabel("minutes of training")
    for axes in (top, bottom):
        if axes.get_legend_handles_labels()[0]:  # a run without ratings or bot games has no lines
            axes.legend(loc="lower right")
    figure.tight_layout()
    figure.savefig(path, dpi=80)
    plt.close(figure)


def new_network(config: Config) -> FogNet:
    """The network's initial weights from the run's seed, without touching torch's global generator."""
    with torch.random.fork_rng(devices=[]):
        torch.manual_seed(config.seed)
        return FogNet(config.channels, config.blocks, config.keys).to(config.device)


class Run:
    """The state a checkpoint keeps: network, optimizer, league and counters."""

    def __init__(self, config: Config) -> None:
        self.config, self.out = config, Path(config.out)
        (self.out / "league").mkdir(parents=True, exist_ok=True)
        self.network = new_network(config)
        self.optimizer = torch.optim.Adam(self.network.parameters(), lr=config.lr)
        self.update, self.seconds, self.plies, self.steps = 0, 0.0, 0, 0
        self.league: list[str] = []
        self.generator = torch.Generator().manual_seed(config.seed)
        self.latest = self.out / "latest.pt"
        if config.resume:
            self._resume()

    def _resume(self) -> None:
        if not self.latest.exists():
            raise FileNotFoundError(f"--resume: no checkpoint {self.latest}")
        state = torch.load(self.latest, map_location=self.config.device, weights_only=True)
        if state["network"] != self.network.config:
            self.network = FogNet(**state["network"]).to(self.config.device)
            self.optimizer = torch.optim.Adam(self.network.parameters(), lr=self.config.lr)
        self.network.load_state_dict(state["model"])
        self.optimizer.load_state_dict(state["optimizer"])
        self.update, self.seconds, self.plies, self.steps = (state[k] for k in ("update", "seconds", "plies", "steps"))
        self.league = [p for p in state["league"] if Path(p).exists()]
        self.generator.set_state(state["generator"])

    def save(self) -> None:
        save_checkpoint(
            self.latest,
            self.network,
            self.optimizer,
            update=self.update,
            seconds=self.seconds,
            plies=self.plies,
            steps=self.steps,
            league=self.league,
            generator=self.generator.get_state(),
            config=dataclasses.asdict(self.config),
        )

    def add_to_league(self) -> None:
        path = self.out / "league" / f"{self.update:06d}.pt"
        save_checkpoint(path, self.network, update=self.update, seconds=self.seconds)
        self.league = (self.league + [str(path)])[-self.config.league_size :]

    def league_networks(self) -> list[FogNet]:
        return [load_network(p, self.config.device) for p in self.league]


def progress_bar(config: Config, done: float) -> Any:
    if not config.progress:
        return None
    try:
        from tqdm import tqdm  # type: ignore[import-untyped,unused-ignore]
    except ImportError:
        return None
    total = round(config.minutes * 60)
    return tqdm(
        total=total,
        initial=min(round(done), total),
        unit="s",
        desc="train",
        file=sys.stderr,
        bar_format="{l_bar}{bar}| {n}/{total} s {postfix}",
    )


def train(config: Config | None = None, **options: Any) -> Path:
    """Train for `config.minutes` minutes in all; returns the path of the newest checkpoint.
    `options` are Config's fields, in place of or over `config`: `train(minutes=5, out="runs/a")`."""
    config = dataclasses.replace(config or Config(), **options)
    schedule(config.opponents)
    torch.set_num_threads(config.torch_threads)
    run = Run(config)
    log = Log(run.out)
    rollouts = rollout_source(config, run)
    bar = progress_bar(config, run.seconds)
    last_checkpoint, next_rating = (
        run.seconds,
        (run.seconds // 60 // config.rate_every + 1) * config.rate_every * 60 if config.rate_every > 0 else math.inf,
    )
    league_version = list(run.league)
    results = Results()
    try:
        while run.seconds < config.minutes * 60:
            start = time.perf_counter()
            steps, new_results, timing, plies = rollouts.collect(run.network)
            results.merge(new_results)
            learning = time.perf_counter()
            losses = ppo_update(run.network, run.optimizer, steps, config, run.generator)
            end = time.perf_counter()
            run.update += 1
            run.seconds += end - start
            run.plies += plies
            run.steps += len(steps)
            if run.update % config.league_every == 0:
                run.add_to_league()
            if run.league != league_version:
                rollouts.set_league(run.league_networks())
                league_version = list(run.league)
            timing["learning"] = end - learning
            wall = end - start
            entry = {
                "update": run.update,
                "minutes": run.seconds / 60,
                "plies": run.plies,
                "steps": run.steps,
                "plies_per_second": plies / wall,
                **losses,
                "win_rates": results.win_rates(),
                "wall": wall,
                "seconds": timing,
                "environment_share": (timing["step"] + timing["bots"]) / wall,
            }
            log.write(entry, run.update)
            if bar is not None:
                bar.update(min(round(run.seconds), bar.total) - bar.n)  # tqdm drops a total that n passes
                bar.set_postfix_str(
                    " ".join(f"{k} {v:.2f}" for k, v in entry["win_rates"].items())
                    + f" loss {losses['loss']:.3f} env {entry['environment_share']:.1%}"
                )
            if run.seconds - last_checkpoint >= config.checkpoint_minutes * 60:
                run.save()
                last_checkpoint = run.seconds
            if run.seconds >= next_rating:
                run.save()
                rating = rate(run.network, run.latest, config, seed=run.update)
                log.write({"update": run.update, "minutes": run.seconds / 60, "rating": rating}, run.update)
                plot(log.entries(), run.out / "progress.png")
                next_rating += config.rate_every * 60
    finally:
        run.save()
        rollouts.close()
        if bar is not None:
            bar.close()
    plot(log.entries(), run.out / "progress.png")
    return run.latest


class LocalRollouts:
    """Rollouts in this process."""

    def __init__(self, config: Config, run: Run) -> None:
        self.play = SelfPlay(config, run.network, config.seed * 1_000_003 + run.update, run.league_networks())

    def collect(self, network: FogNet) -> tuple[Steps, Results, dict[str, float], int]:
        return self.play.collect()

    def set_league(self, league: list[FogNet]) -> None:
        self.play.set_league(league)

    def close(self) -> None:
        pass


def rollout_source(config: Config, run: Run) -> Any:
    if config.ray is None:
        return LocalRollouts(config, run)
    from quelmora_rl._train_ray import RayRollouts

    return RayRollouts(config, run)


# ---------------------------------------------------------------------------------------------
# The command line: one flag per field of Config, with its default in the help.


def parser() -> argparse.ArgumentParser:
    command = argparse.ArgumentParser(
        prog="python -m quelmora_rl.train",
        description=__doc__.split("\n\n")[0],
        formatter_class=argparse.ArgumentDefaultsHelpFormatter,
    )
    for option in dataclasses.fields(Config):
        flag = "--" + option.name.replace("_", "-")
        default = option.default
        if isinstance(default, bool):
            command.add_argument(
                flag, action=argparse.BooleanOptionalAction, default=default, help=option.metadata["help"]
            )
        else:
            kind = {int: int, float: float}.get(type(default), str)
            command.add_argument(flag, type=kind, default=default, help=option.metadata["help"])
    return command


def main(argv: list[str] | None = None) -> None:
    args = parser().parse_args(argv)
    path = train(Config(**vars(args)))
    print(f"newest checkpoint: {path} (the bot 'torch:{path}')")


__all__ = [
    "Config",
    "FogNet",
    "SelfPlay",
    "Steps",
    "advantage_estimates",
    "batched_match",
    "load_network",
    "main",
    "ppo_update",
    "rate",
    "save_checkpoint",
    "train",
]

if __name__ == "__main__":
    main()
