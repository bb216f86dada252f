"""Memory of games: the size of one object, and the resident memory that many live games add.

The resident memory is measured in a fresh interpreter, so that nothing the benchmark itself
allocated (sampled positions, torch, OpenSpiel) blurs the difference.
"""

from __future__ import annotations

import json
import subprocess
import sys

LIVE_GAMES = 100_000

_RSS_PROBE = """
import json, os, sys
from quelmora import SelfPlayGame

def resident():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

first = SelfPlayGame()
before = resident()
games = [SelfPlayGame() for _ in range(int(sys.argv[1]))]
after = resident()
print(json.dumps({"games": len(games), "rss_delta_bytes": after - before,
                  "object_bytes": sys.getsizeof(first)}))
"""


def game_size(game_class) -> int:
    return sys.getsizeof(game_class())


def live_games_rss(count: int = LIVE_GAMES) -> dict:
    """Resident memory added by `count` live games (and the list holding them)."""
    done = subprocess.run(
        [sys.executable, "-c", _RSS_PROBE, str(count)], capture_output=True, text=True, timeout=300, check=True
    )
    return json.loads(done.stdout)
