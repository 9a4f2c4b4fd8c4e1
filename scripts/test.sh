#!/usr/bin/env bash
# Builds KORVEL with its tests and runs the whole suite: once in an optimised build, once under
# AddressSanitizer and UndefinedBehaviorSanitizer (any sanitizer report fails the run). Then both
# programs on the example under valgrind's memcheck (scripts/memcheck.sh), and every fuzz target of
# the input readers for FUZZ_SECONDS seconds each, 60 unless set (scripts/fuzz.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
korvel_need_packages "${KORVEL_BUILD_PACKAGES[@]}" "${KORVEL_TEST_PACKAGES[@]}"
jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4

echo "== optimised build"
cmake -S "$root" -B "$root/build-test" -DCMAKE_BUILD_TYPE=Release -DKORVEL_TESTS=ON >/dev/null
cmake --build "$root/build-test" -j"$jobs"
ctest --test-dir "$root/build-test" -j"$jobs" --output-on-failure

echo "== memcheck of both programs on the example"
bash "$root/scripts/memcheck.sh" "$root/build-test"

echo "== sanitizer build (ASan + UBSan)"
cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DKORVEL_TESTS=ON -DKORVEL_SANITIZE=ON >/dev/null
cmake --build "$root/build-asan" -j"$jobs"
ASAN_OPTIONS=abort_on_error=0:halt_on_error=1:detect_leaks=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir "$root/build-asan" -j"$jobs" --output-on-failure

echo "== fuzzing the input readers"
bash "$root/scripts/fuzz.sh"

echo "All tests passed."
