#!/usr/bin/env bash
# Checks that the working tree's programs write the same result files, byte for byte, as those of
# an earlier commit (default HEAD): KORVEL-EM and KORVEL-GNET, and KORVEL-EM-MPI on 1 to 3 ranks
# where MPI is built, on the bundled example, on fruitfly (sdim 4, nstart 3) and on arth800
# (sdim 3). The earlier commit is built from `git archive` in build-identical/, apart from the
# source tree. Prints one line per data set and program; exit status 1 when any file differs.
# Usage: scripts/check-identical.sh [commit]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rev=${1:-HEAD}
shared="$root/../shared/data"
work="$root/build-identical"
jobs=$(nproc)

rm -rf "$work/base-src" "$work/runs"
mkdir -p "$work/base-src" "$work/runs"
git -C "$root" archive "$rev" | tar -x -C "$work/base-src"
for side in base new; do
    src="$work/base-src"
    [ "$side" = new ] && src="$root"
    cmake -S "$src" -B "$work/build-$side" -DCMAKE_BUILD_TYPE=Release -DKORVEL_TESTS=OFF >/dev/null
    cmake --build "$work/build-$side" -j"$jobs" >/dev/null
done

# The example's settings with the named rows replaced: settings_with FILE name=value...
settings_with() {
    local out=$1
    shift
    "$work/build-new/tools/korvel-settings" --from "$root/examples/KORVEL-EM.set" "$@" >"$out"
}

asroot=()
[ "$(id -u)" -eq 0 ] && asroot=(--allow-run-as-root)
mpi=no
[ -x "$work/build-base/apps/KORVEL-EM-MPI" ] && [ -x "$work/build-new/apps/KORVEL-EM-MPI" ] && mpi=yes

# run SIDE DIR PROGRAM [ranks]: a copy of the inputs of DIR/in, the program's results in
# DIR/SIDE-PROGRAM[-ranks].
run() {
    local side=$1 dir=$2 prog=$3 ranks=${4:-}
    local out="$dir/$side-$prog${ranks:+-$ranks}"
    mkdir -p "$out"
    cp "$dir/in/"* "$out/"
    if [ -n "$ranks" ]; then
        (cd "$out" && mpirun "${asroot[@]}" --oversubscribe --bind-to none -np "$ranks" \
            "$work/build-$side/apps/$prog" >/dev/null)
    else
        (cd "$out" && "$work/build-$side/apps/$prog" >/dev/null)
    fi
    if [ "$prog" != KORVEL-GNET ] && [ -f "$out/KORVEL-GNET.set" ]; then
        (cd "$out" && "$work/build-$side/apps/KORVEL-GNET" >/dev/null)
    fi
}

# same REF OTHER: every file of REF is in OTHER with the same bytes, and no file is missing.
same() {
    local a=$1 b=$2 f
    [ "$(cd "$a" && ls | sort)" = "$(cd "$b" && ls | sort)" ] || return 1
    for f in "$a"/*; do cmp -s "$f" "$b/$(basename "$f")" || return 1; done
}

status=0
check() { # name dir
    local name=$1 dir=$2 side ranks
    for side in base new; do run "$side" "$dir" KORVEL-EM; done
    local verdict=identical
    same "$dir/base-KORVEL-EM" "$dir/new-KORVEL-EM" || { verdict=DIFFERENT; status=1; }
    printf '%-10s %-26s %s\n' "$name" "KORVEL-EM + KORVEL-GNET" "$verdict"
    [ "$mpi" = yes ] || return 0
    for ranks in 1 2 3; do
        for side in base new; do run "$side" "$dir" KORVEL-EM-MPI "$ranks"; done
        verdict=identical
        same "$dir/base-KORVEL-EM" "$dir/base-KORVEL-EM-MPI-$ranks" || verdict="DIFFERENT (old program)"
        same "$dir/base-KORVEL-EM" "$dir/new-KORVEL-EM-MPI-$ranks" || verdict=DIFFERENT
        [ "$verdict" = identical ] || status=1
        printf '%-10s %-26s %s\n' "$name" "KORVEL-EM-MPI, $ranks ranks" "$verdict"
    done
}

ex="$work/runs/example"
mkdir -p "$ex/in"
cp "$root/examples/data.txt" "$root/examples/KORVEL-EM.set" "$root/examples/KORVEL-GNET.set" "$ex/in/"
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
