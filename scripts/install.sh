#!/usr/bin/env bash
# Builds KORVEL optimised in build-install/ and installs it under PREFIX (default /usr/local): the
# programs in PREFIX/bin, the report page's assets in PREFIX/share/korvel/report-assets, the
# examples in PREFIX/share/korvel/examples, the README in PREFIX/share/doc/korvel. Then put
# PREFIX/bin on PATH (export PATH="PREFIX/bin:$PATH").
# Usage: scripts/install.sh [PREFIX]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=${1:-/usr/local}
. "$root/scripts/deps.sh"
korvel_need_packages "${KORVEL_BUILD_PACKAGES[@]}"
korvel_need_npm
build="$root/build-install"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVEL_TESTS=OFF -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
cmake --install "$build" >/dev/null
echo "KORVEL installed in $prefix; put $prefix/bin on PATH: export PATH=\"$prefix/bin:\$PATH\""
