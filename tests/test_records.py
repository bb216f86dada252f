"""Game records: JSON lines that replay exactly, refusal of records the rules do not give, PGN."""

from __future__ import annotations

import dataclasses
import io
import json
import random
from pathlib import Path

import pytest

from quelmora import SelfPlayGame
from quelmora_rl._fen import normalised_fen
from quelmora_rl.records import START_FEN, GameRecord, read_jsonl, read_pgn, replay, result_of, to_pgn, write_jsonl

chess_pgn = pytest.importorskip("chess.pgn")
pytest.importorskip("hypothesis")
from hypothesis import given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402


def random_record(seed: int, max_plies: int = 400, fen: str | None = None) -> GameRecord:
    rng = random.Random(seed)
    game = SelfPlayGame(fen)
    moves: list[str] = []
    while not game.is_terminal() and len(moves) < max_plies:
        move = rng.choice(game.legal_actions_uci())
        game.apply(move)
        moves.append(move)
    termination = "king_captured" if game.is_terminal() else "ply_limit"
    return GameRecord(
        "random", "random", moves, result_of(game), termination, fen=fen or START_FEN, seed=seed, game=seed
    )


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


@pytest.mark.parametrize(
    "record, message",
    [
        (bad(BASE, moves=BASE.moves[:3] + ["e2e5"] + BASE.moves[4:]), "ply 3: 'e2e5' is not a legal move"),
        (bad(BASE, moves=BASE.moves + ["a2a3"]), f"ply {BASE.plies}: move 'a2a3' after the game ended"),
        (bad(BASE, result="1-0" if BASE.result == "0-1" else "0-1"), f"ply {BASE.plies}: the record says"),
        (bad(BASE, result="1/2-1/2", termination="ply_limit"), f"ply {BASE.plies}: the record says"),
        (bad(BASE, moves=BASE.moves[:-1]), f"ply {BASE.plies - 1}: the record says"),
        (bad(random_record(5, max_plies=10), termination="king_captured"), "ply 10: the record says"),
    ],
    ids=[
        "illegal move",
        "move after the end",
        "wrong winner",
        "draw for a decided game",
        "end cut off",
        "king capture claimed at the ply limit",
    ],
)
def test_replay_refuses_a_record_the_rules_do_not_give(record: GameRecord, message: str) -> None:
    with pytest.raises(ValueError, match=message.replace("(", r"\(")):
        replay(record)


@pytest.mark.parametrize(
    "line, message",
    [
        ('{"white": "a", "black": "b", "moves": [], "result": "1-0", "plies": 1}', "says 1 plies but holds 0"),
        ('{"white": "a", "black": "b", "moves": []}', "without 'result'"),
        ('{"white": "a", "black": "b", "moves": [], "result": "2-0"}', "result '2-0'"),
    ],
)
def test_reading_names_the_line_and_the_fault(tmp_path: Path, line: str, message: str) -> None:
    (tmp_path / "g.jsonl").write_text(
        '{"white": "a", "black": "b", "moves": [], "result": "1/2-1/2", "termination": "ply_limit"}\n' + line + "\n"
    )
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


@pytest.mark.parametrize(
    "record",
    CHECKLESS + [random_record(s) for s in range(20)] + [random_record(3, fen="r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1")],
)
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


# --- hostile JSON lines ------------------------------------------------------------------

GOOD_LINE = '{"white": "a", "black": "b", "moves": [], "result": "1/2-1/2", "termination": "ply_limit"}'


def line_with(**fields: object) -> str:
    data = {"white": "a", "black": "b", "moves": ["e2e4"], "result": "1/2-1/2", "termination": "ply_limit"}
    data.update(fields)
    return json.dumps(data)


