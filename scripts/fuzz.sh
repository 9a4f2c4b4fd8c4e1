#!/usr/bin/env bash
# Builds the libFuzzer programs of the input readers (fuzz/) with clang in build-fuzz/ and runs the
# six side by side, each for FUZZ_SECONDS seconds (default 60) with the dictionary
# fuzz/korvel.dict. Each target keeps its corpus between runs in build-fuzz/corpus/<target>/: a run
# starts from it and from the seeds fuzz/corpus/<target>/, and ends by merging the two, with what it
# found, into the smallest set of the same coverage. Nothing is written into the source tree.
# A crash, leak, hang or failed check makes the script end with status 1 and leaves the input in
# build-fuzz/artifacts/<target>/; keep it as fuzz/regressions/<target>/<name> once the fault is
# fixed, so that the test suite replays it. FUZZ_SEED (default 1) fixes the random seed, so a run
# from the same corpus is repeatable; FUZZ_JOBS (default: every core) sets the build's jobs.
# Prints one summary line per target, in a fixed order: seconds, executions, corpus size (kept in
# build-fuzz/fuzz-summary.txt).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
korvel_need_packages "${KORVEL_BUILD_PACKAGES[@]}" clang-14 libclang-rt-14-dev
korvel_need_npm
seconds=${FUZZ_SECONDS:-60}
seed=${FUZZ_SEED:-1}
build="$root/build-fuzz"
jobs=${FUZZ_JOBS:-$(nproc)}
targets=(table data matrix checkpoint prep report)

summary="$build/fuzz-summary.txt"
mkdir -p "$build"
rm -f "$summary"
echo "== fuzz build (clang, libFuzzer, ASan + UBSan)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_FUZZ=ON -DKORVEL_TESTS=OFF \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build" -j"$jobs" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:quarantine_size_mb=16 UBSAN_OPTIONS=print_stacktrace=1
common=(-max_len=4096 -timeout=10 -rss_limit_mb=2048)

# fuzz_tmp T: the temporary directory of fuzz_T; the input file of every execution lives in memory
# where it can.
fuzz_tmp() {
    if [ -d /dev/shm ] && [ -w /dev/shm ]; then
        echo "/dev/shm/korvel-fuzz-$1-$$"
    else
        echo "$build/tmp/$1"
    fi
}

# fuzz_one T: runs fuzz_T, then merges its corpus; writes the summary line to $build/fuzz-T.line
# and ends with status 1 when the target found a fault or the merge failed.
fuzz_one() {
    local t=$1
    local prog="$build/fuzz/fuzz_$t" corpus="$build/corpus/$t" art="$build/artifacts/$t"
    local log="$build/fuzz-$t.log" line="$build/fuzz-$t.line" tmp
    tmp=$(fuzz_tmp "$t")
    rm -rf "$art" "$tmp" "$corpus.merged" "$line"
    mkdir -p "$corpus" "$art" "$tmp" "$corpus.merged"
    local rc=0 mrc=0
    TMPDIR="$tmp" "$prog" -max_total_time="$seconds" -seed="$seed" "${common[@]}" -dict="$root/fuzz/korvel.dict" \
        -artifact_prefix="$art/" -print_final_stats=1 "$corpus" "$root/fuzz/corpus/$t" >"$log" 2>&1 || rc=$?
    local runs secs
    runs=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
    secs=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\2/p' "$log" | tail -1)
    if [ "$rc" -eq 0 ] && [ -z "$(ls -A "$art")" ]; then
        # a failed run keeps its corpus as it was, beside the artifact
        TMPDIR="$tmp" "$prog" -merge=1 "${common[@]}" "$corpus.merged" "$corpus" "$root/fuzz/corpus/$t" \
            >"$build/fuzz-$t-merge.log" 2>&1 || mrc=$?
        if [ "$mrc" -eq 0 ]; then
            rm -rf "$corpus"
            mv "$corpus.merged" "$corpus"
        fi
    fi
    rm -rf "$tmp" "$corpus.merged"
    local text="fuzz_$t: ${secs:-?} s, ${runs:-?} executions, corpus $(ls "$corpus" | wc -l) inputs"
    if [ "$rc" -ne 0 ] || [ -n "$(ls -A "$art")" ]; then
        echo "$text: FAILED (status $rc; inputs in $art; log $log)" >"$line"
        return 1
    fi
    if [ "$mrc" -ne 0 ]; then
        echo "$text: FAILED (corpus merge ended with status $mrc; log $build/fuzz-$t-merge.log)" >"$line"
        return 1
    fi
    echo "$text" >"$line"
}

names=$(printf 'fuzz_%s, ' "${targets[@]}")
echo "== ${names%, } side by side for $seconds s"
pids=()
# an interrupted run stops the fuzzers too: they are the children of the runs started here; the
# corpus of a target is left as it was before the run
stop() {
    for p in "${pids[@]}"; do
        pkill -TERM -P "$p" 2>/dev/null || true
        kill "$p" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    for t in "${targets[@]}"; do rm -rf "$(fuzz_tmp "$t")" "$build/corpus/$t.merged"; done
    exit 130
}
trap stop INT TERM
for t in "${targets[@]}"; do
    fuzz_one "$t" &
    pids+=($!)
done
status=0
rcs=()
for i in "${!targets[@]}"; do
    rc=0
    wait "${pids[$i]}" || rc=$?
    rcs+=("$rc")
done
trap - INT TERM

: >"$summary"
for i in "${!targets[@]}"; do
    t=${targets[$i]}
    if [ "${rcs[$i]}" -ne 0 ]; then
        status=1
        tail -40 "$build/fuzz-$t.log"
    fi
    if [ -f "$build/fuzz-$t.line" ]; then
        tee -a "$summary" <"$build/fuzz-$t.line"
    else
        echo "fuzz_$t: FAILED (ended with status ${rcs[$i]} before its summary; log $build/fuzz-$t.log)" | tee -a "$summary"
        status=1
    fi
done
exit "$status"
