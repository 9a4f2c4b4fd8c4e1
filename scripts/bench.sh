#!/usr/bin/env bash
# Builds KORVEL optimised in build-bench/ (OpenBLAS, the default build) and, with gsl or both, in
# build-bench-gsl/ (GSL's reference CBLAS), and prints the benchmark table of each: one EM
# iteration against its matrix-matrix and per-point floors, the thread speed-up of one fit, the
# whole programs on 20000 genes and the time to read their data.
#   scripts/bench.sh [openblas|gsl|both] [korvel-bench options]   (default: openblas)
# korvel-bench --help lists the options (gene, module and thread counts, iterations, the
# whole-program data set).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
which=${1:-openblas}
[ $# -gt 0 ] && shift
case "$which" in
    gsl) blases=(gsl) ;;
    openblas) blases=(openblas) ;;
    both) blases=(gsl openblas) ;;
    *) echo "usage: scripts/bench.sh [openblas|gsl|both] [korvel-bench options]" >&2; exit 1 ;;
esac
korvel_need_packages "${KORVEL_BUILD_PACKAGES[@]}"
jobs=$(nproc)

for b in "${blases[@]}"; do
    build="$root/build-bench"
    [ "$b" = gsl ] && build="$root/build-bench-gsl"
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVEL_TESTS=OFF -DKORVEL_BLAS="$b" >/dev/null
    cmake --build "$build" -j"$jobs" --target korvel-bench >/dev/null
    echo "== BLAS: $b ($(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg))"
    "$build/bench/korvel-bench" "$@"
    echo
done
