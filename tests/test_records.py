"""Game records: JSON lines that replay exactly, refusal of records the rules do not give, PGN."""

from __future__ import annotations

import dataclasses
import io
import random
from pathlib import Path

import pytest

from quelmora import SelfPlayGame
from quelmora_rl.records import START_FEN, GameRecord, read_jsonl, read_pgn, replay, result_of, to_pgn, write_jsonl

chess_pgn = pytest.importorskip("chess.pgn")


def random_record(seed: int, max_plies: int = 400, fen: str | None = None) -> GameRecord:
    rng = random.Random(seed)
    game = SelfPlayGame(fen)
    moves: list[str] = []
    while not game.is_terminal() and len(moves) < max_plies:
        move = rng.choice(game.legal_actions_uci())
        game.apply(move)
        moves.append(move)
    termination = "king_captured" if game.is_terminal() else "ply_limit"
    return GameRecord("random", "random", moves, result_of(game), termination, fen=fen or START_FEN,
                      seed=seed, game=seed)


def test_records_survive_json_lines_and_replay_to_their_result(tmp_path: Path) -> None:
    records = [random_record(seed) for seed in range(8)] + [random_record(99, max_plies=10)]
    write_jsonl(tmp_path / "g.jsonl", records)
    back = read_jsonl(tmp_path / "g.jsonl")
    assert back == records
    for record in back:
        game = replay(record)
        assert game.is_terminal() == (record.termination == "king_captured")


def bad(record: GameRecord, **changes: object) -> GameRecord:
    return dataclasses.replace(record, **changes)  # type: ignore[arg-type]


BASE = random_record(5)


@pytest.mark.parametrize("record, message", [
    (bad(BASE, moves=BASE.moves[:3] + ["e2e5"] + BASE.moves[4:]), "ply 3: 'e2e5' is not a legal move"),
    (bad(BASE, moves=BASE.moves + ["a2a3"]), f"ply {BASE.plies}: move 'a2a3' after the game ended"),
    (bad(BASE, result="1-0" if BASE.result == "0-1" else "0-1"), f"ply {BASE.plies}: the record says"),
    (bad(BASE, result="1/2-1/2", termination="ply_limit"), f"ply {BASE.plies}: the record says"),
    (bad(BASE, moves=BASE.moves[:-1]), f"ply {BASE.plies - 1}: the record says"),
    (bad(random_record(5, max_plies=10), termination="king_captured"), "ply 10: the record says"),
], ids=["illegal move", "move after the end", "wrong winner", "draw for a decided game", "end cut off",
        "king capture claimed at the ply limit"])
def test_replay_refuses_a_record_the_rules_do_not_give(record: GameRecord, message: str) -> None:
    with pytest.raises(ValueError, match=message.replace("(", r"\(")):
        replay(record)


@pytest.mark.parametrize("line, message", [
    ('{"white": "a", "black": "b", "moves": [], "result": "1-0", "plies": 1}', "says 1 plies but holds 0"),
    ('{"white": "a", "black": "b", "moves": []}', "without 'result'"),
    ('{"white": "a", "black": "b", "moves": [], "result": "2-0"}', "result '2-0'"),
])
def test_reading_names_the_line_and_the_fault(tmp_path: Path, line: str, message: str) -> None:
    (tmp_path / "g.jsonl").write_text('{"white": "a", "black": "b", "moves": [], "result": "1/2-1/2", "termination": "ply_limit"}\n' + line + "\n")
    with pytest.raises(ValueError, match=f"line 2: .*{message}"):
        read_jsonl(tmp_path / "g.jsonl")


# Positions where python-chess's legality differs: a king steps into check, a pinned knight
# moves (its SAN must tell it from the free knight), a king is captured.
CHECKLESS = [
    GameRecord("a", "b", ["e1d2", "e2d2"], "0-1", "king_captured", fen="4k3/8/8/8/8/8/4r3/4K3 w - - 0 1"),
    GameRecord("a", "b", ["e2c3", "e8e1"], "0-1", "king_captured", fen="4r2k/8/8/8/N7/8/4N3/4K3 w - - 0 1"),
]


def test_a_pinned_piece_is_named_apart_from_the_free_one() -> None:
    assert "1. Nec3 Rxe1 0-1" in to_pgn(CHECKLESS[1])


@pytest.mark.parametrize("record", CHECKLESS + [random_record(s) for s in range(20)] +
                         [random_record(3, fen="r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1")])
def test_pgn_reads_back_through_python_chess_to_the_same_game(record: GameRecord) -> None:
    text = to_pgn(record)
    assert '[Variant "Fog of War"]' in text and f'[Result "{record.result}"]' in text
    assert text.rstrip().endswith(record.result) and "+" not in text.split("\n\n", 1)[1]
    back = read_pgn(text)
    assert (back.moves, back.result, back.fen) == (record.moves, record.result, record.fen)
    # The plain python-chess reader still finds the headers (it stops at the first move it
    # calls illegal, and reports the unknown variant).
    plain = chess_pgn.read_game(io.StringIO(text))
    assert plain is not None and plain.headers["Variant"] == "Fog of War"


def test_pgn_export_refuses_a_record_that_does_not_replay() -> None:
    with pytest.raises(ValueError, match="ply 0"):
        to_pgn(GameRecord("a", "b", ["e2e5"], "1-0", "king_captured"))
