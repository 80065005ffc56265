#!/usr/bin/env bash
# A private CUPS server for the tests, in a short directory of its own with a
# Unix socket only: "start STATEFILE" writes the directory's path into
# STATEFILE once the server runs; "stop STATEFILE" ends it and removes all.
# Queues are made by the tests themselves, one or more for each test.
# VERSALO_CUPSD_HISTORY=No makes a server that forgets each job once done.
# "start-run" and "stop-run" are ctest's: the server is that ctest run's
# alone, in STATEFILE.PID (PID its ctest's, the parent of this script and of
# every test), so that a second ctest in the same build directory does not
# stop the server of one still running; a run that was cut short leaves
# its server to the next start-run, which stops it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
state=$2
case "$1" in
start-run | stop-run)
    base=$state
    state=$base.$PPID
    ;;
esac

stop() {
    [ -f "$state" ] || return 0
    dir=$(cat "$state")
    if [ -f "$dir/cupsd.pid" ]; then
        pid=$(cat "$dir/cupsd.pid")
        kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null || true
    fi
    case "$dir" in /tmp/vcups.*) rm -rf "$dir" ;; esac
    rm -f "$state"
}

start() {
    stop
    dir=$(mktemp -d /tmp/vcups.XXXXXX)
    chmod 755 "$dir"
    mkdir -p "$dir"/{bin/backend,spool,spool/tmp,cache,state,log,queues}
    chmod 1777 "$dir/queues"
    for d in cgi-bin daemon driver filter monitor notifier; do ln -s "/usr/lib/cups/$d" "$dir/bin/$d"; done
    for b in /usr/lib/cups/backend/*; do ln -s "$b" "$dir/bin/backend/"; done
    install -m 755 "$here/capture-backend.sh" "$dir/bin/backend/capture"
    if [ "$(id -u)" -eq 0 ]; then
        user=lp group=lp system=root
    else
        user=$(id -un) group=$(id -gn) system=$(id -gn)
    fi
    cat >"$dir/cups-files.conf" <<CONF
ServerRoot $dir
ServerBin $dir/bin
RequestRoot $dir/spool
TempDir $dir/spool/tmp
CacheDir $dir/cache
StateDir $dir/state
ServerKeychain $dir/ssl
AccessLog $dir/log/access_log
ErrorLog $dir/log/error_log
PageLog $dir/log/page_log
Printcap $dir/printcap
User $user
Group $group
SystemGroup $system
FileDevice Yes
CreateSelfSignedCerts no
CONF
    cat >"$dir/cupsd.conf" <<CONF
Listen $dir/cups.sock
Browsing No
WebInterface No
DefaultAuthType None
ErrorPolicy stop-printer
JobRetryInterval 1
PreserveJobHistory ${VERSALO_CUPSD_HISTORY:-Yes}
MaxJobs 0
LogLevel warn
<Location />
  Order allow,deny
  Allow localhost
</Location>
<Policy default>
  JobPrivateValues none
  SubscriptionPrivateValues none
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
    cupsd -t -c "$dir/cupsd.conf" -s "$dir/cups-files.conf" >/dev/null
    setsid cupsd -f -c "$dir/cupsd.conf" -s "$dir/cups-files.conf" </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/cupsd.pid"
    export CUPS_SERVER="$dir/cups.sock"
    for _ in $(seq 100); do
        if lpstat -r 2>/dev/null | grep -q "scheduler is running"; then
            echo "$dir" >"$state"
            return 0
        fi
        sleep 0.1
    done
    echo "the private cupsd did not start:" >&2
    cat "$dir/log/error_log" >&2 || true
    echo "$dir" >"$state"
    stop
    return 1
}

# The servers of ctest runs that are gone, and of runs from before servers
# were a run's own.
stopLeftovers() {
    local mine=$state
    for state in "$base" "$base".*; do
        [ -f "$state" ] || continue
        owner=${state##*.}
        if [ "$state" = "$base" ] || ! kill -0 "$owner" 2>/dev/null; then stop; fi
    done
    state=$mine
}

case "$1" in
start) start ;;
stop) stop ;;
start-run) stopLeftovers; start ;;
stop-run) stop ;;
*) echo "usage: $0 start|stop|start-run|stop-run STATEFILE" >&2; exit 2 ;;
esac
