"""A match of two players played on one GameBatch in this process, every game a row, one
`GameBatch.step` per ply for all of them.

A player is a bot's name (made for each game as the arena makes it; "random" and "greedy" play
as their batched forms, `bots.make_batch`, move for move the same), a bot object (one copy per
game, reseeded with `seed(seed)` and told of its game with `reset(white, fen)` where it has
them), or a batched player: an object with `choose_batch(compact, legal_actions, counts)` or a
callable `f(compact, legal_actions, counts)`. A batched player is given every game's compact
observation (uint8 (N, 200), `quelmora_rl.compact.expand` turns it into the float32
observation), its legal actions (int32 (N, M), the action indices in move-list order padded with
-1) and their numbers (int32 (N,), 0 where it is not to move or the game is over), and returns
N move numbers as `GameBatch.step` takes them (positions in the legal-action rows; whatever it
returns where the count is 0 is not read). Game k's seeds are those of the arena's game k, so
named bots play exactly the games `arena.play_match` plays.
"""

from __future__ import annotations

import copy
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any, cast

import numpy as np
import numpy.typing as npt

from quelmora import SelfPlayGame
from quelmora_batch import GameBatch
from quelmora_rl._actions import action_indices
from quelmora_rl._opponents import batched_form, bot_move
from quelmora_rl._seeds import derive_seed
from quelmora_rl.bots import Bot, make
from quelmora_rl.records import GameRecord

BatchedPlayer = Callable[[npt.NDArray[np.uint8], npt.NDArray[np.int32], npt.NDArray[np.int32]], npt.ArrayLike]
Player = str | Bot | BatchedPlayer
Ints = npt.NDArray[np.int32]


def label(player: Player) -> str:
    """The name a player goes by in records: its own, or its class's or function's."""
    if isinstance(player, str):
        return player
    named = getattr(player, "name", None)
    return named if isinstance(named, str) else getattr(player, "__name__", type(player).__name__)


def is_batched(player: object) -> bool:
    return hasattr(player, "choose_batch") or (callable(player) and not hasattr(player, "choose"))


class Seat:
    """One player's side of every game: White in the games of `white`, with the seeds given."""

    def __init__(self, player: Player, white: npt.NDArray[np.bool_], seeds: list[int], fen: str) -> None:
        if not (isinstance(player, str) or hasattr(player, "choose") or is_batched(player)):
            raise TypeError(
                "a player must be a bot's name, an object with choose(view) or choose_batch(...), "
                f"or a callable, got {player!r} ({type(player).__name__})"
            )
        self.name, self.white = label(player), white
        if isinstance(player, str):
            player = cast("Player", batched_form(player, seeds) or player)  # the same moves, one call for all
        self.batched: Callable[..., npt.ArrayLike] | None = None
        self.bots: list[Bot] = []
        if is_batched(player):
            self.batched = cast("Callable[..., npt.ArrayLike]", getattr(player, "choose_batch", player))
            if hasattr(player, "choose_batch") and hasattr(player, "reset"):
                getattr(player, "reset")(np.arange(len(seeds)), list(seeds))
        else:
            one = cast("str | Bot", player)
            self.bots = [self._bot(one, bool(w), seed, fen) for w, seed in zip(white, seeds)]
        each: list[object] = list(self.bots) or [player] * len(seeds)
        self.settings: list[dict[str, Any]] = [
            {"seed": seed, **dict(getattr(bot, "settings", {}))} for seed, bot in zip(seeds, each)
        ]

    @staticmethod
    def _bot(player: str | Bot, white: bool, seed: int, fen: str) -> Bot:
        if isinstance(player, str):
            bot = make(player, seed=seed)
        else:
            bot = copy.deepcopy(player)
            if hasattr(bot, "seed"):
                getattr(bot, "seed")(seed)
        if hasattr(bot, "reset"):
            getattr(bot, "reset")(white, fen)
        return bot

    def choose(
        self,
        batch: GameBatch,
        ply: int,
        compact: npt.NDArray[np.uint8],
        legal: Ints,
        counts: Ints,
        mine: npt.NDArray[np.bool_],
    ) -> npt.NDArray[np.int64]:
        """Move numbers for the games of `mine`, where this player is to move."""
        if self.batched is None:
            picks = [
                bot_move(self.bots[row], batch.game(int(row)), ply, repr(self.name)) for row in np.flatnonzero(mine)
            ]
            return np.array(picks, np.int64)
        return batched_moves(self.batched, compact, legal, counts, mine, repr(self.name))


