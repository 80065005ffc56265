#!/usr/bin/env bash
# Install, man page and Debian package: built from the release build, the
# package installed on this machine, run once, and removed again.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/versalo"
test -f "$prefix/share/man/man1/versalo.1"

warnings=$(groff -ww -man -Tutf8 docs/versalo.1 2>&1 >/dev/null)
if [ -n "$warnings" ]; then echo "man page warnings: $warnings"; exit 1; fi
if command -v mandoc >/dev/null; then mandoc -Tlint -Wwarning docs/versalo.1; fi
MANWIDTH=80 man -l docs/versalo.1 2>&1 >/dev/null | (! grep .)

(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/versalo_*_amd64.deb)
# Read into a variable: grep -q quitting early would kill the writer with
# SIGPIPE, which pipefail turns into a failed check.
depends=$(dpkg-deb -f "$deb" Depends)
case "$depends" in
    *libncursesw6*) ;;
    *) echo "package depends on: $depends"; exit 1 ;;
esac
if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./$deb" </dev/null >/dev/null 2>&1
    out=$(cd "$prefix" && /usr/bin/versalo </dev/null | tail -n 1)
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq versalo </dev/null >/dev/null 2>&1
    [ "$out" = "Thank you for using VERSALO!" ] || { echo "installed versalo said: $out"; exit 1; }
fi
echo "package check passed"
