#!/usr/bin/env bash
# Builds KORVEL with its tests and runs every check, in stages side by side:
#   optimised build, then all tests (ctest) beside both programs on the example under valgrind's
#   memcheck (scripts/memcheck.sh), in build-test/;
#   AddressSanitizer + UndefinedBehaviorSanitizer build, then all tests (any report fails), in
#   build-asan/;
#   the libFuzzer targets of the input readers, FUZZ_SECONDS seconds each (default 60), side by
#   side with their corpus kept in build-fuzz/ (scripts/fuzz.sh);
#   the install into a temporary prefix and the README's walk-through from the installed programs
#   (scripts/walkthrough.sh), built in build-install/.
# Each stage writes its output to a log in its build folder; the script prints one line per stage
# as it ends, then a summary in a fixed order, with the tail of the log of every stage that failed.
# The status is 1 when any stage failed. An interrupt stops every stage.
#
# scripts/test.sh --quick: the optimised build and the test suite (ctest) only, output on the
# terminal, for the edit-and-test loop.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"

quick=false
case "${1:-}" in
    "") ;;
    --quick) quick=true ;;
    *)
        echo "usage: scripts/test.sh [--quick]" >&2
        exit 2
        ;;
esac

# Every stage builds and tests with every core; stages that run side by side share them.
jobs=$(nproc)
opt="$root/build-test" asan="$root/build-asan" fuzz="$root/build-fuzz"

opt_configure() { cmake -S "$root" -B "$opt" -DCMAKE_BUILD_TYPE=Release -DKORVEL_TESTS=ON >/dev/null; }

if $quick; then
    korvel_need_packages "${KORVEL_BUILD_PACKAGES[@]}" libgtest-dev
    korvel_need_npm
    opt_configure
    cmake --build "$opt" -j"$jobs"
    ctest --test-dir "$opt" -j"$jobs" --output-on-failure
    exit 0
fi

# Installed once here: the stages never run apt-get side by side.
korvel_need_packages "${KORVEL_BUILD_PACKAGES[@]}" "${KORVEL_TEST_PACKAGES[@]}"
korvel_need_npm

state=$(mktemp -d "${TMPDIR:-/tmp}/korvel-test-XXXXXX")
# stage ids in the order of the summary, with their labels and logs
ids=(opt-build opt-tests memcheck asan-build asan-tests fuzz walkthrough)
declare -A label=(
    [opt-build]="optimised build" [opt-tests]="optimised tests" [memcheck]="memcheck of the example"
    [asan-build]="sanitizer build" [asan-tests]="sanitizer tests" [fuzz]="fuzzing (${FUZZ_SECONDS:-60} s)"
    [walkthrough]="install and walk-through"
)
declare -A log=(
    [opt-build]="$opt/build.log" [opt-tests]="$opt/ctest.log" [memcheck]="$opt/memcheck.log"
    [asan-build]="$asan/build.log" [asan-tests]="$asan/ctest.log" [fuzz]="$fuzz/fuzz.log"
    [walkthrough]="$root/build-install/walkthrough.log"
)

# stage ID COMMAND...: runs the command with its output in the stage's log and leaves
# "<status> <seconds>" in $state/ID; returns the command's status.
stage() {
    local id=$1 rc=0 t0=$SECONDS
    shift
    mkdir -p "$(dirname "${log[$id]}")"
    "$@" >"${log[$id]}" 2>&1 </dev/null || rc=$?
    echo "$rc $((SECONDS - t0))" >"$state/$id.tmp"
    mv "$state/$id.tmp" "$state/$id"
    return "$rc"
}

# skip ID REASON: a stage that did not run because the one it needs failed.
skip() { echo "skip 0 $2" >"$state/$1"; }

# The fuzz build leads to the longest stage, so the other two builds give way to it (nice).
build_opt() { opt_configure && nice -n 10 cmake --build "$opt" -j"$jobs"; }
build_asan() {
    cmake -S "$root" -B "$asan" -DCMAKE_BUILD_TYPE=Debug -DKORVEL_TESTS=ON -DKORVEL_SANITIZE=ON >/dev/null &&
        nice -n 10 cmake --build "$asan" -j"$jobs"
}
# the test run of a build folder, then one line "skipped (N): <reason>" per reason a test gave
# for skipping (the line after GoogleTest's "<file>:<line>: Skipped")
run_ctest() {
    local rc=0
    ctest --test-dir "$1" -j"$jobs" --output-on-failure || rc=$?
    local last="$1/Testing/Temporary/LastTest.log"
    if [ -f "$last" ]; then
        grep -A1 ': Skipped$' "$last" | grep -v -e ': Skipped$' -e '^--$' | sort | uniq -c |
            sed -E 's/^ *([0-9]+) /skipped (\1): /' || true
    fi
    return "$rc"
}
run_ctest_asan() {
    ASAN_OPTIONS=abort_on_error=0:halt_on_error=1:detect_leaks=1 \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 run_ctest "$asan"
}

