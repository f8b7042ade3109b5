#!/bin/sh
# Main-thread wakeups of the idle landing page: starts the program offscreen with no
# service behind it, lets it settle, then counts the main thread's context switches.
#   bench/idle_wakeups.sh [executable] [settle seconds] [measured seconds]
set -eu
exe=${1:-build/src/yalo-classroom}
settle=${2:-5}
span=${3:-10}

switches() {
    awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ { n += $2 } END { print n }' "/proc/$1/task/$1/status"
}

home=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT INT TERM
# An unused loopback address: nothing answers, nothing is asked before sign-in.
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache \
QT_QPA_PLATFORM=offscreen YALO_CLASSROOM_URL=${YALO_CLASSROOM_URL:-http://127.0.0.1:9} \
    "$exe" >/dev/null 2>&1 &
pid=$!
sleep "$settle"
kill -0 "$pid"
before=$(switches "$pid")
sleep "$span"
after=$(switches "$pid")
threads=$(ls "/proc/$pid/task" | wc -l)
rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
echo "wakeups/s $(awk -v d=$((after - before)) -v s="$span" 'BEGIN { printf "%.1f", d / s }')  threads $threads  rss_kb $rss"
