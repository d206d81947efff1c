#!/usr/bin/env bash
# Usage: bench/idle-wakeups.sh VARNEL [VIDEO]
# Starts the window (offscreen, VIDEO opened), lets it settle 3 s, then reports the CPU time it used
# and its wake-ups per second (context switches of all its threads, from /proc) over 10 s of idling.
bin=$1; shift
QT_QPA_PLATFORM=offscreen "$bin" "$@" 2>/dev/null & pid=$!
sleep 3
read_counts() { local t=0 c=0; for f in /proc/$pid/task/*/status; do c=$((c + $(awk '/^voluntary_ctxt_switches|^nonvoluntary_ctxt_switches/ {s+=$2} END {print s}' $f))); done; t=$(awk '{print $14+$15}' /proc/$pid/stat); echo "$t $c"; }
a=$(read_counts); sleep 10; b=$(read_counts)
kill $pid
set -- $a $b
echo "$(basename $bin): CPU $(( ($3-$1) ))0 ms in 10 s, $(( ($4-$2)/10 )) wake-ups/s"
