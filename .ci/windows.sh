#!/usr/bin/env bash
# CI for Windows: ftreader.dll for i686 and x86_64 with the MinGW-w64 cross
# compilers, and every test program run under Wine, in a Wine prefix of its
# own that is removed again at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

need=()
for pkg in cmake ninja-build googletest mingw-w64 wine wine64 wine32:i386; do
    installed "$pkg" || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386  # wine32 runs the 32-bit programs
    fi
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

jobs=$(nproc)
for preset in win32 win64; do
    cmake --preset "$preset" -DFTREADER_WINE="$PWD/.ci/wine-test" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
done

# The prefix is created only now that every Wine package is in place: one
# made before wine32 was installed cannot run 32-bit programs.
workdir=$(mktemp -d "${TMPDIR:-/tmp}/ftreader-wine.XXXXXX")
export WINEPREFIX="$workdir/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY  # no display: the message box must not wait for a user
finish() {
    wineserver -k 2>/dev/null || true  # this prefix's server only
    rm -rf "$workdir"
}
trap finish EXIT

wineboot -i
wineserver -w
# One server and one set of Wine's own services for every test program, so
# that each start costs a fraction of a second. Both are started away from
# ctest's output pipes: a service started by a test would hold its pipe open
# until the server ends.
wineserver -p </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1

for preset in win32 win64; do
    echo "== tests of $preset under Wine"
    ctest --test-dir "build/$preset" --output-on-failure --timeout 600 -j "$jobs"
done
