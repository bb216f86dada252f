"""The replay page in headless Chromium: stepping, and every square against a replay of the game."""

from __future__ import annotations

from collections.abc import Iterator
from pathlib import Path

import pytest

from browser import needs_chromium, start_chromium
from quelmora import SelfPlayGame
from quelmora_rl.arena import play_match
from quelmora_rl.records import GameRecord
from quelmora_rl.view import belief_of_side_to_move, main

chess = pytest.importorskip("chess")
webdriver = pytest.importorskip("selenium.webdriver")
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

pytestmark = needs_chromium
SQUARES = [f"{f}{r}" for r in "12345678" for f in "abcdefgh"]


@pytest.fixture(scope="module")
def record() -> GameRecord:
    # a decided game long enough for beliefs to go stale
    games = play_match("random", "random", 12, seed=11, workers=1).records
    return next(r for r in games if r.termination == "king_captured" and r.plies >= 30)


def write_page(record: GameRecord, folder: Path) -> Path:
    from quelmora_rl.records import write_jsonl

    write_jsonl(folder / "g.jsonl", [record])
    main([str(folder / "g.jsonl"), "--game", "0", "-o", str(folder / "page.html")])
    return folder / "page.html"


@pytest.fixture(scope="module")
def page_file(record: GameRecord, tmp_path_factory: pytest.TempPathFactory) -> Path:
    return write_page(record, tmp_path_factory.mktemp("replay"))


@pytest.fixture(scope="module")
def browser(page_file: Path) -> Iterator[object]:
    driver = start_chromium()
    driver.get(page_file.as_uri())
    yield driver
    driver.quit()


def board(driver: object, name: str) -> dict[str, tuple[str, str, str]]:
    """data-square -> (data-piece, data-visible, data-age) of one board, read in one script call."""
    rows = driver.execute_script(  # type: ignore[attr-defined]
        "return [...document.querySelectorAll('[data-board=\"' + arguments[0] + '\"] [data-square]')]"
        ".map(e => [e.dataset.square, e.dataset.piece, e.dataset.visible, e.dataset.age]);",
        name,
    )
    return {square: (piece, visible, age) for square, piece, visible, age in rows}


def shown_ply(driver: object) -> int:
    return int(driver.find_element(By.ID, "ply").get_attribute("data-ply"))  # type: ignore[attr-defined]


def python_chess_truth(record: GameRecord, ply: int) -> dict[str, tuple[str, str, str]]:
    """The true board after `ply` moves, from python-chess (the king capture is not played)."""
    board = chess.Board(record.fen)
    for move in record.moves[: min(ply, record.plies - (record.termination == "king_captured"))]:
        board.push(chess.Move.from_uci(move))
    pieces = {s: board.piece_at(chess.parse_square(s)) for s in SQUARES}
    return {
        s: ("" if p is None else "wb"[p.color == chess.BLACK] + p.symbol().upper(), "1", "0") for s, p in pieces.items()
    }


def expected_frames(record: GameRecord) -> list[dict[str, dict[str, tuple[str, str, str]]]]:
    """For each ply, the true board (python-chess) and each side's belief (a replay in
    SelfPlayGame, whose seen squares must hold the truth)."""
    game = SelfPlayGame(record.fen)
    unseen = {s: ("", "0", "100") for s in SQUARES}
    beliefs = {True: unseen, False: unseen}
    frames = []
    for ply in range(record.plies + 1):
        beliefs[game.turn] = {
            SQUARES[i]: (b.piece, "1" if b.visible else "0", str(b.age))
            for i, b in enumerate(belief_of_side_to_move(game))
        }
        truth = python_chess_truth(record, ply)
        seen = {s: piece for s, (piece, visible, _) in beliefs[game.turn].items() if visible == "1"}
        assert seen == {s: truth[s][0] for s in seen}
        frames.append({"true": truth, "white": beliefs[True], "black": beliefs[False]})
        if ply < record.plies:
            game.apply(record.moves[ply])
    return frames


def test_every_board_has_its_64_squares(browser: object) -> None:
    for name in ("true", "white", "black"):
        assert sorted(board(browser, name)) == sorted(SQUARES)


def test_buttons_and_arrow_keys_step_and_every_square_matches_the_replay(browser: object, record: GameRecord) -> None:
    frames = expected_frames(record)
    last = record.plies
    click = {name: browser.find_element(By.ID, name) for name in ("first", "prev", "next", "last")}  # type: ignore[attr-defined]
    page = browser.find_element(By.TAG_NAME, "body")  # type: ignore[attr-defined]

    def check(ply: int) -> None:
        assert shown_ply(browser) == ply
        for name in ("true", "white", "black"):
            assert board(browser, name) == frames[ply][name], f"{name} board at ply {ply}"

    click["first"].click()
    check(0)
    assert frames[0]["true"]["e1"][0] == "wK" and frames[0]["black"]["e8"][0] == ""  # Black has seen nothing yet
    for ply in range(1, 4):
        click["next"].click()
        check(ply)
    page.send_keys(Keys.ARROW_RIGHT, Keys.ARROW_RIGHT)
    check(5)
    page.send_keys(Keys.ARROW_LEFT)
    check(4)
    click["prev"].click()
    check(3)
    click["last"].click()
    check(last)
    page.send_keys(Keys.ARROW_RIGHT)  # nothing beyond the end
    check(last)
    for ply in (last - 1, last // 2):
        browser.execute_script("showPly(arguments[0]);", ply)  # type: ignore[attr-defined]
        check(ply)
    page.send_keys(Keys.HOME)
    check(0)
    page.send_keys(Keys.ARROW_LEFT)  # nothing before the start
    check(0)


def test_the_page_shows_the_moves_and_the_result_and_needs_no_network(browser: object, record: GameRecord) -> None:
    moves = [e.text for e in browser.find_elements(By.CSS_SELECTOR, "#moves .move")]  # type: ignore[attr-defined]
    assert moves == record.moves
    assert browser.find_element(By.ID, "result").text == record.result  # type: ignore[attr-defined]
    html = browser.page_source  # type: ignore[attr-defined]
    assert "http://" not in html.replace("http://www.w3.org", "") and "https://" not in html
    assert browser.execute_script("return performance.getEntriesByType('resource').length;") == 0  # type: ignore[attr-defined]


def test_names_that_would_end_or_comment_out_the_script_are_shown_as_written(
    browser: object, record: GameRecord, page_file: Path, tmp_path: Path
) -> None:
    import dataclasses

    white, black = "<!--<script>", "</script><b>bold</b>"
    hostile = dataclasses.replace(record, white=white, black=black)
    try:
        browser.get(write_page(hostile, tmp_path).as_uri())  # type: ignore[attr-defined]
        frames = expected_frames(hostile)
        assert board(browser, "true") == frames[0]["true"]  # the script ran and drew the boards
        assert browser.find_element(By.ID, "title").text.startswith(f"{white} (White) vs {black} (Black)")  # type: ignore[attr-defined]
        browser.find_element(By.ID, "last").click()  # type: ignore[attr-defined]
        assert board(browser, "white") == frames[-1]["white"]
    finally:
        browser.get(page_file.as_uri())  # type: ignore[attr-defined]
