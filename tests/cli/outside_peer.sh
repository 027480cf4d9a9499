#!/usr/bin/env bash
# Runs `periphery receiver` against a simulated receiver in another process behind a pty, and checks
# the port table and the receiver's transcript of the commands it got. The bench runs in the
# background with its standard input closed, as from any script, and serves until it is signalled.
set -euo pipefail
bench=$1; cli=$2; lang=$3
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
if [ "$lang" = vesk ]; then ctl=a; dev=c; else ctl=COM1; dev=COM3; fi
"$bench" --language "$lang" --controller-port "$ctl" --port-rate "$dev=19200" --transcript \
  <&- >"$work/path" 2>"$work/transcript" &
pid=$!
for _ in $(seq 100); do [ -s "$work/path" ] && break; sleep 0.05; done
tty=$(head -n 1 "$work/path")
[ -c "$tty" ] || { echo "no pty from periphery-bench"; exit 1; }
sleep 0.3
kill -0 "$pid" || { echo "periphery-bench ended with its standard input closed"; exit 1; }
"$cli" --device "$tty" --language "$lang" receiver >"$work/out" 2>"$work/err" || { cat "$work/out" "$work/err"; exit 1; }
cat "$work/out"
grep -q "Master port: $ctl" "$work/out"
grep -Eq "^$dev +19200 +command" "$work/out"
kill -TERM "$pid"
wait "$pid"
pid=
grep -c . "$work/transcript" >/dev/null
if [ "$lang" = vesk ]; then
  grep -q '%TEST%' "$work/transcript"
  grep -q "%%print,/par/dev/ser/d/imode" "$work/transcript"
else
  grep -q 'SEND THISPORT TEST' "$work/transcript"
  grep -q 'LOG COMCONFIGA ONCE' "$work/transcript"
fi
echo "outside peer ($lang): ok"
