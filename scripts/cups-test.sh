#!/usr/bin/env bash
# A private CUPS scheduler for the printing tests. It never touches the machine's
# own printers: its configuration, spool, cache, state, logs, PID file and socket
# all live under DIR, it listens only on DIR/cups.sock (no TCP port), browses
# nothing and writes its printcap into DIR.
#
#   scripts/cups-test.sh start DIR [QUEUE]   start it with a default cups-pdf queue
#   scripts/cups-test.sh start-bare DIR      start it with no printer at all
#   scripts/cups-test.sh stop DIR            stop it (and forget DIR's state)
#   scripts/cups-test.sh env DIR             print the environment line for a shell
#
# Clients reach it with CUPS_SERVER=DIR/cups.sock (lpstat, lpadmin, libcups, Qt), and read
# its queues' PPDs in place with CUPS_SERVERROOT=DIR/etc, as clients of the machine's own
# scheduler read /etc/cups/ppd: over the socket alone libcups asks the host and port of the
# queue's URI (localhost:631, which is not this scheduler) for the PPD.
#
# With a queue it has four cups-pdf queues: QUEUE (default korven-pdf, the default
# destination) at 300 dpi on A4, korven-a4-600, korven-letter-300 and korven-letter-600.
#
# Where the PDFs land: the cups-pdf backend reads its settings only from
# /etc/cups/cups-pdf.conf (a path built into it), whose Debian default is
# "Out ${HOME}/PDF", HOME being the job owner's home from the password database.
# Rather than editing or adding files under /etc/cups, the tests take that as
# given: they find their own output by the job number that cups-pdf writes into
# the file name and delete it once read. The cups-pdf backend is installed
# root-only (mode 0700), so the scheduler has to run as root; without root it is
# started through sudo.
set -euo pipefail

cmd=${1:-}
dir=${2:-}
queue=${3:-korven-pdf}
[ -n "$cmd" ] && [ -n "$dir" ] || {
    echo "usage: $0 start|start-bare|stop|env DIR [QUEUE]" >&2
    exit 2
}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
sock="$dir/cups.sock"
pidfile="$dir/cupsd.pid"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo -n"
# Shared by the schedulers of one build tree: the PDF directory was made by a warm-up.
made_pdf_dir="$(dirname "$dir")/.korven-made-pdf-dir"

