"""Single calls of the module's methods, each over sampled positions, against CPython floors.

Every operation and every floor is one line of Python run inside the same two timed loops
(timing.loop_batch), so the loop costs that both pay are the same and nothing is subtracted.
"""

from __future__ import annotations

import copy
import sys
from array import array

from comparison import Comparison, missing
from positions import Sample
from quelmora_rl._layout import CHANNELS, OBSERVATION_SIZE, START_FEN
from timing import Timer, loop_batch

MIDDLEGAME_FEN = "r1bqk2r/pp2bppp/2n1pn2/2pp4/3P4/2PBPN2/PP1N1PPP/R1BQK2R w KQkq - 2 7"
CONSTRUCTIONS_PER_PASS = 64


def record_size(game) -> int:
    """Bytes of the game record alone: the object less the interpreter's object header."""
    return sys.getsizeof(game) - object.__basicsize__


class _Builder:
    def __init__(self, sample: Sample, game_class, chess, torch):
        self.sample = sample
        self.chess = chess
        self.torch = torch
        self.namespace = {"SelfPlayGame": game_class, "chess": chess, "torch": torch, "copy": copy}
        self.comparisons: list[Comparison] = []

    def timer(self, name: str, var: str, stmt: str, items: list | None = None, calls=None, fresh=None) -> Timer:
        """A timer of `stmt` over `items` (or over `fresh()`, called anew for every pass)."""
        prepare = fresh if fresh is not None else (lambda: items)
        count = calls if calls is not None else len(prepare())
        return Timer(name, loop_batch(var, stmt, prepare, count, self.namespace))

    def add(
        self,
        operation: str,
        subject: Timer | None,
        label: str,
        reference: Timer | None,
        kind: str = "floor",
        target: float | None = None,
        note: str = "",
    ) -> None:
        self.comparisons.append(Comparison(operation, subject, label, reference, kind, target, note))


def build(sample: Sample, game_class, chess=None, torch=None) -> list[Comparison]:
    b = _Builder(sample, game_class, chess, torch)
    _construction(b)
    _copying_and_moves(b)
    _observation(b)
    _queries(b)
    return b.comparisons


def _construction(b: _Builder) -> None:
    for label, fen in (("start", START_FEN), ("middlegame", MIDDLEGAME_FEN)):
        fens = [fen] * CONSTRUCTIONS_PER_PASS
        operation = f"SelfPlayGame(fen), {label} FEN"
        subject = b.timer(operation, "f", "SelfPlayGame(f)", fens)
        if b.chess is None:
            b.add(operation, subject, "chess.Board(fen)", None, "peer", note=missing("python-chess", "chess"))
        else:
            peer = b.timer(f"chess.Board(fen), {label} FEN", "f", "chess.Board(f)", fens)
            b.add(operation, subject, "chess.Board(fen)", peer, "peer")


def _copying_and_moves(b: _Builder) -> None:
    s = b.sample
    size = record_size(s.start)
    records = [bytearray(size) for _ in s.games]
    b.add(
        "clone()",
        b.timer("clone()", "g", "g.clone()", s.games),
        f"copy.copy(bytearray({size}))",
        b.timer("copy.copy(bytearray)", "b", "copy.copy(b)", records),
    )

    # A table from move text to index, as a training loop might keep: the floor of one call
    # that takes one str and returns a small result.
    texts = sorted({m for ms in s.moves + s.trajectories for m in ms})
    table = {m: i for i, m in enumerate(texts)}
    replay = b.timer(
        "apply()",
        "g, moves",
        "for m in moves: g.apply(m)",
        calls=s.ply_count,
        fresh=lambda: [(s.start.clone(), t) for t in s.trajectories],
    )
    lookups = b.timer(
        "dict.get (apply)",
        "d, moves",
        "for m in moves: d.get(m)",
        [(table, t) for t in s.trajectories],
        calls=s.ply_count,
    )
    b.add("apply(uci)", replay, "dict.get(str)", lookups, target=4.0)

    indexing = b.timer(
        "action_index()",
        "g, moves",
        "for m in moves: g.action_index(m)",
        list(zip(s.games, s.moves)),
        calls=s.move_count,
    )
    lookups = b.timer(
        "dict.get (action_index)",
        "d, moves",
        "for m in moves: d.get(m)",
        [(table, ms) for ms in s.moves],
        calls=s.move_count,
    )
    b.add("action_index(uci)", indexing, "dict.get(str)", lookups, target=4.0)

    b.add(
        "legal_actions_uci()",
        b.timer("legal_actions_uci()", "g", "g.legal_actions_uci()", s.games),
        "str.split() of the same texts",
        b.timer("str.split()", "t", "t.split()", [" ".join(ms) for ms in s.moves]),
        target=1.5,
    )

    if b.chess is None:
        b.add("legal_actions()", None, "chess.Move.from_uci of each text", None, note=missing("python-chess", "chess"))
    else:
        b.add(
            "legal_actions()",
            b.timer("legal_actions()", "g", "g.legal_actions()", s.games),
            "chess.Move.from_uci of each text",
            b.timer("Move.from_uci", "ms", "list(map(chess.Move.from_uci, ms))", s.moves),
        )


def _observation(b: _Builder) -> None:
    s = b.sample
    for call, oracle in (("encode_flattened()", False), ("encode_flattened(oracle=True)", True)):
        values = [array("f", g.encode_flattened(oracle=oracle)) for g in s.games]
        b.add(
            call,
            b.timer(call, "g", "g." + call, s.games),
            f"array('f').tolist() of {OBSERVATION_SIZE} values",
            b.timer(f"array.tolist ({call})", "a", "a.tolist()", values),
            target=1.0,
        )

    if b.torch is None:
        b.add(
            "encode()",
            None,
            "torch.tensor(rows, dtype=float32)",
            None,
            target=1.2,
            note=missing("torch", "torch==2.13.0"),
        )
        return
    rows = [
        [flat[r : r + CHANNELS] for r in range(0, OBSERVATION_SIZE, CHANNELS)]
        for flat in (g.encode_flattened() for g in s.games)
    ]
    b.add(
        "encode()",
        b.timer("encode()", "g", "g.encode()", s.games),
        "torch.tensor(rows, dtype=float32)",
        b.timer("torch.tensor", "r", "torch.tensor(r, dtype=torch.float32)", rows),
        target=1.2,
    )


def _queries(b: _Builder) -> None:
    s = b.sample
    boards = [g.board for g in s.games]
    b.add(
        "board",
        b.timer("board", "g", "g.board", s.games),
        "list(map(list.copy, rows)) of 8 x 8 ints",
        b.timer("list.copy of rows", "r", "list(map(list.copy, r))", boards),
    )
    words = [ms[0] if ms else "none" for ms in s.moves]
    isascii = b.timer("str.isascii()", "w", "w.isascii()", words)
    # The other small queries: a bool, a float or a pair of bools from a few bytes of the game.
    for call in ("is_terminal()", "current_player()", "castle_eligible()", "terminal_value(True)"):
        b.add(call, b.timer(call, "g", "g." + call, s.games), "str.isascii()", isascii)
    b.add("turn", b.timer("turn", "g", "g.turn", s.games), "str.isascii()", isascii)
