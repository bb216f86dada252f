#!/usr/bin/env bash
# Builds the extension modules with sanitizers and runs pytest on them inside the current Python
# environment.
#
#   scripts/sanitize.sh                     AddressSanitizer + UndefinedBehaviorSanitizer (and
#                                           libstdc++'s bounds assertions) on the whole suite
#   scripts/sanitize.sh --quick             the same without the long comparison runs (random
#                                           games against python-chess, the examples, the type
#                                           stub) and with the soak test alone for memory
#   scripts/sanitize.sh PYTEST_ARGS...      AddressSanitizer + UndefinedBehaviorSanitizer, pytest
#                                           with these arguments instead
#   scripts/sanitize.sh --thread [PYTEST_ARGS...]
#                                           ThreadSanitizer on every test file whose name has
#                                           thread, batch, fork, pool or info_set in it (or pytest
#                                           with these arguments), after its control race
#   scripts/sanitize.sh --ci                the runs of CI: AddressSanitizer on every test file
#                                           that reaches the C++ code (the rule below), then
#                                           ThreadSanitizer on the thread, batch, fork, pool and
#                                           information set tests without their single-threaded
#                                           long runs
#
# The sanitized modules are built through CMake (QUELMORA_SANITIZE, which also turns the asserts
# on: an assert control must fail its assert before any test runs) and installed (exactly as the
# package installs them, stubs included) under $SANITIZE_BUILD/<sanitizer> (default
# /tmp/quelmora-sanitize-N, N a checksum of the checkout's path), and that directory is put first
# on PYTHONPATH, so the normally installed module is neither used nor replaced. Every report is written under $SANITIZE_BUILD/<sanitizer>/reports (pytest's capture
# would otherwise swallow the report of a process that the sanitizer stops) and any report fails
# the run.
#
# AddressSanitizer: its runtime is preloaded into the interpreter, and Python's own small-object
# allocator is switched off so that every object allocation is checked too. Leak checking is off
# (the interpreter keeps much of its memory until exit); leaks are the business of the leak and
# soak tests and of valgrind. The tests that measure resident memory (test_leaks, test_soak) run in
# a second pass with the quarantine of freed memory turned off: the quarantine holds on to freed
# blocks by design, so resident memory grows under it whether or not anything leaks.
#
# ThreadSanitizer cannot be preloaded (python then crashes at start-up): CMake builds a launcher,
# the interpreter's own main linked with it (tools/tsan/), which is copied next to the
# environment's python as python-tsan so that it runs in the same environment. Before the tests,
# the launcher runs a module with one deliberate data race, and the run fails unless that race is
# reported: a run that cannot see a race proves nothing.
#
# Needs clang with its runtime (Debian: clang-14 libclang-rt-14-dev); cmake and ninja are
# installed into the environment when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

# One build directory per checkout: another clone's CMake cache would refuse this source.
root=${SANITIZE_BUILD:-${TMPDIR:-/tmp}/quelmora-sanitize-$(pwd -P | cksum | cut -d' ' -f1)}
python=$(command -v python || command -v python3)
cxx=$(command -v clang++ || command -v clang++-14 || true)
[ -n "$cxx" ] || { echo "sanitize.sh: clang++ not found (apt-get install clang-14 libclang-rt-14-dev)" >&2; exit 2; }
command -v cmake >/dev/null && command -v ninja >/dev/null || "$python" -m pip install --quiet cmake ninja

# Under AddressSanitizer CI runs every test file that reaches the C++ code, that is every file
# that imports quelmora, quelmora_batch or quelmora_rl (address_tests), but these:
address_exclusions=(
    # They measure resident memory, which the sanitizer's quarantine of freed blocks makes grow:
    # they run in a pass of their own with the quarantine off.
    tests/test_soak.py tests/test_leaks.py
)
# Tests that the address runs leave out, as they cannot run under the sanitizer: ray's own
# setproctitle reads freed memory in the processes of the ray node it starts (not in every run; a
# report that is not this project's), and the node then times out starting.
address_deselections=(tests/test_arena.py::test_ray_plays_the_same_games
    tests/test_train.py::test_rollouts_on_two_ray_actors_train_the_network)
