"""The play page's server without a browser: what its answers hold, how it checks requests, a bot
that breaks the game, and the command's start and Ctrl-C."""

from __future__ import annotations

import json
import random
import selectors
import signal
import socket
import threading
from pathlib import Path
from typing import Any

import pytest

from arena_commands import command, finish
from play_bots import FAIL_AT, NETWORK, saved_network
from play_server import get_state, post_move, request, serving
from quelmora import SelfPlayGame
from quelmora_rl.bots import make, view_of
from quelmora_rl.play import PlayServer, is_local, main, play_page
from quelmora_rl.records import START_FEN, GameRecord, replay
from quelmora_rl.view import belief_of_side_to_move, page

# White to move can promote, and either side can reach the other's king in a few moves.
NEAR_THE_END = "4k3/1P6/8/8/8/8/6p1/4K2R w K - 0 1"
JSON = {"Content-Type": "application/json"}


def play_out(server: Any, rng: random.Random) -> tuple[list[dict[str, Any]], dict[str, Any]]:
    """Random moves of the person until the game ends: the states they were shown, the last one."""
    shown, state = [], get_state(server)
    while not state["over"]:
        assert request(server, "GET", "/") == (200, play_page(state).encode())  # the page holds the state alone
        shown.append(state)
        status, state = post_move(server, rng.choice(state["legal"]), state["ply"])
        assert status == 200, state
    return shown, state


def expected_state(record: GameRecord, ply: int) -> dict[str, Any]:
    """What the person's page may show at `ply`, from their own observation and moves alone."""
    game = SelfPlayGame(record.fen)
    for move in record.moves[:ply]:
        game.apply(move)
    you, bot = ("white", record.black) if record.white == "human" else ("black", record.white)
    assert game.turn == (you == "white")
    return {
        "you": you,
        "bot": bot,
        "over": False,
        "ply": ply,
        "board": [b.to_json() for b in belief_of_side_to_move(game)],
        "legal": game.legal_actions_uci(),
    }


@pytest.mark.parametrize(
    "bot, white, fen, seed",
    [
        ("random", True, NEAR_THE_END, 1),
        ("random", False, NEAR_THE_END, 2),
        ("greedy", True, None, 3),
        ("greedy", False, None, 4),
    ],
)
def test_the_person_is_shown_only_their_own_view_and_the_game_is_saved(
    bot: str, white: bool, fen: str | None, seed: int
) -> None:
    with serving(bot, white, seed, fen or START_FEN, max_plies=60) as (server, out):
        shown, final = play_out(server, random.Random(seed))
        status, replay_page = request(server, "GET", "/replay")
    [record] = out.records()  # from_json checks the record against the rules
    assert (record.white == "human") == white and bot in (record.white, record.black)
    assert final["moves"] == record.moves and final["result"] == record.result
    assert [state["ply"] for state in shown] == [p for p in range(record.plies) if (p % 2 == 0) == white]
    for state in shown:
        assert state == expected_state(record, state["ply"])
    assert status == 200 and replay_page.decode() == page(record)


def test_the_bots_moves_replay_from_the_record() -> None:
    with serving("random", False, 9, max_plies=40) as (server, out):
        play_out(server, random.Random(9))
    [record] = out.records()
    bot = make("random", seed=record.white_settings["seed"])
    game = SelfPlayGame(record.fen)
    for ply, move in enumerate(record.moves):
        if ply % 2 == 0:
            assert bot.choose(view_of(game, ply)) == move, f"ply {ply}"
        game.apply(move)
    assert replay(record).board == game.board


