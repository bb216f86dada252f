#!/usr/bin/env bash
# Fails if a commit after BASE has a subject (its first line) over 72 characters, and names each.
#
#   scripts/check_commits.sh BASE    # BASE: a commit, branch or tag; checks BASE..HEAD
#
# Works on the repository of the current directory. CI runs it from the last commit made before
# the rule, since older history is not rewritten.
set -euo pipefail
export LC_ALL=C.UTF-8  # count characters, not bytes

base=${1:?usage: scripts/check_commits.sh BASE}
git rev-parse --verify --quiet "$base^{commit}" >/dev/null || { echo "check_commits.sh: no commit '$base'" >&2; exit 2; }

long=0
while IFS= read -r line; do
    subject=${line#* }
    if [ "${#subject}" -gt 72 ]; then
        echo "${line%% *}: subject of ${#subject} characters (at most 72): $subject"
        long=$((long + 1))
    fi
done < <(git log --format='%h %s' "$base..HEAD")
if [ "$long" -gt 0 ]; then
    echo "check_commits.sh: $long commit subjects after $base are over 72 characters" >&2
    exit 1
fi
