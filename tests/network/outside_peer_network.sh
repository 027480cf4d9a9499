#!/usr/bin/env bash
# Runs `periphery ntrip-client on` against a simulated receiver in another process behind a pty, the
# password taken from the environment: checks the job's result and that the receiver got exactly the
# receiver test, the master-port query and the NTRIP client's commands on the controller's port, in
# order (a Novatel receiver refuses them all, and the job fails by its final check).
set -euo pipefail
bench=$1; cli=$2; lang=$3
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
if [ "$lang" = vesk ]; then ctl=a; else ctl=COM1; fi
"$bench" --language "$lang" --controller-port "$ctl" --transcript </dev/null >"$work/path" 2>"$work/transcript" &
pid=$!
for _ in $(seq 100); do [ -s "$work/path" ] && break; sleep 0.05; done
tty=$(head -n 1 "$work/path")
[ -c "$tty" ] || { echo "no pty from periphery-bench"; exit 1; }
status=0
PW='tty-secret' "$cli" --device "$tty" --language "$lang" ntrip-client on --caster 192.0.2.10 --port 2101 \
  --mount MOUNT --user user --password env:PW --data-port 3 --format 3 --nmea >"$work/out" 2>"$work/err" || status=$?
cat "$work/out" "$work/err"
kill -TERM "$pid"
wait "$pid" || true
if grep -q 'tty-secret' "$work/out" "$work/err"; then echo "the password was printed"; exit 1; fi

sed -n "s/^ *[0-9.]\+ $ctl \+<- //p" "$work/transcript" >"$work/got"
if [ "$lang" = vesk ]; then
  [ "$status" -eq 0 ] || { echo "exit status $status"; exit 1; }
  grep -qx 'Modem Set Successfully' "$work/out"
  cat >"$work/want" <<'LINES'
dm
%TEST%
%%print,/cur/term
%%set,/par/ntrip/mode,off
%%set,/par/dev/ser/d/imode,cmd
%%set,/par/ntrip/debug,off
%1%set,/par/ntrip/caster/addr,"192.0.2.10"
%2%set,/par/ntrip/caster/port,2101
%3%set,/par/ntrip/caster/user,"user"
%4%set,/par/ntrip/caster/passwd,"tty-secret"
%5%set,/par/ntrip/data/port,/dev/ser/d
%6%set,/par/ntrip/caster/mountpt,"MOUNT"
%7%set,/par/ntrip/caster/nmea,10
%8%set,/par/dev/ser/d/imode,rtcm3
%%set,/par/ntrip/mode,on
LINES
else
  [ "$status" -eq 1 ] || { echo "exit status $status, 1 expected"; exit 1; }
  grep -q 'Warning: GSM modem is not responding' "$work/err"
  cat >"$work/want" <<'LINES'
UNLOGALL THISPORT
UNLOGALL THISPORT
UNLOGALL THISPORT
SEND THISPORT TEST
LOG COMCONFIGA ONCE
%%set,/par/ntrip/mode,off
%%set,/par/dev/ser/d/imode,cmd
%%set,/par/ntrip/debug,off
%1%set,/par/ntrip/caster/addr,"192.0.2.10"
%2%set,/par/ntrip/caster/port,2101
%3%set,/par/ntrip/caster/user,"user"
%4%set,/par/ntrip/caster/passwd,"tty-secret"
%5%set,/par/ntrip/data/port,/dev/ser/d
%6%set,/par/ntrip/caster/mountpt,"MOUNT"
%7%set,/par/ntrip/caster/nmea,10
%8%set,/par/dev/ser/d/imode,rtcm3
%%set,/par/ntrip/mode,on
LINES
fi
diff -u "$work/want" "$work/got"
echo "outside peer ntrip-client ($lang): ok"
