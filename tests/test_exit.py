"""A program ends with its own exit status when daemon threads are inside the modules' calls.

At exit the interpreter ends every daemon thread that wants the interpreter lock back: on 3.11 to
3.13 by unwinding its stack (as pthread_exit does), from 3.14 on by letting it wait for ever. A
thread comes back for the lock after a long call that released it (a step, a write of many
games, playouts) and inside Python code that a call runs (a move's `uci()`, a board's `fen()`).
Each case starts daemon threads that loop inside one kind of call, lets them run, and ends the
main thread with `sys.exit(7)`; the child must exit with 7, with no abort, signal, fatal error or
traceback. A tiny switch interval makes the threads trade the lock all the time, so that at exit
some are inside the Python code a call runs. Each case runs a few times, since a run shows only
where the threads happened to be.

OpenSpiel's own C++ State, through which every call on a game written in Python goes, drops
objects without the lock when such a thread is unwound; the adapter keeps its threads from being
unwound there (quelmora_rl/_exit_gate.py)."""

import subprocess
import sys
import textwrap

import pytest

from quelmora import SelfPlayGame

RUNS = 3
TIMEOUT = 120

PROGRAM = """
import sys, threading, time
import numpy as np
from quelmora import SelfPlayGame
from quelmora_batch import GameBatch

N = 512

def batch():
    return GameBatch(N, threads=2)

def choices():
    return np.zeros(N, np.int32)

def restart(b, terminal):
    if terminal.any():
        b.reset(terminal)

{body}

THREADS = 4
started = threading.Barrier(THREADS + 1)

def run():
    started.wait()
    loop()

sys.setswitchinterval(1e-6)
for _ in range(THREADS):
    threading.Thread(target=run, daemon=True).start()
started.wait()
time.sleep(0.2)
sys.exit(7)
"""

CASES = {
    "write_observations": """
        def loop():
            b, out = batch(), np.zeros((N, 64, 35), np.float32)
            while True:
                b.write_observations(out)
    """,
    "random_playouts": """
        def loop():
            b, seed = batch(), 0
            while True:
                seed += 1
                b.random_playouts(seed, max_plies=40)
                b.reset(np.ones(N, np.bool_))
    """,
    "step": """
        def loop():
            b, terminal = batch(), np.zeros(N, np.bool_)
            observations = np.zeros((N, 64, 35), np.float32)
            while True:
                b.step(choices(), observations=observations, terminal=terminal)
                restart(b, terminal)
    """,
    "step_async": """
        def loop():
            b, terminal = batch(), np.zeros(N, np.bool_)
            mask = np.zeros((N, 4352), np.bool_)
            while True:
                b.step_async(choices(), legal_mask=mask, terminal=terminal)
                b.wait()
                restart(b, terminal)
    """,
    "python-chess moves and boards": """
        import chess
        def loop():
            moves = [chess.Move.from_uci(m) for m in ("g1f3", "g8f6", "f3g1", "f6g8")]
            while True:
                game = SelfPlayGame(chess.Board())
                for move in moves * 4:
                    game.apply(move)
    """,
    "objects with uci() and fen()": """
        class Move:
            def __init__(self, text):
                self.text = text
            def uci(self):
                for _ in range(200):  # time inside the call, for the exit to meet
                    pass
                return self.text
        from quelmora_batch import START_FEN
        class Board:
            def fen(self):
                for _ in range(200):
                    pass
                return START_FEN
        def loop():
            moves = [Move(m) for m in ("g1f3", "g8f6", "f3g1", "f6g8")]
            while True:
                game = SelfPlayGame(Board())
                for move in moves * 4:
                    game.apply(move)
    """,
    "move texts whose __del__ runs Python code": """
        class Text(str):
            def __del__(self):
                for _ in range(50):
                    pass
        class Move:
            def __init__(self, text):
                self.text = text
            def uci(self):
                return Text(self.text)
        def loop():
            moves = [Move(m) for m in ("g1f3", "g8f6", "f3g1", "f6g8")]
            while True:
                game = SelfPlayGame()
                for move in moves * 4:
                    game.apply(move)
    """,
    "exporters whose __buffer__ and __release_buffer__ run Python code": """
        class Exporter:
            def __init__(self, shape):
                self.array = np.zeros(shape, np.float32)
            def __buffer__(self, flags):
                for _ in range(100):
                    pass
                return memoryview(self.array)
            def __release_buffer__(self, view):
                for _ in range(3000):
                    pass
                view.release()
        def loop():
            b, out = batch(), Exporter((N, 64, 35))
            while True:
                b.write_observations(out)
                b.step_async(np.full(N, -1, np.int32), observations=out)
                b.wait()
    """,
    "Gymnasium environment": """
        from quelmora_rl.gymnasium import FogChessEnv
        def loop():
            env = FogChessEnv()
            _, info = env.reset(seed=1)
            while True:
                _, _, terminated, truncated, info = env.step(int(np.flatnonzero(info["action_mask"])[0]))
                if terminated or truncated:
                    _, info = env.reset()
    """,
    "Gymnasium vector environment": """
        from quelmora_rl.gymnasium import FogChessVectorEnv
        def loop():
            env = FogChessVectorEnv(num_envs=64, threads=2)
            _, info = env.reset(seed=1)
            while True:
                actions = info["action_mask"].argmax(axis=1)
                _, _, _, _, info = env.step(actions)
    """,
    "PettingZoo environment": """
        from quelmora_rl.pettingzoo import env as make_env
        def loop():
            env = make_env()
            env.reset(seed=1)
            while True:
                for agent in env.agent_iter():
                    observation, _, terminated, truncated, _ = env.last()
                    action = None if terminated or truncated else int(np.flatnonzero(observation["action_mask"])[0])
                    env.step(action)
                env.reset()
    """,
    "OpenSpiel game": """
        import pyspiel
        import quelmora_rl.openspiel
        def loop():
            game = pyspiel.load_game("quelmora_fog_chess(max_plies=60)")
            while True:
                state = game.new_initial_state()
                while not state.is_terminal():
                    state.apply_action(state.legal_actions()[0])
                    state.information_state_string(0)
    """,
}


