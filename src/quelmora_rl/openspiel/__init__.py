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

The package keeps one concern a module: `_game` (the game type and its registration), `_state`
(states, what a player knows, serialization), `_information` (information strings and
observers), `_search` (resamplers and the evaluator).
"""

from quelmora_rl._actions import action_id_of, move_of
from quelmora_rl.openspiel._game import DEFAULT_MAX_PLIES, FogChessGame
from quelmora_rl.openspiel._information import seen_line
from quelmora_rl.openspiel._search import MaterialEvaluator, heuristic_state, make_resampler, resampler, sampled_state
from quelmora_rl.openspiel._state import FogChessState, PlayerKnowledge, state_from

__all__ = [
    "DEFAULT_MAX_PLIES",
    "FogChessGame",
    "FogChessState",
    "MaterialEvaluator",
    "PlayerKnowledge",
    "action_id_of",
    "heuristic_state",
    "make_resampler",
    "move_of",
    "resampler",
    "sampled_state",
    "seen_line",
    "state_from",
]
