#!/usr/bin/env bash
# Builds the libFuzzer programs of the input readers (fuzz/) with clang in build-fuzz/ and runs each
# for FUZZ_SECONDS seconds (default 60) from its seed corpus fuzz/corpus/<target>/, with the
# dictionary fuzz/korvel.dict. New corpus entries go to build-fuzz/work/, never into the source
# tree. A crash, leak, hang or failed check stops the script with status 1 and leaves the input in
# build-fuzz/artifacts/<target>/; keep it as fuzz/regressions/<target>/<name> once the fault is
# fixed, so that the test suite replays it. FUZZ_SEED (default 1) makes a run repeatable.
# Prints one summary line per target: seconds, executions, final corpus size.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
korvel_need_packages "${KORVEL_BUILD_PACKAGES[@]}" clang-14 libclang-rt-14-dev
seconds=${FUZZ_SECONDS:-60}
seed=${FUZZ_SEED:-1}
build="$root/build-fuzz"
jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4
targets=(table data matrix)

echo "== fuzz build (clang, libFuzzer, ASan + UBSan)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_FUZZ=ON -DKORVEL_TESTS=OFF \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build" -j"$jobs" --target "${targets[@]/#/fuzz_}"

summary="$build/fuzz-summary.txt"
: >"$summary"
status=0
for t in "${targets[@]}"; do
    work="$build/work/$t" art="$build/artifacts/$t" tmp="$build/tmp/$t"
    # the input file of every execution lives in memory where it can
    [ -d /dev/shm ] && [ -w /dev/shm ] && tmp="/dev/shm/korvel-fuzz-$t-$$"
    rm -rf "$work" "$art" "$tmp"
    mkdir -p "$work" "$art" "$tmp"
    cp "$root/fuzz/corpus/$t/"* "$work/"
    log="$build/fuzz-$t.log"
    echo "== fuzz_$t for $seconds s"
    rc=0
    TMPDIR="$tmp" ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:quarantine_size_mb=16 UBSAN_OPTIONS=print_stacktrace=1 \
        "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -seed="$seed" -max_len=4096 -timeout=10 \
        -rss_limit_mb=2048 -dict="$root/fuzz/korvel.dict" -artifact_prefix="$art/" -print_final_stats=1 \
        "$work" >"$log" 2>&1 || rc=$?
    runs=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
    secs=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\2/p' "$log" | tail -1)
    line="fuzz_$t: ${secs:-?} s, ${runs:-?} executions, corpus $(ls "$work" | wc -l) inputs"
    if [ "$rc" -ne 0 ] || [ -n "$(ls -A "$art")" ]; then
        line="$line: FAILED (status $rc; inputs in $art; log $log)"
        tail -40 "$log"
        status=1
    fi
    echo "$line" | tee -a "$summary"
    rm -rf "$tmp"
done
exit "$status"
