"""Search support for OpenSpiel's MCTS and ISMCTS bots: resamplers that draw the positions the
side to move considers possible, and a material evaluation of leaves."""

from __future__ import annotations

import random
from collections.abc import Callable
from typing import TYPE_CHECKING, Any

import numpy as np
import numpy.typing as npt

from quelmora import SelfPlayGame
from quelmora_batch import GameBatch, InfoSet, position_fen
from quelmora_rl.bots.knowledge import king_captures, read, square_of
from quelmora_rl.bots.sampler import sample_positions
from quelmora_rl.bots.tracking import DEFAULT_MAX_SIZE
from quelmora_rl.bots.view import View
from quelmora_rl.openspiel._state import FogChessState, PlayerKnowledge, Position, Start, observation_of, state_at

if TYPE_CHECKING:
    from quelmora_rl.openspiel._game import FogChessGame


def make_resampler(
    seed: int = 0, *, tracked: bool = True, max_size: int = DEFAULT_MAX_SIZE
) -> Callable[[FogChessState, int], FogChessState]:
    """A seeded resampler for OpenSpiel's `ISMCTSBot.set_resampler` (see `resampler`). Each
    call returns a fresh state drawn uniformly from the positions the side to move's whole
    history allows, kept per information state and extended as the game goes on (at most
    `max_size` positions, then a uniform subset). `tracked=False` draws instead from what its
    last observation alone shows, by `sample_positions`' plausibility rule (the old heuristic,
    kept to compare against). The same seed gives the same sequence of samples for the same
    sequence of information states."""
    rng = random.Random(seed)
    sets = _HistorySets(max_size, seed) if tracked else None

    def resample(state: FogChessState, player: int) -> FogChessState:
        if player != state.current_player():
            raise ValueError(f"only the side to move can be resampled, not player {player}")
        known = None if sets is None else sets.of(state, player)
        if known is not None and len(known):
            sample = known.sample(1, rng.getrandbits(63))
            return sampled_state(sample.game(0), state.knowledge(player), state.get_game())
        return heuristic_state(state.view(), state.knowledge(player), state.get_game(), rng.getrandbits(64))

    return resample


def sampled_state(sample: SelfPlayGame, knowledge: PlayerKnowledge, game: FogChessGame) -> FogChessState:
    """A state whose true game is `sample` (a position drawn for the side to move, beliefs
    included), where that side knows what `knowledge` says."""
    data = GameBatch.from_games([sample]).to_bytes()
    return state_at(position_fen(sample), data, knowledge, game)


def heuristic_state(view: View, knowledge: PlayerKnowledge, game: FogChessGame, seed: int) -> FogChessState:
    """A state drawn by `sample_positions`' plausibility rule from `view` alone, where the side
    to move knows what `knowledge` says."""
    fen = sample_positions(view, 1, seed, allow_king_capture=True)[0]
    # SelfPlayGame(fen) refuses a position whose side to move can take the king: such a start
    # travels as the bytes of the batch that builds it (see `Position`).
    takes_king = king_captures(view, read(view))
    data = GameBatch.from_fens([fen], allow_king_capture=True).to_bytes() if takes_king else None
    return state_at(fen, data, knowledge, game)


_Turn = tuple[str | None, npt.NDArray[np.float32], list[str]]


class _HistorySets:
    """The set of positions each player's history allows, one per information state; a set is
    extended in place when the same player's history grows by some turns (a search asks for the
    root's information state over and over, then for the next one). A set cut down to max_size
    that has lost every consistent position is kept as None: lost for the rest of that history."""

    _KEEP = 8  # information states kept: the players of a game or two

    def __init__(self, max_size: int, seed: int) -> None:
        self.max_size, self.seed = max_size, seed
        self._sets: dict[tuple[Any, ...], InfoSet | None] = {}

    def of(self, state: FogChessState, player: int) -> InfoSet | None:
        """The set for `player`'s history in `state`; None when there is none to draw from."""
        start = state._start
        if any(start.logs) or any(o is not None for o in start.observations):
            return None  # the history before this state's start is not ours to replay
        lines = state.information_state_lines(player)
        turns = [i + 1 for i, line in enumerate(lines) if line.startswith("see ")]
        root = (start.fen, start.data, player)
        done = len(turns)
        while done and (*root, lines[: turns[done - 1]]) not in self._sets:
            done -= 1
        if done:
            known = self._sets.pop((*root, lines[: turns[done - 1]]))
        else:
            known = InfoSet(player == 0, _start_game(start), max_size=self.max_size, seed=self.seed)
        if known is not None:
            known = self._extend(known, _turns(state, player, skip=done))
        self._sets[(*root, lines)] = known
        while len(self._sets) > self._KEEP:
            del self._sets[next(iter(self._sets))]
        return known

    @staticmethod
    def _extend(known: InfoSet, turns: list[_Turn]) -> InfoSet | None:
        for own_move, observation, legal in turns:
            try:
                known.update(own_move, observation, legal)
            except ValueError:
                if known.exact:
                    raise  # an exact set always holds the true position
                return None
        return known


