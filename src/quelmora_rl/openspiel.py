"""Fog-of-war chess as an OpenSpiel game: importing this module registers "quelmora_fog_chess".

```python
import pyspiel
import quelmora_rl.openspiel  # registers the game

game = pyspiel.load_game("quelmora_fog_chess(max_plies=300)")
state = game.new_initial_state()
```

A two-player, sequential, deterministic, zero-sum game of imperfect information with terminal
rewards; player 0 is White. A king capture ends the game (+1 / -1). A game that reaches
`max_plies` plies (default 1000), or whose side to move has no legal move, ends in a draw (0 / 0).

Actions are the ids of `quelmora_rl._actions` (4416 of them): the action index of
`SelfPlayGame.action_index`, with 64 more ids so that a promotion push and the promotion captures
to the same piece each have their own. `action_id_of(move, white)` and `move_of(action_id,
white)` turn moves into ids and back; `action_to_string` gives the move's UCI text.

What a player knows:

- `observation_tensor(player)` is the 64 x 35 observation (the order of `encode_flattened`) that
  the player was shown when it last became the side to move: for the side to move, its
  observation now; for the other player, the one it had before its last move (its beliefs do not
  change until its next turn); all zeros for a player that has not been to move yet.
- `information_state_string(player)` is its whole history as it knows it: for each of its turns
  what it saw (the visible squares, its castling rights, the opponent's material, its en-passant
  captures) and the move it chose, one line each.

For OpenSpiel's `ISMCTSBot`: `bot.set_resampler(resampler)` (or `make_resampler(seed)`) draws the
positions it searches from what the side to move knows, and `MaterialEvaluator` scores its leaves.
"""

from __future__ import annotations

import json
import random
from collections.abc import Callable, Iterable
from dataclasses import dataclass
from typing import Any

import numpy as np
import numpy.typing as npt
import pyspiel  # type: ignore[import-not-found]  # pyspiel ships no types

from quelmora import SelfPlayGame
from quelmora_batch import GameBatch, InfoSet, position_fen
from quelmora_rl._exit_gate import gate_class
from quelmora_rl._actions import (
    NUM_DISTINCT_ACTIONS,
    action_id_of,
    action_index,
    action_ids_of,
    move_of,
    square_name,
)
from quelmora_rl._state_text import read_state_text
from quelmora_rl.bots.knowledge import king_captures, read, square_of
from quelmora_rl.bots.sampler import sample_positions
from quelmora_rl.bots.tracking import DEFAULT_MAX_SIZE
from quelmora_rl.bots.view import View, view_of

__all__ = [
    "DEFAULT_MAX_PLIES",
    "FogChessGame",
    "FogChessState",
    "Knowledge",
    "MaterialEvaluator",
    "action_id_of",
    "make_resampler",
    "move_of",
    "resampler",
    "heuristic_state",
    "sampled_state",
    "seen_line",
    "state_from",
]

DEFAULT_MAX_PLIES = 1000
START_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"
_OBSERVATION_SHAPE = (64, 35)

_GAME_TYPE = pyspiel.GameType(
    short_name="quelmora_fog_chess",
    long_name="Fog-of-war chess (quelmora)",
    dynamics=pyspiel.GameType.Dynamics.SEQUENTIAL,
    chance_mode=pyspiel.GameType.ChanceMode.DETERMINISTIC,
    information=pyspiel.GameType.Information.IMPERFECT_INFORMATION,
    utility=pyspiel.GameType.Utility.ZERO_SUM,
    reward_model=pyspiel.GameType.RewardModel.TERMINAL,
    max_num_players=2,
    min_num_players=2,
    provides_information_state_string=True,
    provides_information_state_tensor=False,
    provides_observation_string=True,
    provides_observation_tensor=True,
    parameter_specification={"max_plies": DEFAULT_MAX_PLIES},
)


@dataclass(frozen=True)
class Knowledge:
    """What one player knew at some point of a game: enough to rebuild a state around it.

    `log` holds the lines of its information state (see `FogChessState`), `observation` the
    observation it was last shown (None if it never was), `plies` the plies played so far.
    """

    player: int
    log: tuple[str, ...]
    observation: npt.NDArray[np.float32] | None
    plies: int


