#!/usr/bin/env bash
# Installs what building and testing need on Debian 12 (as root, or with sudo),
# and any further packages named as arguments.
set -euo pipefail
packages=(build-essential cmake pkg-config libncurses-dev libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev
          groff-base man-db mandoc lintian dpkg-dev
          libfreetype-dev libharfbuzz-dev libfontconfig-dev zlib1g-dev fonts-dejavu-core fonts-wqy-microhei libcups2-dev cups cups-client cups-filters poppler-utils
          libqpdf-dev qpdf python3
          # The tests' own tools: fc-list, a CFF monospace font, a cups-pdf queue's driver.
          fontconfig fonts-urw-base35 printer-driver-cups-pdf "$@")
missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