# The files that fork a process with threads run in one process without pytest-xdist: a child
# forked while a worker's messaging thread was inside AddressSanitizer's allocator has been seen
# waiting on the allocator's lock for ever, in Python's own after-fork code.
ci_address_fork_tests=(tests/test_fork.py tests/test_properties_batch.py tests/test_batch_async.py)
# CI's runs share the files between a few pytest-xdist workers: a sanitized process takes a few
# times the memory of a plain one, so no more than four.
ci_jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))
# Long runs of one thread, or of no module code at all, that CI leaves out of ThreadSanitizer.
ci_thread_skips=("tests/test_batch.py::test_batch_plays_exactly_like_single_games[step-1-thread]"
    tests/test_batch.py::test_stub_matches_the_module)

# build SANITIZER [CMAKE_ARGS...]: builds the modules under SANITIZER (address or thread) and
# installs them into $root/SANITIZER.
build() {
    local sanitizer=$1
    shift
    build=$root/$sanitizer
    reports=$build/reports
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_COMPILER="$cxx" \
        -DPython_EXECUTABLE="$python" -DQUELMORA_SANITIZE="$sanitizer" "$@" >/dev/null
    # ninja prints a failing compile on stdout: keep it, and show it when the build fails.
    ninja -C "$build" >"$build/ninja.log" || { cat "$build/ninja.log" >&2; exit 1; }
    # The assert control of tools/asserts breaks a precondition on purpose.
    "$build/tools/asserts/quelmora_assert_control" 2>/dev/null ||
        { echo "sanitize.sh: the assert control went past its assert: this build checks no preconditions" >&2; exit 2; }
    rm -rf "$build/site" "$reports"
    cmake --install "$build" --prefix "$build/site" >/dev/null
    mkdir -p "$reports"
}