@gate_class
class FogChessGame(pyspiel.Game):  # type: ignore[misc]
    """The registered game; `max_plies` is its one parameter."""

    def __init__(self, params: dict[str, Any] | None = None) -> None:
        params = dict(params or {})
        self.max_plies = int(params.get("max_plies", DEFAULT_MAX_PLIES))
        if self.max_plies < 1:
            raise ValueError(f"max_plies must be at least 1, got {self.max_plies}")
        info = pyspiel.GameInfo(
            num_distinct_actions=NUM_DISTINCT_ACTIONS,
            max_chance_outcomes=0,
            num_players=2,
            min_utility=-1.0,
            max_utility=1.0,
            utility_sum=0.0,
            max_game_length=self.max_plies,
        )
        super().__init__(_GAME_TYPE, info, params)

    def new_initial_state(self) -> FogChessState:
        return FogChessState(self, START_FEN)

    def make_py_observer(
        self, iig_obs_type: Any = None, params: dict[str, Any] | None = None
    ) -> _InformationStateObserver | _ObservationObserver:
        if params:
            raise ValueError(f"observation parameters are not supported, got {params}")
        if iig_obs_type is not None and iig_obs_type.perfect_recall:
            return _InformationStateObserver()
        return _ObservationObserver()

    def deserialize_state(self, text: str) -> FogChessState:
        """The state that `FogChessState.serialize()` wrote; ValueError naming the field for any
        other text: every field is checked (types, sizes, ranges, the start position, the
        plies against `max_plies`), and the moves are played from the start as legal moves."""
        try:
            fields = read_state_text(text, self.max_plies)
            state = FogChessState(self, fields.fen, fields.logs, fields.observations, fields.plies, fields.data)
            for ply, move in enumerate(fields.moves):
                if state.is_terminal():
                    raise ValueError(f"moves[{ply}] {move!r} comes after the end of the game")
                if move not in state._legal_moves().values():
                    raise ValueError(f"moves[{ply}] {move!r} is not a legal move there")
                state.apply_action(action_id_of(move, state.white_to_move))
        except ValueError as error:
            raise ValueError(f"not a serialized quelmora_fog_chess state: {error}") from None
        return state


@dataclass(frozen=True)
class _Start:
    """Where a state's own history starts: what `serialize` needs besides the moves."""

    fen: str
    data: bytes | None
    logs: tuple[tuple[str, ...], tuple[str, ...]]
    observations: tuple[npt.NDArray[np.float32] | None, ...]
    plies: int


@gate_class
class _Position:
    """A game and the moves played since `fen`, so that it can be copied and pickled exactly
    (`SelfPlayGame` itself cannot be pickled; a replay rebuilds its beliefs too).

    `data`, when given, is the one-game batch bytes (`GameBatch.to_bytes`) of the start, for a
    position that `SelfPlayGame(fen)` refuses (its side to move can take the king); `fen` then
    only describes it.
    """

    def __init__(self, fen: str, data: bytes | None = None) -> None:
        self.fen, self.data = fen, data
        self.moves: list[str] = []
        self.game = SelfPlayGame(fen) if data is None else GameBatch.from_bytes(data).game(0)

    def apply(self, move: str) -> None:
        self.game.apply(move)
        self.moves.append(move)

    def __deepcopy__(self, memo: dict[int, Any]) -> _Position:
        twin = _Position.__new__(_Position)
        twin.fen, twin.data, twin.moves = self.fen, self.data, list(self.moves)
        twin.game = self.game.clone()
        return twin

    def __getstate__(self) -> dict[str, Any]:
        return {"fen": self.fen, "data": self.data, "moves": self.moves}

    def __setstate__(self, state: dict[str, Any]) -> None:
        self.__init__(state["fen"], state.get("data"))  # type: ignore[misc]
        for move in state["moves"]:
            self.apply(move)


