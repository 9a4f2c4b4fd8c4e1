#!/usr/bin/env bash
# Sourced by the set-up commands: makes sure the Debian packages they need are installed.
# As root it installs what is missing with apt-get; otherwise it prints the one line to run and stops.
korvel_need_packages() {
    local missing=()
    local p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing Debian packages: ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null 2>&1 ||
            { apt-get update >/dev/null && apt-get install -y --no-install-recommends "${missing[@]}"; } ||
            { echo "apt-get could not install: ${missing[*]}" >&2; exit 1; }
    else
        echo "Missing Debian packages. Run this once, then run this command again:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
}

KORVEL_BUILD_PACKAGES=(cmake make g++ libgsl-dev libopenblas-openmp-dev nettle-dev libxml2-dev nlohmann-json3-dev libcsv-dev libxgboost-dev)
KORVEL_TEST_PACKAGES=(libgtest-dev valgrind libopenmpi-dev openmpi-bin clang-14 libclang-rt-14-dev python3-pandas python3-networkx chromium)

# npm, which installs the report page's browser libraries from report/package-lock.json: these
# machines have Node.js with its npm; where npm is missing, Debian's nodejs brings it (never
# Debian's separate npm package, which conflicts with it).
korvel_need_npm() {
    command -v npm >/dev/null 2>&1 && return 0
    korvel_need_packages nodejs
    command -v npm >/dev/null 2>&1 || { echo "npm is missing after installing nodejs" >&2; exit 1; }
}
