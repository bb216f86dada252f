#!/usr/bin/env bash
# Runs self-play under valgrind's leak checker and fails if any block that is definitely lost was
# allocated through the modules (a quelmora frame in its allocation stack).
#
#   scripts/valgrind.sh
#
# Three runs, in the current Python environment with the module installed: single-game self-play
# (examples/selfplay.py), batch self-play on one and on four threads with every output written and
# random playouts (bench/batch.py, whose batches are destroyed, threads joined, before exit), and
# the tests that copy games between the modules (GameBatch.from_games and game(i)). Python's own
# allocator is off so that valgrind sees every object. The interpreter's start-up loses a few
# blocks of its own, reported in the summary; none of them involves the module. Logs are kept
# under $VALGRIND_WORK (default /tmp/quelmora-valgrind-N, N a checksum of the checkout's path).
# Needs valgrind (Debian: apt-get install valgrind); takes a few minutes.
set -euo pipefail
cd "$(dirname "$0")/.."

work=${VALGRIND_WORK:-${TMPDIR:-/tmp}/quelmora-valgrind-$(pwd -P | cksum | cut -d' ' -f1)}
python=$(command -v python || command -v python3)
command -v valgrind >/dev/null || { echo "valgrind.sh: valgrind not found (apt-get install valgrind)" >&2; exit 2; }
mkdir -p "$work"

# The loss records of a log whose allocation stack has a quelmora frame.
module_losses() {
    awk '/definitely lost in loss record/ { record = $0 "\n"; keep = 0; inside = 1; next }
         inside && /^==[0-9]+== *$/ { if (keep) printf "%s", record; inside = 0; next }
         inside { record = record $0 "\n"; if (/quelmora/) keep = 1 }' "$1"
}

status=0
check() {
    local name=$1
    shift
    echo "== valgrind: $name"
    PYTHONMALLOC=malloc valgrind --leak-check=full --show-leak-kinds=definite --num-callers=40 \
        --log-file="$work/$name.log" "$python" "$@" >/dev/null
    grep -E 'definitely lost:' "$work/$name.log" | sed 's/^==[0-9]*== */   /'
    local losses
    losses=$(module_losses "$work/$name.log")
    if [ -n "$losses" ]; then
        echo "!! $name: blocks lost from the modules ($work/$name.log):" >&2
        echo "$losses" >&2
        status=1
    else
        echo "   no block lost from the modules"
    fi
}

check selfplay examples/selfplay.py --games 20 --seed 1 --quiet
check batch bench/batch.py --games 64 --threads 1 4 --rounds 1 --seconds 0.2
check copies -m pytest -q -p no:cacheprovider tests/test_batch.py::test_from_games_and_game_copy_whole_records \
    tests/test_batch.py::test_threads_can_be_changed_between_calls
exit $status