@gate_class
class FogChessState(pyspiel.State):  # type: ignore[misc]
    """One game of "quelmora_fog_chess", with what each player knows of it."""

    def __init__(
        self,
        game: FogChessGame,
        fen: str,
        logs: tuple[tuple[str, ...], tuple[str, ...]] = ((), ()),
        observations: tuple[npt.NDArray[np.float32] | None, ...] = (None, None),
        plies: int = 0,
        data: bytes | None = None,
    ) -> None:
        super().__init__(game)
        self._max_plies = game.max_plies
        self._position = _Position(fen, data)
        self._start = _Start(fen, data, logs, observations, plies)
        self._plies = plies
        self._logs = [list(logs[0]), list(logs[1])]
        self._observations = list(observations)
        self._result: str | None = None
        self._legal: dict[int, str] | None = None
        if self._observations[self._mover] is None:
            self._refresh()
        self._check_end()

    @property
    def white_to_move(self) -> bool:
        return bool(self._position.game.turn)

    @property
    def _mover(self) -> int:
        return 0 if self.white_to_move else 1

    @property
    def plies(self) -> int:
        """Plies played since the start of the game (before the state's FEN included)."""
        return self._plies

    @property
    def selfplay_game(self) -> SelfPlayGame:
        """A copy of the true game, beliefs included (changing it does not change the state)."""
        return self._position.game.clone()

    def current_player(self) -> int:
        return pyspiel.PlayerId.TERMINAL if self._result is not None else self._mover

    def _legal_moves(self) -> dict[int, str]:
        if self._legal is None:
            white = self.white_to_move
            moves = self._position.game.legal_actions_uci()
            self._legal = dict(zip(action_ids_of(moves, white), moves))
        return self._legal

    def _legal_actions(self, player: int) -> list[int]:
        if self._result is not None or player != self._mover:
            return []
        return sorted(self._legal_moves())

    def apply_action(self, action: int) -> None:
        """OpenSpiel's binding reads `True` as action 1 (a1b1, legal once b1 is free); a Python
        caller's action is checked first, as the other adapters check theirs."""
        super().apply_action(action_index(action, count=NUM_DISTINCT_ACTIONS))

    def child(self, action: int) -> FogChessState:
        """A copy with the action applied, the action checked as `apply_action` checks it."""
        state: FogChessState = self.clone()
        state.apply_action(action)
        return state

    def _apply_action(self, action: int) -> None:
        move = self._legal_moves().get(int(action))
        if move is None:
            raise ValueError(f"action {action} is not a legal move in this state")
        mover = self._mover
        self._position.apply(move)
        self._logs[mover].append(f"move {move}")
        self._plies += 1
        self._legal = None
        if not self._position.game.is_terminal():
            self._refresh()
        self._check_end()

    def _refresh(self) -> None:
        """The side to move has just been shown the board: remember what it saw."""
        observation = _observation_of(self._position.game)
        self._observations[self._mover] = observation
        line = seen_line(observation, self._legal_moves().values(), self.white_to_move)
        self._logs[self._mover].append(line)

    def _check_end(self) -> None:
        game = self._position.game
        if game.is_terminal():
            self._result = "1-0" if game.terminal_value(True) > 0 else "0-1"
        elif self._plies >= self._max_plies or not self._legal_moves():
            self._result = "1/2-1/2"
        if self._result is not None:
            for log in self._logs:
                log.append(f"end {self._result}")

    def is_terminal(self) -> bool:
        return self._result is not None

    def returns(self) -> list[float]:
        white = {"1-0": 1.0, "0-1": -1.0}.get(self._result or "", 0.0)
        return [white, -white]

    def _action_to_string(self, player: int, action: int) -> str:
        return move_of(int(action), player == 0)

    def information_state_lines(self, player: int) -> tuple[str, ...]:
        """The lines of `information_state_string(player)` after its first ("White"/"Black")."""
        return tuple(self._logs[player])

    def last_observation(self, player: int) -> npt.NDArray[np.float32]:
        """The 2240 values of `observation_tensor(player)` (do not write into them)."""
        observation = self._observations[player]
        return np.zeros(2240, np.float32) if observation is None else observation

    def knowledge(self, player: int) -> Knowledge:
        """What `player` knows now: build a state around it with `state_from`."""
        observation = self._observations[player]
        kept = None if observation is None else observation.copy()
        return Knowledge(player, tuple(self._logs[player]), kept, self._plies)

    def view(self) -> View:
        """The side to move's view (`quelmora_rl.bots.view_of`), as bots and samplers take it."""
        return view_of(self._position.game, self._plies)

    def serialize(self) -> str:
        start = self._start
        fields = {
            "fen": start.fen,
            "logs": start.logs,
            "observations": [_encode_observation(o) for o in start.observations],
            "plies": start.plies,
        }
        if start.data is not None:
            fields["bytes"] = start.data.hex()
        return json.dumps({"start": fields, "moves": self._position.moves})

    def __str__(self) -> str:
        fen = self._position.fen
        return f"{fen} moves {' '.join(self._position.moves)}".rstrip()


def state_from(
    fen: str, knowledge: Knowledge | None = None, game: FogChessGame | None = None
) -> FogChessState:
    """A state whose true position is `fen`, where the side to move knows what `knowledge` says.

    With `knowledge` (from `state.knowledge(player)` of the side to move), the new state gives
    that player the same information state and observation as the state it came from, and
    counts its plies on from there; the other player's history starts empty. This is what a
    resampler returns for a position drawn consistently with the player's view. Without it, the
    game simply starts from `fen`. `game` defaults to "quelmora_fog_chess" with its defaults.
    """
    return _state_from(fen, None, knowledge, game)


