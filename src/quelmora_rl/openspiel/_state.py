"""One game of "quelmora_fog_chess": the state OpenSpiel plays, what each player knows of it, and
its text form (`serialize`, read back by `deserialized_state`)."""

from __future__ import annotations

import json
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

import numpy as np
import numpy.typing as npt
import pyspiel  # type: ignore[import-not-found]  # pyspiel ships no types

from quelmora import SelfPlayGame
from quelmora_batch import GameBatch
from quelmora_rl._actions import NUM_DISTINCT_ACTIONS, action_id_of, action_ids_of, action_index, move_of
from quelmora_rl._exit_gate import gate_class
from quelmora_rl._layout import OBSERVATION_SHAPE, OBSERVATION_SIZE
from quelmora_rl._state_text import read_state_text
from quelmora_rl.bots.view import View, view_of
from quelmora_rl.openspiel._information import seen_line

if TYPE_CHECKING:
    from quelmora_rl.openspiel._game import FogChessGame


@dataclass(frozen=True)
class PlayerKnowledge:
    """What one player knew at some point of a game: enough to rebuild a state around it.

    `log` holds the lines of its information state (see `FogChessState`), `observation` the
    observation it was last shown (None if it never was), `plies` the plies played so far.
    """

    player: int
    log: tuple[str, ...]
    observation: npt.NDArray[np.float32] | None
    plies: int


@dataclass(frozen=True)
class Start:
    """Where a state's own history starts: what `serialize` needs besides the moves."""

    fen: str
    data: bytes | None
    logs: tuple[tuple[str, ...], tuple[str, ...]]
    observations: tuple[npt.NDArray[np.float32] | None, ...]
    plies: int


@gate_class
class Position:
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

    def __deepcopy__(self, memo: dict[int, Any]) -> Position:
        twin = Position.__new__(Position)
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
        self._position = Position(fen, data)
        self._start = Start(fen, data, logs, observations, plies)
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
        observation = observation_of(self._position.game)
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
        """The `OBSERVATION_SIZE` values of `observation_tensor(player)` (do not write into them)."""
        observation = self._observations[player]
        return np.zeros(OBSERVATION_SIZE, np.float32) if observation is None else observation

    def knowledge(self, player: int) -> PlayerKnowledge:
        """What `player` knows now: build a state around it with `state_from`."""
        observation = self._observations[player]
        kept = None if observation is None else observation.copy()
        return PlayerKnowledge(player, tuple(self._logs[player]), kept, self._plies)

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


def state_from(fen: str, knowledge: PlayerKnowledge | None = None, game: FogChessGame | None = None) -> FogChessState:
    """A state whose true position is `fen`, where the side to move knows what `knowledge` says.

    With `knowledge` (from `state.knowledge(player)` of the side to move), the new state gives
    that player the same information state and observation as the state it came from, and
    counts its plies on from there; the other player's history starts empty. This is what a
    resampler returns for a position drawn consistently with the player's view. Without it, the
    game simply starts from `fen`. `game` defaults to "quelmora_fog_chess" with its defaults.
    """
    return state_at(fen, None, knowledge, game)


def state_at(
    fen: str, data: bytes | None, knowledge: PlayerKnowledge | None, game: FogChessGame | None
) -> FogChessState:
    """`state_from`, with the start position built from `data` when it is given (see `Position`)."""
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
    return FogChessState(game, fen, (logs[0], logs[1]), tuple(observations), knowledge.plies, data=data)


def deserialized_state(game: FogChessGame, text: str) -> FogChessState:
    """The state that `FogChessState.serialize()` wrote; ValueError naming the field for any
    other text: every field is checked (types, sizes, ranges, the start position, the plies
    against `max_plies`), and the moves are played from the start as legal moves."""
    try:
        fields = read_state_text(text, game.max_plies)
        state = FogChessState(game, fields.fen, fields.logs, fields.observations, fields.plies, fields.data)
        for ply, move in enumerate(fields.moves):
            if state.is_terminal():
                raise ValueError(f"moves[{ply}] {move!r} comes after the end of the game")
            if move not in state._legal_moves().values():
                raise ValueError(f"moves[{ply}] {move!r} is not a legal move there")
            state.apply_action(action_id_of(move, state.white_to_move))
    except ValueError as error:
        raise ValueError(f"not a serialized quelmora_fog_chess state: {error}") from None
    return state


def observation_of(game: SelfPlayGame) -> npt.NDArray[np.float32]:
    """The side to move's observation, flat. A one-game batch writes it straight into numpy:
    twenty times faster than turning `encode_flattened`'s list of floats into an array."""
    out = np.empty((1, *OBSERVATION_SHAPE), np.float32)
    GameBatch.from_games([game]).write_observations(out)
    return out.reshape(-1)


def _encode_observation(observation: npt.NDArray[np.float32] | None) -> list[float] | None:
    return None if observation is None else observation.tolist()
