"""The play page's server in a thread of the test's process, and raw requests to it, for the
tests of the page with and without a browser."""

from __future__ import annotations

import http.client
import io
import json
import threading
from collections.abc import Iterator
from contextlib import contextmanager
from typing import Any

from quelmora_rl._command_line import Kept
from quelmora_rl.play import PlayServer, PlaySession, Table
from quelmora_rl.records import START_FEN, GameRecord


class Records(io.StringIO):
    name = "the test's records"

    def close(self) -> None:  # kept readable after the server is done with it
        pass

    def records(self) -> list[GameRecord]:
        return [GameRecord.from_json(json.loads(line)) for line in self.getvalue().splitlines()]


@contextmanager
def serving(
    bot: str = "random", white: bool = True, seed: int = 0, fen: str = START_FEN, max_plies: int = 1000
) -> Iterator[tuple[PlayServer, Records]]:
    """A server of one game, answering from a thread until the block ends."""
    out = Records()
    server = PlayServer("127.0.0.1", 0)
    server.table = Table(PlaySession(bot, white, seed, fen, max_plies), Kept(out))
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
    thread.start()
    try:
        yield server, out
    finally:
        server.shutdown()
        server.server_close()
        thread.join(timeout=60)


def request(
    server: PlayServer, method: str, path: str, body: bytes | None = None, headers: dict[str, str] | None = None
) -> tuple[int, bytes]:
    """Exactly these headers (Host as a browser sends it unless given) and body; status and body."""
    host, port = server.server_address[:2]
    connection = http.client.HTTPConnection(host, port, timeout=60)
    try:
        connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        for name, value in {"Host": f"{host}:{port}", **(headers or {})}.items():
            connection.putheader(name, value)
        connection.endheaders(body)
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


def post_move(server: PlayServer, move: str, ply: int) -> tuple[int, Any]:
    body = json.dumps({"move": move, "ply": ply}).encode()
    status, data = request(
        server, "POST", "/move", body, {"Content-Type": "application/json", "Content-Length": str(len(body))}
    )
    return status, json.loads(data)


def get_state(server: PlayServer) -> Any:
    status, data = request(server, "GET", "/state")
    assert status == 200
    return json.loads(data)
