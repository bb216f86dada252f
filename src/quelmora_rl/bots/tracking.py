"""One side's set of possible positions, kept up to date from the views it is given.

A bot sees the game only through its views, one each time it is to move, and knows the moves it
chose. That is exactly what `quelmora_batch.InfoSet.update` takes: the move the side played
since its last view, and what the view shows now. A `Tracker` feeds it, so a bot that plays a
whole game from a known start always holds every position consistent with everything it has
seen (or, past `max_size`, a uniform random subset of them).
"""

from __future__ import annotations

from quelmora import SelfPlayGame
from quelmora_batch import GameBatch, InfoSet
from quelmora_rl.bots.view import View

# A bot's set. In games of search against greedy the median set held about 500 positions and the
# largest reached the cap; an update took 40 ms on average on one core, most of it at the cap.
DEFAULT_MAX_SIZE = 100_000


class Tracker:
    """The positions one side considers possible, fed its views in order and its own moves.

    `reset(white, fen)` starts a game from `fen` (None: the standard start), which both sides
    know. Then, at each of the side's turns, `observe(view)` before choosing and `played(move)`
    after. A view out of order (a ply not after the last one, or of the other colour) is an
    error: the set would no longer be what the history allows.
    """

    def __init__(self, max_size: int = DEFAULT_MAX_SIZE, seed: int = 0) -> None:
        self.max_size, self.seed = max_size, seed
        self.white: bool | None = None
        self._set: InfoSet | None = None
        self._own_move: str | None = None
        self._ply = -1
        self._lost = False

    def reset(self, white: bool, fen: str | None = None) -> None:
        self.white = white
        self._set = InfoSet(white, fen, max_size=self.max_size, seed=self.seed)
        self._own_move, self._ply, self._lost = None, -1, False

    @property
    def active(self) -> bool:
        """Whether a game has been started with `reset`."""
        return self._set is not None

    @property
    def lost(self) -> bool:
        """Whether a set cut down to `max_size` has lost every position the history allows (it
        may have dropped the true one): it stays lost until the next `reset`."""
        return self._lost

    def observe(self, view: View) -> InfoSet | None:
        """Bring the set up to `view`, the side's next view of the game; returns the set, or
        None once it is lost."""
        if self._set is None:
            raise RuntimeError("Tracker.observe before reset: the start position is unknown")
        if view.white != self.white or view.ply <= self._ply:
            raise ValueError(
                f"view of ply {view.ply} for {'White' if view.white else 'Black'} is not "
                f"this side's next one (last ply {self._ply})"
            )
        own_move, self._own_move, self._ply = self._own_move, None, view.ply
        if self._lost:
            return None
        try:
            self._set.update(own_move, view.observation, list(view.legal_moves))
        except ValueError:
            if self._set.exact:
                raise  # an exact set always holds the truth: the views are not of one game
            self._lost = True
            return None
        return self._set

    def played(self, move: str) -> None:
        """The move the side chose at its last view."""
        self._own_move = move

    def sample_games(self, n: int, seed: int) -> list[SelfPlayGame]:
        """`n` games drawn uniformly (with replacement) from the set as of the last view."""
        if self._set is None:
            raise RuntimeError("Tracker.sample_games before reset")
        batch: GameBatch = self._set.sample(n, seed)
        return [batch.game(i) for i in range(len(batch))]


__all__ = ["DEFAULT_MAX_SIZE", "Tracker"]
