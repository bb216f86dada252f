"""A strictly typed training loop on the installed packages: one game through numpy
(quelmora_batch's single-game functions), its compact row expanded, a batch saved and read back,
and a quelmora_rl bot.
Checked with `mypy --strict` (outside the source tree, no MYPYPATH) and also run as a script.

assert_type pins what the stubs promise; the `type: ignore` lines must stay needed (strict mode
reports unused ignores), so the stubs keep refusing what the modules refuse.
"""

from __future__ import annotations

import pickle
import random
from typing import assert_type

import numpy
import numpy.typing

import quelmora_batch
import quelmora_rl.bots
from quelmora import SelfPlayGame
from quelmora_batch import GameBatch
from quelmora_rl import compact


def play(game: SelfPlayGame, rng: random.Random, max_plies: int) -> int:
    observation = numpy.empty((64, quelmora_batch.CHANNELS), numpy.float32)
    actions = numpy.empty(GameBatch.MAX_MOVES, numpy.int32)
    mask = numpy.empty(GameBatch.ACTIONS, numpy.bool_)
    plies = 0
    while not game.is_terminal() and plies < max_plies:
        # The buffers come back as they went in, with their own types.
        assert quelmora_batch.write_observation(game, observation, oracle=False) is observation
        count = assert_type(quelmora_batch.write_legal_actions(game, actions), int)
        assert quelmora_batch.write_legal_mask(game, mask) is mask
        if count == 0:
            break
        chosen = actions[rng.randrange(count)]
        moves = assert_type(quelmora_batch.moves_for_index(game, chosen), list[str])
        assert mask[chosen] and moves
        game.apply(moves[0])
        plies += 1
    return plies


def compact_rows(game: SelfPlayGame) -> None:
    rows = numpy.empty((1, *GameBatch.COMPACT_SHAPE), GameBatch.COMPACT_DTYPE)
    quelmora_batch.write_compact(game, rows[0])
    observations = assert_type(compact.expand(rows), numpy.typing.NDArray[numpy.float32])
    assert observations.tobytes() == numpy.array(game.encode_flattened(), numpy.float32).tobytes()
    assert_type(compact.codes(rows), numpy.typing.NDArray[numpy.int64])


def round_trip(game: SelfPlayGame) -> SelfPlayGame:
    batch = GameBatch.from_games([game])
    data = assert_type(batch.to_bytes(), bytes)
    assert_type(GameBatch.from_bytes(bytearray(data), threads=1), GameBatch)
    again: GameBatch = pickle.loads(pickle.dumps(batch))
    assert_type(quelmora_batch.position_fen(again.game(0)), str)
    return again.game(0)


def refused(game: SelfPlayGame) -> None:
    """Calls the stubs refuse, and the modules refuse at run time."""
    for call in (
        lambda: quelmora_batch.write_legal_actions(game, [0] * 64),  # type: ignore[arg-type]
        lambda: quelmora_batch.moves_for_index(game, 1.5),  # type: ignore[arg-type]
        lambda: quelmora_batch.position_fen("8/8/8/8/8/8/8/8 w - - 0 1"),  # type: ignore[arg-type]
        lambda: GameBatch.from_bytes("text"),  # type: ignore[arg-type]
    ):
        try:
            call()
        except TypeError:
            continue
        raise AssertionError("a refused call was accepted")


def main() -> None:
    game = SelfPlayGame()
    plies = play(game, random.Random(1), 200)
    refused(game)
    compact_rows(game)
    again = round_trip(game)
    assert again.board == game.board
    bot = quelmora_rl.bots.make("random", seed=2)
    move = assert_type(bot.choose(quelmora_rl.bots.view_of(again, plies)), str)
    assert move in again.legal_actions_uci() or again.is_terminal()
    print(f"{plies} plies through numpy")


if __name__ == "__main__":
    main()