@pytest.mark.parametrize(
    "line, message",
    [
        ("[1, 2]", "a game record is a JSON object, got an array"),
        ("null", "a game record is a JSON object, got null"),
        ('"a game"', "a game record is a JSON object, got a string"),
        ('{"white": ', "Expecting value"),
        ("[" * 100_000, "nested too deeply"),
        (line_with(moves=5), "moves is a whole number, not a list of UCI texts"),
        (line_with(moves="e2e4"), "moves is a string, not a list"),
        (line_with(moves=["e2e4", 7]), "moves: ply 1 is a whole number, not a UCI text"),
        (line_with(moves=["e2e4", None]), "moves: ply 1 is null"),
        (line_with(white=None), "white is null, not a string"),
        (line_with(black=["x"]), "black is an array, not a string"),
        (line_with(result=2), "result is a whole number, not a string"),
        (line_with(result="2-0"), "result '2-0' is not one of"),
        (line_with(termination="resign"), "termination 'resign' is not one of"),
        (line_with(termination=None), "termination is null"),
        (line_with(fen=None), "fen is null, not FEN text"),
        (line_with(fen="8/8/8/8/8/8/8/8 w - - 0 1"), "fen '8/8/8/8/8/8/8/8 w - - 0 1' is not a position"),
        (line_with(fen=START_FEN.split()[0]), "is not a position this game accepts"),
        (line_with(seed="7"), "seed is a string, not a whole number or null"),
        (line_with(seed=True), "seed is true or false"),
        (line_with(game=1.5), "game is a number, not a whole number"),
        (line_with(white_settings=[]), "white_settings is an array, not an object"),
        (line_with(black_settings="x"), "black_settings is a string"),
        (line_with(plies="1"), "plies: the record says '1' plies but holds 1 moves"),
        (line_with(plies=True), "plies: the record says True plies"),
        (line_with(moves=["e2e5"]), "ply 0: 'e2e5' is not a legal move"),
        (
            line_with(result="1-0", termination="king_captured"),
            "the record says 1-0 \\(king_captured\\) but the replay gives",
        ),
    ],
    ids=lambda value: None if isinstance(value, str) and len(value) > 60 else str(value)[:40],
)
def test_a_line_that_is_not_a_game_is_refused_naming_the_line_and_the_field(
    tmp_path: Path, line: str, message: str
) -> None:
    path = tmp_path / "g.jsonl"
    path.write_text(f"{GOOD_LINE}\n\n{line}\n{GOOD_LINE}\n", encoding="utf-8")
    with pytest.raises(ValueError, match=f"g.jsonl, line 3: .*{message}"):
        read_jsonl(path)


@pytest.mark.parametrize(
    "raw, message",
    [
        (b"\xff\xfe{}", "not UTF-8 text"),
        (b'{"white": "a", "black": "b", "moves": [], "result": "1/2-1/2", "seed": 1' + b"9" * 5000 + b"}", "digits"),
    ],
)
def test_bytes_that_are_not_json_text_are_refused_naming_the_line(tmp_path: Path, raw: bytes, message: str) -> None:
    path = tmp_path / "g.jsonl"
    path.write_bytes(GOOD_LINE.encode() + b"\n" + raw + b"\n")
    with pytest.raises(ValueError, match=f"line 2: .*{message}"):
        read_jsonl(path)


def test_unknown_fields_are_ignored_and_absent_ones_take_their_defaults(tmp_path: Path) -> None:
    path = tmp_path / "g.jsonl"
    path.write_text(
        '{"white": "a", "black": "b", "moves": ["e2e4"], "result": "1/2-1/2", '
        '"termination": "ply_limit", "elapsed": 3.5}\n'
    )
    [record] = read_jsonl(path)
    assert (record.fen, record.seed, record.game, record.white_settings) == (START_FEN, None, None, {})


# --- hostile PGN ---------------------------------------------------------------------------

PGN_KING_TAKEN = to_pgn(CHECKLESS[0])  # 1. Kd2 Rxd2 0-1


