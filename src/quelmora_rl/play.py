"""A page to play a bot in the fog:

    python -m quelmora_rl.play --bot greedy --black --seed 3 --out mygame.jsonl

serves, on 127.0.0.1 and a port of its own (printed as the page's URL), a page where a person
plays one game against any bot `quelmora_rl.bots.make` builds. The person sees only what their
observation gives them: their belief board, the squares they see now and how long ago they saw
the others; the bot's moves show only where they reach those squares. When the game ends the
page opens the game's replay and the record is saved as a JSON line. Ctrl-C stops the server.

The server answers only the machine it runs on (its address and the peer's are both checked)
unless --host binds it to an address that is not a loopback one, and then anyone who can reach
that address can play and see the game: do not do that on a network you do not trust.
"""

from __future__ import annotations

import argparse
import ipaddress
import json
import signal
import socket
import sys
import threading
import time
from collections.abc import Callable
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from types import FrameType
from typing import Any
from urllib.parse import urlsplit

from quelmora_rl._command_line import (
    Kept,
    Terminated,
    at_least,
    bot_name,
    built_in_names,
    open_records,
    position,
    run_until_stopped,
)
from quelmora_rl._play_session import PlaySession, RefusedMove
from quelmora_rl.arena import DEFAULT_MAX_PLIES
from quelmora_rl.records import START_FEN
from quelmora_rl.view import filled, page

PROG = "python -m quelmora_rl.play"
LOCAL = "127.0.0.1"
LARGEST_BODY = 1024  # a move request is a few dozen bytes
DISCARDED_BODY = 65536  # a larger one is not even read
IDLE_SECONDS = 30  # a connection that sends nothing for this long is closed
PAGE_POLICY = (
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
    "connect-src 'self'; form-action 'none'; frame-ancestors 'none'; base-uri 'none'"
)


def is_local(address: str) -> bool:
    """Whether a peer's address is this machine's own (IPv4 loopback, also mapped into IPv6)."""
    try:
        ip = ipaddress.ip_address(address.split("%")[0])
    except ValueError:
        return False
    if isinstance(ip, ipaddress.IPv6Address) and ip.ipv4_mapped is not None:
        ip = ip.ipv4_mapped
    return ip.is_loopback


class Table:
    """The game being played and where its record goes, behind one lock: the server answers
    requests in threads of their own, and a game moves one request at a time."""

    def __init__(self, session: PlaySession, kept: Kept) -> None:
        self.session, self.kept = session, kept
        self.lock = threading.Lock()
        self.saved = False

    def state(self) -> dict[str, Any]:
        with self.lock:
            return self.session.state()

    def play(self, move: str, ply: int) -> dict[str, Any]:
        with self.lock:
            self.session.play(move, ply)
            if self.session.termination is not None and self.session.failure is None and not self.saved:
                self.kept.keep(self.session.record())
                self.saved = True
            return self.session.state()

    def replay(self) -> str | None:
        """The replay page of the game, once it has ended."""
        with self.lock:
            return page(self.session.record()) if self.saved else None


class BadRequest(Exception):
    def __init__(self, status: HTTPStatus, message: str) -> None:
        super().__init__(message)
        self.status = status


class PlayServer(ThreadingHTTPServer):
    """The page's server, bound at once; it answers once `table` is set and it serves."""

    daemon_threads = True  # a request still being answered does not hold up the end
    table: Table

    def __init__(self, host: str, port: int) -> None:
        self.address_family = socket.AF_INET6 if ":" in host else socket.AF_INET
        super().__init__((host, port), PlayHandler)
        # Bound to a loopback address (however named), only this machine is answered: peers and
        # Host headers are checked. Bound to any other, everyone who reaches it is.
        self.remote = not is_local(str(self.server_address[0]))

    def verify_request(self, request: Any, client_address: Any) -> bool:
        # Refused before a byte is read: a peer from elsewhere gets a closed connection.
        return self.remote or is_local(client_address[0])

    def handle_error(self, request: Any, client_address: Any) -> None:
        if isinstance(sys.exc_info()[1], ConnectionError):
            return  # the peer left before it had its answer: nothing is wrong here
        super().handle_error(request, client_address)

    @property
    def authority(self) -> str:
        """host:port as a URL and a Host header name the server."""
        host, port = str(self.server_address[0]), int(self.server_address[1])
        return f"[{host}]:{port}" if ":" in host else f"{host}:{port}"

    @property
    def url(self) -> str:
        return f"http://{self.authority}/"


