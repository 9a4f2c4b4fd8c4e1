#!/usr/bin/env bash
# Gene-to-gene edges on the DREAM4 in-silico time series (../shared/data/dream4: five networks of
# 10 genes and network 1 of 100 genes, each with its gold standard): for each network, genes
# centred, KORVEL-SCAN with the held-out score picks sdim (1-8, --holdout 0.1), KORVEL-GNET runs on
# that fit, KORVEL-EDGES ranks every pair; prints AUROC and AUPR of |G| and of |score| beside a
# random ranking, with the wall time of each network's run. Then both rankings of KORVEL-EDGES
# (refined, the default, and --method lagged), on the complete data and with 10 genes (drawn with
# seed 1) at 60% missing cells: AUPR, AUROC, and how many of the first 100 edges touch those genes.
# Needs Debian's python3 with numpy and scikit-learn (Debian python3-sklearn).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
korvel_need_packages "${KORVEL_BUILD_PACKAGES[@]}" python3-sklearn bc
build="$root/build-bench-dream4"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVEL_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
data="$root/../shared/data/dream4"
[ -d "$data" ] || { echo "no $data (the shared data sets live beside the checkout)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# each gene's mean over its observed values subtracted
centre() { awk -F'\t' 'BEGIN{OFS="\t"} NR<=2{print; next} {s=0; n=0; for(j=2;j<=NF;j++) if($j!="NA"&&$j!=""){s+=$j; n++}
    m=s/n; for(j=2;j<=NF;j++) if($j!="NA"&&$j!="") $j=sprintf("%.17g",$j-m); print}' "$1"; }
printf '%-20s %5s %6s %4s %9s %9s %9s %9s %9s %9s %7s\n' network pairs edges sdim "G AUROC" "G AUPR" \
    "sc AUROC" "sc AUPR" "rnd AUROC" "rnd AUPR" "wall s"
for net in "$data"/insilico_size10_{1,2,3,4,5} "$data"/insilico_size100_1; do
    name=$(basename "$net")
    d="$work/$name"
    mkdir -p "$d"
    centre "$net/data.txt" >"$d/data.txt"
    "$build/tools/korvel-settings" >"$d/KORVEL-EM.set"
    echo 5 >"$d/KORVEL-GNET.set"
    t0=$(date +%s.%N)
    (cd "$d" && "$build/apps/KORVEL-SCAN" 1-8 --holdout 0.1 >scan.out 2>scan.err)
    sdim=$(sed -n 's/^Best sdim by the held-out log-likelihood: //p' "$d/scan.out")
    (cd "$d" && "$build/apps/KORVEL-EDGES" --top 1000000 >/dev/null 2>&1)
    t1=$(date +%s.%N)
    fig=$(/usr/bin/python3 "$root/bench/dream4_score.py" "$d/scan/sdim-$sdim" "$d/gene_edges.tsv" "$net/goldstandard.tsv")
    printf '%-20s %5s %6s %4s %9s %9s %9s %9s %9s %9s %7.1f\n' "$name" $(echo "$fig" | cut -f1,2) "$sdim" \
        $(echo "$fig" | cut -f3-8) "$(echo "$t1 - $t0" | bc -l)"
done
echo "(G from the fit of the best sdim by the held-out score; every ordered pair ranked, self-pairs left out;" \
     "random: the expected values of a random ranking; cores: $(nproc))"
echo
printf '%-20s %-9s %-8s %6s %6s %8s %6s\n' network data ranking AUPR AUROC "top100" "wall s"
for net in "$data"/insilico_size10_{1,2,3,4,5} "$data"/insilico_size100_1; do
    name=$(basename "$net")
    d="$work/$name"
    mkdir -p "$d/missing"
    /usr/bin/python3 "$root/bench/dream4_missing.py" "$d/data.txt" $(( $(wc -l <"$d/data.txt") > 50 ? 10 : 2 )) 0.6 1 \
        >"$d/missing/data.txt" 2>"$d/missing/genes"
    for sub in "" missing; do
        for method in refined lagged; do
            t0=$(date +%s.%N)
            (cd "$d/$sub" && "$build/apps/KORVEL-EDGES" --top 1000000 --method $method >/dev/null 2>&1)
            t1=$(date +%s.%N)
            fig=$(GENES=$(cat "$d/missing/genes") /usr/bin/python3 "$root/bench/edges_aupr.py" "$d/$sub/data.txt" \
                "$net/goldstandard.tsv" "$d/$sub/gene_edges.tsv")
            printf '%-20s %-9s %-8s %6s %6s %8s %6.1f\n' "$name" "${sub:-complete}" $method $(echo "$fig" | cut -f1-3) \
                "$(echo "$t1 - $t0" | bc -l)"
        done
    done
    printf '%-20s %-9s %-8s %6s %6s\n' "$name" "" random $(/usr/bin/python3 "$root/bench/edges_aupr.py" "$d/data.txt" "$net/goldstandard.tsv" --random)
done
echo "(missing: 10 genes of 100, 2 of 10, drawn with seed 1, each with 60% of its cells NA; top100: the first 100" \
     "edges that touch them, of which their share of all pairs is 19% for 10 of 100)"
