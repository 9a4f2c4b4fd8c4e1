#!/usr/bin/env bash
# Builds KORVEL optimised in build-bench/ (reference CBLAS) and build-bench-openblas/ (OpenBLAS)
# and prints the benchmark table of each: the cost of one EM iteration against its BLAS floor,
# the whole programs on 20000 genes and the time to read their data.
#   scripts/bench.sh [gsl|openblas|both] [korvel-bench options]   (default: both)
# OpenBLAS runs on one thread unless OPENBLAS_NUM_THREADS is set. korvel-bench --help lists the
# options (gene and module counts, iterations, the whole-program data set).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
which=${1:-both}
[ $# -gt 0 ] && shift
case "$which" in
    gsl) blases=(gsl) ;;
    openblas) blases=(openblas) ;;
    both) blases=(gsl openblas) ;;
    *) echo "usage: scripts/bench.sh [gsl|openblas|both] [korvel-bench options]" >&2; exit 1 ;;
esac
korvel_need_packages "${KORVEL_BUILD_PACKAGES[@]}"
for b in "${blases[@]}"; do
    [ "$b" = openblas ] && korvel_need_packages libopenblas-dev
done
jobs=$(nproc)

for b in "${blases[@]}"; do
    build="$root/build-bench"
    [ "$b" = openblas ] && build="$root/build-bench-openblas"
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVEL_TESTS=OFF -DKORVEL_BLAS="$b" >/dev/null
    cmake --build "$build" -j"$jobs" --target korvel-bench >/dev/null
    if [ "$b" = openblas ]; then
        # One thread unless the caller says otherwise: the floor and the iteration then run on the
        # same single core, and OpenBLAS's threads only add overhead to these small products.
        threads=${OPENBLAS_NUM_THREADS:-1}
        echo "== BLAS: openblas, OPENBLAS_NUM_THREADS=$threads ($(nproc) cores)"
        OPENBLAS_NUM_THREADS=$threads "$build/bench/korvel-bench" "$@"
    else
        echo "== BLAS: gsl reference CBLAS ($(nproc) cores)"
        "$build/bench/korvel-bench" "$@"
    fi
    echo
done