class PlayHandler(BaseHTTPRequestHandler):
    server: PlayServer
    timeout = IDLE_SECONDS

    def version_string(self) -> str:
        return "quelmora-play"  # no Python version for a peer to look up

    # path -> method -> the method of this class that answers it
    ROUTES = {
        "/": {"GET": "_page"},
        "/state": {"GET": "_state"},
        "/replay": {"GET": "_replay"},
        "/move": {"POST": "_move"},
    }

    def do_GET(self) -> None:
        self._answer("GET")

    def do_POST(self) -> None:
        self._answer("POST")

    def _answer(self, method: str) -> None:
        try:
            self.body = self._read_body() if method == "POST" else b""
            path = urlsplit(self.path).path
            self._check_host()
            methods = self.ROUTES.get(path)
            if methods is None:
                raise BadRequest(HTTPStatus.NOT_FOUND, f"{method} {path}: no such page")
            if method not in methods:
                raise BadRequest(HTTPStatus.METHOD_NOT_ALLOWED, f"{path} does not take {method}")
            answer: Callable[[], tuple[str, str]] = getattr(self, methods[method])
            kind, body = answer()
        except BadRequest as refused:
            self._send(refused.status, "application/json", json.dumps({"error": str(refused)}))
            return
        self._send(HTTPStatus.OK, kind, body)

    def _check_host(self) -> None:
        """A page of another site can make the browser send requests here under a name of its
        own that resolves to this machine (DNS rebinding); the Host header still carries that
        name, so only the server's own address is answered."""
        if self.server.remote:
            return
        ours = self.server.authority
        if self.headers.get("Host") not in (ours, "localhost:" + ours.rpartition(":")[2]):
            raise BadRequest(HTTPStatus.MISDIRECTED_REQUEST, f"this server answers only as {ours}")

    def _page(self) -> tuple[str, str]:
        return "text/html; charset=utf-8", play_page(self.server.table.state())

    def _state(self) -> tuple[str, str]:
        return "application/json", json.dumps(self.server.table.state())

    def _replay(self) -> tuple[str, str]:
        html = self.server.table.replay()
        if html is None:
            raise BadRequest(HTTPStatus.NOT_FOUND, "the replay opens when the game has ended")
        return "text/html; charset=utf-8", html

    def _move(self) -> tuple[str, str]:
        move, ply = read_move(self._move_body())
        try:
            state = self.server.table.play(move, ply)
        except RefusedMove as refused:
            raise BadRequest(HTTPStatus.CONFLICT if refused.stale else HTTPStatus.BAD_REQUEST, str(refused)) from None
        return "application/json", json.dumps(state)

    def _read_body(self) -> bytes:
        """The request's body, read whole even where it is refused: a connection closed on
        unread bytes is reset, and the peer may lose the answer with it."""
        length = self.headers.get("Content-Length")
        if length is None or not length.isdigit():
            raise BadRequest(HTTPStatus.LENGTH_REQUIRED, "a move request needs its Content-Length")
        if int(length) > DISCARDED_BODY:
            raise BadRequest(HTTPStatus.REQUEST_ENTITY_TOO_LARGE, f"a move request is at most {LARGEST_BODY} bytes")
        return self.rfile.read(int(length))

    def _move_body(self) -> bytes:
        if len(self.body) > LARGEST_BODY:
            raise BadRequest(HTTPStatus.REQUEST_ENTITY_TOO_LARGE, f"a move request is at most {LARGEST_BODY} bytes")
        if self.headers.get_content_type() != "application/json":
            raise BadRequest(HTTPStatus.UNSUPPORTED_MEDIA_TYPE, "a move is sent as application/json")
        return self.body

    def _send(self, status: HTTPStatus, kind: str, body: str) -> None:
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        self.send_header("X-Content-Type-Options", "nosniff")
        self.send_header("Content-Security-Policy", PAGE_POLICY)
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True

    def log_message(self, format: str, *args: Any) -> None:
        pass  # the page's requests are not news on the console; errors reach the page


