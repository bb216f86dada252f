"""OpenSpiel's own ISMCTS bot on "quelmora_fog_chess", against uniform random moves or against
itself searching through the other resampler.

    python bench/ismcts.py                                             # tracked set, 100 games
    python bench/ismcts.py --games 200 --simulations 60 --evaluator rollout --workers 12
    python bench/ismcts.py --opponent heuristic --evaluator rollout    # tracked against heuristic

`ISMCTSBot` (open_spiel.python.algorithms.ismcts) draws the positions it searches through
`quelmora_rl.openspiel.make_resampler(seed)`: from every position its history allows
(`--resampler tracked`, the default) or guessed from its last view (`heuristic`). Leaves are
scored by `MaterialEvaluator` or by OpenSpiel's stock `RandomRolloutEvaluator` (`--rollouts` random games a leaf, one by default).
Every game runs through `pyspiel.evaluate_bots` with its own seed; the bot measured plays White
in even games and Black in odd ones. `--opponent` is uniform random moves, or the same search
through the `heuristic` or `tracked` resampler. A game that reaches --max-plies is a draw.
Prints wins, draws, losses, the score with its 95% interval, and the time the run took; the
games played so far are counted on stderr.
"""

from __future__ import annotations

import argparse
import math
import multiprocessing
import sys
import time

import numpy as np
import pyspiel  # type: ignore[import-not-found]
from open_spiel.python.algorithms import ismcts, mcts  # type: ignore[import-untyped]

from quelmora_rl.openspiel import MaterialEvaluator, make_resampler


def search_bot(
    game: pyspiel.Game,
    resampler: str,
    evaluator: str,
    simulations: int,
    uct_c: float,
    rollouts: int,
    seed: int,
) -> ismcts.ISMCTSBot:
    state = np.random.RandomState(seed)
    leaves = MaterialEvaluator() if evaluator == "material" else mcts.RandomRolloutEvaluator(rollouts, state)
    bot = ismcts.ISMCTSBot(game, leaves, uct_c, simulations, random_state=state)
    bot.set_resampler(make_resampler(seed, tracked=resampler == "tracked"))
    return bot


def play(seed: int, args: argparse.Namespace) -> float:
    """Game `seed`: the measured bot's result, 1 for a win, 0.5 for a draw, 0 for a loss."""
    game = pyspiel.load_game("quelmora_fog_chess", {"max_plies": args.max_plies})
    searcher = seed % 2  # the measured bot's player: White in even games
    settings = (args.evaluator, args.simulations, args.uct_c, args.rollouts)
    bot = search_bot(game, args.resampler, *settings, seed)
    if args.opponent == "random":
        other = pyspiel.make_uniform_random_bot(1 - searcher, seed)
    else:
        other = search_bot(game, args.opponent, *settings, seed + 1_000_003)
    bots = [bot, other] if searcher == 0 else [other, bot]
    returns = pyspiel.evaluate_bots(game.new_initial_state(), bots, seed)
    return (returns[searcher] + 1.0) / 2.0


def _play(task: tuple[int, argparse.Namespace]) -> float:
    return play(*task)


def interval(results: list[float]) -> tuple[float, float]:
    """The score's 95% normal interval (clipped to [0, 1])."""
    n, mean = len(results), sum(results) / len(results)
    error = math.sqrt(sum((r - mean) ** 2 for r in results) / max(n - 1, 1) / n)
    return max(0.0, mean - 1.96 * error), min(1.0, mean + 1.96 * error)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--games", type=int, default=100)
    parser.add_argument("--simulations", type=int, default=100, help="ISMCTS simulations per move")
    parser.add_argument("--max-plies", type=int, default=1000)
    parser.add_argument("--uct-c", type=float, default=1.0, help="UCT exploration constant")
    parser.add_argument("--rollouts", type=int, default=1, help="random rollouts a leaf (rollout leaves)")
    parser.add_argument("--resampler", choices=("tracked", "heuristic"), default="tracked")
    parser.add_argument("--evaluator", choices=("material", "rollout"), default="material")
    parser.add_argument("--opponent", choices=("random", "tracked", "heuristic"), default="random")
    parser.add_argument("--workers", type=int, default=16)
    parser.add_argument("--seed", type=int, default=0, help="game i has seed seed + i")
    args = parser.parse_args()
    tasks = [(args.seed + i, args) for i in range(args.games)]
    start = time.perf_counter()
    results = []
    with multiprocessing.Pool(args.workers) as pool:
        for result in pool.imap_unordered(_play, tasks, chunksize=1):
            results.append(result)
            count = f"\r{len(results)}/{args.games} games, {sum(results):g} points"
            print(count, end="", file=sys.stderr, flush=True)
    print(file=sys.stderr)
    seconds = time.perf_counter() - start
    wins, draws = results.count(1.0), results.count(0.5)
    low, high = interval(results)
    print(
        f"ISMCTS ({args.simulations} simulations, {args.evaluator} leaves, {args.resampler} resampler, "
        f"uct_c {args.uct_c}, {args.rollouts} rollouts a leaf, max_plies {args.max_plies}) vs {args.opponent}, {args.games} games, "
        f"colours alternating"
    )
    print(f"wins {wins}  draws {draws}  losses {len(results) - wins - draws}")
    print(
        f"score {sum(results) / len(results):.1%} [{low:.1%}, {high:.1%}]  in {seconds:.0f} s "
        f"on {args.workers} processes"
    )


if __name__ == "__main__":
    main()