@pytest.mark.parametrize(
    "text, message",
    [
        ("", "no game in the PGN text"),
        ('[Result "2-0"]\n\n1. e4 2-0', "game 1 \\(\\? vs \\?\\): result '2-0' is not one of"),
        ('[Result "*"]\n\n1. e4 *', "result '\\*' is not one of"),
        (
            '[White "x"]\n[Black "y"]\n[Result "1/2-1/2"]\n[Termination "resign"]\n\n1. e4 1/2-1/2',
            "game 1 \\(x vs y\\): termination 'resign' is not one of",
        ),
        (
            '[FEN "8/8/8/8/8/8/8/8 w - - 0 1"]\n[Result "1/2-1/2"]\n\n1/2-1/2',
            "FEN '8/8/8/8/8/8/8/8 w - - 0 1' is not a position",
        ),
        ('[FEN "4k3/8/8/8/8/8/8/4K3 x - - 0 1"]\n[Result "1/2-1/2"]\n\n1/2-1/2', "is not a position this game accepts"),
        ('[Variant "chess960"]\n[Result "1/2-1/2"]\n\n1. e4 1/2-1/2', "Variant 'chess960' is not 'Fog of War'"),
        ('[Variant "crazyhouse"]\n[Result "1/2-1/2"]\n\n1. e4 1/2-1/2', "Variant 'crazyhouse'"),
        ('[Result "1/2-1/2"]\n\n1. e4 0-1', "the Result header says 1/2-1/2 but the moves end with 0-1"),
        ('[Result "1/2-1/2"]\n\n1. e5 1/2-1/2', "'e5' is not a move of"),
        ('[Result "1-0"]\n\n1. e4 1-0', "ply 1: the record says 1-0 \\(ply_limit\\) but the replay gives 1/2-1/2"),
        (PGN_KING_TAKEN.replace("Rxd2", "Rxd2 2. a3"), "'a3' is not a move of"),
        (
            PGN_KING_TAKEN + "\n\n" + '[White "p"]\n[Black "q"]\n[Result "1-0"]\n\n1. e4 1-0',
            "game 2 \\(p vs q\\): ply 1: the record says",
        ),
    ],
)
def test_pgn_that_is_not_a_game_is_refused_naming_the_game_and_the_fault(text: str, message: str) -> None:
    from quelmora_rl.pgn import iter_pgn

    with pytest.raises(ValueError, match=f"{'' if not text else 'PGN '}.*{message}"):
        list(iter_pgn(text)) if "game 2" in message else read_pgn(text)


@pytest.mark.parametrize(
    "text",
    [
        "1. f4 (1. Nxa6 e5) e5 1/2-1/2",
        "1. f4 (1. e4 (1. d4 d5) e5) e5 (1... d5 2. e4) 2. e4 (2. Nf3 {a comment} Nc6) 1/2-1/2",
        "1. f4 e5 (1... Qh4 (1... zz9) 2. g3) 2. e4 $1 ( 2. Nxz5 ) 1/2-1/2",
    ],
)
def test_pgn_variations_are_skipped_and_the_main_line_is_what_python_chess_reads(text: str) -> None:
    text = '[Result "1/2-1/2"]\n\n' + text
    record = read_pgn(text)
    plain = chess_pgn.read_game(io.StringIO(text))
    assert record.moves == [move.uci() for move in plain.mainline_moves()]
    assert record.termination == "ply_limit"  # no Termination header: the one its moves lead to


# --- every kind of record goes to JSON lines and PGN and back ------------------------------

PINNED_EN_PASSANT = "4k3/8/8/KPp4r/8/8/8/8 w - c6 0 1"  # b5 may take c6: there is no check


def played(fen: str, *moves: str, white: str = "a", black: str = "b") -> GameRecord:
    game = SelfPlayGame(fen)
    for move in moves:
        game.apply(move)
    termination = "king_captured" if game.is_terminal() else "no_moves" if not game.legal_actions_uci() else "ply_limit"
    return GameRecord(white, black, list(moves), result_of(game), termination, fen=fen)


RECORD_KINDS = {
    "king captured through a pin": CHECKLESS[1],
    "ply limit": random_record(8, max_plies=10),
    "no moves, pawns on the last rank": played("6PK/6PP/8/8/8/8/8/k7 b - - 0 1", "a1a2"),
    "promotions both ways": played("r1r1k3/1P6/8/8/8/8/1p6/R1R1K3 w - - 0 1", "b7a8q", "b2c1n", "a8c8", "c1e2"),
    "castling both ways": played("r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1", "e1g1", "e8c8"),
    "en passant of a pinned pawn": played(PINNED_EN_PASSANT, "b5c6", "h5a5"),
    "the same, spelled W, c3, bad counters": played("4k3/8/8/KPp4r/8/8/8/8 W - c3 7 x", "b5c6", "h5a5"),
    "castling spelled qkQK, four fields": played("r3k2r/8/8/8/8/8/8/R3K2R b qkQK -", "e8g8", "e1c1"),
    "Black first, move 12": played("rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 12", "d7d5", "e4d5"),
    "the start, spelled out": played(START_FEN.replace(" w KQkq - 0 1", " W KQkq - 5 x"), "e2e4"),
    "names with quotes, backslashes, brackets, '<!--'": played(
        START_FEN, "g1f3", white='a "quoted" \\ name', black='] [Result "1-0"] <!--<script>'
    ),
}


