#!/usr/bin/env bash
# Builds the fuzz targets and runs each one.
#   fuzz/run.sh SECONDS            each target for that long (CI's smoke test)
#   fuzz/run.sh --runs N [JOBS]    each target for N executions over JOBS processes
# New inputs go to a scratch corpus; the seeds in fuzz/corpus stay as they are.
set -euo pipefail
# The arguments are checked before the build, which takes minutes.
usage() {
    echo "usage: fuzz/run.sh SECONDS | fuzz/run.sh --runs N [JOBS]" >&2
    exit 2
}
number='^[1-9][0-9]*$'
if [ "${1:-}" = "--runs" ]; then
    [ $# -le 3 ] && [[ "${2:-}" =~ $number ]] && [[ "${3:-1}" =~ $number ]] || usage
else
    [ $# -eq 1 ] && [[ "$1" =~ $number ]] || usage
fi
cd "$(dirname "$0")/.."
./scripts/setup.sh clang libclang-rt-14-dev
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" >/dev/null
root=$PWD
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
# The targets' own scratch directories go there too, so that none is left
# behind, not even by a crash.
export TMPDIR="$work"
for target in options textfile splitter lineprinter pdfdocs pdfpages; do
    mkdir -p "$work/$target"
    cd "$work"
    if [ "$1" = "--runs" ]; then
        jobs=${3:-1}
        per=$(( ($2 + jobs - 1) / jobs ))
        "$root/build/fuzz/fuzz/fuzz_$target" -jobs="$jobs" -workers="$jobs" -runs="$per" -max_len=4096 \
            "$work/$target" "$root/fuzz/corpus/$target" >"$work/$target.log" 2>&1 || { cat "$work"/fuzz-*.log; exit 1; }
        done=$(cat "$work"/fuzz-*.log | grep -E "^Done [0-9]+ runs" | awk '{s+=$2} END {print s}')
        rm -f "$work"/fuzz-*.log
        echo "$target: $done executions, no failure"
    else
        "$root/build/fuzz/fuzz/fuzz_$target" -max_total_time="$1" -max_len=4096 \
            "$work/$target" "$root/fuzz/corpus/$target" 2>&1 | grep -E "^Done|ERROR|SUMMARY|invariant"
    fi
    cd "$root"
done
