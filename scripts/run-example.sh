#!/usr/bin/env bash
# Builds KORVEL and runs KORVEL-EM, then KORVEL-GNET, on the bundled example in build/example-run/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
korvel_need_packages "${KORVEL_BUILD_PACKAGES[@]}"
korvel_need_npm

build="$root/build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVEL_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

run="$build/example-run"
mkdir -p "$run"
cp "$root/examples/data.txt" "$root/examples/KORVEL-EM.set" "$root/examples/KORVEL-GNET.set" "$run/"
cd "$run"
echo "== KORVEL-EM"
"$build/apps/KORVEL-EM"
echo "== KORVEL-GNET"
"$build/apps/KORVEL-GNET"
echo "== KORVEL-EDGES"
"$build/apps/KORVEL-EDGES"
echo "== KORVEL-REPORT"
"$build/apps/KORVEL-REPORT"
echo
echo "Results are in $run:"
echo "  fit summary           bic.dat, starts.tsv (every start)"
echo "  model files           eigen.dat observation_matrix.dat system_matrix.dat variance_obserbation.dat projection_matrix.dat initial_state.dat"
echo "  state and data files  state_{prediction,filtering,smoothing}.dat data_{prediction,filtering,smoothing}.dat"
echo "  network display       module_display.dat gnet_display.dat"
echo "  network exports       modules.tsv network_edges.tsv network_nodes.tsv network.graphml module_network.tsv module_nodes.tsv"
echo "  gene edges            gene_edges.tsv"
echo "  the report page       report.html (open it in a browser)"
echo "bic.dat: $(cat bic.dat)"
