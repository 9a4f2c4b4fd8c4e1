#!/usr/bin/env bash
# The README's walk-through "Your own data" from installed programs only: installs KORVEL into a
# temporary prefix (scripts/install.sh), then, with PREFIX/bin on PATH and no other KORVEL, takes
# the fruit fly example's expression matrix and sample sheet through KORVEL-PREP, KORVEL-SCAN,
# KORVEL-EM at the chosen sdim, KORVEL-GNET, KORVEL-EDGES and KORVEL-REPORT, and checks that every
# step wrote its files; then KORVEL-RUN does the same in one command in a folder of its own.
# WALK_VALUES (default 2-5) and WALK_NLOOP (default 300) keep it short.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=$(mktemp -d "${TMPDIR:-/tmp}/korvel-prefix-XXXXXX")
work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-walk-XXXXXX")
trap 'rm -rf "$prefix" "$work"' EXIT
echo "== install into $prefix"
bash "$root/scripts/install.sh" "$prefix"
export PATH="$prefix/bin:/usr/bin:/bin"
ex="$prefix/share/korvel/examples/fruitfly"
cd "$work"
set -x
KORVEL-PREP --expr "$ex/expression.csv" --samples "$ex/samples.tsv" --center
korvel-settings --from "$prefix/share/korvel/examples/KORVEL-EM.set" nloop="${WALK_NLOOP:-300}" >KORVEL-EM.set
KORVEL-SCAN "${WALK_VALUES:-2-5}" --folds 3 | tee scan.out
sdim=$(sed -n 's/^Chosen sdim: \([0-9]*\).*/\1/p' scan.out)
korvel-settings --from KORVEL-EM.set sdim="$sdim" >KORVEL-EM.set.new && mv KORVEL-EM.set.new KORVEL-EM.set
KORVEL-EM
echo 15 >KORVEL-GNET.set
KORVEL-GNET
KORVEL-EDGES
KORVEL-REPORT
set +x
for f in data.txt time_grid.tsv gene_stats.tsv scan/scan.tsv bic.dat projection_matrix.dat modules.tsv \
    network.graphml gene_edges.tsv report.html; do
    [ -s "$f" ] || { echo "walk-through: $f was not written" >&2; exit 1; }
done
# the same analysis in one command, from the installed programs, in a folder of its own
mkdir run && cd run
korvel-settings --from "$prefix/share/korvel/examples/KORVEL-EM.set" nloop="${WALK_NLOOP:-300}" >KORVEL-EM.set
set -x
KORVEL-RUN --expr "$ex/expression.csv" --samples "$ex/samples.tsv" --center --sdim "${WALK_VALUES:-2-5}" --folds 3 | tee run.out
set +x
for f in data.txt scan/scan.tsv bic.dat starts.tsv modules.tsv network.graphml gene_edges.tsv report.html; do
    [ -s "$f" ] || { echo "walk-through: KORVEL-RUN did not write $f" >&2; exit 1; }
done
[ "$(tail -n 1 run.out)" = "$(pwd -P)/report.html" ] || { echo "walk-through: KORVEL-RUN's last line is not the page" >&2; exit 1; }
echo "walk-through: every step wrote its files (sdim $sdim), and KORVEL-RUN too"
