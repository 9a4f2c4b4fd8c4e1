#!/usr/bin/env bash
# KORVEL-EDGES at scale: simulated sparse networks (korvel-sim --network, 10 series x 21 points)
# of 1000, 5000 and 20000 genes (or the sizes given as arguments); for each, the wall time and peak
# memory of the default (refined) ranking and of --method lagged, and their ratio, with the
# threads (KORVEL_THREADS, default 8), the machine's cores and its load.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
korvel_need_packages "${KORVEL_BUILD_PACKAGES[@]}" time
build="$root/build-bench-edges"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVEL_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target KORVEL-EDGES korvel-sim >/dev/null
export KORVEL_THREADS=${KORVEL_THREADS:-8}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 5000 20000)
echo "cores $(nproc), threads $KORVEL_THREADS, load before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%7s %10s %10s %10s %10s %7s\n' genes "refined s" "refined MB" "lagged s" "lagged MB" ratio
for g in "${sizes[@]}"; do
    d="$work/g$g"
    mkdir -p "$d"
    "$build/tools/korvel-sim" --network -g "$g" -r 10 -t 21 -s 1 --density $(echo "scale=6; 2 / $g" | bc -l) -o "$d" >/dev/null
    for m in refined lagged; do
        /usr/bin/time -f '%e %M' -o "$d/$m.time" "$build/apps/KORVEL-EDGES" -C "$d" --method $m >/dev/null 2>"$d/$m.err"
    done
    read -r rs rk <"$d/refined.time"
    read -r ls lk <"$d/lagged.time"
    printf '%7s %10s %10.0f %10s %10.0f %7.1f\n' "$g" "$rs" "$(echo "$rk / 1024" | bc -l)" "$ls" \
        "$(echo "$lk / 1024" | bc -l)" "$(echo "$rs / $ls" | bc -l)"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
