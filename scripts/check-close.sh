#!/usr/bin/env bash
# Checks that the working tree's KORVEL-EM stays numerically close to that of an earlier commit
# (default HEAD) where the two may differ in the last digits: on the bundled example, fruitfly
# data-small (sdim 4) and arth800 (sdim 3), plain and accelerated EM, each run for exactly 100 and
# 2000 iterations (cond 0): every model file and log-likelihood of plain EM within --tol relative
# (default 1e-9; scripts/compare-results.py says how each is scaled). The accelerated runs are
# reported beside the difference between the earlier commit's own builds with its two BLAS
# (base-gsl and base-openblas): the step lengths of the accelerated EM amplify rounding, so that is
# the yardstick of how far the last digits alone move them. The earlier commit is built from `git
# archive` in build-close/. Prints the comparison of every case; exit status 1 when a plain EM
# case is not close.
# Usage: scripts/check-close.sh [commit] [--tol T]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rev=HEAD
tol=1e-9
while [ $# -gt 0 ]; do
    case "$1" in
        --tol) tol=$2; shift 2 ;;
        *) rev=$1; shift ;;
    esac
done
shared="$root/../shared/data"
work="$root/build-close"
jobs=$(nproc)

. "$root/scripts/base-src.sh"
korvel_base_source "$root" "$work" "$rev"
for side in base base-openblas new; do
    src="$work/base-src"
    [ "$side" = new ] && src="$root"
    blas=gsl
    [ "$side" != base ] && blas=openblas
    cmake -S "$src" -B "$work/build-$side" -DCMAKE_BUILD_TYPE=Release -DKORVEL_TESTS=OFF -DKORVEL_BLAS=$blas >/dev/null
    cmake --build "$work/build-$side" -j"$jobs" --target KORVEL-EM korvel-settings >/dev/null
    if [ "$side" != new ]; then echo "$commit" >"$work/build-$side/.korvel-commit"; fi
done

cases=()
for data in "example:$root/examples/data.txt:sdim=3" "fruitfly-small:$shared/fruitfly/data-small/data.txt:sdim=4" \
    "arth800:$shared/arth800/data.txt:sdim=3"; do
    IFS=: read -r name file sdim <<<"$data"
    for accel in 0 1; do
        for nloop in 100 2000; do
            d="$work/runs/$name-accel$accel-nloop$nloop"
            mkdir -p "$d/in"
            cp "$file" "$d/in/data.txt"
            "$work/build-new/tools/korvel-settings" --from "$root/examples/KORVEL-EM.set" "$sdim" \
                accel=$accel nloop=$nloop cond=0 >"$d/in/KORVEL-EM.set"
            cases+=("$d")
        done
    done
done

# run SIDE DIR: the earlier or the working tree's KORVEL-EM on a copy of DIR/in, in DIR/SIDE.
run() {
    local side=$1 d=$2
    mkdir -p "$d/$side"
    cp "$d/in/"* "$d/$side/"
    (cd "$d/$side" && KORVEL_THREADS=1 OPENBLAS_NUM_THREADS=1 "$work/build-$side/apps/KORVEL-EM" >/dev/null 2>"$d/$side.err") ||
        { echo "$d/$side: KORVEL-EM failed:" >&2; cat "$d/$side.err" >&2; exit 1; }
}
export -f run
export work
printf '%s\n' "${cases[@]}" | xargs -P "$jobs" -I{} bash -c 'run base {} && run new {} && run base-openblas {}'

status=0
for d in "${cases[@]}"; do
    echo "$(basename "$d"): earlier commit against the working tree"
    case "$d" in
        *accel0*) python3 "$root/scripts/compare-results.py" "$d/base" "$d/new" --tol "$tol" || status=1 ;;
        *)
            python3 "$root/scripts/compare-results.py" "$d/base" "$d/new" --tol "$tol" || true
            echo "$(basename "$d"): yardstick, the earlier commit with its two BLAS"
            python3 "$root/scripts/compare-results.py" "$d/base" "$d/base-openblas" --tol "$tol" | tail -1 || true
            ;;
    esac
done
exit $status
