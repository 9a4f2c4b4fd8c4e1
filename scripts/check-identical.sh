#!/usr/bin/env bash
# Checks that the working tree's programs write the same result files, byte for byte, as those of
# an earlier commit (default HEAD): KORVEL-EM and KORVEL-GNET, and KORVEL-EM-MPI on 1 to 3 ranks
# where MPI is built, on the bundled example, on fruitfly (sdim 4, nstart 3) and on arth800
# (sdim 3); and that KORVEL-EM-MPI writes exactly the working tree's KORVEL-EM files. A result file
# that only the working tree writes is named, not compared. The earlier commit is built from `git
# archive` in build-identical/, apart from the source tree. Prints one line per data set and
# program (the programs' standard error goes to build-identical/runs/*/*.err); exit status 1 when
# any file differs.
# When the earlier commit's example settings have no accel row (commits before the accelerated
# EM), every data set, the example included, runs with accel=0 on both sides: the settings writer
# then leaves the row out, so both programs read the same 15-row file, whose meaning (plain EM) and
# results must not have changed. The bundled example itself (accel 1) is compared only against a
# commit that has the row. So with the init row (the first start from the data): against a commit
# whose example has none, every data set runs with init=0, the random starts that commit makes,
# in the 15- or 16-row file it reads.
# KORVEL_IDENTICAL_SETTINGS="name=value ..." sets those rows on both sides too, for instance
# accel=0 to compare plain EM alone against a commit whose accelerated EM differs on purpose.
# Both sides build with the reference CBLAS (KORVEL_BLAS=openblas in the environment to choose
# OpenBLAS instead).
# Usage: scripts/check-identical.sh [commit]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rev=${1:-HEAD}
shared="$root/../shared/data"
work="$root/build-identical"

. "$root/scripts/base-src.sh"
korvel_base_source "$root" "$work" "$rev"
# both sides with one BLAS, the reference CBLAS unless KORVEL_BLAS says otherwise: every commit
# builds it, and a build directory left from before keeps whatever it was configured with
korvel_build_sides "$root" "$work" -DKORVEL_BLAS="${KORVEL_BLAS:-gsl}"

# The example's settings with the named rows replaced: settings_with FILE name=value...; plain EM
# (accel=0) when the earlier commit knows no accel row, random starts (init=0) when it knows no
# init row.
plain=()
grep -q "accel" "$work/base-src/examples/KORVEL-EM.set" || plain=(accel=0)
grep -q $'\tinit:' "$work/base-src/examples/KORVEL-EM.set" || plain+=(init=0)
# shellcheck disable=SC2206
[ -z "${KORVEL_IDENTICAL_SETTINGS:-}" ] || plain+=($KORVEL_IDENTICAL_SETTINGS)
settings_with() {
    local out=$1
    shift
    "$work/build-new/tools/korvel-settings" --from "$root/examples/KORVEL-EM.set" "${plain[@]}" "$@" >"$out"
}

asroot=()
[ "$(id -u)" -eq 0 ] && asroot=(--allow-run-as-root)
mpi=no
[ -x "$work/build-base/apps/KORVEL-EM-MPI" ] && [ -x "$work/build-new/apps/KORVEL-EM-MPI" ] && mpi=yes

# A program of run failed: its standard error, and the check stops.
failed() {
    echo "$1: a program failed:" >&2
    cat "$1.err" >&2
    exit 1
}

# run SIDE DIR PROGRAM [ranks]: a copy of the inputs of DIR/in, the program's results in
# DIR/SIDE-PROGRAM[-ranks].
run() {
    local side=$1 dir=$2 prog=$3 ranks=${4:-}
    local out="$dir/$side-$prog${ranks:+-$ranks}"
    mkdir -p "$out"
    cp "$dir/in/"* "$out/"
    if [ -n "$ranks" ]; then
        (cd "$out" && mpirun "${asroot[@]}" --oversubscribe --bind-to none -np "$ranks" \
            "$work/build-$side/apps/$prog" >/dev/null 2>"$out.err") || failed "$out"
    else
        (cd "$out" && "$work/build-$side/apps/$prog" >/dev/null 2>"$out.err") || failed "$out"
    fi
    if [ "$prog" != KORVEL-GNET ] && [ -f "$out/KORVEL-GNET.set" ]; then
        (cd "$out" && "$work/build-$side/apps/KORVEL-GNET" >/dev/null 2>>"$out.err") || failed "$out"
    fi
}

# covers REF OTHER: every file of REF is in OTHER with the same bytes.
covers() {
    local a=$1 b=$2 f
    for f in "$a"/*; do cmp -s "$f" "$b/$(basename "$f")" || return 1; done
}
# same REF OTHER: covers, and OTHER holds no other file.
same() {
    [ "$(cd "$1" && ls | sort)" = "$(cd "$2" && ls | sort)" ] && covers "$1" "$2"
}
# added REF OTHER: the files of OTHER that REF lacks (result files the working tree added).
added() {
    comm -13 <(cd "$1" && ls | sort) <(cd "$2" && ls | sort) | tr '\n' ' ' | sed 's/ $//'
}

status=0
check() { # name dir
    local name=$1 dir=$2 side ranks
    for side in base new; do run "$side" "$dir" KORVEL-EM; done
    local verdict=identical new
    covers "$dir/base-KORVEL-EM" "$dir/new-KORVEL-EM" || { verdict=DIFFERENT; status=1; }
    new=$(added "$dir/base-KORVEL-EM" "$dir/new-KORVEL-EM")
    [ -z "$new" ] || verdict="$verdict (new files, not compared: $new)"
    printf '%-10s %-26s %s\n' "$name" "KORVEL-EM + KORVEL-GNET" "$verdict"
    [ "$mpi" = yes ] || return 0
    for ranks in 1 2 3; do
        for side in base new; do run "$side" "$dir" KORVEL-EM-MPI "$ranks"; done
        verdict=identical
        same "$dir/base-KORVEL-EM" "$dir/base-KORVEL-EM-MPI-$ranks" || verdict="DIFFERENT (old program)"
        covers "$dir/base-KORVEL-EM" "$dir/new-KORVEL-EM-MPI-$ranks" || verdict=DIFFERENT
        same "$dir/new-KORVEL-EM" "$dir/new-KORVEL-EM-MPI-$ranks" || verdict="DIFFERENT from the new KORVEL-EM"
        [ "$verdict" = identical ] || status=1
        printf '%-10s %-26s %s\n' "$name" "KORVEL-EM-MPI, $ranks ranks" "$verdict"
    done
}

ex="$work/runs/example"
mkdir -p "$ex/in"
cp "$root/examples/data.txt" "$root/examples/KORVEL-GNET.set" "$ex/in/"
settings_with "$ex/in/KORVEL-EM.set"
check example "$ex"

for set in "fruitfly sdim=4 nstart=3" "arth800 sdim=3"; do
    read -r name args <<<"$set"
    data="$shared/$name/data.txt"
    if [ ! -f "$data" ]; then
        echo "$name: $data not found; skipped"
        continue
    fi
    d="$work/runs/$name"
    mkdir -p "$d/in"
    cp "$data" "$d/in/data.txt"
    cp "$root/examples/KORVEL-GNET.set" "$d/in/"
    # shellcheck disable=SC2086
    settings_with "$d/in/KORVEL-EM.set" $args
    check "$name" "$d"
done
[ "$status" -eq 0 ] && echo "All result files identical to $rev."
exit "$status"
