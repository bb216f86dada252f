"""Games played in worker processes, one game at a time in each, and what stops a game.

Every worker has a pipe of its own: the arena hands it one game, and waits on all the pipes and
on every worker's process sentinel at once, so a worker that dies (killed, as the out-of-memory
killer does, or exiting from C code) is noticed the moment it is gone. A bot that raises
anything, SystemExit and KeyboardInterrupt included, is reported by its worker. Either way the
match stops with a GameError naming the game and the bot to move, which each worker keeps in
memory shared with the arena (ply and side) so that even a dead worker's game can be named.

Workers ignore SIGINT: Ctrl-C in a terminal reaches every process of the group, and the arena
alone decides what to keep. Leaving the pool stops every worker: idle ones are let go, the rest
killed.
"""

from __future__ import annotations

import multiprocessing
import os
import signal
import sys
import traceback
from collections.abc import Callable, Iterable, Iterator, MutableSequence
from multiprocessing.connection import Connection, wait
from multiprocessing.process import BaseProcess
from types import TracebackType
from typing import TYPE_CHECKING, Any, cast

if TYPE_CHECKING:
    from quelmora_rl.arena import GameSpec
    from quelmora_rl.records import GameRecord

# Told before each move: the ply and whether White is to move.
Moving = Callable[[int, bool], None]
Play = Callable[["GameSpec", Moving], "GameRecord"]

BEFORE_THE_FIRST_MOVE = -1  # the ply a game is at while its bots are made


class GameError(RuntimeError):
    """A game of a match stopped before its end: a bot raised or exited, chose an illegal move,
    or the worker playing the game died. `game` is its index, `bot` the bot to move (None while
    the bots were made), `details` the bot's traceback where it raised."""

    def __init__(self, message: str, game: int, bot: str | None, details: str = "") -> None:
        super().__init__(message)
        self.game, self.bot, self.details = game, bot, details

    def __reduce__(self) -> tuple[Any, ...]:
        return GameError, (str(self), self.game, self.bot, self.details)


class IllegalMove(ValueError):
    """A bot chose a move that is not one of its legal moves; the message names the game."""


def to_move(spec: GameSpec, ply: int, white: bool) -> tuple[str | None, str]:
    """The bot to move at `ply` (None before the first move) and how a message names it."""
    if ply == BEFORE_THE_FIRST_MOVE:
        return None, f"while its bots {spec.white!r} and {spec.black!r} were made"
    bot = spec.white if white else spec.black
    return bot, f"bot {bot!r} ({'White' if white else 'Black'}, to move at ply {ply})"


def died(spec: GameSpec, ply: int, white: bool, how: str) -> GameError:
    """The GameError of a game whose worker died (`how`: "killed by SIGKILL", ...)."""
    bot, who = to_move(spec, ply, white)
    return GameError(
        f"game {spec.index}: the worker playing it died ({how}) {'with ' if bot else ''}{who}", spec.index, bot
    )


def failure(spec: GameSpec, ply: int, white: bool, error: BaseException) -> GameError:
    """The GameError of an exception out of a game."""
    bot, who = to_move(spec, ply, white)
    if isinstance(error, IllegalMove):
        return GameError(str(error), spec.index, bot)
    what = f"{type(error).__name__}: {error}" if str(error) else type(error).__name__
    details = "".join(traceback.format_exception(error))
    if bot is None:
        return GameError(f"game {spec.index}: {what}, raised {who}", spec.index, None, details)
    return GameError(f"game {spec.index}: {who} raised {what}", spec.index, bot, details)


def play_reported(
    play: Play, spec: GameSpec, turns: MutableSequence[int], slot: int, passing: tuple[type[BaseException], ...] = ()
) -> GameRecord:
    """`play(spec, moving)`, noting each ply in `turns[2 * slot]` and the side in the next cell;
    any exception but those `passing` becomes a GameError."""

    def moving(ply: int, white: bool) -> None:
        turns[2 * slot], turns[2 * slot + 1] = ply, white

    moving(BEFORE_THE_FIRST_MOVE, True)
    try:
        return play(spec, moving)
    except passing:
        raise
    except BaseException as error:
        raise failure(spec, turns[2 * slot], bool(turns[2 * slot + 1]), error) from error


