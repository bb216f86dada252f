"""What the arena and the ladder share on the command line: bot names, numbers and positions
checked as arguments are read, the records file opened before the first game, and a match
stopped by a failed game, Ctrl-C or SIGTERM that keeps the games that ended.

Nothing is played until every argument is known to be usable: a misspelt bot, a missing
directory or an existing file costs a usage error (exit status 2), never a match.
"""

from __future__ import annotations

import argparse
import inspect
import os
import signal
import sys
import threading
from collections.abc import Callable, Iterator
from contextlib import contextmanager
from pathlib import Path
from types import FrameType
from typing import TextIO

from quelmora import SelfPlayGame
from quelmora_rl._game_workers import GameError
from quelmora_rl.bots.registry import BUILT_IN, factory
from quelmora_rl.records import GameRecord, write_jsonl

INTERRUPTED = 130  # 128 + SIGINT, as shells report a command stopped by Ctrl-C
TERMINATED = 128 + signal.SIGTERM
FAILED = 1


class Terminated(KeyboardInterrupt):
    """SIGTERM, raised in the main thread as Ctrl-C raises KeyboardInterrupt: it stops a match
    the same way, only the exit status differs."""


def bot_name(text: str) -> str:
    """An argparse type: a built-in bot name or a `module:callable` that imports."""
    try:
        factory(text)
    except Exception as error:  # a bot's module may raise anything as it is imported
        message = str(error) if isinstance(error, ValueError) else f"bot {text!r}: {type(error).__name__}: {error}"
        raise argparse.ArgumentTypeError(message) from None
    return text


def at_least(least: int) -> Callable[[str], int]:
    """An argparse type: a whole number of at least `least`."""

    def whole_number(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"expected a whole number, got {text!r}") from None
        if value < least:
            raise argparse.ArgumentTypeError(f"must be at least {least}, got {value}")
        return value

    return whole_number


def position(text: str) -> str:
    """An argparse type: a start position in FEN."""
    try:
        SelfPlayGame(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a position in FEN: {text!r}") from None
    return text


def built_in_names() -> str:
    return ", ".join(sorted(BUILT_IN))


def add_match_options(parser: argparse.ArgumentParser, games: int, max_plies: int, each: str = "") -> None:
    """The options of a match (of each match of a ladder, where `each` says so in the help)."""
    parser.add_argument("--games", type=at_least(1), default=games, help=f"games{each} (default {games})")
    parser.add_argument("--seed", type=int, default=0, help="seed (default 0)")
    parser.add_argument("--workers", type=at_least(1), help="processes (default: one per core)")
    parser.add_argument(
        "--max-plies",
        type=at_least(1),
        default=max_plies,
        metavar="PLIES",
        help=f"a game this long is a draw (default {max_plies})",
    )
    parser.add_argument("--address", help="play on this Ray cluster (e.g. auto) instead of local processes")
    parser.add_argument(
        "--jsonl", metavar="FILE", help="write each game as a JSON line as it ends, in game order; FILE must not exist"
    )
    parser.add_argument("--force", action="store_true", help="write over FILE if it exists")
    parser.add_argument("--quiet", action="store_true", help="no progress bar")


class Kept:
    """The games that ended, in game order, each written to the records file and flushed as it
    is kept, so that whatever stops the command leaves a valid file of them."""

    def __init__(self, out: TextIO | None) -> None:
        self.out = out
        self.records: list[GameRecord] = []

    def keep(self, record: GameRecord) -> None:
        self.records.append(record)
        if self.out is not None:
            write_jsonl(self.out, [record])
            self.out.flush()

    def __str__(self) -> str:
        where = f", kept in {self.out.name}" if self.out is not None else ""
        return f"{len(self.records)} games ended{where}"


def open_records(parser: argparse.ArgumentParser, path: str | None, force: bool, bots: list[str]) -> Kept:
    """Where the games go: FILE opened now, so that a bad path is a usage error before any game.
    An existing FILE is refused unless `force`; the file a bot is read from, always."""
    if path is None:
        return Kept(None)
    for bot in bots:
        if same_file(path, source_of(bot)):
            parser.error(f"--jsonl {path}: that is the file bot {bot!r} is read from")
    try:
        return Kept(open(path, "w" if force else "x", encoding="utf-8"))
    except FileExistsError:
        parser.error(f"--jsonl {path}: the file exists (--force writes over it)")
    except FileNotFoundError:
        parser.error(f"--jsonl {path}: no such directory: {Path(path).parent}")
    except OSError as error:
        parser.error(f"--jsonl {path}: {error.strerror or error}")


def source_of(bot: str) -> str | None:
    try:
        return inspect.getsourcefile(factory(bot))
    except TypeError:
        return None


def same_file(path: str, other: str | None) -> bool:
    if other is None:
        return False
    if os.path.exists(path) and os.path.exists(other):
        return os.path.samefile(path, other)
    return Path(path).resolve() == Path(other).resolve()


@contextmanager
def sigterm_raises() -> Iterator[None]:
    """SIGTERM raises Terminated while the block runs (signals reach the main thread only)."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return

    def terminate(number: int, frame: FrameType | None) -> None:
        raise Terminated

    previous = signal.signal(signal.SIGTERM, terminate)
    try:
        yield
    finally:
        signal.signal(signal.SIGTERM, previous)


def run_until_stopped(prog: str, work: Callable[[], object], kept: Kept) -> int:
    """Run `work`; its exit status: 0 when it ends, FAILED for a game that stopped (its
    message, and the bot's traceback where it raised, on stderr), INTERRUPTED for Ctrl-C and
    TERMINATED for SIGTERM. The caller then prints the summary of the games kept."""
    with sigterm_raises():
        try:
            work()
            return 0
        except GameError as error:
            sys.stderr.write(error.details)
            print(f"{prog}: error: {error}; {kept}", file=sys.stderr)
            return FAILED
        except KeyboardInterrupt as stop:
            terminated = isinstance(stop, Terminated)
            print(f"{prog}: {'terminated' if terminated else 'interrupted'}; {kept}", file=sys.stderr)
            return TERMINATED if terminated else INTERRUPTED
        finally:
            if kept.out is not None:
                kept.out.close()
