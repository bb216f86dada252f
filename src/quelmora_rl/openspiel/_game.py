"""The game type of "quelmora_fog_chess" and its registration with pyspiel (importing this
module registers it)."""

from __future__ import annotations

from typing import Any

import pyspiel  # type: ignore[import-not-found]  # pyspiel ships no types

from quelmora_rl._actions import NUM_DISTINCT_ACTIONS
from quelmora_rl._exit_gate import gate_class
from quelmora_rl._layout import START_FEN
from quelmora_rl.openspiel._information import InformationStateObserver, ObservationObserver
from quelmora_rl.openspiel._state import FogChessState, deserialized_state

DEFAULT_MAX_PLIES = 1000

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
    ) -> InformationStateObserver | ObservationObserver:
        if params:
            raise ValueError(f"observation parameters are not supported, got {params}")
        if iig_obs_type is not None and iig_obs_type.perfect_recall:
            return InformationStateObserver()
        return ObservationObserver()

    def deserialize_state(self, text: str) -> FogChessState:
        """The state that `FogChessState.serialize()` wrote (see `deserialized_state`)."""
        return deserialized_state(self, text)


pyspiel.register_game(_GAME_TYPE, FogChessGame)
