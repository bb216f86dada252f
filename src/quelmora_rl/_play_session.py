"""One game of a person against a bot, as the play page shows it: the person's state holds what
their observation gives them and nothing else, until the game ends and all of it is shown.

The bot moves as soon as it is its turn, so between requests the person is always the side to
move, or the game is over. A bot that raises (anything, SystemExit and KeyboardInterrupt
included: only the main thread gets Ctrl-C) or returns a move it may not play ends the game
with a message saying so; such a game is not a game of these rules to the end, so it is not
recorded.
"""

from __future__ import annotations

import threading
import traceback
from typing import Any

from quelmora import SelfPlayGame
from quelmora_rl.arena import bot_settings, derive_seed
from quelmora_rl.bots import Bot, make, view_of
from quelmora_rl.bots.view import View
from quelmora_rl.records import GameRecord, result_of, termination_of
from quelmora_rl.view import belief_of

PERSON = "human"


class RefusedMove(ValueError):
    """A move the person may not play now, with the reason for the page. `stale` when the page
    is behind the game (a move for another ply, or after the end) rather than the move wrong."""

    def __init__(self, message: str, stale: bool = False) -> None:
        super().__init__(message)
        self.stale = stale


class PlaySession:
    """The person plays White if `person_white`, the bot `bot_name` (made as the arena makes it,
    with a seed derived from `seed` and its colour) the other side, from `fen`; a game that
    reaches `max_plies` plies is a draw."""

    def __init__(self, bot_name: str, person_white: bool, seed: int, fen: str, max_plies: int) -> None:
        self.bot_name, self.person_white, self.seed, self.fen = bot_name, person_white, seed, fen
        self.max_plies = max_plies
        self.bot_seed = derive_seed(seed, "black" if person_white else "white")
        self.game = SelfPlayGame(fen)
        self.moves: list[str] = []
        self.termination: str | None = None
        self.failure: str | None = None  # why the bot ended the game, if it did
        self.bot: Bot = make(bot_name, seed=self.bot_seed)
        if hasattr(self.bot, "reset"):  # a bot that tracks its history learns where the game starts
            self.bot.reset(not person_white, fen)
        self._advance()

    @property
    def over(self) -> bool:
        return self.termination is not None or self.failure is not None

    def view(self) -> View:
        return view_of(self.game, ply=len(self.moves))

    def play(self, move: str, ply: int) -> None:
        """The person's move at `ply` (the ply their page shows), then the bot's reply;
        RefusedMove, with the game unchanged, for a move that is not theirs to play."""
        if self.over:
            raise RefusedMove("the game is over", stale=True)
        if ply != len(self.moves):
            raise RefusedMove(
                f"that move is for ply {ply}, but the game is at ply {len(self.moves)}: reload the page", stale=True
            )
        if move not in self.game.legal_actions_uci():
            raise RefusedMove(f"{move} is not one of your moves here")
        self._apply(move)
        self._advance()

    def _apply(self, move: str) -> None:
        self.game.apply(move)
        self.moves.append(move)

    def _advance(self) -> None:
        """Play the bot's moves while it is to move, and see whether the game has ended."""
        while not self._ended() and self.game.turn != self.person_white:
            view = self.view()
            try:
                move = self.bot.choose(view)
            except BaseException as error:  # anything a bot raises ends the game, never the server
                # Marked first, so that no state shows the bot's view whatever happens next.
                self.failure = f"the bot {self.bot_name!r} raised {type(error).__name__}: {error}"
                if isinstance(error, KeyboardInterrupt) and threading.current_thread() is threading.main_thread():
                    raise  # Ctrl-C while the bot chooses its first move: the command stops
                traceback.print_exc()
                return
            if move not in view.legal_moves:
                self.failure = f"the bot {self.bot_name!r} chose {move!r}, which is not one of its moves"
                return
            self._apply(move)

    def _ended(self) -> bool:
        if self.game.is_terminal() or not self.game.legal_actions_uci():
            self.termination = termination_of(self.game)
        elif len(self.moves) >= self.max_plies:
            self.termination = "ply_limit"
        return self.termination is not None

    def record(self) -> GameRecord:
        """The record of the game that ended (not of one the bot broke off)."""
        assert self.termination is not None and self.failure is None
        bot = self.bot_name, bot_settings(self.bot, self.bot_seed)
        person: tuple[str, dict[str, Any]] = (PERSON, {})
        (white, white_settings), (black, black_settings) = (person, bot) if self.person_white else (bot, person)
        return GameRecord(
            white=white,
            black=black,
            moves=list(self.moves),
            result=result_of(self.game),
            termination=self.termination,
            fen=self.fen,
            seed=self.seed,
            white_settings=white_settings,
            black_settings=black_settings,
        )

    def state(self) -> dict[str, Any]:
        """What the page shows. During the game: the person's view only (their belief board,
        square by square [piece, visible now, refreshes since seen], and their legal moves).
        Once it is over: how it ended, and where to see the whole game."""
        you = "white" if self.person_white else "black"
        if self.failure is not None:
            return {"you": you, "bot": self.bot_name, "over": True, "message": self.failure}
        if self.termination is not None:
            return {
                "you": you,
                "bot": self.bot_name,
                "over": True,
                "result": result_of(self.game),
                "termination": self.termination,
                "moves": list(self.moves),
                "replay": "/replay",
                "message": self._ending(),
            }
        return view_state(self.view(), self.bot_name)

    def _ending(self) -> str:
        result = result_of(self.game)
        if result == "1/2-1/2":
            how = "the ply limit" if self.termination == "ply_limit" else "a side without a move"
            return f"Draw by {how}."
        won = (result == "1-0") == self.person_white
        return "You captured the king: you win." if won else "Your king was captured: you lose."


def view_state(view: View, bot_name: str) -> dict[str, Any]:
    """The page's state of a game under way, from the person's view alone."""
    board = belief_of(view.observation.ravel().tolist(), view.white)
    return {
        "you": "white" if view.white else "black",
        "bot": bot_name,
        "over": False,
        "ply": view.ply,
        "board": [square.to_json() for square in board],
        "legal": list(view.legal_moves),
    }
