# Sourced by check-identical.sh, check-close.sh and bench-fit.sh: the earlier commit's source tree
# for the base side of a comparison, and the builds of both sides.
# korvel_base_source ROOT WORK REV: WORK/base-src := `git archive` of REV, WORK/runs emptied, and
# every WORK/build-base* of another commit removed (the archive's files carry the commit's time, so
# a build of another commit left in place could look newer than them and not be rebuilt). Sets
# commit to REV's full hash; each build-base* records it in .korvel-commit.
korvel_base_source() {
    local root=$1 work=$2 rev=$3 b
    rm -rf "$work/base-src" "$work/runs"
    mkdir -p "$work/base-src" "$work/runs"
    git -C "$root" archive "$rev" | tar -x -C "$work/base-src"
    commit=$(git -C "$root" rev-parse "$rev^{commit}")
    for b in "$work"/build-base*; do
        if [ -d "$b" ] && [ "$(cat "$b/.korvel-commit" 2>/dev/null)" != "$commit" ]; then rm -rf "$b"; fi
    done
}

# korvel_build_sides ROOT WORK [cmake options...] [-- targets...]: WORK/build-base from
# WORK/base-src and WORK/build-new from ROOT, both Release without tests, with the options given;
# the targets given (default all); build-base records its commit (set by korvel_base_source).
korvel_build_sides() {
    local root=$1 work=$2 side src
    shift 2
    local opts=() targets=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do opts+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    for t in "$@"; do targets+=(--target "$t"); done
    for side in base new; do
        src="$work/base-src"
        [ "$side" = new ] && src="$root"
        cmake -S "$src" -B "$work/build-$side" -DCMAKE_BUILD_TYPE=Release -DKORVEL_TESTS=OFF "${opts[@]}" >/dev/null
        cmake --build "$work/build-$side" -j"$(nproc)" "${targets[@]}" >/dev/null
        if [ "$side" = base ]; then echo "$commit" >"$work/build-base/.korvel-commit"; fi
    done
}
