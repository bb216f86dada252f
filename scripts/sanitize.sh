#!/usr/bin/env bash
# Builds the extension modules with AddressSanitizer and UndefinedBehaviorSanitizer (and
# libstdc++'s bounds assertions) and runs pytest on them inside the current Python environment.
#
#   scripts/sanitize.sh                   the whole suite
#   scripts/sanitize.sh --quick           the suite without the long comparison runs (random
#                                         games against python-chess, the examples, the type
#                                         stub) and with the soak test alone for memory
#   scripts/sanitize.sh PYTEST_ARGS...    pytest with these arguments instead
#
# The sanitized modules are built and installed (exactly as the package installs them, stubs
# included) under $SANITIZE_BUILD (default /tmp/quelmora-sanitize), and that directory is put
# first on PYTHONPATH, so the normally installed module is neither used nor replaced. The
# sanitizer runtime is preloaded into the interpreter, and Python's own small-object allocator
# is switched off so that every object allocation is checked too. Leak checking is off (the
# interpreter keeps much of its memory until exit); leaks are the business of the leak and soak
# tests and of valgrind. Any report aborts the run with a non-zero exit.
#
# The tests that measure resident memory (test_leaks, test_soak) run in a second pass with
# AddressSanitizer's quarantine of freed memory turned off: the quarantine holds on to freed
# blocks by design, so resident memory grows under it whether or not anything leaks.
#
# Needs clang with its runtime (Debian: clang-14 libclang-rt-14-dev); cmake and ninja are
# installed into the environment when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${SANITIZE_BUILD:-/tmp/quelmora-sanitize}
python=$(command -v python || command -v python3)
cxx=$(command -v clang++ || command -v clang++-14 || true)
[ -n "$cxx" ] || { echo "sanitize.sh: clang++ not found (apt-get install clang-14 libclang-rt-14-dev)" >&2; exit 2; }
command -v cmake >/dev/null && command -v ninja >/dev/null || "$python" -m pip install --quiet cmake ninja

sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=all -shared-libasan"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_COMPILER="$cxx" \
    -DPython_EXECUTABLE="$python" \
    -DCMAKE_CXX_FLAGS="-O1 -g -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS $sanitizers" \
    -DCMAKE_MODULE_LINKER_FLAGS="$sanitizers" >/dev/null
ninja -C "$build" >/dev/null
rm -rf "$build/site"
cmake --install "$build" --prefix "$build/site" >/dev/null

runtime=$("$cxx" -print-file-name=libclang_rt.asan-x86_64.so)
[ -f "$runtime" ] || { echo "sanitize.sh: sanitizer runtime not found ($runtime)" >&2; exit 2; }

asan="detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=1"
run() {
    env LD_PRELOAD="$runtime" PYTHONPATH="$build/site${PYTHONPATH:+:$PYTHONPATH}" PYTHONMALLOC=malloc \
        ASAN_OPTIONS="$asan${extra_asan:+:$extra_asan}" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        "$python" "$@"
}

# A run that silently picked up the installed module would prove nothing.
extra_asan='' run -c 'import quelmora, sys; sys.exit(not quelmora.__file__.startswith(sys.argv[1]))' "$build/site" ||
    { echo "sanitize.sh: the sanitized module was not the one imported" >&2; exit 2; }

slow_tests=()
memory_tests=(tests/test_soak.py tests/test_leaks.py)  # the soak first: it also settles the sanitizer's allocator
if [ "${1:-}" = --quick ]; then
    shift
    slow_tests=(tests/test_random_games.py tests/test_examples.py tests/test_stub.py tests/test_leaks.py)
    memory_tests=(tests/test_soak.py)
fi
if [ $# -gt 0 ]; then
    extra_asan='' run -m pytest "$@"
    exit
fi
ignores=()
for test in tests/test_soak.py tests/test_leaks.py "${slow_tests[@]}"; do ignores+=(--ignore="$test"); done
extra_asan='' run -m pytest -q "${ignores[@]}"
extra_asan=quarantine_size_mb=0 run -m pytest -q "${memory_tests[@]}"
