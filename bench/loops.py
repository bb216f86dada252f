"""Whole random self-play games, the module's and its peers', timed per ply.

Each loop plays games from the start position with the same seeded choice of a random move at
every ply until the game ends, and counts the plies; a batch of n games plays the games of seeds
0 .. n-1. Construction of each game is inside the timing.
The loops are written alike on purpose: the only differences are the calls of each package.
"""

from __future__ import annotations

from random import Random
from time import perf_counter_ns

from comparison import Comparison, missing
from quelmora_rl._layout import OBSERVATION_SHAPE
from timing import Timer


def quelmora_random(game_class):
    def batch(games: int) -> tuple[int, int]:
        plies = 0
        start = perf_counter_ns()
        for seed in range(games):
            choice = Random(seed).choice
            game = game_class()
            while not game.is_terminal():
                moves = game.legal_actions_uci()
                if not moves:
                    break
                game.apply(choice(moves))
                plies += 1
        return perf_counter_ns() - start, plies

    return batch


def quelmora_learning(game_class):
    """The step of a training loop: the moves, the policy index of each, the observation, and
    the move played."""

    def batch(games: int) -> tuple[int, int]:
        plies = 0
        start = perf_counter_ns()
        for seed in range(games):
            choice = Random(seed).choice
            game = game_class()
            while not game.is_terminal():
                moves = game.legal_actions_uci()
                if not moves:
                    break
                policy = [game.action_index(m) for m in moves]  # noqa: F841
                observation = game.encode_flattened()  # noqa: F841
                game.apply(choice(moves))
                plies += 1
        return perf_counter_ns() - start, plies

    return batch


def quelmora_numpy_learning(game_class, batch_module, compact=False):
    """The same step through numpy in one call a ply, as quelmora_batch.step_index serves a
    single game: the move of an action index played, then the observation written into a
    float32 row (with `compact`, its compact row of 200 bytes) and the action index of every
    legal move into an int32 row, whose count it returns (0 once the game has ended). The move
    played is the first of its index, as GameBatch.step_index plays it: where a promotion
    capture is drawn the push is played, so a few games differ."""
    import numpy as np

    step_index = batch_module.step_index

    def batch(games: int) -> tuple[int, int]:
        # Each output is numpy memory passed as a memoryview made once: numpy describes an array
        # anew at every export (its format text among the rest), a memoryview hands out its own
        # description, which saved about 40 ns a buffer and call here. The output left out is
        # None, so that both forms make the same call.
        observation = None if compact else memoryview(np.empty(OBSERVATION_SHAPE, np.float32))
        compact_row = memoryview(np.empty(batch_module.GameBatch.COMPACT_SHAPE, np.uint8)) if compact else None
        # The legal actions, whose entries it reads as ints, chosen from as OpenSpiel's loop
        # chooses from its list.
        legal = memoryview(np.empty(batch_module.GameBatch.MAX_MOVES, np.int32))
        plies = 0
        start = perf_counter_ns()
        for seed in range(games):
            choice = Random(seed).choice
            game = game_class()
            count = step_index(game, -1, observation=observation, compact=compact_row, legal_actions=legal)
            while count:
                index = choice(legal[:count])
                count = step_index(game, index, observation=observation, compact=compact_row, legal_actions=legal)
                plies += 1
        return perf_counter_ns() - start, plies

    return batch


def openspiel_loop(spiel_game, read=None):
    """OpenSpiel's random self-play loop; with `read`, read(state) at every ply before the move
    reads the observation. Its legal actions are already policy indexes."""

    def batch(games: int) -> tuple[int, int]:
        plies = 0
        start = perf_counter_ns()
        for seed in range(games):
            choice = Random(seed).choice
            state = spiel_game.new_initial_state()
            while not state.is_terminal():
                actions = state.legal_actions()
                if not actions:
                    break
                if read is not None:
                    read(state)
                state.apply_action(choice(actions))
                plies += 1
        return perf_counter_ns() - start, plies

    return batch


def openspiel_random(spiel_game):
    return openspiel_loop(spiel_game)


def openspiel_observed(spiel_game):
    """The loop that reads the observation tensor as a list at every ply."""
    import pyspiel

    return openspiel_loop(spiel_game, pyspiel.State.observation_tensor)


