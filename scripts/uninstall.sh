#!/usr/bin/env bash
# Removes what `cmake --install` put in place from a build directory
# (build/install unless one is named): every file its install_manifest.txt
# lists, then the folders of VERSALO's own that held them (the modules' and
# the documentation's) and those made on the way to them, once empty. Run
# it as whoever installed, with sudo for a system-wide prefix, and with the
# same DESTDIR as the install when it had one (the manifest lists the paths
# without it):
#
#   sudo ./scripts/uninstall.sh [build/install]
set -euo pipefail
build=${1:-"$(dirname "$0")/../build/install"}
manifest="$build/install_manifest.txt"
if [ ! -f "$manifest" ]; then
    echo "uninstall: $manifest not found; nothing was installed from $build" >&2
    exit 1
fi
folders=()
while IFS= read -r file || [ -n "$file" ]; do
    [ -n "$file" ] || continue
    case "$file" in
        /*) ;;
        *) echo "uninstall: skipped $file, not an absolute path" >&2; continue ;;
    esac
    file="${DESTDIR:-}$file"
    # A file or a link, never a directory: the manifest lists no folder.
    if [ -L "$file" ] || [ -f "$file" ]; then
        rm -f -- "$file"
        echo "removed $file"
    fi
    parent=$(dirname -- "$file")
    [ "$(basename -- "$parent")" = versalo ] && folders+=("$parent")
done <"$manifest"
# Only folders named after the program, and only when nothing else is in
# them: bin/ and share/man/man1 are shared with everything else installed.
for folder in ${folders[@]+"${folders[@]}"}; do
    if [ -d "$folder" ] && rmdir -- "$folder" 2>/dev/null; then echo "removed $folder/"; fi
done
# The folders that the install made on the way to them (lib/x86_64-linux-gnu,
# share/doc) go too once empty; those that every prefix has stay.
while IFS= read -r file || [ -n "$file" ]; do
    case "$file" in /*) ;; *) continue ;; esac
    dir=$(dirname -- "${DESTDIR:-}$file")
    while [ "$dir" != / ]; do
        # One removed already: on to the folder that held it.
        if [ ! -d "$dir" ]; then dir=$(dirname -- "$dir"); continue; fi
        case "$(basename -- "$dir")" in bin|lib|share|man|man1) break ;; esac
        rmdir -- "$dir" 2>/dev/null || break
        echo "removed $dir/"
        dir=$(dirname -- "$dir")
    done
done <"$manifest"
