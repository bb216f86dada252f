"""A minimal REINFORCE loop on single games, to read: the smallest thing that learns here.

This is not the project's trainer. To train an agent worth measuring, run
`python -m quelmora_rl.train --minutes 30 --out runs/first` (docs/training.md): PPO on a whole
batch of games per call, a residual network, a league of its own past checkpoints, and ratings
as it trains. This file trains a two-layer network through Python lists, one game at a time.

    python examples/train_policy.py --seconds 180 --seed 0 --plot docs/train_policy.png
    python examples/train_policy.py --seconds 5 --eval-games 4      # a quick smoke run

The network reads encode() (64 x 35, flattened) and scores all 4352 action indices; scores of
indices that no legal move maps to (action_index of legal_actions_uci()) are masked out before
the softmax. One network plays both sides. After each batch of games every move is reinforced
by the result for the side that made it (+1 win, -1 loss, 0 draw), discounted by --discount per
ply between the move and the end, so that the moves that decided the game count most (the
capture of a king, and the move that left it en prise). Now and then the greedy
network plays a uniformly random player; the script prints the loss and that win rate, and can
write them as JSON (--log) and as a plot (--plot); --save keeps the trained network.
"""

from __future__ import annotations

import argparse
import json
import math
import random
import time
from dataclasses import dataclass, field

import torch
from torch import nn

from quelmora import SelfPlayGame
from quelmora_batch import ACTIONS, CHANNELS

OBSERVATION_SIZE = 64 * CHANNELS
ACTION_SPACE = ACTIONS


def make_policy(hidden: int) -> nn.Module:
    return nn.Sequential(
        nn.Flatten(start_dim=-2),
        nn.Linear(OBSERVATION_SIZE, hidden),
        nn.ReLU(),
        nn.Linear(hidden, ACTION_SPACE),
    )


@dataclass
class Step:
    observation: torch.Tensor  # encode() of the side to move, 64 x 35
    legal: list[int]  # action indices of the legal moves
    chosen: int  # action index that was played
    white: bool  # the side that moved


def moves_by_index(game: SelfPlayGame) -> dict[int, list[str]]:
    """Legal moves grouped by action index.

    Promotions to one piece by a push and by a capture share an index, so a group can hold
    more than one move; the player picks one of them at random.
    """
    groups: dict[int, list[str]] = {}
    for move in game.legal_actions_uci():
        groups.setdefault(game.action_index(move), []).append(move)
    return groups


def choose(policy: nn.Module, game: SelfPlayGame, rng: random.Random, greedy: bool) -> tuple[str, Step]:
    groups = moves_by_index(game)
    legal = list(groups)
    observation = game.encode()
    with torch.no_grad():
        scores = policy(observation)[legal]  # keeping only the legal indices is the mask
    if greedy:
        pick = int(scores.argmax())
    else:
        probabilities = torch.softmax(scores, dim=0).tolist()
        pick = rng.choices(range(len(legal)), weights=probabilities)[0]
    move = rng.choice(groups[legal[pick]])
    return move, Step(observation, legal, legal[pick], game.turn)


def self_play(policy: nn.Module, rng: random.Random, max_plies: int) -> tuple[list[Step], float]:
    """One game of the policy against itself; returns its steps and the value for White."""
    game = SelfPlayGame()
    steps: list[Step] = []
    while not game.is_terminal() and len(steps) < max_plies and game.legal_actions_uci():
        move, step = choose(policy, game, rng, greedy=False)
        steps.append(step)
        game.apply(move)
    return steps, game.terminal_value(True)


def move_returns(steps: list[Step], value: float, discount: float) -> list[float]:
    """The game's result for the side that made each move, discounted by the plies to the end."""
    last = len(steps) - 1
    return [(value if step.white else -value) * discount ** (last - ply) for ply, step in enumerate(steps)]


def policy_gradient_loss(policy: nn.Module, games: list[tuple[list[Step], float]], discount: float) -> torch.Tensor:
    """REINFORCE: minus the mean of (return of the move) x log-probability of the move."""
    steps = [step for game_steps, _ in games for step in game_steps]
    returns = torch.tensor([r for game_steps, value in games for r in move_returns(game_steps, value, discount)])
    logits = policy(torch.stack([step.observation for step in steps]))
    rows = torch.tensor([row for row, step in enumerate(steps) for _ in step.legal])
    columns = torch.tensor([index for step in steps for index in step.legal])
    mask = torch.full_like(logits, -math.inf)
    mask[rows, columns] = 0.0
    log_probabilities = torch.log_softmax(logits + mask, dim=1)
    chosen = log_probabilities[torch.arange(len(steps)), torch.tensor([s.chosen for s in steps])]
    return -(returns * chosen).mean()


def play_random_opponent(policy: nn.Module, rng: random.Random, policy_is_white: bool, max_plies: int) -> float:
    """One game of the greedy policy against uniform random moves; the policy's result."""
    game = SelfPlayGame()
    for _ in range(max_plies):
        actions = game.legal_actions_uci()
        if game.is_terminal() or not actions:
            break
        if game.turn == policy_is_white:
            move, _ = choose(policy, game, rng, greedy=True)
        else:
            move = rng.choice(actions)
        game.apply(move)
    return game.terminal_value(policy_is_white)


