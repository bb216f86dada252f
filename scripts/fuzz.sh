#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ from the plain C++ sources (with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET [PARALLEL_JOBS [TARGET...]]]
#
# Defaults: 10 s per target, 1 job, every target (fen uci game batch bytes). Each target starts from a
# copy of its seed corpus in fuzz/corpus/<target> and grows it under $FUZZ_WORK (default
# /tmp/quelmora-fuzz), so the repository is never written to. Any crash, sanitizer report or
# broken invariant stops that target, leaves the input in $FUZZ_WORK/artifacts and makes the
# script exit non-zero. Needs clang with its runtime (Debian: clang-14 libclang-rt-14-dev).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-10}
jobs=${2:-1}
shift $(($# < 2 ? $# : 2))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fen uci game batch bytes)
work=${FUZZ_WORK:-/tmp/quelmora-fuzz}

cxx=$(command -v clang++ || command -v clang++-14 || true)
[ -n "$cxx" ] || { echo "fuzz.sh: clang++ not found (apt-get install clang-14 libclang-rt-14-dev)" >&2; exit 2; }

sources=(src/core/*.cpp src/perception/*.cpp src/game/*.cpp src/learning/*.cpp)
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -Isrc -Ifuzz
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -pthread)
# The batch and bytes targets also link the batched core, which runs its own threads (hence
# -pthread).
batch_sources=(src/batch/*.cpp)
sources_of() { case "$1" in batch | bytes) echo "${batch_sources[@]}" ;; esac; }
mkdir -p "$work/bin" "$work/artifacts"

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
        "$work/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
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
        cat "$work/$target"-*.log | grep -E -A 30 'ERROR|invariant broken|runtime error|deadly signal' |
            head -n 60 >&2 || true
        return 1
    fi
}

# Every source compiled once, all at the same time, then one link per target.
object_of() { echo "$work/obj/$(echo "$1" | tr / _).o"; }
build() {
    local files=("${sources[@]}") file pids=() pid objects=() target extra
    for target in "${targets[@]}"; do files+=("fuzz/${target}_target.cpp" $(sources_of "$target")); done
    # Targets that share sources compile them once.
    mapfile -t files < <(printf '%s\n' "${files[@]}" | sort -u)
    mkdir -p "$work/obj"
    for file in "${files[@]}"; do
        "$cxx" "${flags[@]}" -c "$file" -o "$(object_of "$file")" &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid"; done
    for file in "${sources[@]}"; do objects+=("$(object_of "$file")"); done
    for target in "${targets[@]}"; do
        extra=()
        for file in $(sources_of "$target"); do extra+=("$(object_of "$file")"); done
        "$cxx" "${flags[@]}" "$(object_of "fuzz/${target}_target.cpp")" "${extra[@]}" "${objects[@]}" \
            -o "$work/bin/$target"
    done
}

status=0
build
for target in "${targets[@]}"; do
    run_target "$target" || status=1
done
exit $status