def assert_same_game(back: GameRecord, record: GameRecord) -> None:
    assert (back.white, back.black, back.moves, back.result, back.termination) == (
        record.white,
        record.black,
        record.moves,
        record.result,
        record.termination,
    )
    assert normalised_fen(back.fen) == normalised_fen(record.fen)


@pytest.mark.parametrize("record", list(RECORD_KINDS.values()), ids=list(RECORD_KINDS))
def test_every_kind_of_record_comes_back_from_pgn_and_json_lines(record: GameRecord, tmp_path: Path) -> None:
    back = read_pgn(to_pgn(record))
    assert_same_game(back, record)
    assert to_pgn(back) == to_pgn(record)
    write_jsonl(tmp_path / "g.jsonl", [record, back])
    assert read_jsonl(tmp_path / "g.jsonl") == [record, back]


def test_the_move_number_of_a_set_up_start_is_kept() -> None:
    assert "\n\n12... d5 13. exd5 " in to_pgn(RECORD_KINDS["Black first, move 12"])


def test_an_en_passant_square_python_chess_leaves_out_is_written() -> None:
    assert chess_pgn.chess.Board(PINNED_EN_PASSANT).fen().split()[3] == "-"
    assert f'[FEN "{PINNED_EN_PASSANT}"]' in to_pgn(RECORD_KINDS["en passant of a pinned pawn"])


def test_random_games_from_positions_after_double_steps_come_back_from_pgn() -> None:
    # FEN texts that name the square after every double step, as other programs write them:
    # the game keeps it where a pawn stands beside, python-chess only where it may take.
    rng = random.Random(4)
    starts = []
    while len(starts) < 60:
        board = chess_pgn.chess.Board()
        for _ in range(rng.randrange(1, 60)):
            board.push(rng.choice(list(board.legal_moves)))
            if board.is_game_over():
                break
        if board.ep_square is not None and not board.is_game_over():
            starts.append(board.fen(en_passant="fen"))
    kept = [fen for fen in starts if normalised_fen(fen).split()[3] != "-"]
    assert 0 < len(kept) < len(starts)  # both cases are met
    for seed, fen in enumerate(starts):
        record = random_record(seed, max_plies=20, fen=fen)
        assert_same_game(read_pgn(to_pgn(record)), record)


@settings(max_examples=200, deadline=None)
@given(white=st.text(), black=st.text())
def test_any_names_without_a_line_break_come_back_from_pgn(white: str, black: str) -> None:
    record = dataclasses.replace(CHECKLESS[0], white=white, black=black)
    if {"\r", "\n"} & set(white + black):
        with pytest.raises(ValueError, match="has a line break"):
            to_pgn(record)
    else:
        back = read_pgn(to_pgn(record))
        assert (back.white, back.black) == (white, black)


@pytest.mark.parametrize("name", ["line\nbreak", "carriage\rreturn"])
def test_a_name_no_pgn_header_can_hold_is_refused(name: str) -> None:
    with pytest.raises(ValueError, match="white .* has a line break"):
        to_pgn(dataclasses.replace(CHECKLESS[0], white=name))


# --- fuzz: whatever the text, a game or a ValueError that says where ---------------------

