#!/usr/bin/env bash
# scripts/bench-scan.sh [speed|choice|cost]
# speed (the default): speed-up of KORVEL-SCAN-MPI over KORVEL-SCAN: a scan of sdim 2-9 with nstart 4 on the fruit fly
# subset (500 genes, 3 replicates, 12 time points; BENCH_DATA to use another data.txt), for
# P = 1, 2, 4, 8 ranks (up to the machine's cores), with the cores and the load average. Also
# checks that every file under scan/ is the single process's (the seconds column aside). The times
# include the MPI launcher's start-up (about 0.3 s for 8 ranks here).
# choice: KORVEL-SCAN 1-12 --holdout 0.1 on the fruit fly subset and on arth800, every gene centred,
# with the held-out cells drawn from two seed bases (1 and 2): the BIC and the held-out score per
# value and the best of each.
set -euo pipefail
mode=${1:-speed}
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
korvel_need_packages "${KORVEL_BUILD_PACKAGES[@]}" libopenmpi-dev openmpi-bin bc
build="$root/build-bench-mpi"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVEL_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

# centre FILE: the data file with each gene's mean over its observed values subtracted
centre() { awk -F'\t' 'BEGIN{OFS="\t"} NR<=2{print; next} {s=0; n=0; for(j=2;j<=NF;j++) if($j!="NA"&&$j!=""){s+=$j; n++}
    m=s/n; for(j=2;j<=NF;j++) if($j!="NA"&&$j!="") $j=sprintf("%.17g",$j-m); print}' "$1"; }
# timed FROM DIR command...: FROM's data.txt and KORVEL-EM.set copied into DIR, the command run
# there, its wall time in seconds printed
timed() {
    local from=$1 d=$2; shift 2
    mkdir -p "$d" && cp "$from/data.txt" "$from/KORVEL-EM.set" "$d/"
    local t0 t1
    t0=$(date +%s.%N)
    (cd "$d" && "$@" >/dev/null 2>&1)
    t1=$(date +%s.%N)
    echo "$t1 - $t0" | bc -l
}

# cost: the fruit fly subset, genes centred, KORVEL-SCAN 1-10 --holdout 0.1 and --folds 5 one after
# the other (BASE_SCAN: another KORVEL-SCAN, e.g. an earlier build's, for the single draw), the wall
# time of each and their ratio, with the cores and the load average.
if [ "$mode" = cost ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    centre "$root/../shared/data/fruitfly/data-small/data.txt" >"$work/data.txt"
    "$build/tools/korvel-settings" >"$work/KORVEL-EM.set"
    echo "cores $(nproc), load average before $(cut -d' ' -f1-3 /proc/loadavg)"
    t_draw=$(timed "$work" "$work/draw" "${BASE_SCAN:-$build/apps/KORVEL-SCAN}" 1-10 --holdout 0.1)
    t_folds=$(timed "$work" "$work/folds" "$build/apps/KORVEL-SCAN" 1-10 --folds 5)
    printf '%-28s %10.2f s\n' "1-10 --holdout 0.1" "$t_draw" "1-10 --folds 5" "$t_folds"
    printf 'ratio %.2f; load average after %s\n' "$(echo "$t_folds / $t_draw" | bc -l)" "$(cut -d' ' -f1-3 /proc/loadavg)"
    exit 0
fi
if [ "$mode" = choice ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    for set in fruitfly/data-small arth800; do
        for base in 1 2; do
            d="$work/${set//\//-}-$base"
            mkdir -p "$d"
            centre "$root/../shared/data/$set/data.txt" >"$d/data.txt"
            "$build/tools/korvel-settings" base="$base" >"$d/KORVEL-EM.set"
            (cd "$d" && "$build/apps/KORVEL-SCAN" 1-12 --holdout 0.1 >scan.out 2>/dev/null) &
        done
    done
    wait
    for d in "$work"/*; do
        echo "== $(basename "$d") (genes centred, --holdout 0.1, base ${d##*-})"
        cut -f1,4,5,7 "$d/scan/scan.tsv" | column -t
        grep '^Best' "$d/scan.out"
    done
    exit 0
fi
[ -x "$build/apps/KORVEL-SCAN-MPI" ] || { echo "MPI was not found: KORVEL-SCAN-MPI is not built" >&2; exit 1; }

data=${BENCH_DATA:-$root/../shared/data/fruitfly/data-small/data.txt}
[ -r "$data" ] || { echo "no data file $data (the shared data sets live beside the checkout)" >&2; exit 1; }
values=${BENCH_VALUES:-2-9}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/data"
cp "$data" "$work/data/data.txt"
"$build/tools/korvel-settings" nstart=4 >"$work/data/KORVEL-EM.set"

# every file under scan/ with the seconds column (the tenth) of the table and the records blanked
digest() { (cd "$1/scan" && find . -type f | sort | while read -r f; do
    case $f in *scan.tsv|*.inputs) awk -F'\t' 'BEGIN{OFS="\t"} NF==11{$10="-"} {print}' "$f" ;; *) cat "$f" ;; esac
done) | sha256sum; }
asroot=()
[ "$(id -u)" -eq 0 ] && asroot=(--allow-run-as-root)
# one machine: shared-memory transport only, which spares the network layers' start-up (0.2 s)
onenode=(--mca pml ob1 --mca btl self,vader)
cores=$(nproc)
load0=$(cut -d' ' -f1 /proc/loadavg)
t_single=$(timed "$work/data" "$work/single" "$build/apps/KORVEL-SCAN" $values --folds 0)
ref=$(digest "$work/single")
printf '%-18s %4s %10s %9s %10s\n' "program" P "time (s)" speed-up identical
printf '%-18s %4s %10.2f %9s %10s\n' KORVEL-SCAN 1 "$t_single" 1.00 -
for P in 1 2 4 8; do
    [ "$P" -le "$cores" ] || break
    t=$(timed "$work/data" "$work/p$P" mpirun "${asroot[@]}" "${onenode[@]}" --bind-to none -np "$P" "$build/apps/KORVEL-SCAN-MPI" $values --folds 0)
    same=no
    [ "$(digest "$work/p$P")" = "$ref" ] && same=yes
    printf '%-18s %4d %10.2f %9.2f %10s\n' KORVEL-SCAN-MPI "$P" "$t" "$(echo "$t_single / $t" | bc -l)" "$same"
done
echo "scan $values, nstart 4 (the example's other settings), $(($(wc -l <"$work/data/data.txt") - 2)) genes;" \
    "cores: $cores; load average $load0 before, $(cut -d' ' -f1 /proc/loadavg) after"
