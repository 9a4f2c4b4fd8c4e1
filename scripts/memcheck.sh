#!/usr/bin/env bash
# Runs KORVEL-EM, KORVEL-GNET, KORVEL-EDGES and KORVEL-REPORT in turn on the bundled example under
# valgrind's memcheck: any memory error, or any block definitely or indirectly lost at the end of
# a complete run, fails the script.
# The settings are the example's with nloop 20, which keeps the run short under valgrind.
# Usage: scripts/memcheck.sh [build directory holding apps/KORVEL-EM, apps/KORVEL-GNET and
# tools/korvel-settings]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
command -v valgrind >/dev/null || { echo "memcheck: valgrind is not installed" >&2; exit 1; }
run=$(mktemp -d "${TMPDIR:-/tmp}/korvel-memcheck-XXXXXX")
trap 'rm -rf "$run"' EXIT
cp "$root/examples/data.txt" "$root/examples/KORVEL-GNET.set" "$run/"
"$build/tools/korvel-settings" --from "$root/examples/KORVEL-EM.set" nloop=20 >"$run/KORVEL-EM.set"
status=0
for prog in KORVEL-EM KORVEL-GNET KORVEL-EDGES KORVEL-REPORT; do
    echo "== memcheck $prog"
    rc=0
    (cd "$run" && valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect \
        --errors-for-leak-kinds=definite,indirect --track-origins=yes "$build/apps/$prog" >"$run/$prog.out") || rc=$?
    if [ "$rc" -ne 0 ]; then
        echo "memcheck: $prog ended with status $rc (99: memory errors or leaks, reported above)" >&2
        status=1
    fi
done
for f in bic.dat projection_matrix.dat data_smoothing.dat module_display.dat gnet_display.dat network.graphml gene_edges.tsv report.html; do
    [ -s "$run/$f" ] || { echo "memcheck: $f was not written" >&2; status=1; }
done
[ "$status" -eq 0 ] && echo "memcheck: no memory errors and no leaks"
exit "$status"