def openspiel_numpy_observed(spiel_game):
    """The loop that reads the observation through OpenSpiel's numpy observer, which writes each
    ply's tensor into one float32 array (`make_observation(game).set_from`)."""
    from open_spiel.python.observation import make_observation

    observer = make_observation(spiel_game)
    return openspiel_loop(spiel_game, lambda state: observer.set_from(state, state.current_player()))


def python_chess_random(chess):
    """The same loop on python-chess's board with pseudo-legal moves: a lower bound of the cost
    of writing this game on python-chess, since it keeps neither belief boards nor fog. The game
    ends when the side to move has lost its king."""

    def batch(games: int) -> tuple[int, int]:
        plies = 0
        start = perf_counter_ns()
        for seed in range(games):
            choice = Random(seed).choice
            board = chess.Board()
            while board.king(board.turn) is not None:
                moves = list(board.pseudo_legal_moves)
                if not moves:
                    break
                board.push(choice(moves))
                plies += 1
        return perf_counter_ns() - start, plies

    return batch


def load_dark_chess():
    """OpenSpiel's dark chess, or None with the reason when the package is missing or broken."""
    try:
        import pyspiel
    except ImportError:
        return None, missing("OpenSpiel", "open-spiel")
    try:
        return pyspiel.load_game("dark_chess"), ""
    except Exception as error:  # an OpenSpiel build without the game: say so, measure the rest
        return None, f"OpenSpiel cannot load dark_chess ({error}); not measured"


def build(game_class, games: int, chess=None, batch_module=None) -> list[Comparison]:
    """The loops, each playing the same `games` seeds in every round: how long a random game
    lasts and what its positions cost varies from game to game, so every round and every run
    of a mode must play the same ones."""
    spiel_game, spiel_note = load_dark_chess()
    selfplay = Timer("random self-play ply", quelmora_random(game_class), games)
    learning = Timer("learning step", quelmora_learning(game_class), games)
    numpy_learning = compact_learning = None
    if batch_module is not None:
        numpy_learning = Timer("learning step through numpy", quelmora_numpy_learning(game_class, batch_module), games)
        compact_learning = Timer(
            "learning step through numpy, compact",
            quelmora_numpy_learning(game_class, batch_module, compact=True),
            games,
        )
    no_batch = "quelmora_batch cannot be imported"

    def peer(name, make, source, note):
        return (Timer(name, make(source), games), "") if source is not None else (None, note)

    spiel_random, note_random = peer("OpenSpiel dark_chess ply", openspiel_random, spiel_game, spiel_note)
    spiel_observed, note_observed = peer(
        "OpenSpiel dark_chess ply + observation_tensor", openspiel_observed, spiel_game, spiel_note
    )
    spiel_numpy, note_numpy = peer(
        "OpenSpiel dark_chess ply + numpy observer", openspiel_numpy_observed, spiel_game, spiel_note
    )
    chess_random, chess_note = peer(
        "python-chess pseudo-legal ply", python_chess_random, chess, missing("python-chess", "chess")
    )
    return [
        Comparison(
            "random self-play ply", selfplay, "OpenSpiel dark_chess random ply", spiel_random, "peer", 4.0, note_random
        ),
        Comparison(
            "random self-play ply",
            selfplay,
            "python-chess pseudo-legal random ply",
            chess_random,
            "peer",
            20.0,
            chess_note,
        ),
        Comparison(
            "learning step",
            learning,
            "OpenSpiel dark_chess ply + observation_tensor",
            spiel_observed,
            "peer",
            3.0,
            note_observed,
        ),
        Comparison(
            "learning step through numpy",
            numpy_learning,
            "OpenSpiel dark_chess ply + observation_tensor",
            spiel_observed,
            "peer",
            10.0,
            note_observed if batch_module is not None else no_batch,
        ),
        Comparison(
            "learning step through numpy",
            numpy_learning,
            "OpenSpiel dark_chess ply + numpy observer",
            spiel_numpy,
            "peer",
            10.0,
            note_numpy if batch_module is not None else no_batch,
        ),
        Comparison(
            "learning step through numpy, compact",
            compact_learning,
            "OpenSpiel dark_chess ply + numpy observer",
            spiel_numpy,
            "peer",
            10.0,
            note_numpy if batch_module is not None else no_batch,
        ),
    ]
