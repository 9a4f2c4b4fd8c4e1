#!/usr/bin/env bash
# Speed-up of KORVEL-EM-MPI over KORVEL-EM: nstart 16 on a simulated 5000-gene data set, for
# P = 1, 2, 4, 8 ranks (up to the machine's cores). Also checks that every result file is the same.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
korvel_need_packages "${KORVEL_BUILD_PACKAGES[@]}" libopenmpi-dev openmpi-bin bc
build="$root/build-bench-mpi"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVEL_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
[ -x "$build/apps/KORVEL-EM-MPI" ] || { echo "MPI was not found: KORVEL-EM-MPI is not built" >&2; exit 1; }

genes=${BENCH_GENES:-5000}
nloop=${BENCH_NLOOP:-400}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tools/korvel-sim" -g "$genes" -k 5 -t 20 -r 3 -u 0.1 -s 7 -o "$work/data" >/dev/null
"$build/tools/korvel-settings" sdim=5 nstart=16 nloop="$nloop" cond=1e-9 >"$work/data/KORVEL-EM.set"

results="bic.dat eigen.dat observation_matrix.dat system_matrix.dat variance_obserbation.dat projection_matrix.dat initial_state.dat state_prediction.dat state_filtering.dat state_smoothing.dat data_prediction.dat data_filtering.dat data_smoothing.dat"
run_in() { # dir, command...
    local d=$1; shift
    mkdir -p "$d" && cp "$work/data/data.txt" "$work/data/KORVEL-EM.set" "$d/"
    local t0 t1
    t0=$(date +%s.%N)
    (cd "$d" && "$@" >/dev/null)
    t1=$(date +%s.%N)
    echo "$t1 - $t0" | bc -l
}
asroot=()
[ "$(id -u)" -eq 0 ] && asroot=(--allow-run-as-root)
cores=$(nproc)
t_single=$(run_in "$work/single" "$build/apps/KORVEL-EM")
printf '%-22s %6s %10s %9s %10s\n' "program ($genes genes)" P "time (s)" speed-up identical
printf '%-22s %6s %10.2f %9s %10s\n' KORVEL-EM 1 "$t_single" 1.00 -
for P in 1 2 4 8; do
    [ "$P" -le "$cores" ] || break
    t=$(run_in "$work/p$P" mpirun "${asroot[@]}" --bind-to none -np "$P" "$build/apps/KORVEL-EM-MPI")
    same=yes
    for f in $results; do cmp -s "$work/single/$f" "$work/p$P/$f" || same=no; done
    printf '%-22s %6d %10.2f %9.2f %10s\n' KORVEL-EM-MPI "$P" "$t" "$(echo "$t_single / $t" | bc -l)" "$same"
done
echo "cores: $cores; nstart 16, nloop $nloop, sdim 5, 20 time points, 3 replicates"