def test_a_saved_network_plays_through_the_page(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    torch = pytest.importorskip("torch")
    from quelmora_rl.bots.torch_policy import policy_network

    torch.save(policy_network(hidden=8).state_dict(), tmp_path / "net.pt")
    monkeypatch.setenv(NETWORK, str(tmp_path / "net.pt"))
    with serving("play_bots:saved_network", True, 4, max_plies=30) as (server, out):
        play_out(server, random.Random(4))
    [record] = out.records()
    bot, game = saved_network(seed=record.black_settings["seed"]), SelfPlayGame(record.fen)
    for ply, move in enumerate(record.moves):
        if ply % 2:
            assert bot.choose(view_of(game, ply)) == move, f"ply {ply}"
        game.apply(move)


def refused(body: bytes | None, headers: dict[str, str]) -> tuple[str, str, bytes | None, dict[str, str]]:
    return "POST", "/move", body, {**JSON, **headers}


def move_body(data: object) -> tuple[str, str, bytes | None, dict[str, str]]:
    body = json.dumps(data).encode()
    return refused(body, {"Content-Length": str(len(body))})


@pytest.mark.parametrize(
    "method, path, body, headers, status, says",
    [
        ("GET", "/nothing", None, {}, 404, "no such page"),
        ("GET", "/../../../../etc/passwd", None, {}, 404, "no such page"),
        ("GET", "/%2e%2e/%2e%2e/etc/passwd", None, {}, 404, "no such page"),
        ("GET", "/play_template.html", None, {}, 404, "no such page"),
        ("GET", "/move", None, {}, 405, "does not take GET"),
        ("POST", "/", None, {"Content-Length": "0"}, 405, "does not take POST"),
        ("GET", "/replay", None, {}, 404, "when the game has ended"),
        ("GET", "/state", None, {"Host": "rebound.example:80"}, 421, "answers only as"),
        (
            "POST",
            "/move",
            b'{"move": "e2e4", "ply": 0}',
            {"Content-Type": "text/plain", "Content-Length": "26"},
            415,
            "application/json",
        ),
        refused(None, {}) + (411, "Content-Length"),
        refused(None, {"Content-Length": "-1"}) + (411, "Content-Length"),
        refused(None, {"Content-Length": "99999999"}) + (413, "at most"),
        refused(b"x" * 5000, {"Content-Length": "5000"}) + (413, "at most"),
        refused(b"{not json", {"Content-Length": "9"}) + (400, "JSON object"),
        refused(b'"\xff\xfe"', {"Content-Length": "4"}) + (400, "JSON object"),
        refused(b"[" * 900, {"Content-Length": "900"}) + (400, "JSON object"),
        move_body(["e2e4", 0]) + (400, '{"move"'),
        move_body({"move": "e2e4"}) + (400, '{"move"'),
        move_body({"move": "e2e4", "ply": 0, "more": 1}) + (400, '{"move"'),
        move_body({"move": 5, "ply": 0}) + (400, "not a move in UCI"),
        move_body({"move": "e2-e4", "ply": 0}) + (400, "not a move in UCI"),
        move_body({"move": "e2e4", "ply": "0"}) + (400, "whole number"),
        move_body({"move": "e2e4", "ply": True}) + (400, "whole number"),
        move_body({"move": "e2e5", "ply": 0}) + (400, "not one of your moves"),
        move_body({"move": "e7e5", "ply": 0}) + (400, "not one of your moves"),
        move_body({"move": "e2e4", "ply": 2}) + (409, "reload the page"),
    ],
)
def test_a_request_the_game_cannot_take_is_refused_with_its_reason_and_changes_nothing(
    method: str, path: str, body: bytes | None, headers: dict[str, str], status: int, says: str
) -> None:
    with serving() as (server, out):
        before = get_state(server)
        answer = request(server, method, path, body, headers)
        assert answer[0] == status
        assert says in json.loads(answer[1])["error"]
        assert get_state(server) == before and out.getvalue() == ""


def test_of_two_moves_for_the_same_ply_one_is_played() -> None:
    with serving() as (server, _):
        answers: list[int] = []
        threads = [
            threading.Thread(target=lambda m=m: answers.append(post_move(server, m, 0)[0])) for m in ("e2e4", "d2d4")
        ]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=60)
        assert sorted(answers) == [200, 409]
        assert get_state(server)["ply"] == 2


def test_a_move_after_the_end_is_refused() -> None:
    with serving(max_plies=2) as (server, out):
        assert post_move(server, "e2e4", 0)[1]["termination"] == "ply_limit"
        assert post_move(server, "d2d4", 2) == (409, {"error": "the game is over"})
        assert len(out.records()) == 1


@pytest.mark.parametrize(
    "bot, white, fail_at, says",
    [
        ("play_bots:Raising", True, 0, "raised RuntimeError: out of ideas"),
        ("play_bots:Raising", False, 0, "raised RuntimeError: out of ideas"),  # at its first move, before any request
        ("play_bots:Raising", True, 3, "raised RuntimeError: out of ideas"),
        ("play_bots:Illegal", True, 1, "chose 'a1a1', which is not one of its moves"),
        ("play_bots:Exiting", False, 0, "raised SystemExit: 3"),
        ("play_bots:Exiting", True, 2, "raised SystemExit: 3"),
        ("play_bots:Interrupting", True, 1, "raised KeyboardInterrupt"),  # in a thread answering a move
    ],
)
def test_a_bot_that_fails_ends_the_game_with_a_message_and_no_record(
    bot: str, white: bool, fail_at: int, says: str, monkeypatch: pytest.MonkeyPatch
) -> None:
    monkeypatch.setenv(FAIL_AT, str(fail_at))
    with serving(bot, white) as (server, out):
        rng = random.Random(0)
        state = get_state(server)
        while not state["over"]:
            status, state = post_move(server, rng.choice(state["legal"]), state["ply"])
            assert status == 200
        assert says in state["message"] and "replay" not in state
        assert get_state(server) == state
        assert request(server, "GET", "/replay")[0] == 404
        assert request(server, "GET", "/")[0] == 200
        assert out.getvalue() == ""


