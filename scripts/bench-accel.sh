#!/usr/bin/env bash
# Accelerated EM (accel 1, SQUAREM) against plain EM on the real data sets beside the checkout:
# fruitfly data-small (500 genes) and arth800, each centred (every gene's mean over all samples
# subtracted) and as read, sdim 4, the first start of seed bases 1, 2 and 3 (nstart 1 each).
# Builds korvel-bench optimised in build-bench/ and prints its four tables (korvel-bench --accel):
# the log-likelihood of plain EM, plain EM with the exact lag-one term and the accelerated EM after
# so many E-steps and the E-steps the accelerated run needs to reach plain EM after 20000
# iterations; the accelerated runs' cycles and falls; whether the accelerated runs of 10000 E-steps
# from the three starts end at one optimum; and where each stopping rule stops. The cases run side
# by side on every core; the machine's cores and load are printed first.
#   scripts/bench-accel.sh [korvel-bench options]   (--accel-plain N, --accel-nloop N, --jobs N, ...)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
korvel_need_packages "${KORVEL_BUILD_PACKAGES[@]}"
shared="$root/../shared/data"
data=()
for f in "$shared/fruitfly/data-small/data.txt" "$shared/arth800/data.txt"; do
    if [ -f "$f" ]; then data+=(--accel "$f"); else echo "$f not found; skipped" >&2; fi
done
[ ${#data[@]} -gt 0 ] || { echo "no data set found in $shared" >&2; exit 1; }
build="$root/build-bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVEL_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target korvel-bench >/dev/null
echo "== $(nproc) cores; load$(uptime | sed 's/.*load average//')"
"$build/bench/korvel-bench" "${data[@]}" --accel-sdim 4 --accel-bases 1,2,3 "$@"