def batched_moves(
    choose: Callable[..., npt.ArrayLike],
    compact: npt.NDArray[np.uint8],
    legal: Ints,
    counts: Ints,
    mine: npt.NDArray[np.bool_],
    who: str,
) -> npt.NDArray[np.int64]:
    """The move numbers a batched player chooses in the games of `mine`, checked: it is shown
    every game, with counts of 0 where it is not to move, and what it returns there is not read."""
    rows = np.flatnonzero(mine)
    chosen = np.asarray(choose(compact, legal, np.where(mine, counts, 0).astype(np.int32)))
    if chosen.shape == mine.shape:
        chosen = np.where(mine, chosen, np.zeros((), chosen.dtype))
    moves = action_indices(chosen, len(mine), f"the moves of {who}", count=GameBatch.MAX_MOVES)[rows]
    wrong = moves >= counts[rows]
    if wrong.any():
        row = int(rows[np.argmax(wrong)])
        raise ValueError(
            f"{who} chose move {int(moves[np.argmax(wrong)])} in game {row}, which has {int(counts[row])} legal moves"
        )
    return moves


@dataclass(frozen=True)
class BatchGames:
    """How the games of a match ended: White's result in each (+1, 0, -1), its plies and its
    termination, the move numbers played (per game, when kept) and the players' settings."""

    values: npt.NDArray[np.float32]
    plies: npt.NDArray[np.int64]
    terminations: list[str]
    choices: list[list[int]] | None
    seats: tuple[Seat, Seat]


def play(
    a: Player,
    b: Player,
    a_white: npt.NDArray[np.bool_],
    seeds: list[int],
    max_plies: int,
    fen: str,
    keep_moves: bool = False,
) -> BatchGames:
    """Every game of A against B, A White where `a_white`, game k seeded by `seeds[k]` as the
    arena seeds it, each to its end, its ply limit or a side without a move."""
    n = len(a_white)
    colour_seeds = {
        white: [derive_seed(seed, "white" if white else "black") for seed in seeds] for white in (True, False)
    }
    seats = tuple(
        Seat(player, whites, [colour_seeds[bool(w)][k] for k, w in enumerate(whites)], fen)
        for player, whites in ((a, a_white), (b, ~a_white))
    )
    batch = GameBatch.from_fens([fen] * n)
    compact = batch.write_compact(np.empty((n, *GameBatch.COMPACT_SHAPE), np.uint8))
    legal, counts = np.empty((n, GameBatch.MAX_MOVES), np.int32), np.empty(n, np.int32)
    batch.write_legal_actions(legal, counts)
    terminal, turns = batch.write_terminal(np.empty(n, np.bool_)), np.empty(n, np.bool_)
    terminations = [""] * n
    choices: list[list[int]] = [[] for _ in range(n)]
    plies = np.zeros(n, np.int64)
    for ply in range(max_plies + 1):
        live = _judge(terminal, counts, ply >= max_plies, terminations)
        if not live.any():
            break
        batch.write_turns(turns)
        step = np.full(n, -1, np.int64)
        for seat in seats:
            mine = live & (turns == seat.white)
            if mine.any():
                step[mine] = seat.choose(batch, ply, compact, legal, counts, mine)
        if keep_moves:
            for row in np.flatnonzero(live):
                choices[row].append(int(step[row]))
        batch.step(step, compact=compact, legal_actions=legal, counts=counts, terminal=terminal)
        plies += live
    values = batch.write_values(np.empty(n, np.float32), True)
    return BatchGames(values, plies, terminations, choices if keep_moves else None, (seats[0], seats[1]))


def _judge(
    terminal: npt.NDArray[np.bool_], counts: Ints, at_limit: bool, terminations: list[str]
) -> npt.NDArray[np.bool_]:
    """The games that go on; the others' terminations are written where they are not yet."""
    ended = {"king_captured": terminal, "ply_limit": ~terminal & at_limit, "no_moves": ~terminal & (counts == 0)}
    for termination, rows in ended.items():
        for row in np.flatnonzero(rows):
            terminations[row] = terminations[row] or termination
    live: npt.NDArray[np.bool_] = np.array([not t for t in terminations])
    return live


def records(games: BatchGames, seeds: list[int], fen: str) -> list[GameRecord]:
    """The games as records, their moves replayed in UCI from the move numbers kept."""
    assert games.choices is not None
    a, b = games.seats
    out = []
    for k, (value, termination, numbers) in enumerate(zip(games.values, games.terminations, games.choices)):
        white, black = (a, b) if a.white[k] else (b, a)
        game, moves = SelfPlayGame(fen), []
        for number in numbers:
            moves.append(game.legal_actions_uci()[number])
            game.apply(moves[-1])
        result = "1-0" if value > 0 else "0-1" if value < 0 else "1/2-1/2"
        out.append(
            GameRecord(
                white=white.name,
                black=black.name,
                moves=moves,
                result=result,
                termination=termination,
                fen=fen,
                seed=seeds[k],
                game=k,
                white_settings=white.settings[k],
                black_settings=black.settings[k],
            )
        )
    return out