def one_torch_thread() -> None:
    """Each worker plays one game at a time, so a bot's network runs best on one thread: with
    torch's default of a thread per core in every worker the cores are oversubscribed many times."""
    os.environ["OMP_NUM_THREADS"] = "1"
    if "torch" in sys.modules:
        sys.modules["torch"].set_num_threads(1)


def serve(games: Connection, arena_end: Connection, play: Play, turns: MutableSequence[int], slot: int) -> None:
    """A worker: play each game that comes down the pipe, send back its record or its GameError,
    until the pipe closes."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    # A forked worker holds copies of the arena's ends of its own pipe and of the pipes of the
    # workers started before it. With its own closed, the last worker finds its pipe closed
    # when the arena is gone, and each worker that ends lets go of the copies it held.
    arena_end.close()
    one_torch_thread()
    while True:
        try:
            spec = games.recv()
        except (EOFError, OSError):
            return
        try:
            outcome: tuple[bool, object] = True, play_reported(play, spec, turns, slot)
        except GameError as error:
            outcome = False, error
        try:
            games.send(outcome)
        except OSError:
            return


class GameWorkers:
    """`count` worker processes playing `play(spec, moving)`; a context manager that stops them."""

    def __init__(self, count: int, play: Play) -> None:
        context = multiprocessing.get_context()
        self._turns = context.RawArray("q", 2 * count)
        self._pipes: list[Connection] = []
        self._processes: list[BaseProcess] = []
        try:
            for slot in range(count):
                arena_end, worker_end = context.Pipe()
                process = context.Process(
                    target=serve,
                    args=(worker_end, arena_end, play, self._turns, slot),
                    name=f"arena worker {slot}",
                    daemon=True,
                )
                self._pipes.append(arena_end)
                self._processes.append(process)
                process.start()
                worker_end.close()
        except BaseException:
            self.stop(kill=True)
            raise

    def __enter__(self) -> GameWorkers:
        return self

    def __exit__(
        self, kind: type[BaseException] | None, error: BaseException | None, trace: TracebackType | None
    ) -> None:
        self.stop(kill=kind is not None)

    def stop(self, kill: bool) -> None:
        """Close every pipe (an idle worker then ends by itself) and kill the workers still
        there: at once with `kill`, else after a second's grace."""
        for pipe in self._pipes:
            pipe.close()
        for process in self._processes:
            if process.pid is not None and not kill:
                process.join(1.0)
        for process in self._processes:
            if process.pid is not None and process.exitcode is None:
                process.kill()
        for process in self._processes:
            if process.pid is not None:
                process.join()

    def play(self, specs: Iterable[GameSpec]) -> Iterator[GameRecord]:
        """The records of `specs` as their games end, in any order; GameError for the first game
        that stops."""
        waiting = iter(specs)
        playing: dict[int, GameSpec] = {}  # by worker slot
        for slot in range(len(self._processes)):
            self._deal(slot, waiting, playing)
        while playing:
            # A worker's pipe or its sentinel: a record, a failure, or its death.
            slots: dict[object, int] = {self._pipes[s]: s for s in playing}
            slots.update((self._processes[s].sentinel, s) for s in playing)
            ready = wait(list(slots))  # type: ignore[arg-type]
            for slot in dict.fromkeys(slots[r] for r in ready):
                spec = playing.pop(slot)
                yield self._outcome(slot, spec)
                self._deal(slot, waiting, playing)

    def _deal(self, slot: int, waiting: Iterator[GameSpec], playing: dict[int, GameSpec]) -> None:
        spec = next(waiting, None)
        if spec is None:
            return
        self._turns[2 * slot] = BEFORE_THE_FIRST_MOVE
        playing[slot] = spec
        try:
            self._pipes[slot].send(spec)
        except OSError:
            pass  # a dead worker: its sentinel says so next

    def _outcome(self, slot: int, spec: GameSpec) -> GameRecord:
        """The record the worker sent, or the GameError of the game it stopped with or died in."""
        try:
            ok, outcome = self._pipes[slot].recv()
        except (EOFError, OSError):
            raise self._death(slot, spec) from None
        if not ok:
            raise cast(GameError, outcome)
        return cast("GameRecord", outcome)

    def _death(self, slot: int, spec: GameSpec) -> GameError:
        process = self._processes[slot]
        process.join()
        code = process.exitcode or 0
        how = f"killed by {signal.Signals(-code).name}" if code < 0 else f"exit status {code}"
        return died(spec, self._turns[2 * slot], bool(self._turns[2 * slot + 1]), how)