# The three chains of stages; the tests and memcheck of a build run side by side once it is built.
opt_chain() {
    if stage opt-build build_opt; then
        stage opt-tests run_ctest "$opt" &
        stage memcheck bash "$root/scripts/memcheck.sh" "$opt" &
        wait
    else
        skip opt-tests "the optimised build failed"
        skip memcheck "the optimised build failed"
    fi
}
asan_chain() {
    if stage asan-build build_asan; then
        stage asan-tests run_ctest_asan
    else
        skip asan-tests "the sanitizer build failed"
    fi
}
fuzz_chain() { FUZZ_JOBS="$jobs" stage fuzz bash "$root/scripts/fuzz.sh"; }
walk_chain() { stage walkthrough nice -n 10 bash "$root/scripts/walkthrough.sh"; }

# Each chain runs in a process group of its own (job control on), so that stopping it stops
# everything it started.
set -m
pids=()
stop_all() {
    local p
    for p in "${pids[@]}"; do kill -TERM -- "-$p" 2>/dev/null || true; done
}
interrupted() {
    trap - INT TERM
    stop_all
    wait 2>/dev/null || true
    echo "test.sh: interrupted; every stage stopped (logs in build-test/, build-asan/, build-fuzz/)" >&2
    rm -rf "$state"
    exit 130
}
trap interrupted INT TERM
trap 'stop_all; rm -rf "$state"' EXIT

echo "== stages side by side on $jobs cores; logs in build-test/, build-asan/, build-fuzz/"
fuzz_chain &
pids+=($!)
opt_chain &
pids+=($!)
asan_chain &
pids+=($!)
walk_chain &
pids+=($!)

# One line per stage as it ends, in the order they end.
declare -A reported=()
running=true
while $running; do
    running=false
    for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && running=true; done
    $running && sleep 1
    for id in "${ids[@]}"; do
        [ -f "$state/$id" ] && [ -z "${reported[$id]:-}" ] || continue
        reported[$id]=1
        read -r rc _ <"$state/$id"
        case "$rc" in
            0) printf '[%4d s] %s: ok\n' "$SECONDS" "${label[$id]}" ;;
            skip) ;;
            *) printf '[%4d s] %s: FAILED\n' "$SECONDS" "${label[$id]}" ;;
        esac
    done
done
wait || true
pids=()

status=0
echo "== summary"
for id in "${ids[@]}"; do
    rc=missing secs=0 why=""
    [ -f "$state/$id" ] && read -r rc secs why <"$state/$id"
    rel=${log[$id]#"$root/"}
    case "$rc" in
        0) printf '  %-8s %4d s  %-26s %s\n' ok "$secs" "${label[$id]}" "$rel" ;;
        skip)
            printf '  %-8s %4s    %-26s %s\n' skipped - "${label[$id]}" "($why)"
            status=1
            ;;
        *)
            printf '  %-8s %4d s  %-26s %s\n' FAILED "$secs" "${label[$id]}" "$rel"
            status=1
            ;;
    esac
    # what the stage found: test counts and the reasons of skipped tests, the memcheck verdict, the
    # executions and corpus of each fuzz target
    [ "$rc" = skip ] && continue
    case "$id" in
        opt-tests | asan-tests)
            sed -n -e '/tests passed, /p' -e '/^The following tests FAILED:$/,/^Errors while running CTest$/{/ - /p}' \
                -e '/^skipped ([0-9]*): /p' "${log[$id]}"
            ;;
        memcheck | walkthrough) tail -1 "${log[$id]}" ;;
        fuzz) cat "$fuzz/fuzz-summary.txt" ;;
    esac 2>/dev/null | sed 's/^[[:space:]]*/             /' || true
done
for id in "${ids[@]}"; do
    rc=missing
    [ -f "$state/$id" ] && read -r rc _ <"$state/$id"
    case "$rc" in 0 | skip) continue ;; esac
    # the end of the log without the progress lines of make and ctest: the errors, the output of
    # the failed tests and the summary
    echo "== ${label[$id]} failed; the end of ${log[$id]}:"
    grep -v -E -e '^\[ *[0-9]+%\] ' -e '^ +Start +[0-9]+: ' -e '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*( Passed|\*\*\*Skipped) +[0-9.]+ sec$' \
        "${log[$id]}" 2>/dev/null | tail -60 || echo "(no log)"
done
[ "$status" -eq 0 ] && echo "All tests passed in $SECONDS s."
exit "$status"
