#!/usr/bin/env bash
# Install, uninstall, man page and Debian package, all from the release build
# and all inside temporary directories: nothing is installed on this machine,
# so a copy of VERSALO that a user installed stays as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
work=$(mktemp -d)
# cmake --install writes the build's manifest; a user's own is put back.
manifest="$build/install_manifest.txt"
[ -f "$manifest" ] && cp -p "$manifest" "$work/manifest.saved"
restore() {
    if [ -f "$work/manifest.saved" ]; then cp -p "$work/manifest.saved" "$manifest"; else rm -f "$manifest"; fi
    rm -rf "$work"
}
trap restore EXIT
prefix="$work/prefix"
mkdir "$prefix" "$work/run"

cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/versalo"
test -f "$prefix/share/man/man1/versalo.1.gz"
test -f "$prefix/share/doc/versalo/copyright"
# The queue, PDF and curses libraries are the modules', loaded only for
# those targets and for a terminal.
needed=$(readelf -d "$prefix/bin/versalo")
case "$needed" in
    *libcups*|*libfontconfig*|*libfreetype*|*libharfbuzz*|*libz.so*|*libncurses*|*libtinfo*)
        echo "the program itself links: $needed"; exit 1 ;;
esac

# A pass to a PDF file, through the module that lies beside the given
# program, read back.
pdf_run() {
    printf 'the front\n\fthe back\n' >"$work/run/doc.txt"
    rm -f "$work/run/out-backs.pdf"
    (cd "$work/run" && VERSALO_LPT1=pdf:out.pdf "$1" -ob doc.txt </dev/null >/dev/null) || true
    text=$(pdftotext "$work/run/out-backs.pdf" - 2>&1) || true
    case "$text" in
        *"the back"*) ;;
        *) echo "$1 made no PDF of the backs: $text"; return 1 ;;
    esac
}
# The introduction of a run without files ends with this line.
intro_run() {
    out=$(cd "$work/run" && "$1" </dev/null | tail -n 1)
    [ "$out" = "Thank you for using VERSALO!" ] || { echo "$1 said: $out"; return 1; }
}
pdf_run "$prefix/bin/versalo"
intro_run "$prefix/bin/versalo"

# Uninstalling leaves nothing: no file, and no folder but those that every
# prefix has.
./scripts/uninstall.sh "$build" >/dev/null
left=$(cd "$prefix" && find . -mindepth 1 ! -path ./bin ! -path ./lib ! -path ./share ! -path ./share/man \
       ! -path ./share/man/man1)
if [ -n "$left" ]; then echo "uninstall left: $left"; exit 1; fi

warnings=$(groff -ww -man -Tutf8 docs/versalo.1 2>&1 >/dev/null)
if [ -n "$warnings" ]; then echo "man page warnings: $warnings"; exit 1; fi
if command -v mandoc >/dev/null; then mandoc -Tlint -Wwarning docs/versalo.1; fi
MANWIDTH=80 man -l docs/versalo.1 2>&1 >/dev/null | (! grep .)

rm -f "$build"/versalo_*_amd64.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/versalo_*_amd64.deb)
# Unpacked into a root of its own; the program finds its modules from its
# own path, so the unpacked copy runs with the unpacked modules.
root="$work/root"
dpkg-deb -x "$deb" "$root"
for module in versalo_cups.so versalo_pdfpages.so versalo_terminal.so; do
    test -f "$root/usr/lib/$(gcc -print-multiarch)/versalo/$module" || { echo "package lacks $module: $(dpkg-deb -c "$deb")"; exit 1; }
done
test -f "$root/usr/share/man/man1/versalo.1.gz"
intro_run "$root/usr/bin/versalo"
pdf_run "$root/usr/bin/versalo"

# Every library that the program or a module links is one that the package
# depends on and that the copyright file names. Read into variables: grep -q
# quitting early would kill the writer with SIGPIPE, which pipefail turns
# into a failed check.
depends=$(dpkg-deb -f "$deb" Depends)
copyright=$(cat "$root/usr/share/doc/versalo/copyright")
for elf in "$root/usr/bin/versalo" "$root"/usr/lib/*/versalo/*.so; do
    for lib in $(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        case "$lib" in libc.so.*|libm.so.*|ld-linux*) continue ;; esac
        case "$copyright" in *"$lib"*) ;; *) echo "the copyright file does not name $lib"; exit 1 ;; esac
        package=$(dpkg -S "*/$lib" 2>/dev/null | head -n 1 | cut -d: -f1 || true)
        [ -n "$package" ] || { echo "no package of this machine holds $lib"; exit 1; }
        case "$depends" in *"$package"*) ;; *) echo "package depends on: $depends, not on $package for $lib"; exit 1 ;; esac
    done
done
# dpkg alone puts the files in place and takes them away.
scripts=$(dpkg-deb -I "$deb" | sed -n 's/^ *[0-9]* bytes, *[0-9]* lines *\** *\([a-z]*\) .*/\1/p' | grep -v -x -e control -e md5sums || true)
if [ -n "$scripts" ]; then echo "package has maintainer scripts: $scripts"; exit 1; fi

# lintian, as a Debian user would check the package; it says it would rather
# not run as root, which is no finding.
report=$(lintian --fail-on error "$deb" 2>&1) || {
    echo "lintian found errors in the package:"; echo "$report"; exit 1;
}
report=$(grep -v '^running with root privileges' <<<"$report" || true)
[ -z "$report" ] || { echo "lintian notes (see DEVELOPING.md for why they stay):"; echo "$report"; }
echo "package check passed"
