#!/usr/bin/env bash
# The .deb: built with cpack, installed by dpkg into an empty root (its own
# dpkg database, nothing of this machine's), then used as a host would: ftscan
# and the manual pages from it, and a C consumer built against it with
# pkg-config and with find_package. An empty root instead of a chroot or a
# container: dpkg itself checks and places every file, at the cost of seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --workflow --preset package >/dev/null
deb=$(ls build/package/ftreader_*.deb)
work=$(mktemp -d "${TMPDIR:-/tmp}/ftreader-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"

# Unpacked only: its postinst (ldconfig) would run chrooted into a root
# without a shell; the dependencies (libc, libstdc++, libpng) are this
# machine's.
as_root=""
[ "$(id -u)" -eq 0 ] || as_root=fakeroot
$as_root dpkg --root="$root" --force-depends --force-not-root --log=/dev/null --unpack "$deb" >/dev/null
$as_root dpkg --root="$root" -L ftreader >"$work/files"
for path in /usr/bin/ftscan /usr/include/ftreader.h /usr/share/man/man1/ftscan.1 /usr/share/man/man5/ftreader-profile.5 \
            /usr/share/bash-completion/completions/ftscan /usr/share/doc/ftreader/LICENSE; do
    grep -qx "$path" "$work/files" || { echo "package: $path is missing" >&2; exit 1; }
done
multiarch=$(gcc -print-multiarch)
libdir="$root/usr/lib/$multiarch"
[ -f "$libdir/pkgconfig/ftreader.pc" ] || { echo "package: no pkg-config file in lib/$multiarch" >&2; exit 1; }

export FTREADER_SIMULATOR=default
"$root/usr/bin/ftscan" --version
if command -v man >/dev/null; then man -l "$root/usr/share/man/man1/ftscan.1" >/dev/null; fi
# The installed completion completes a command and a mode.
bash -c 'source "$1"; COMP_WORDS=(ftscan ca); COMP_CWORD=1; _ftscan; [ "${COMPREPLY[*]}" = capture ] &&
         COMP_WORDS=(ftscan -r 0 capture --mode r); COMP_CWORD=5; _ftscan; [ "${COMPREPLY[*]}" = raw ]' _ \
    "$root/usr/share/bash-completion/completions/ftscan" || { echo "package: the completion does not complete" >&2; exit 1; }

# pkg-config, as for a sysroot: the file names /usr, the root is prepended.
flags=$(PKG_CONFIG_SYSROOT_DIR="$root" PKG_CONFIG_LIBDIR="$libdir/pkgconfig" pkg-config --cflags --libs ftreader)
gcc -Wall -Werror tests/package/consumer.c $flags -o "$work/consumer-pkgconfig"
LD_LIBRARY_PATH="$libdir" "$work/consumer-pkgconfig"

# find_package, through CMAKE_PREFIX_PATH.
cmake -S tests/package -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/consumer"
# The Python package, where Debian's Python looks, loads the installed library.
if command -v python3 >/dev/null; then
    PYTHONPATH="$root/usr/lib/python3/dist-packages" LD_LIBRARY_PATH="$libdir" python3 -c \
        'import ftreader; print("python:", [r.name for r in ftreader.readers()])'
fi
echo "package: $(basename "$deb") installs and builds its consumers"
