#!/usr/bin/env bash
# Builds the manylinux wheel (scripts/manylinux_wheel.sh), checks what it holds, installs it with
# its test dependencies into a fresh virtual environment and runs the suite against it.
#
#   scripts/check_wheel.sh [PYTEST_ARGS...]      (default: -q -n auto)
#
# The wheel must carry a manylinux tag, both stub packages (quelmora-stubs, quelmora_batch-stubs)
# and the licence, and each module must export PyInit_<module> and nothing else. The suite runs
# from an empty directory, so that nothing of the source tree can be imported in place of the
# installed wheel, and the run fails unless the modules were imported from the new environment.
# Everything is built and installed under a temporary directory that is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
python=$(command -v python || command -v python3)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ $# -gt 0 ] || set -- -q -n auto

fail() { echo "check_wheel.sh: $*" >&2; exit 1; }

echo "== building the manylinux wheel"
wheel=$(scripts/manylinux_wheel.sh "$work/dist" 2>"$work/build.log") || { cat "$work/build.log" >&2; exit 1; }
echo "$wheel"
"$python" -m auditwheel show "$wheel" | tee "$work/policy.txt"
grep -q 'manylinux_' "$work/policy.txt" || fail "auditwheel names no manylinux policy"

echo "== what the wheel holds"
"$python" -m zipfile -e "$wheel" "$work/unpacked"
for file in quelmora-stubs/__init__.pyi quelmora_batch-stubs/__init__.pyi; do
    [ -f "$work/unpacked/$file" ] || fail "the wheel lacks $file"
done
compgen -G "$work/unpacked/quelmora-*.dist-info/licenses/LICENSE" >/dev/null ||
    compgen -G "$work/unpacked/quelmora-*.dist-info/LICENSE" >/dev/null || fail "the wheel lacks its LICENSE"
for module in quelmora quelmora_batch; do
    library=$(ls "$work/unpacked/$module".*.so)
    echo "nm -D --defined-only $(basename "$library"):"
    nm -D --defined-only "$library" | tee "$work/symbols.txt"
    [ "$(awk '{ print $NF }' "$work/symbols.txt")" = "PyInit_$module" ] ||
        fail "$module exports more than PyInit_$module"
done

echo "== a fresh virtual environment with the wheel and its test dependencies"
"$python" -m venv "$work/venv"
"$work/venv/bin/python" -m pip install --quiet "$wheel[test]"

echo "== the suite against the installed wheel"
cd "$work"
"$work/venv/bin/python" -c '
import sys, quelmora, quelmora_batch
for module in (quelmora, quelmora_batch):
    if not module.__file__.startswith(sys.prefix):
        sys.exit(f"{module.__name__} was imported from {module.__file__}, not from the new environment")
'
"$work/venv/bin/python" -m pytest -p no:cacheprovider "$@" "$repo/tests"