JSON = st.recursive(
    st.none() | st.booleans() | st.integers() | st.floats() | st.text(max_size=12),
    lambda inner: st.lists(inner, max_size=4) | st.dictionaries(st.text(max_size=8), inner, max_size=4),
    max_leaves=12,
)
FIELDS = [
    "white",
    "black",
    "moves",
    "result",
    "termination",
    "fen",
    "seed",
    "game",
    "plies",
    "white_settings",
    "black_settings",
]
VALID = [r.to_json() for r in (CHECKLESS[0], RECORD_KINDS["promotions both ways"], random_record(2, max_plies=12))]


@st.composite
def json_lines(draw: st.DrawFn) -> str:
    """A valid record with some fields replaced, removed or given moves cut and changed, or
    any JSON value at all."""
    if draw(st.integers(0, 4)) == 0:
        return json.dumps(draw(JSON))
    data = dict(draw(st.sampled_from(VALID)))
    for name in draw(st.lists(st.sampled_from(FIELDS), max_size=3)):
        action = draw(st.sampled_from(["replace", "remove", "moves"]))
        if action == "remove":
            data.pop(name, None)
        elif action == "moves":
            moves = data["moves"] if isinstance(data.get("moves"), list) else []
            data["moves"] = moves[: draw(st.integers(0, len(moves)))] + draw(
                st.lists(st.sampled_from(["e2e4", "e7e5", "e1d2", "e2d2", "b7a8q", "a1a1", "zz"]), max_size=2)
            )
        else:
            data[name] = draw(JSON)
    return json.dumps(data)


@settings(max_examples=300, deadline=None)
@given(lines=st.lists(json_lines(), min_size=1, max_size=3))
def test_fuzzed_json_lines_read_as_games_or_fail_naming_the_line(lines: list[str]) -> None:
    text = "\n".join(lines) + "\n"
    stream = io.BytesIO(text.encode())
    try:
        records = list(iter_jsonl_bytes(stream))
    except ValueError as error:
        assert str(error).startswith("g.jsonl, line ")
        return
    for record in records:
        record.check()
        assert GameRecord.from_json(json.loads(json.dumps(record.to_json()))) == record


def iter_jsonl_bytes(stream: io.BytesIO) -> list[GameRecord]:
    """read_jsonl of a file named g.jsonl holding the bytes (hypothesis reruns the test body, so
    no pytest tmp_path)."""
    import tempfile

    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "g.jsonl"
        path.write_bytes(stream.getvalue())
        try:
            return read_jsonl(path)
        except ValueError as error:
            raise ValueError(str(error).replace(str(path), "g.jsonl")) from None


PGN_SAMPLES = [
    CHECKLESS[0],
    CHECKLESS[1],
    RECORD_KINDS["castling spelled qkQK, four fields"],
    RECORD_KINDS["en passant of a pinned pawn"],
]
PGN_PIECES = [
    "(",
    ")",
    "{",
    "}",
    ";",
    "\n",
    "\n\n",
    " ",
    "*",
    "1-0",
    "0-1",
    "1/2-1/2",
    "Kd2",
    "Rxd2",
    "e4",
    "O-O",
    "=Q",
    "$1",
    "!",
    "[",
    "]",
    '"',
    '[FEN "8/8/8/8/8/8/8/8 w - - 0 1"]',
    '[Variant "atomic"]',
    "2.",
    "...",
]


@st.composite
def pgn_texts(draw: st.DrawFn) -> str:
    """A game that to_pgn wrote with a few pieces of PGN syntax cut out or put in."""
    text = to_pgn(draw(st.sampled_from(PGN_SAMPLES)))
    for _ in range(draw(st.integers(1, 4))):
        at = draw(st.integers(0, len(text)))
        if draw(st.booleans()):
            text = text[:at] + draw(st.sampled_from(PGN_PIECES) | st.text(max_size=3)) + text[at:]
        else:
            text = text[:at] + text[at + draw(st.integers(1, 12)) :]
    return text


@settings(max_examples=300, deadline=None)
@given(text=pgn_texts() | st.text(max_size=60))
def test_fuzzed_pgn_reads_as_a_game_or_fails_naming_the_game(text: str) -> None:
    try:
        record = read_pgn(text)
    except ValueError as error:
        assert str(error).startswith(("PGN game 1 (", "no game in the PGN text"))
        return
    record.check()
    assert_same_game(read_pgn(to_pgn(record)), record)
