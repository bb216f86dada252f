#!/usr/bin/env bash
# Runs a command N times in a row while one busy loop per core keeps every core busy, and counts
# the runs that failed: a test that passes only on an idle machine fails here.
#
#   scripts/under_load.sh 20 python -m pytest -q -x -p no:cacheprovider tests/test_batch_threads.py
#
# Prints one line per run (the last lines of a failed run's output beneath it) and a summary;
# exits 1 if any run failed.
set -u
n=${1:?usage: scripts/under_load.sh N command [args...]}
shift
[ $# -gt 0 ] || { echo "usage: scripts/under_load.sh N command [args...]" >&2; exit 2; }

hogs=()
for _ in $(seq "$(nproc)"); do (while :; do :; done) & hogs+=($!); done
stop() { kill "${hogs[@]}" 2>/dev/null; wait "${hogs[@]}" 2>/dev/null; }
trap stop EXIT

fails=0
log=$(mktemp)
for i in $(seq "$n"); do
    if "$@" >"$log" 2>&1; then
        echo "run $i: ok"
    else
        fails=$((fails + 1))
        echo "run $i: FAILED"
        tail -n 5 "$log" | sed 's/^/    /'
    fi
done
rm -f "$log"
echo "under load ($(nproc) busy processes): $fails of $n runs failed"
[ "$fails" = 0 ]