def read_move(body: bytes) -> tuple[str, int]:
    """The move and ply of a move request, {"move": "e2e4", "ply": 0}; BadRequest says what is
    wrong with anything else."""
    try:
        data = json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError, RecursionError):
        raise BadRequest(HTTPStatus.BAD_REQUEST, "a move request is a JSON object") from None
    if not isinstance(data, dict) or set(data) != {"move", "ply"}:
        raise BadRequest(HTTPStatus.BAD_REQUEST, 'a move request is {"move": UCI text, "ply": a whole number}')
    move, ply = data["move"], data["ply"]
    if not isinstance(move, str) or not 4 <= len(move) <= 5 or not move.isascii() or not move.isalnum():
        raise BadRequest(HTTPStatus.BAD_REQUEST, f"{str(move)[:16]!r} is not a move in UCI text (such as e2e4)")
    if type(ply) is not int:
        raise BadRequest(HTTPStatus.BAD_REQUEST, "ply is a whole number")
    return move, ply


def play_page(state: dict[str, Any]) -> str:
    return filled("play_template.html", "/*STATE*/null", state)


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(prog=PROG, description="Play a game against a bot in a web page, in the fog.")
    parser.add_argument(
        "--bot",
        type=bot_name,
        required=True,
        help=f"the bot: a built-in name ({built_in_names()}) or module:callable, called with seed=",
    )
    colour = parser.add_mutually_exclusive_group()
    colour.add_argument("--white", dest="white", action="store_true", default=True, help="you play White (default)")
    colour.add_argument("--black", dest="white", action="store_false", help="you play Black")
    parser.add_argument("--port", type=at_least(0), default=0, help="the port (default 0: any free one)")
    parser.add_argument(
        "--host",
        default=LOCAL,
        help=f"the address to serve on (default {LOCAL}); one that is not a loopback address "
        "lets other machines play and see the game: unsafe on a network you do not trust",
    )
    parser.add_argument(
        "--seed", type=int, default=0, help="the game's seed, from which the bot's is derived (default 0)"
    )
    parser.add_argument(
        "--fen", type=position, default=START_FEN, help="the start position (default: the standard one)"
    )
    parser.add_argument(
        "--max-plies",
        type=at_least(1),
        default=DEFAULT_MAX_PLIES,
        metavar="PLIES",
        help=f"a game this long is a draw (default {DEFAULT_MAX_PLIES})",
    )
    parser.add_argument(
        "--out",
        metavar="FILE",
        help="save the game's record here as a JSON line (default: quelmora-game-TIME.jsonl); FILE must not exist",
    )
    parser.add_argument("--force", action="store_true", help="write over FILE if it exists")
    args = parser.parse_args(argv)
    args.parser = parser
    return args


def main(argv: list[str] | None = None) -> int:
    args = parse_args(argv)
    try:
        server = PlayServer(args.host, args.port)
    except OSError as error:
        args.parser.error(f"cannot serve on {args.host}:{args.port}: {error.strerror or error}")
    out = args.out or time.strftime("quelmora-game-%Y%m%d-%H%M%S.jsonl")
    with server:
        kept = open_records(args.parser, out, args.force, [args.bot])

        def serve() -> None:
            # The bot may move first, and take its time: Ctrl-C stops that as it stops serving.
            server.table = Table(PlaySession(args.bot, args.white, args.seed, args.fen, args.max_plies), kept)
            print(f"play {args.bot} at {server.url} (Ctrl-C stops the server); the game is saved to {out}", flush=True)
            serve_until_stopped(server)

        return run_until_stopped(PROG, serve, kept)


def serve_until_stopped(server: PlayServer) -> None:
    """Serve until Ctrl-C or SIGTERM, then raise KeyboardInterrupt or Terminated as those signals
    do elsewhere. Here the handlers only ask the server to stop: an exception that a handler
    raises while a finalizer or a weakref callback runs (as when a request's thread ends) is
    printed and dropped, and the server would serve on."""
    if threading.current_thread() is not threading.main_thread():  # signals reach the main thread only
        server.serve_forever()
        return
    caught: list[int] = []

    def stop(number: int, frame: FrameType | None) -> None:
        caught.append(number)
        threading.Thread(target=server.shutdown, daemon=True).start()  # it waits for serve_forever to end

    previous = {number: signal.signal(number, stop) for number in (signal.SIGINT, signal.SIGTERM)}
    try:
        server.serve_forever()
    finally:
        for number, handler in previous.items():
            signal.signal(number, handler)
    if caught:
        raise Terminated if caught[0] == signal.SIGTERM else KeyboardInterrupt


__all__ = ["PlayServer", "PlaySession", "Table", "is_local", "main", "read_move"]

if __name__ == "__main__":
    sys.exit(main())
