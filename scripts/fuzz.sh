#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ through CMake (QUELMORA_FUZZ: the layers and the targets
# with AddressSanitizer, UndefinedBehaviorSanitizer and the asserts) and runs each for a bounded
# time.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET [PARALLEL_JOBS [TARGET...]]]
#
# Defaults: 10 s per target, 1 job, every target (one per fuzz/<target>_target.cpp). The targets
# run at the same time, each on JOBS processes, so a run takes about SECONDS. Each target
# starts from a copy of its seed corpus in fuzz/corpus/<target> and grows it under $FUZZ_WORK
# (default /tmp/quelmora-fuzz-N, N a checksum of the checkout's path), where the build lives too,
# so the repository is never written to.
# Any crash, sanitizer report, failed assert or broken invariant stops that target, leaves the
# input in $FUZZ_WORK/artifacts and makes the script exit non-zero. Needs clang with its runtime
# (Debian: clang-14 libclang-rt-14-dev); cmake and ninja are installed into the current Python
# environment when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-10}
jobs=${2:-1}
shift $(($# < 2 ? $# : 2))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for source in fuzz/*_target.cpp; do
        source=${source#fuzz/}
        targets+=("${source%_target.cpp}")
    done
fi
work=${FUZZ_WORK:-${TMPDIR:-/tmp}/quelmora-fuzz-$(pwd -P | cksum | cut -d' ' -f1)}  # one per checkout: another's build would refuse this source
build=$work/build

python=$(command -v python || command -v python3)
cxx=$(command -v clang++ || command -v clang++-14 || true)
[ -n "$cxx" ] || { echo "fuzz.sh: clang++ not found (apt-get install clang-14 libclang-rt-14-dev)" >&2; exit 2; }
command -v cmake >/dev/null && command -v ninja >/dev/null || "$python" -m pip install --quiet cmake ninja
mkdir -p "$work/artifacts"

# One libFuzzer process per job, all on the same corpus directory: each reloads the inputs the
# others add. The executions of all of them are summed.
run_target() {
    local target=$1 corpus="$work/corpus/$1" pids=() failed=0 i
    mkdir -p "$corpus"
    # Logs of an earlier run with more jobs would be summed with these.
    rm -f "$work/$target"-*.log
    cp -n fuzz/corpus/"$target"/* "$corpus"/
    echo "== $target: ${seconds}s x $jobs job(s), logs $work/$target-*.log"
    for ((i = 0; i < jobs; i++)); do
        "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
            -artifact_prefix="$work/artifacts/$target-" "$corpus" >"$work/$target-$i.log" 2>&1 &
        pids+=($!)
    done
    for i in "${!pids[@]}"; do wait "${pids[$i]}" || failed=1; done
    local executions
    executions=$(cat "$work/$target"-*.log | sed -n 's/^stat::number_of_executed_units: *//p' |
                 awk '{ n += $1 } END { print n + 0 }')
    echo "   executions: $executions, corpus: $(ls "$corpus" | wc -l) inputs"
    if [ $failed -ne 0 ]; then
        echo "!! $target FAILED; the input is under $work/artifacts" >&2
        cat "$work/$target"-*.log | grep -E -A 30 'ERROR|invariant broken|assertion failed|runtime error|deadly signal' |
            head -n 60 >&2 || true
        return 1
    fi
}

# The targets, and the assert control of tools/asserts, which breaks a precondition on purpose: a
# build whose asserts were off would check nothing beyond the targets' own invariants.
build() {
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_COMPILER="$cxx" \
        -DPython_EXECUTABLE="$python" -DQUELMORA_FUZZ=ON >/dev/null
    cmake --build "$build" --target quelmora_assert_control "${targets[@]/#/fuzz_}" >"$build/build.log" ||
        { cat "$build/build.log" >&2; exit 1; }
    "$build/tools/asserts/quelmora_assert_control" 2>/dev/null ||
        { echo "fuzz.sh: the assert control went past its assert: this build checks no preconditions" >&2; exit 2; }
}

# All targets at once, so that a run takes SECONDS whatever the number of targets; each one's
# summary is printed when all are done, in order.
status=0
build
pids=()
for target in "${targets[@]}"; do
    run_target "$target" >"$work/$target.summary" 2>&1 &
    pids+=($!)
done
for i in "${!targets[@]}"; do
    if wait "${pids[$i]}"; then cat "$work/${targets[$i]}.summary"; else cat "$work/${targets[$i]}.summary" >&2; status=1; fi
done
exit $status
