"""OpenSpiel's information-set Monte Carlo tree search as a bot, on the positions it tracks.

`IsmctsBot` keeps the set of positions its history allows (a `Tracker` fed its views) and what
it has seen as the lines of an OpenSpiel information state. At each move it builds a
"quelmora_fog_chess" state around one position drawn from the set, and OpenSpiel's `ISMCTSBot`
searches it, resampling each simulation's root from the same set. It needs pyspiel.
"""

from __future__ import annotations

import random
from typing import Any

import numpy as np

from quelmora_rl.bots.knowledge import king_captures, read
from quelmora_rl.bots.tracking import DEFAULT_MAX_SIZE, Tracker
from quelmora_rl.bots.view import View


class IsmctsBot:
    """`ISMCTSBot` with `simulations` simulations a move and exploration `uct_c`; leaves scored
    by `MaterialEvaluator` ("material") or one stock random rollout ("rollout"). A king it sees
    it takes without searching. Never reset (no start to track from), or once its capped set has
    lost every position, it samples from its view alone, by `sample_positions`' rule."""

    def __init__(
        self,
        seed: int = 0,
        simulations: int = 60,
        uct_c: float = 1.0,
        evaluator: str = "material",
        max_size: int = DEFAULT_MAX_SIZE,
    ) -> None:
        import pyspiel  # type: ignore[import-not-found]
        from open_spiel.python.algorithms import ismcts, mcts  # type: ignore[import-untyped]

        from quelmora_rl.openspiel import MaterialEvaluator

        self._rng = random.Random(seed)
        state = np.random.RandomState(self._rng.getrandbits(32))
        evaluators = {"material": MaterialEvaluator, "rollout": lambda: mcts.RandomRolloutEvaluator(1, state)}
        if evaluator not in evaluators:
            raise ValueError(f"evaluator must be one of {', '.join(evaluators)}, not {evaluator!r}")
        self._game = pyspiel.load_game("quelmora_fog_chess")
        self._search = ismcts.ISMCTSBot(self._game, evaluators[evaluator](), uct_c, simulations, random_state=state)
        self._tracker = Tracker(max_size, seed)
        self._log: list[str] = []
        self.settings = {"simulations": simulations, "uct_c": uct_c, "evaluator": evaluator}

    def reset(self, white: bool, fen: str | None = None) -> None:
        """A new game from `fen` (None: the standard start), this bot playing `white`."""
        self._tracker.reset(white, fen)
        self._log = []

    def choose(self, view: View) -> str:
        from quelmora_rl.openspiel import PlayerKnowledge, move_of, seen_line

        self._log.append(seen_line(view.observation, view.legal_moves, view.white))
        tracking = self._tracker.active
        known = tracking and self._tracker.observe(view) is not None
        king_takes = king_captures(view, read(view))
        if king_takes:
            move = self._rng.choice(king_takes)
        else:
            observation = np.array(view.observation, np.float32).reshape(-1)
            knowledge = PlayerKnowledge(0 if view.white else 1, tuple(self._log), observation, view.ply)
            draw = self._draw_tracked(knowledge) if known else self._draw_heuristic(view, knowledge)
            self._search.set_resampler(lambda state, player: draw())
            move = move_of(int(self._search.step(draw())), view.white)
        self._log.append(f"move {move}")
        if tracking:
            self._tracker.played(move)
        return move

    def _draw_tracked(self, knowledge: Any) -> Any:
        from quelmora_rl.openspiel import sampled_state

        def draw() -> Any:
            game = self._tracker.sample_games(1, self._rng.getrandbits(63))[0]
            return sampled_state(game, knowledge, self._game)

        return draw

    def _draw_heuristic(self, view: View, knowledge: Any) -> Any:
        from quelmora_rl.openspiel import heuristic_state

        return lambda: heuristic_state(view, knowledge, self._game, self._rng.getrandbits(64))


__all__ = ["IsmctsBot"]