# Fails, printing them, if the sanitizer wrote any report.
check_reports() {
    local logs=("$reports"/*)
    [ -e "${logs[0]}" ] || return 0
    cat "${logs[@]}" >&2
    echo "sanitize.sh: the sanitizer reported the errors above (in $reports)" >&2
    exit 1
}

# run PYTHON_ARGS...: `$interpreter` on the sanitized modules; fails on a report or its own failure.
run() {
    local status=0
    env PYTHONPATH="$build/site${PYTHONPATH:+:$PYTHONPATH}" "${sanitizer_env[@]}" "$interpreter" "$@" || status=$?
    check_reports
    return $status
}

# A run that silently picked up the installed module would prove nothing.
check_imported() {
    run -c 'import quelmora, sys; sys.exit(not quelmora.__file__.startswith(sys.argv[1]))' "$build/site" ||
        { echo "sanitize.sh: the sanitized module was not the one imported" >&2; exit 2; }
}

setup_address() {
    local runtime test
    address_deselect=()
    for test in "${address_deselections[@]}"; do address_deselect+=(--deselect "$test"); done
    build address
    runtime=$("$cxx" -print-file-name=libclang_rt.asan-x86_64.so)
    [ -f "$runtime" ] || { echo "sanitize.sh: sanitizer runtime not found ($runtime)" >&2; exit 2; }
    interpreter=$python
    address_env=(LD_PRELOAD="$runtime" PYTHONMALLOC=malloc
        UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan")
    address_options="detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=1:log_path=$reports/asan"
    address_quarantine
    check_imported
}

# address_quarantine [OPTION]: AddressSanitizer's options for the next runs, plus OPTION.
address_quarantine() { sanitizer_env=("${address_env[@]}" ASAN_OPTIONS="$address_options${1:+:$1}"); }

setup_thread() {
    build thread -DQUELMORA_TSAN_TOOLS=ON
    # Next to the environment's python, the launcher finds the environment's pyvenv.cfg and runs
    # in it; outside a virtual environment it is told the interpreter's home instead.
    if "$python" -c 'import sys; sys.exit(sys.prefix == sys.base_prefix)'; then
        interpreter=$(dirname "$python")/python-tsan
        home=()
    else
        interpreter=$build/python-tsan
        home=(PYTHONHOME="$("$python" -c 'import sys; print(sys.prefix)')")
    fi
    # Renamed into place: a launcher that another run is executing cannot be written over.
    cp "$build/tools/tsan/quelmora_tsan_python" "$interpreter.$$"
    mv -f "$interpreter.$$" "$interpreter"
    # die_after_fork=0: a test that forks (multiprocessing's fork start method, say) must not stop
    # the run; ThreadSanitizer refuses a child of a process with threads that starts one by default.
    sanitizer_env=("${home[@]}" TSAN_OPTIONS="halt_on_error=1:die_after_fork=0:log_path=$reports/tsan")
    check_imported
    control_race
}

# The deliberate race of tools/tsan/control_race.cpp must be reported, through the same launcher,
# options and report files as the tests.
control_race() {
    env PYTHONPATH="$build/tools/tsan" "${sanitizer_env[@]}" "$interpreter" \
        -c 'import quelmora_tsan_control; quelmora_tsan_control.race()' || :  # the report fails it
    if ! grep -qs 'ThreadSanitizer: data race .*control_race.cpp' "$reports"/*; then
        echo "sanitize.sh: ThreadSanitizer did not report the control race: this run could not see races" >&2
        exit 2
    fi
    rm -f "$reports"/*
}

thread_tests() {
    local file
    for file in tests/test_*.py; do
        case ${file#tests/} in *thread* | *batch* | *fork* | *pool* | *info_set*) echo "$file" ;; esac
    done
}

# address_tests: the test files of CI's AddressSanitizer run on many workers, by the rule above.
address_tests() {
    local file
    for file in tests/test_*.py; do
        grep -qE '^\s*(import|from) quelmora(_batch|_rl)?\b' "$file" || continue
        case " ${address_exclusions[*]} ${ci_address_fork_tests[*]} " in *" $file "*) continue ;; esac
        echo "$file"
    done
}

# The tests marked forks are left out: after a fork of a process with threads ThreadSanitizer
# stops checking the child, and its runtime can fail there on its own (a signal that reaches a
# thread the child is starting stops it with "CHECK failed ... thr->slot"). They run under
# AddressSanitizer and in the plain suite.
thread_pytest() {
    if [ $# -eq 0 ]; then
        mapfile -t tests < <(thread_tests)
        set -- -q -p no:cacheprovider "${tests[@]}"
    fi
    run -m pytest -m "not forks" "$@"
}

case ${1:-} in
--thread)
    shift
    setup_thread
    thread_pytest "$@"
    ;;
--ci)
    setup_address
    mapfile -t tests < <(address_tests)
    echo "== AddressSanitizer + UndefinedBehaviorSanitizer: ${#tests[@]} test files, then" \
        "${#ci_address_fork_tests[@]} that fork, then ${address_exclusions[*]} without the quarantine"
    run -m pytest -q -p no:cacheprovider -n "$ci_jobs" "${address_deselect[@]}" "${tests[@]}"
    run -m pytest -q -p no:cacheprovider -p no:xdist "${ci_address_fork_tests[@]}"
    address_quarantine quarantine_size_mb=0
    run -m pytest -q -p no:cacheprovider "${address_exclusions[@]}"  # the soak first: it settles the allocator
    setup_thread
    mapfile -t tests < <(thread_tests)
    deselect=()
    for test in "${ci_thread_skips[@]}"; do deselect+=(--deselect "$test"); done
    echo "== ThreadSanitizer (control race reported): ${tests[*]}"
    thread_pytest -q -p no:cacheprovider -n "$ci_jobs" "${deselect[@]}" "${tests[@]}"
    ;;
*)
    setup_address
    slow_tests=()
    memory_tests=(tests/test_soak.py tests/test_leaks.py)  # the soak first: it also settles the sanitizer's allocator
    if [ "${1:-}" = --quick ]; then
        shift
        slow_tests=(tests/test_random_games.py tests/test_examples.py tests/test_stub.py tests/test_leaks.py)
        memory_tests=(tests/test_soak.py)
    fi
    if [ $# -gt 0 ]; then
        run -m pytest "$@"
        exit
    fi
    ignores=()
    for test in tests/test_soak.py tests/test_leaks.py "${slow_tests[@]}"; do ignores+=(--ignore="$test"); done
    run -m pytest -q "${ignores[@]}" "${address_deselect[@]}"
    address_quarantine quarantine_size_mb=0
    run -m pytest -q "${memory_tests[@]}"
    ;;
esac
