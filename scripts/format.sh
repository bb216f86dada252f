#!/usr/bin/env bash
# Formats the tracked Python and C++ files as pyproject.toml ([tool.ruff]) and .clang-format say:
# ruff's lint fixes (the import order among them) and its formatter, then clang-format.
#
#   scripts/format.sh           # rewrites the files in place
#   scripts/format.sh --check   # changes nothing; fails if a lint finding is left or a file is not
#                               # as the formatters would write it (CI runs this)
#
# Needs ruff and clang-format at the versions the test extra pins (pip install '.[test]'):
# another version may format differently, so it is refused.
set -euo pipefail
cd "$(dirname "$0")/.."

case ${1:-} in
    "" | --check) ;;
    *) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac

# require TOOL VERSION_OUTPUT: TOOL on PATH at the version pyproject.toml pins.
require() {
    local pinned found
    pinned=$(sed -n "s/.*\"$1==\([^\"]*\)\".*/\1/p" pyproject.toml)
    command -v "$1" >/dev/null || { echo "format.sh: $1 not found (pip install '.[test]')" >&2; exit 2; }
    found=$("$1" --version | grep -o '[0-9][0-9.]*' | head -n 1)
    if [ "$found" != "$pinned" ]; then
        echo "format.sh: $1 $found, but pyproject.toml pins $pinned (pip install '.[test]')" >&2
        exit 2
    fi
}
require ruff
require clang-format

mapfile -t cpp < <(git ls-files -- '*.cpp' '*.h')

if [ "${1:-}" = --check ]; then
    failed=0  # every check runs, so that one run reports everything
    ruff check . || failed=1
    ruff format --check . || failed=1
    clang-format --dry-run -Werror "${cpp[@]}" || failed=1
    exit "$failed"
fi
ruff check --fix .
ruff format .
clang-format -i "${cpp[@]}"
