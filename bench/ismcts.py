"""OpenSpiel's own ISMCTS bot on "quelmora_fog_chess" against uniform random moves.

    python bench/ismcts.py                           # 100 games, 16 processes
    python bench/ismcts.py --games 20 --simulations 50 --workers 4

`ISMCTSBot` (open_spiel.python.algorithms.ismcts) searches through
`quelmora_rl.openspiel.make_resampler(seed)`, positions sampled from what it knows, and scores
leaves with `MaterialEvaluator`. Every game runs through `pyspiel.evaluate_bots` with its own
seed; the search bot plays White in even games and Black in odd ones. A game that reaches
--max-plies is a draw. Prints wins, draws, losses, the score and the time the run took.
"""

from __future__ import annotations

import argparse
import multiprocessing
import time

import numpy as np
import pyspiel  # type: ignore[import-not-found]
from open_spiel.python.algorithms import ismcts  # type: ignore[import-untyped]

from quelmora_rl.openspiel import MaterialEvaluator, make_resampler


def play(seed: int, simulations: int, max_plies: int, uct_c: float) -> float:
    """Game `seed`: the search bot's result, 1 for a win, 0.5 for a draw, 0 for a loss."""
    game = pyspiel.load_game("quelmora_fog_chess", {"max_plies": max_plies})
    searcher = seed % 2  # the search bot's player: White in even games
    bot = ismcts.ISMCTSBot(
        game, MaterialEvaluator(), uct_c, simulations, random_state=np.random.RandomState(seed)
    )
    bot.set_resampler(make_resampler(seed))
    bots = [bot, pyspiel.make_uniform_random_bot(1 - searcher, seed)]
    if searcher == 1:
        bots.reverse()
    returns = pyspiel.evaluate_bots(game.new_initial_state(), bots, seed)
    return (returns[searcher] + 1.0) / 2.0


def _play(task: tuple[int, int, int, float]) -> float:
    return play(*task)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--games", type=int, default=100)
    parser.add_argument("--simulations", type=int, default=100, help="ISMCTS simulations per move")
    parser.add_argument("--max-plies", type=int, default=1000)
    parser.add_argument("--uct-c", type=float, default=1.0, help="UCT exploration constant")
    parser.add_argument("--workers", type=int, default=16)
    parser.add_argument("--seed", type=int, default=0, help="game i has seed seed + i")
    args = parser.parse_args()
    tasks = [(args.seed + i, args.simulations, args.max_plies, args.uct_c) for i in range(args.games)]
    start = time.perf_counter()
    with multiprocessing.Pool(args.workers) as pool:
        results = pool.map(_play, tasks, chunksize=1)
    seconds = time.perf_counter() - start
    wins, draws = results.count(1.0), results.count(0.5)
    print(
        f"ISMCTS ({args.simulations} simulations, MaterialEvaluator, uct_c {args.uct_c}, "
        f"max_plies {args.max_plies}) vs uniform random, {args.games} games, colours alternating"
    )
    print(f"wins {wins}  draws {draws}  losses {len(results) - wins - draws}")
    print(f"score {sum(results) / len(results):.1%}  in {seconds:.0f} s on {args.workers} processes")


if __name__ == "__main__":
    main()
