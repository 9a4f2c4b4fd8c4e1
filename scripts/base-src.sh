# Sourced by check-identical.sh and check-close.sh: the earlier commit's source tree for the base
# side of a comparison.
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