def win_rate(policy: nn.Module, rng: random.Random, games: int, max_plies: int) -> float:
    results = [play_random_opponent(policy, rng, i % 2 == 0, max_plies) for i in range(games)]
    return sum(r > 0 for r in results) / games


@dataclass
class History:
    updates: list[dict[str, float]] = field(default_factory=list)
    evaluations: list[dict[str, float]] = field(default_factory=list)
    weight_change: float = 0.0


def weight_distance(policy: nn.Module, initial: list[torch.Tensor]) -> float:
    return math.sqrt(sum(float((p.detach() - q).pow(2).sum()) for p, q in zip(policy.parameters(), initial)))


def train(args: argparse.Namespace) -> History:
    rng = random.Random(args.seed)
    torch.manual_seed(args.seed)
    policy = make_policy(args.hidden)
    initial = [p.detach().clone() for p in policy.parameters()]
    optimiser = torch.optim.Adam(policy.parameters(), lr=args.lr)
    history = History()
    start = time.perf_counter()
    next_evaluation = 0.0
    games_played = 0

    def evaluate() -> None:
        rate = win_rate(policy, rng, args.eval_games, args.max_plies)
        elapsed = time.perf_counter() - start
        history.evaluations.append({"seconds": elapsed, "games": games_played, "win_rate": rate})
        print(
            f"{elapsed:7.1f}s  games {games_played:5d}  win rate vs random {rate:.2f} ({args.eval_games} games)",
            flush=True,
        )

    while time.perf_counter() - start < args.seconds:
        if time.perf_counter() - start >= next_evaluation:
            evaluate()
            next_evaluation += args.eval_interval
        games = [self_play(policy, rng, args.max_plies) for _ in range(args.batch_games)]
        loss = policy_gradient_loss(policy, games, args.discount)
        optimiser.zero_grad()
        loss.backward()
        optimiser.step()
        games_played += len(games)
        plies = sum(len(steps) for steps, _ in games) / len(games)
        elapsed = time.perf_counter() - start
        history.updates.append({"seconds": elapsed, "games": games_played, "loss": loss.item(), "plies": plies})
        print(f"{elapsed:7.1f}s  games {games_played:5d}  loss {loss.item():+.4f}  plies/game {plies:.0f}", flush=True)
    evaluate()
    history.weight_change = weight_distance(policy, initial)
    if args.save:
        torch.save(policy.state_dict(), args.save)
    print(f"done: {len(history.updates)} updates, {games_played} games, weights moved {history.weight_change:.3f} (L2)")
    return history


def plot(history: History, path: str) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, (top, bottom) = plt.subplots(2, 1, figsize=(7, 5.5), sharex=True)
    top.plot([u["seconds"] for u in history.updates], [u["loss"] for u in history.updates], lw=0.8)
    top.axhline(0.0, color="grey", lw=0.5)
    top.set_ylabel("policy-gradient loss")
    bottom.plot([e["seconds"] for e in history.evaluations], [e["win_rate"] for e in history.evaluations], "o-")
    bottom.axhline(0.5, color="grey", lw=0.5, ls="--")
    bottom.set_ylim(0, 1)
    bottom.set_ylabel("win rate vs random")
    bottom.set_xlabel("training time (s, CPU)")
    fig.suptitle("examples/train_policy.py: self-play REINFORCE")
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    plt.close(fig)


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description="Self-play policy-gradient training on the CPU.")
    parser.add_argument("--seconds", type=float, default=180.0, help="training time (default 180)")
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--hidden", type=int, default=64, help="hidden layer width (default 64)")
    parser.add_argument("--lr", type=float, default=1e-3, help="Adam learning rate (default 1e-3)")
    parser.add_argument(
        "--discount", type=float, default=0.97, help="result discount per ply before the end (default 0.97)"
    )
    parser.add_argument("--batch-games", type=int, default=8, help="self-play games per update (default 8)")
    parser.add_argument("--max-plies", type=int, default=400, help="a game this long is a draw (default 400)")
    parser.add_argument("--eval-games", type=int, default=40, help="games against random per evaluation")
    parser.add_argument("--eval-interval", type=float, default=15.0, help="seconds between evaluations")
    # One thread: for a network this small, torch's default of one thread per core is far slower.
    parser.add_argument("--threads", type=int, default=1, help="torch CPU threads (default 1)")
    parser.add_argument("--log", metavar="PATH", help="write losses and win rates as JSON")
    parser.add_argument("--plot", metavar="PATH", help="plot losses and win rates (needs matplotlib)")
    parser.add_argument(
        "--save",
        metavar="PATH",
        help="save the trained network's state dict (quelmora_rl.bots.TorchPolicy.load reads it)",
    )
    return parser.parse_args(argv)


def main(argv: list[str] | None = None) -> None:
    args = parse_args(argv)
    torch.set_num_threads(args.threads)
    history = train(args)
    if args.log:
        with open(args.log, "w", encoding="utf-8") as out:
            json.dump(vars(history), out, indent=1)
    if args.plot:
        plot(history, args.plot)


if __name__ == "__main__":
    main()
