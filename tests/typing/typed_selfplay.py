"""A strictly typed self-play loop: checked with `mypy --strict` and also run as a script.

assert_type pins what the stub promises for each call; the `type: ignore` lines must stay
needed (strict mode reports unused ignores), so the stub keeps refusing what the module refuses.
"""

from __future__ import annotations

import random
from collections.abc import Callable
from typing import assert_type

import chess
import numpy
import torch

from quelmora import SelfPlayGame


class TextMove:
    """Any object with uci() is a move, not only chess.Move."""

    def __init__(self, text: str) -> None:
        self.text = text

    def uci(self) -> str:
        return self.text


def play(game: SelfPlayGame, rng: random.Random, max_plies: int) -> int:
    plies = 0
    while not game.is_terminal() and plies < max_plies:
        moves = assert_type(game.legal_actions_uci(), list[str])
        if not moves:
            break
        move = rng.choice(moves)
        index = assert_type(game.action_index(move), int)
        assert 0 <= index < 4352
        game.apply(move if plies % 2 else TextMove(move))
        plies += 1
    return plies


def query_everything(game: SelfPlayGame) -> None:
    assert_type(game.turn, bool)
    assert_type(game.current_player(), bool)
    assert_type(game.board, list[list[int]])
    assert_type(game.castle_eligible(), tuple[bool, bool])
    assert_type(game.clone(), SelfPlayGame)
    assert_type(game.legal_actions(), list[chess.Move])
    tensor = assert_type(game.encode(oracle=True), torch.Tensor)
    assert tuple(tensor.shape) == (64, 35)
    flat = assert_type(game.encode_flattened(numpy.True_), list[float])
    assert len(flat) == 2240
    assert_type(game.terminal_value(player_is_white=numpy.bool_(False)), float)
    assert_type(game.action_index(chess.Move.from_uci("e2e4")), int)


def check_refusals(game: SelfPlayGame) -> None:
    """Calls that the module refuses at run time are refused by the type checker as well."""
    refused: list[Callable[[], object]] = [
        lambda: game.terminal_value(1),  # type: ignore[arg-type]
        lambda: game.encode_flattened(oracle=None),  # type: ignore[arg-type]
        lambda: game.apply(42),  # type: ignore[arg-type]
        lambda: SelfPlayGame(42),  # type: ignore[arg-type]
    ]
    for call in refused:
        try:
            call()
        except (TypeError, ValueError):
            continue
        raise AssertionError("the module accepted a call that the stub refuses")


def main() -> None:
    game = SelfPlayGame(chess.Board())
    query_everything(game)
    check_refusals(game)
    plies = play(game, random.Random(3), max_plies=500)
    print(f"{plies} plies, white scores {game.terminal_value(True):+.1f}")


if __name__ == "__main__":
    main()
