"""A whole game played on the play page in headless Chromium, by clicks as a person plays it, and
the saved record against what was clicked and against the replay page that opens at the end."""

from __future__ import annotations

import random
from collections.abc import Iterator
from typing import Any

import pytest

from browser import needs_chromium, start_chromium
from play_bots import FAIL_AT
from play_server import serving
from quelmora import SelfPlayGame
from quelmora_rl.bots import make, view_of
from quelmora_rl.records import START_FEN, replay
from quelmora_rl.view import true_board

webdriver = pytest.importorskip("selenium.webdriver")
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.wait import WebDriverWait  # noqa: E402

pytestmark = needs_chromium
# White promotes at once and can then find the king; Black's pawn may promote on h1 as well.
PROMOTION_FEN = "4k3/1P6/8/8/8/8/6p1/4K2R w K - 0 1"
WAIT = 60  # seconds: bounds a hang on a busy machine, measures nothing


@pytest.fixture(scope="module")
def browser() -> Iterator[Any]:
    driver = start_chromium()
    yield driver
    driver.quit()


def squares(driver: Any) -> dict[str, dict[str, str]]:
    """Each square of the board's data attributes, read in one script call."""
    rows = driver.execute_script(
        "return [...document.querySelectorAll('#board .sq')].map(e => [e.dataset.square, {...e.dataset}]);"
    )
    return dict(rows)


def click(driver: Any, square: str) -> None:
    driver.find_element(By.CSS_SELECTOR, f'#board [data-square="{square}"]').click()


def shown_ply(driver: Any) -> str:
    return str(driver.find_element(By.ID, "status").get_attribute("data-ply"))


def targets_of(driver: Any, square: str) -> list[str]:
    """Select `square` by a click (a second would let it go); the squares then offered as its targets."""
    cell = driver.find_element(By.CSS_SELECTOR, f'#board [data-square="{square}"]')
    if "selected" not in cell.get_attribute("class"):
        cell.click()
    return sorted(s for s, data in squares(driver).items() if data["target"] == "1")


def choose(driver: Any, rng: random.Random, white: bool) -> tuple[str, str]:
    """A move found by clicking: onto the enemy king where it is seen and reachable, else a
    random one; left selected, its from- and to-square returned."""
    board = squares(driver)
    enemy_king = "bK" if white else "wK"
    king = next((s for s, data in board.items() if data["piece"] == enemy_king and data["visible"] == "1"), None)
    movable = sorted(s for s, data in board.items() if data["from"] == "1")
    for square in movable if king is not None else []:
        if king in targets_of(driver, square):
            return square, king
    square = rng.choice(movable)
    return square, rng.choice(targets_of(driver, square))


def play_by_clicks(driver: Any, rng: random.Random, white: bool, opening: list[tuple[str, str]]) -> list[str]:
    """Play until the game ends: the opening's moves first, then `choose`'s, a pawn promoting
    to a queen. The moves as clicked, in UCI text."""
    clicked: list[str] = []
    while driver.find_element(By.ID, "ending").get_attribute("hidden") is not None:
        ply = shown_ply(driver)
        if len(clicked) < len(opening):
            start, end = opening[len(clicked)]
            assert end in targets_of(driver, start)
        else:
            start, end = choose(driver, rng, white)
        pawn = squares(driver)[start]["piece"] == ("wP" if white else "bP")
        click(driver, end)
        promotion = driver.find_element(By.ID, "promotion")
        promotes = promotion.is_displayed()
        assert promotes == (pawn and end[1] == ("8" if white else "1"))
        if promotes:
            promotion.find_element(By.CSS_SELECTOR, '[data-promotion="q"]').click()
        clicked.append(start + end + ("q" if promotes else ""))
        WebDriverWait(driver, WAIT).until(
            lambda d, ply=ply: shown_ply(d) != ply or d.find_element(By.ID, "ending").is_displayed()
        )
        assert driver.find_element(By.ID, "error").text == ""
    return clicked


@pytest.mark.parametrize(
    "white, fen, opening, first, seed, max_plies",
    [
        (True, PROMOTION_FEN, [("b7", "b8")], "b7b8q", 5, 16),  # a promotion, then the king in sight
        (False, PROMOTION_FEN.replace(" w ", " b "), [("g2", "g1")], "g2g1q", 7, 16),  # the same for Black
        (True, START_FEN, [("e2", "e4")], "e2e4", 6, 12),  # to the ply limit
        (False, START_FEN, [], "", 8, 12),  # the bot moves first
    ],
)
def test_a_game_played_by_clicks_is_saved_and_replays_exactly(
    browser: Any, white: bool, fen: str, opening: list[tuple[str, str]], first: str, seed: int, max_plies: int
) -> None:
    with serving("random", white, seed, fen, max_plies) as (server, out):
        browser.get(server.url)
        board = squares(browser)
        assert next(iter(board)) == ("a8" if white else "h1")  # the person's side at the bottom
        assert {data["visible"] for data in board.values()} == {"0", "1"}  # the fog is drawn
        clicked = play_by_clicks(browser, random.Random(seed), white, opening)
        WebDriverWait(browser, WAIT).until(lambda d: d.current_url.endswith("/replay"))
        shown_moves = [e.text for e in browser.find_elements(By.CSS_SELECTOR, "#moves .move")]
        browser.execute_script("showPly(Infinity);")
        shown_end = browser.execute_script(
            "return [...document.querySelectorAll('[data-board=\"true\"] .sq')]"
            ".map(e => [e.dataset.square, e.dataset.piece]);"
        )
    [record] = out.records()  # from_json checks the record against the rules
    assert clicked[0].startswith(first) and shown_moves == record.moves
    end = replay(record)
    names = [f"{f}{r}" for r in "12345678" for f in "abcdefgh"]
    assert dict(shown_end) == dict(zip(names, true_board(end)))
    bot = make("random", seed=(record.black_settings if white else record.white_settings)["seed"])
    game, persons = SelfPlayGame(record.fen), iter(clicked)
    for ply, move in enumerate(record.moves):  # the person's moves as clicked, the bot's from its seed
        expected = next(persons) if game.turn == white else bot.choose(view_of(game, ply))
        assert move == expected, f"ply {ply}"
        game.apply(move)
    assert next(persons, None) is None and game.board == end.board


def test_a_bot_that_raises_ends_the_game_with_its_message_on_the_page(
    browser: Any, monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.setenv(FAIL_AT, "0")
    with serving("play_bots:Raising", True) as (server, out):
        browser.get(server.url)
        click(browser, "e2")
        click(browser, "e4")
        WebDriverWait(browser, WAIT).until(lambda d: d.find_element(By.ID, "ending").is_displayed())
        message = browser.find_element(By.ID, "message").text
        assert "'play_bots:Raising' raised RuntimeError: out of ideas" in message
        assert not browser.find_element(By.ID, "replay").is_displayed()  # no game to replay
        assert out.getvalue() == ""