# The library each adapter needs, absent from the lighter environments of other Pythons.
NEEDS = {
    "python-chess moves and boards": "chess",
    "Gymnasium environment": "gymnasium",
    "Gymnasium vector environment": "gymnasium",
    "PettingZoo environment": "pettingzoo",
    "OpenSpiel game": "pyspiel",
}


# Python code as a buffer exporter came with 3.12.
NEEDS_PYTHON = {"exporters whose __buffer__ and __release_buffer__ run Python code": (3, 12)}


def run_program(program, *arguments):
    try:
        return subprocess.run(
            [sys.executable, "-c", program, *arguments], capture_output=True, text=True, timeout=TIMEOUT
        )
    except subprocess.TimeoutExpired:
        pytest.fail(f"the program did not end within {TIMEOUT} s of its main thread's exit")


@pytest.mark.parametrize("case", list(CASES))
def test_daemon_threads_inside_calls_leave_the_exit_status_alone(case):
    if case in NEEDS:
        pytest.importorskip(NEEDS[case])
    if sys.version_info < NEEDS_PYTHON.get(case, (3,)):
        pytest.skip(f"needs Python {'.'.join(map(str, NEEDS_PYTHON[case]))}")
    for run in range(RUNS):
        result = run_program(PROGRAM.format(body=textwrap.dedent(CASES[case])))
        # A traceback would be a loop that broke before the exit, testing nothing.
        faults = [word for word in ("terminate", "Fatal", "Traceback") if word in result.stderr]
        assert (result.returncode, faults) == (7, []), (
            f"run {run + 1}: exit status {result.returncode}\n{result.stderr[-3000:]}"
        )


# A step still running on the batch's threads when the program ends, its batch kept by the main
# thread or by a daemon thread that waits for ever: the worker threads end with the process.
LEFT_PENDING = """
import sys, threading
import numpy as np
from quelmora_batch import GameBatch

N = 2048

def leave_a_step_pending(kept):
    batch = GameBatch(N, threads=4)
    batch.step_async(np.zeros(N, np.int32), observations=np.zeros((N, 64, 35), np.float32))
    kept.append(batch)

kept = []
def leave_and_stay():
    mine = []  # kept by this thread's frame, which the exit never frees
    leave_a_step_pending(mine)
    left.set()
    threading.Event().wait()

if sys.argv[1] == "daemon":
    left = threading.Event()
    threading.Thread(target=leave_and_stay, daemon=True).start()
    left.wait()
else:
    leave_a_step_pending(kept)
sys.exit(7)
"""


@pytest.mark.parametrize("owner", ["main", "daemon"])
def test_a_step_left_pending_ends_with_the_program(owner):
    result = run_program(LEFT_PENDING, owner)
    assert (result.returncode, result.stderr) == (7, "")


# Python code that runs as the interpreter finalizes (here a __del__ at the teardown of __main__)
# may still call the modules, and gets whole results: every float of an observation list holds a
# reference for each place of the list it fills.
FINALIZING = """
import sys
from collections import Counter
from quelmora import SelfPlayGame

class Late:
    def __del__(self):
        game = SelfPlayGame()
        game.apply("e2e4")
        values = game.encode_flattened()
        places = Counter(map(id, values))
        counted = all(sys.getrefcount(v) > places[id(v)] for v in values)
        sys.stdout.write(f"{counted} {round(sum(values), 3)}\\n")

late = Late()
sys.exit(7)
"""


def test_calls_made_as_the_interpreter_finalizes_return_whole_results():
    expected = SelfPlayGame()
    expected.apply("e2e4")
    total = round(sum(expected.encode_flattened()), 3)
    result = run_program(FINALIZING)
    assert (result.returncode, result.stdout.split(), result.stderr) == (7, ["True", str(total)], "")


# An exit handler that runs after the OpenSpiel adapter's own (registered before it) plays on:
# the gate that keeps other threads out at exit lets the exiting thread through.
OPENSPIEL_AT_EXIT = """
import atexit, sys
atexit.register(lambda: print(len(state.legal_actions())))
import pyspiel
import quelmora_rl.openspiel
state = pyspiel.load_game("quelmora_fog_chess").new_initial_state()
sys.exit(7)
"""


def test_an_exit_handler_plays_openspiel_states_after_the_adapters_gate_closed():
    pytest.importorskip("pyspiel")
    result = run_program(OPENSPIEL_AT_EXIT)
    assert (result.returncode, result.stdout.split(), result.stderr) == (7, ["20"], "")
