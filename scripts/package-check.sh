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
# The queue and PDF libraries are the modules', loaded only for those targets.
needed=$(readelf -d "$prefix/bin/versalo")
case "$needed" in
    *libcups*|*libcairo*|*libfontconfig*) echo "the program itself links: $needed"; exit 1 ;;
esac

# A pass to a PDF file, through the installed module, read back.
pdf_run() {
    printf 'the front\n\fthe back\n' >"$prefix/doc.txt"
    rm -f "$prefix/out-backs.pdf"
    (cd "$prefix" && VERSALO_LPT1=pdf:out.pdf "$1" -ob doc.txt </dev/null >/dev/null) || true
    text=$(pdftotext "$prefix/out-backs.pdf" - 2>&1) || true
    case "$text" in
        *"the back"*) ;;
        *) echo "$1 made no PDF of the backs: $text"; return 1 ;;
    esac
}
pdf_run "$prefix/bin/versalo"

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
    *libncursesw6*libcairo2*libcups2*) ;;
    *) echo "package depends on: $depends"; exit 1 ;;
esac
contents=$(dpkg-deb -c "$deb")
for module in versalo_cups.so versalo_pdfpages.so; do
    case "$contents" in
        *"/versalo/$module"*) ;;
        *) echo "package lacks $module: $contents"; exit 1 ;;
    esac
done
if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./$deb" </dev/null >/dev/null 2>&1
    out=$(cd "$prefix" && /usr/bin/versalo </dev/null | tail -n 1)
    pdf_ok=true
    pdf_run /usr/bin/versalo || pdf_ok=false
    files=$(dpkg -L versalo)
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq versalo </dev/null >/dev/null 2>&1
    [ "$out" = "Thank you for using VERSALO!" ] || { echo "installed versalo said: $out"; exit 1; }
    $pdf_ok || exit 1
    for file in $files; do
        if [ -f "$file" ]; then echo "removing versalo left $file"; exit 1; fi
    done
fi
echo "package check passed"
