#!/bin/sh
# A CUPS backend for the tests: keeps each job's document, title and options
# in the directory its device URI names (capture:/DIR), and while DIR/fault
# holds a printer-state reason, holds the job with that reason set.
if [ $# -eq 0 ]; then
    echo 'direct capture "Unknown" "VERSALO test capture"'
    exit 0
fi
dir=${DEVICE_URI#capture:}
reason=""
clear() {
    [ -n "$reason" ] && echo "STATE: -$reason" >&2
    reason=""
}
trap 'clear; exit 0' TERM
while [ -s "$dir/fault" ]; do
    now=$(cat "$dir/fault")
    if [ "$now" != "$reason" ]; then
        clear
        reason=$now
        echo "STATE: +$reason" >&2
    fi
    sleep 0.2
done
clear
job=$1
printf '%s' "$3" >"$dir/job-$job.title"
printf '%s' "$4" >"$dir/job-$job.copies"
printf '%s' "$5" >"$dir/job-$job.options"
if [ -n "$6" ]; then cat "$6" >"$dir/job-$job.pdf"; else cat >"$dir/job-$job.pdf"; fi
# Written last: the job's files are complete once this one is there.
: >"$dir/job-$job.done"
# While DIR/hold is there, the job reports as printed the number of sheets
# that DIR/printed holds, and goes on printing until it is canceled.
if [ -e "$dir/hold" ]; then
    sheets=$(cat "$dir/printed" 2>/dev/null || echo 0)
    i=1
    while [ "$i" -le "$sheets" ]; do
        echo "PAGE: $i 1" >&2
        i=$((i + 1))
    done
    while [ -e "$dir/hold" ]; do sleep 0.2; done
fi
exit 0
