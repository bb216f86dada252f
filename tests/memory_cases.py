"""The calls whose memory the leak and soak tests watch: every method and every error path, each
with the objects whose reference counts it must leave alone and how often to call it."""

import os
import pickle

import chess
import numpy as np

import quelmora_batch as qb
from helpers import START_FEN, installed
from quelmora import SelfPlayGame
from quelmora_batch import ACTIONS, CHANNELS, GameBatch

PAGE = os.sysconf("SC_PAGE_SIZE")


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE


class Fen:
    def __init__(self, fen):
        self.fen = fen


class Uci:
    def __init__(self, uci):
        self.uci = uci


class RaisingUciLookup:
    @property
    def uci(self):
        raise RuntimeError("lookup fails")


KEY_ERROR = KeyError("from fen")
RUNTIME_ERROR = RuntimeError("from uci")


def raise_key_error():
    raise KEY_ERROR


def raise_runtime_error():
    raise RUNTIME_ERROR


START = SelfPlayGame()
ENDED = SelfPlayGame("1r2k3/8/8/8/8/8/8/K7 w - -")
ENDED.apply("a1b1")
ENDED.apply("b8b1")
LONG_FEN = START_FEN + " " + "9" * 100_000
LONG_BAD_FEN = "8" * 100_000 + " w - -"
MOVE = chess.Move.from_uci("e2e4")
BOARD = chess.Board()


def reading_turn(game):
    return Uci(lambda: (game.turn, "e2e4")[1])


def applying(game):
    return Uci(lambda: (game.apply("e2e4"), "e2e4")[1])


def played(move):
    game = START.clone()
    game.apply(move)
    return game


# (call, objects whose reference counts must not change, iterations)
CASES = {
    "new default": (lambda: SelfPlayGame(), [], 5000),
    "new from text": (lambda: SelfPlayGame(START_FEN), [START_FEN], 5000),
    "new from long text": (lambda: SelfPlayGame(LONG_FEN), [LONG_FEN], 300),
    "new from python-chess": (lambda: SelfPlayGame(BOARD), [BOARD], 5000),
    "new from fen attribute": (lambda: SelfPlayGame(Fen(START_FEN)), [START_FEN], 5000),
    "clone": (lambda: START.clone(), [START], 5000),
    "turn": (lambda: START.turn, [START], 5000),
    "board": (lambda: START.board, [START], 5000),
    "current_player": (lambda: START.current_player(), [START], 5000),
    "castle_eligible": (lambda: START.castle_eligible(), [START], 5000),
    "legal_actions_uci": (lambda: START.legal_actions_uci(), [START], 2500),
    "legal_actions": (lambda: START.legal_actions(), [START], 2000),
    "apply": (lambda: played("e2e4"), ["e2e4"], 5000),
    "apply python-chess move": (lambda: played(MOVE), [MOVE], 5000),
    "is_terminal": (lambda: ENDED.is_terminal(), [ENDED], 5000),
    "terminal_value": (lambda: ENDED.terminal_value(True), [ENDED], 5000),
    "terminal_value numpy": (lambda: ENDED.terminal_value(np.True_), [np.True_], 5000),
    "encode_flattened": (lambda: START.encode_flattened(), [START], 2500),
    "encode_flattened oracle": (lambda: START.encode_flattened(oracle=True), [START], 2500),
    "action_index": (lambda: START.action_index("e7e8q"), ["e7e8q"], 5000),
    "action_index python-chess move": (lambda: START.action_index(MOVE), [MOVE], 5000),
    "action_index during reading": (lambda: START.action_index(reading_turn(START)), [], 2500),
}
if installed("torch"):  # encode() refuses to run without it
    CASES["encode"] = (lambda: START.encode(True), [START], 400)


class ApplyingIndex:
    """An index whose conversion tries to change the game being read."""

    def __index__(self):
        START.apply("e2e4")
        return 0


# quelmora_batch's single-game functions and the batch byte format.
OBSERVATION, FLAT = np.empty((64, CHANNELS), np.float32), np.empty(64 * CHANNELS, np.float32)
ACTIONS_OUT, MASK = np.empty(GameBatch.MAX_MOVES, np.int32), np.empty(ACTIONS, np.uint8)
INDEX = np.int32(START.action_index("e2e4"))
SHORT, WRONG = np.empty(3, np.int32), np.empty((64, CHANNELS), np.float64)
BATCH = GameBatch(4)
BATCH_BYTES = BATCH.to_bytes()
BROKEN_BYTES = BATCH_BYTES[:-1]