def _state_from(
    fen: str, data: bytes | None, knowledge: Knowledge | None, game: FogChessGame | None
) -> FogChessState:
    """`state_from`, with the start position built from `data` when it is given (see `_Position`)."""
    game = game or pyspiel.load_game("quelmora_fog_chess")
    if knowledge is None:
        return FogChessState(game, fen, data=data)
    start = SelfPlayGame(fen) if data is None else GameBatch.from_bytes(data).game(0)
    if start.turn != (knowledge.player == 0):
        raise ValueError(f"the FEN's side to move is not player {knowledge.player}")
    logs: list[tuple[str, ...]] = [(), ()]
    logs[knowledge.player] = knowledge.log
    observations: list[npt.NDArray[np.float32] | None] = [None, None]
    observations[knowledge.player] = knowledge.observation
    return FogChessState(
        game, fen, (logs[0], logs[1]), tuple(observations), knowledge.plies, data=data
    )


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


def sampled_state(sample: SelfPlayGame, knowledge: Knowledge, game: FogChessGame) -> FogChessState:
    """A state whose true game is `sample` (a position drawn for the side to move, beliefs
    included), where that side knows what `knowledge` says."""
    data = GameBatch.from_games([sample]).to_bytes()
    return _state_from(position_fen(sample), data, knowledge, game)


def heuristic_state(view: View, knowledge: Knowledge, game: FogChessGame, seed: int) -> FogChessState:
    """A state drawn by `sample_positions`' plausibility rule from `view` alone, where the side
    to move knows what `knowledge` says."""
    fen = sample_positions(view, 1, seed, allow_king_capture=True)[0]
    seen = read(view)
    data = _sample_bytes(fen, seen.visible) if king_captures(view, seen) else None
    return _state_from(fen, data, knowledge, game)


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


def _start_game(start: _Start) -> SelfPlayGame:
    return _Position(start.fen, start.data).game


def _turns(state: FogChessState, player: int, skip: int) -> list[_Turn]:
    """What `player` was given at each of its turns from the state's start, after the first
    `skip`: the move it played since its last turn, its observation and its legal moves."""
    position, white = _Position(state._start.fen, state._start.data), player == 0
    turns: list[_Turn] = []
    seen, own_move = 0, None
    for move in [*state._position.moves, None]:
        game = position.game
        if game.turn == white and not game.is_terminal():
            if seen >= skip:
                turns.append((own_move, _observation_of(game), game.legal_actions_uci()))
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


# One-game batch bytes (docs/serialization.md), for samples that no FEN text builds.
_RECORD = np.dtype([
    ("ages", "<f4", (2, 64)), ("beliefs", "u1", (2, 64, 2)), ("board", "u1", (64, 2)),
    ("castling", "u1", (2,)), ("en_passant", "u1"), ("side_to_move", "u1"),
    ("captured_king", "u1"), ("reserved", "u1", (3,)),
])
_BATCH_HEADER = b"QLMRGAME" + (1).to_bytes(4, "little") + (1).to_bytes(4, "little")
_NO_PIECE, _NO_SQUARE, _NO_CAPTURED_KING, _NEVER_SEEN = (2, 6), 255, 2, 100.0


def _sample_bytes(fen: str, visible: frozenset[int]) -> bytes:
    """The position of `fen` as one-game batch bytes: its side to move has just looked at it and
    sees `visible`, and believes nothing of the squares it does not see, nor does the other side.
    `GameBatch.from_bytes` builds it even where the side to move can take the king."""
    placement, side, castling, en_passant = fen.split()[:4]
    record = np.zeros((), _RECORD)
    record["ages"], record["beliefs"], record["board"] = _NEVER_SEEN, _NO_PIECE, _NO_PIECE
    for rank, row in zip(range(7, -1, -1), placement.split("/")):
        file = 0
        for letter in row:
            if letter.isdigit():
                file += int(letter)
                continue
            record["board"][file + 8 * rank] = (int(letter.islower()), "pnbrqk".index(letter.lower()))
            file += 1
    mover = 0 if side == "w" else 1
    for square in visible:
        record["beliefs"][mover, square] = record["board"][square]
        record["ages"][mover, square] = 0.0
    record["castling"] = [
        ("K" in castling) | ("Q" in castling) << 1,
        ("k" in castling) | ("q" in castling) << 1,
    ]
    # FEN names the square the pawn passed over; the bytes name the pawn's own square
    passed = _NO_SQUARE if en_passant == "-" else square_of(en_passant)
    record["en_passant"] = passed if passed == _NO_SQUARE else passed + (-8 if mover == 0 else 8)
    record["side_to_move"], record["captured_king"] = mover, _NO_CAPTURED_KING
    return _BATCH_HEADER + record.tobytes()