@pytest.mark.parametrize(
    "address, local",
    [
        ("127.0.0.1", True),
        ("127.8.9.10", True),
        ("::1", True),
        ("::ffff:127.0.0.1", True),
        ("10.1.2.3", False),
        ("192.168.0.7", False),
        ("::ffff:10.0.0.1", False),
        ("fe80::1%eth0", False),
        ("2001:db8::1", False),
        ("", False),
        ("localhost", False),
    ],
)
def test_only_this_machines_peers_are_local(address: str, local: bool) -> None:
    assert is_local(address) is local


@pytest.mark.parametrize(
    "arguments, says",
    [
        (["--bot", "gredy"], "did you mean 'greedy'"),
        (["--bot", "random", "--white", "--black"], "not allowed with argument"),
        (["--bot", "random", "--fen", "not a position"], "not a position in FEN"),
        (["--bot", "random", "--port", "-1"], "must be at least 0"),
        (["--bot", "random", "--out", "EXISTS"], "the file exists"),
        (["--bot", "random", "--out", "missing/g.jsonl"], "no such directory"),
        (["--bot", "random", "--port", "BUSY"], "cannot serve on 127.0.0.1"),
    ],
)
def test_unusable_arguments_are_usage_errors(
    arguments: list[str], says: str, tmp_path: Path, monkeypatch: pytest.MonkeyPatch, capsys: pytest.CaptureFixture[str]
) -> None:
    monkeypatch.chdir(tmp_path)
    Path("EXISTS").write_text("kept\n")
    with socket.socket() as busy, pytest.raises(SystemExit) as exit:
        busy.bind(("127.0.0.1", 0))
        busy.listen()
        main([str(busy.getsockname()[1]) if a == "BUSY" else a for a in arguments])
    assert exit.value.code == 2 and says in capsys.readouterr().err
    assert Path("EXISTS").read_text() == "kept\n" and sorted(p.name for p in tmp_path.iterdir()) == ["EXISTS"]


def first_line(process: Any, timeout: float = 120) -> str:
    selector = selectors.DefaultSelector()
    selector.register(process.stdout, selectors.EVENT_READ)
    if not selector.select(timeout):
        process.kill()
        pytest.fail(f"{process.args!r} printed nothing within {timeout} s")
    return str(process.stdout.readline())


@pytest.mark.parametrize(
    "stop, status, says",
    [
        (signal.SIGINT, 130, "interrupted"),
        (signal.SIGTERM, 143, "terminated"),
    ],
)
def test_ctrl_c_or_sigterm_stops_the_server_with_its_status_and_closes_its_socket(
    stop: signal.Signals, status: int, says: str, tmp_path: Path
) -> None:
    process = command("quelmora_rl.play", "--bot", "random", "--port", "0", "--out", "g.jsonl", cwd=tmp_path)
    line = first_line(process)
    url = next(word for word in line.split() if word.startswith("http://127.0.0.1:"))
    host, port = url.removeprefix("http://").rstrip("/").split(":")
    with socket.create_connection((host, int(port)), timeout=60) as client:
        client.sendall(f"GET /state HTTP/1.1\r\nHost: {host}:{port}\r\n\r\n".encode())
        assert client.makefile("rb").read().startswith(b"HTTP/1.0 200")
    process.send_signal(stop)
    ended, _, err = finish(process)
    assert ended == status and says in err and "Traceback" not in err
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection((host, int(port)), timeout=60).close()
    assert (tmp_path / "g.jsonl").read_text() == ""


@pytest.mark.parametrize(
    "host, status",
    [
        ("127.0.0.1:{port}", 200),
        ("localhost:{port}", 200),
        ("127.0.0.1:{other}", 421),
        ("127.0.0.1", 421),
        ("attacker.example:{port}", 421),
        ("", 421),
    ],
)
def test_only_the_servers_own_name_is_answered(host: str, status: int) -> None:
    with serving() as (server, _):
        port = server.server_address[1]
        assert request(server, "GET", "/state", headers={"Host": host.format(port=port, other=port + 1)})[0] == status


@pytest.mark.parametrize("host, remote", [("127.0.0.1", False), ("localhost", False), ("0.0.0.0", True)])
def test_only_a_server_bound_beyond_loopback_answers_other_machines(host: str, remote: bool) -> None:
    with PlayServer(host, 0) as server:
        assert server.remote is remote
