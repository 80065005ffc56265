#!/usr/bin/env bash
# Builds VERSALO and prints the samples on a "printer" that is a file here.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
export VERSALO_LPT1="$PWD/printed.prn"
exec ./build/release/versalo -m4 -b3 samples/*.txt