def _observation_of(game: SelfPlayGame) -> npt.NDArray[np.float32]:
    """The side to move's observation, flat. A one-game batch writes it straight into numpy:
    twenty times faster than turning `encode_flattened`'s list of floats into an array."""
    out = np.empty((1, *_OBSERVATION_SHAPE), np.float32)
    GameBatch.from_games([game]).write_observations(out)
    return out.reshape(-1)


# what channels 0-13 show on a square, in the mover's frame (own pieces first, '?' in the fog)
_SHOWN = {True: np.array(list("PNBRQKpnbrqk.?")), False: np.array(list("pnbrqkPNBRQK.?"))}
_EMPTY, _OWN_PAWN = 12, 0


def seen_line(observation: npt.NDArray[np.float32], legal_moves: Iterable[str], white: bool) -> str:
    """The information state's line for a turn where the side to move (`white`) is shown
    `observation` (flat or (64, 35)) and has `legal_moves`."""
    flat = observation.reshape(-1)
    return _seen(flat, white, [m for m in legal_moves if _is_en_passant(flat, m, white)])


def _seen(observation: npt.NDArray[np.float32], white: bool, en_passant: list[str]) -> str:
    """One line of what the side to move sees: the board (rank 8 first, '?' in the fog, true
    colours), its castling rights, the opponent's material and its en-passant captures."""
    rows = observation.reshape(_OBSERVATION_SHAPE)
    letters = _SHOWN[white][rows[:, :14].argmax(axis=1)].reshape(8, 8)
    if white:  # frame rows run a1...h8; for Black the frame is mirrored, rank 8 first already
        letters = letters[::-1]
    text = "".join(letters.ravel().tolist())
    board = "/".join(text[i : i + 8] for i in range(0, 64, 8))
    castling = ("K" if rows[0, 28] else "-") + ("Q" if rows[1, 29] else "-")
    full = (8, 2, 2, 2, 1)
    material = "".join(str(round(n - n * rows[0, 30 + i])) + "pnbrq"[i] for i, n in enumerate(full))
    return f"see {board} {castling} {material} {','.join(en_passant) or '-'}"


def _forward_diagonal_steps(white: bool) -> dict[str, tuple[int, int]]:
    """Every one-square diagonal step forward of the mover, with its squares in the mover's frame."""
    steps = {}
    for source in range(56):
        for side in (-1, 1):
            if 0 <= source % 8 + side < 8:
                target = source + 8 + side
                steps[square_name(source, white) + square_name(target, white)] = (source, target)
    return steps


_DIAGONAL_STEPS = {white: _forward_diagonal_steps(white) for white in (True, False)}


def _is_en_passant(observation: npt.NDArray[np.float32], move: str, white: bool) -> bool:
    """An own pawn's diagonal step onto a square it sees empty: the only move that the visible
    board does not show by itself."""
    squares = _DIAGONAL_STEPS[white].get(move)
    if squares is None:
        return False
    rows = observation.reshape(_OBSERVATION_SHAPE)
    return bool(rows[squares[0], _OWN_PAWN] and rows[squares[1], _EMPTY])


def _encode_observation(observation: npt.NDArray[np.float32] | None) -> list[float] | None:
    return None if observation is None else observation.tolist()


@gate_class
class _ObservationObserver:
    """`observation_tensor`, `observation_string`: the player's last observation and view."""

    def __init__(self) -> None:
        self.tensor = np.zeros(2240, np.float32)
        self.dict = {"observation": self.tensor.reshape(_OBSERVATION_SHAPE)}

    def set_from(self, state: FogChessState, player: int) -> None:
        self.tensor[:] = state.last_observation(player)

    def string_from(self, state: FogChessState, player: int) -> str:
        seen = [line for line in state.information_state_lines(player) if line.startswith("see")]
        return seen[-1] if seen else ""


@gate_class
class _InformationStateObserver:
    """`information_state_string`: everything the player has seen and done, one line each."""

    def __init__(self) -> None:
        self.tensor = np.zeros(0, np.float32)
        self.dict: dict[str, npt.NDArray[np.float32]] = {}

    def set_from(self, state: FogChessState, player: int) -> None:
        pass

    def string_from(self, state: FogChessState, player: int) -> str:
        name = "White" if player == 0 else "Black"
        return "\n".join((name, *state.information_state_lines(player)))


pyspiel.register_game(_GAME_TYPE, FogChessGame)