def _start_game(start: Start) -> SelfPlayGame:
    return Position(start.fen, start.data).game


def _turns(state: FogChessState, player: int, skip: int) -> list[_Turn]:
    """What `player` was given at each of its turns from the state's start, after the first
    `skip`: the move it played since its last turn, its observation and its legal moves."""
    position, white = Position(state._start.fen, state._start.data), player == 0
    turns: list[_Turn] = []
    seen, own_move = 0, None
    for move in [*state._position.moves, None]:
        game = position.game
        if game.turn == white and not game.is_terminal():
            if seen >= skip:
                turns.append((own_move, observation_of(game), game.legal_actions_uci()))
            seen += 1
        if move is None:
            break
        if game.turn == white:
            own_move = move
        position.apply(move)
    return turns


_SHARED_RESAMPLER = make_resampler()


def resampler(state: FogChessState, player: int) -> FogChessState:
    """A state of the game drawn uniformly from the positions that `player`, the side to move of
    `state`, considers possible given its whole history: it has the same information state
    string, observation and legal actions as `state`, and its hidden squares are drawn, never
    copied. For `ISMCTSBot.set_resampler`; it draws from one module-wide seed, so give each bot
    `make_resampler(seed)` for games that replay.

    A state whose own history starts from a position only one side knew (one built by
    `state_from` with knowledge, such as a sample) has no history to track: it is sampled from
    the last observation alone, as `make_resampler(tracked=False)` does.
    """
    return _SHARED_RESAMPLER(state, player)


class MaterialEvaluator:
    """A leaf evaluation for OpenSpiel's MCTS and ISMCTS bots (their `Evaluator` interface): the
    material balance of the state's true position, which for a sampled state is a guess only
    where the sample guessed. The side to move is credited half of the best capture it has, and
    a side to move that can take the king has won. Values are squashed into (-1, 1) by `scale`
    pawns; `prior` is uniform (UCT does not read it)."""

    def __init__(self, scale: float = 10.0) -> None:
        self.scale = scale

    def evaluate(self, state: FogChessState) -> npt.NDArray[np.float64]:
        if state.is_terminal():
            return np.asarray(state.returns())
        game = state._position.game  # read only: a clone per leaf would cost more than the rest
        squares = [value for row in game.board for value in row]
        balance = sum(_PIECE_VALUES[abs(v)] * (1 if v > 0 else -1) for v in squares if v)
        best = max(
            (_PIECE_VALUES[abs(squares[_board_index(m)])] for m in game.legal_actions_uci()),
            default=0.0,
        )
        mover = 1.0 if game.turn else -1.0
        white = mover if best >= _KING_VALUE else np.tanh((balance + mover * best / 2) / self.scale)
        return np.array([white, -white])

    def prior(self, state: FogChessState) -> list[tuple[int, float]]:
        actions = state.legal_actions()
        return [(action, 1.0 / len(actions)) for action in actions]


_KING_VALUE = 1000.0
_PIECE_VALUES = (0.0, 1.0, 3.0, 3.0, 5.0, 9.0, _KING_VALUE)  # by |board value|: empty, pawn ... king


def _board_index(move: str) -> int:
    """Where a move lands, as an index into the flattened `SelfPlayGame.board` (rank 8 first)."""
    target = square_of(move[2:4])
    return (7 - target // 8) * 8 + target % 8