# The socket path must fit a sockaddr_un (108 bytes with the terminator).
if [ ${#sock} -gt 100 ]; then
    echo "cups-test: socket path too long: $sock" >&2
    exit 1
fi

running() { [ -f "$pidfile" ] && $SUDO kill -0 "$(cat "$pidfile")" 2>/dev/null; }

wait_until() { # wait_until SECONDS COMMAND... : polls COMMAND until it succeeds
    local limit=$(($(date +%s%N) + $1 * 1000000000))
    shift
    local rc
    while true; do
        rc=0
        "$@" >/dev/null 2>&1 || rc=$?
        [ $rc -eq 0 ] && return 0
        [ $rc -eq 2 ] && return 1 # gave up: it cannot succeed any more
        [ "$(date +%s%N)" -lt "$limit" ] || return 1
        sleep 0.05
    done
}

scheduler_up() {
    running || return 2
    CUPS_SERVER="$sock" lpstat -r 2>/dev/null | grep -q "scheduler is running"
}

stop() {
    if running; then
        local pid
        pid=$(cat "$pidfile")
        $SUDO kill -TERM "$pid"
        if ! wait_until 20 bash -c "! kill -0 $pid 2>/dev/null"; then
            $SUDO kill -KILL "$pid" 2>/dev/null || true
        fi
    fi
    rm -f "$pidfile"
    if [ -f "$dir/private-dir" ]; then
        $SUDO rm -rf "$(cat "$dir/private-dir")"
        rm -f "$dir/private-dir"
    fi
    $SUDO rm -rf "$dir/etc" "$dir/spool" "$dir/cache" "$dir/state" "$sock" "$dir/printcap"
}

start() {
    local with_queue=$1
    stop # a scheduler left over from an interrupted run
    rm -rf "$dir/log"
    mkdir -p "$dir/log"
    # Filters run as lp and read the spool and the queues' PPDs, which must therefore lie
    # where lp can reach them: not in a build tree under a private home (/root is 0700). They
    # go into a temporary directory of their own; $dir/etc leads there for the clients.
    local priv
    priv=$(mktemp -d "${TMPDIR:-/tmp}/korven-cups.XXXXXX")
    chmod 0755 "$priv"
    echo "$priv" >"$dir/private-dir"
    mkdir -p "$priv"/{etc/ppd,etc/ssl,spool/tmp,cache,state}
    ln -sfn "$priv/etc" "$dir/etc"
    # Filters run as lp: they need the spool's temporary directory.
    $SUDO chgrp -R lp "$priv/spool" "$priv/cache" "$priv/state" 2>/dev/null || true
    chmod 0770 "$priv/spool" "$priv/cache" "$priv/state"
    chmod 1770 "$priv/spool/tmp"

    cat >"$priv/etc/cups-files.conf" <<EOF
ServerRoot $priv/etc
RequestRoot $priv/spool
TempDir $priv/spool/tmp
CacheDir $priv/cache
StateDir $priv/state
AccessLog $dir/log/access_log
ErrorLog $dir/log/error_log
PageLog $dir/log/page_log
LogFilePerm 0644
Printcap $dir/printcap
User lp
Group lp
SystemGroup root lpadmin
EOF
    cat >"$priv/etc/cupsd.conf" <<EOF
LogLevel info
# One line per job: "<job id> total <pages> [<job name>]".
PageLogFormat %j %P %C [%{job-name}]
Listen $sock
Browsing No
BrowseLocalProtocols none
DefaultShared No
WebInterface No
IdleExitTimeout 0
PreserveJobHistory Yes
<Location />
  Order allow,deny
  Allow localhost
</Location>
# Job names and owners are private by default; the tests read them.
<Policy default>
  JobPrivateAccess all
  JobPrivateValues none
  SubscriptionPrivateAccess all
  SubscriptionPrivateValues none
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
    # Job numbers start at a random point, so two schedulers running at once (two
    # build trees) do not both write "...-job_1.pdf" into the same PDF directory.
    printf 'NextJobId %d\n' $((RANDOM * 30 + 1000)) >"$priv/cache/job.cache"
    # -f keeps cupsd in the foreground of its own session, so its PID is known;
    # its output goes to files so nothing waits on our pipes.
    $SUDO setsid /usr/sbin/cupsd -f -c "$priv/etc/cupsd.conf" -s "$priv/etc/cups-files.conf" \
        </dev/null >"$dir/cupsd.out" 2>&1 &
    echo $! >"$pidfile"
    if ! wait_until 20 scheduler_up; then
        echo "cups-test: scheduler did not start; see $dir/log/error_log and $dir/cupsd.out" >&2
        cat "$dir/cupsd.out" "$dir/log/error_log" 2>/dev/null | tail -20 >&2 || true
        stop
        exit 1
    fi
    if [ "$with_queue" = yes ]; then
        local ppd=lsb/usr/cups-pdf/CUPS-PDF_opt.ppd
        CUPS_SERVER="$sock" lpadmin -p "$queue" -v cups-pdf:/ -E -m "$ppd"
        # Queues of other resolutions and paper, made the default in turn by the tests. The
        # options become the defaults of each queue's own copy of the PPD.
        CUPS_SERVER="$sock" lpadmin -p korven-a4-600 -v cups-pdf:/ -E -m "$ppd" -o Resolution=600dpi
        CUPS_SERVER="$sock" lpadmin -p korven-letter-300 -v cups-pdf:/ -E -m "$ppd" -o PageSize=Letter
        CUPS_SERVER="$sock" lpadmin -p korven-letter-600 -v cups-pdf:/ -E -m "$ppd" \
            -o PageSize=Letter -o Resolution=600dpi
        CUPS_SERVER="$sock" lpadmin -d "$queue"
        wait_until 20 bash -c "CUPS_SERVER='$sock' lpstat -d | grep -q '$queue'" || {
            echo "cups-test: queue $queue did not become the default" >&2
            exit 1
        }
        warm_up "$queue"
    else
        # A queue of its own for the warm-up, gone before the tests.
        CUPS_SERVER="$sock" lpadmin -p korven-warm-up -v cups-pdf:/ -E \
            -m lsb/usr/cups-pdf/CUPS-PDF_opt.ppd 2>/dev/null
        warm_up korven-warm-up
        CUPS_SERVER="$sock" lpadmin -x korven-warm-up
    fi
}

# The job owner's PDF directory (cups-pdf's "Out ${HOME}/PDF"), from the password database.
pdf_dir() { echo "$(getent passwd "$(id -un)" | cut -d: -f6)/PDF"; }

# On a machine where cups-pdf has never run, its first jobs create its spool and output
# directories, and two at once race: the loser fails with "File exists", cancels its job and
# leaves its queue stopped. One job before the tests creates them in peace. Its PDF is
# removed, and so, at stop, is the output directory if this made it and it is empty.
warm_up() { # warm_up QUEUE
    local q=$1 out
    out=$(pdf_dir)
    [ -d "$out" ] || touch "$made_pdf_dir"
    printf '%%!PS\nshowpage\n' >"$dir/warm-up.ps"
    local id
    id=$(CUPS_SERVER="$sock" lp -d "$q" -t korven-warm-up "$dir/warm-up.ps" |
        sed -n 's/.*-\([0-9][0-9]*\) .*/\1/p')
    rm -f "$dir/warm-up.ps"
    if [ -z "$id" ] || ! wait_until 60 bash -c "[ -z \"\$(CUPS_SERVER='$sock' lpstat -W not-completed -o)\" ]"; then
        echo "cups-test: the warm-up job did not complete" >&2
    fi
    [ -n "$id" ] && rm -f "$out"/*-job_"$id".pdf
    # Whatever became of it, every queue takes jobs again.
    for each in $(CUPS_SERVER="$sock" lpstat -p 2>/dev/null | awk '/^printer /{print $2}'); do
        CUPS_SERVER="$sock" cupsenable "$each" 2>/dev/null || true
    done
}

# The last of the test schedulers beside this one to stop removes the directory.
forget_pdf_dir() {
    [ -f "$made_pdf_dir" ] || return 0
    local other
    for other in "$(dirname "$dir")"/*/cupsd.pid; do
        [ -f "$other" ] && $SUDO kill -0 "$(cat "$other")" 2>/dev/null && return 0
    done
    rmdir "$(pdf_dir)" 2>/dev/null || true
    rm -f "$made_pdf_dir"
}

case "$cmd" in
    start) start yes ;;
    start-bare) start no ;;
    stop)
        stop
        forget_pdf_dir
        ;;
    env) echo "export CUPS_SERVER=$sock CUPS_SERVERROOT=$dir/etc" ;;
    *)
        echo "usage: $0 start|start-bare|stop|env DIR [QUEUE]" >&2
        exit 2
        ;;
esac