CASES.update(
    {
        "write_observation": (lambda: qb.write_observation(START, OBSERVATION), [START, OBSERVATION], 5000),
        "write_observation flat oracle": (lambda: qb.write_observation(START, FLAT, oracle=True), [FLAT], 5000),
        "write_legal_actions": (lambda: qb.write_legal_actions(START, ACTIONS_OUT), [ACTIONS_OUT], 5000),
        "write_legal_mask": (lambda: qb.write_legal_mask(game=START, out=MASK), [MASK], 5000),
        "position_fen": (lambda: qb.position_fen(START), [START], 5000),
        "moves_for_index": (lambda: qb.moves_for_index(START, INDEX), [INDEX], 5000),
        "to_bytes": (lambda: BATCH.to_bytes(), [BATCH], 3000),
        "from_bytes": (lambda: GameBatch.from_bytes(BATCH_BYTES), [BATCH_BYTES], 3000),
        "pickle batch": (lambda: pickle.loads(pickle.dumps(BATCH)), [BATCH], 2000),
    }
)

ERROR_CASES = {
    "invalid fen": (lambda: SelfPlayGame("8/8 w - -"), [], 5000),
    "long invalid fen": (lambda: SelfPlayGame(LONG_BAD_FEN), [LONG_BAD_FEN], 300),
    "board of wrong type": (lambda: SelfPlayGame(42), [], 5000),
    "board with lone surrogate": (lambda: SelfPlayGame("\ud800"), [], 5000),
    "fen raises": (lambda: SelfPlayGame(Fen(raise_key_error)), [KEY_ERROR], 5000),
    "fen returns junk": (lambda: SelfPlayGame(Fen(lambda: 42)), [], 5000),
    "fen attribute junk": (lambda: SelfPlayGame(Fen(5)), [], 5000),
    "constructor binding": (lambda: SelfPlayGame(fen=START_FEN), [START_FEN], 5000),
    "apply invalid uci": (lambda: START.apply("e2e9"), [START], 5000),
    "apply empty source": (lambda: START.apply("e4e5"), [START], 5000),
    "apply wrong type": (lambda: START.apply(42), [START], 5000),
    "apply uci lookup raises": (lambda: START.apply(RaisingUciLookup()), [START], 5000),
    "apply uci raises": (lambda: START.apply(Uci(raise_runtime_error)), [RUNTIME_ERROR], 5000),
    "apply uci returns junk": (lambda: START.apply(Uci(lambda: None)), [START], 5000),
    "apply binding": (lambda: START.apply("e2e4", "e2e4"), ["e2e4"], 5000),
    "apply conflict": (lambda: START.apply(reading_turn(START)), [START], 2500),
    "action_index invalid": (lambda: START.action_index("zz"), ["zz"], 5000),
    "action_index conflict": (lambda: START.action_index(applying(START)), [START], 2500),
    "oracle not bool": (lambda: START.encode_flattened(1), [START], 5000),
    "player_is_white not bool": (lambda: START.terminal_value(None), [START], 5000),
    "encode oracle not bool": (lambda: START.encode(oracle="yes"), ["yes"], 5000),
    "no-argument method given one": (lambda: START.clone(START), [START], 5000),
}

ERROR_CASES.update(
    {
        "write_observation wrong dtype": (lambda: qb.write_observation(START, WRONG), [WRONG], 5000),
        "write_legal_actions too short": (lambda: qb.write_legal_actions(START, SHORT), [SHORT], 5000),
        "single-game function given no game": (lambda: qb.position_fen(SHORT), [SHORT], 5000),
        "moves_for_index out of range": (lambda: qb.moves_for_index(START, 99999), [START], 5000),
        "moves_for_index conflict": (lambda: qb.moves_for_index(START, ApplyingIndex()), [START], 2500),
        "single-game function binding": (lambda: qb.write_legal_mask(START, MASK, MASK), [MASK], 5000),
        "from_bytes damaged": (lambda: GameBatch.from_bytes(BROKEN_BYTES), [BROKEN_BYTES], 3000),
        "from_bytes not bytes": (lambda: GameBatch.from_bytes(BATCH), [BATCH], 3000),
    }
)


ERRORS = (ValueError, TypeError, KeyError, RuntimeError)


def failing(call):
    def run():
        try:
            call()
        except ERRORS as error:
            error.__traceback__ = None  # a re-raised instance would keep growing its traceback
            return
        raise AssertionError("expected an exception")

    return run
