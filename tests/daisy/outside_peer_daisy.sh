#!/usr/bin/env bash
# Runs `periphery daisy` against a simulated receiver in another process behind a pty, with an AT
# modem cabled to the device port: checks the modem's answer, the restored ports, and that the
# receiver got exactly the open and close sequences (and nothing else) on the controller's port.
# An optional fourth argument makes the receiver start every reply that many milliseconds late.
set -euo pipefail
bench=$1; cli=$2; lang=$3; late=${4:-}
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
if [ "$lang" = vesk ]; then ctl=a; dev=c; else ctl=COM1; dev=COM2; fi
"$bench" --language "$lang" --controller-port "$ctl" --port-rate "$dev=9600" --modem "$dev=38400" --transcript \
  ${late:+--reply-delay "$late"} \
  </dev/null >"$work/path" 2>"$work/transcript" &
pid=$!
for _ in $(seq 100); do [ -s "$work/path" ] && break; sleep 0.05; done
tty=$(head -n 1 "$work/path")
[ -c "$tty" ] || { echo "no pty from periphery-bench"; exit 1; }
"$cli" --device "$tty" --language "$lang" daisy "$dev" --rate 38400 --send 'AT\r' >"$work/out" 2>"$work/err" \
  || { cat "$work/out" "$work/err"; exit 1; }
cat "$work/out"
kill -TERM "$pid"   # the bench serves until it is signalled
wait "$pid" || true

grep -qx 'Opening Daisy Chain' "$work/out"
grep -qx 'Daisy Chain Opened' "$work/out"
grep -qxF '< \r\nOK\r\n' "$work/out"
grep -qx 'Daisy Chain Closed' "$work/out"
grep -Eq "^$ctl +115200 +command" "$work/out"
grep -Eq "^$dev +9600 +command" "$work/out"

# Every command line the receiver took on the controller's port, in order.
sed -n "s/^ *[0-9.]\+ $ctl \+<- //p" "$work/transcript" >"$work/got"
if [ "$lang" = vesk ]; then
  cat >"$work/want" <<'LINES'
dm
%TEST%
%%print,/cur/term
%%print,/par/dev/ser/a/rate
%%print,/par/dev/ser/c/rate
%%print,/par/dev/ser/c/imode
%%set,/par/dev/ser/c/rate,38400
%%set,/par/dev/ser/a/rate,38400
%%set,cur/term/eoff,"#OFF#"
%%set,cur/term/echo,/dev/null
%%set,cur/term/imode,cmd
%%dm,/dev/ser/c
%setrtscts%set,/par/dev/ser/c/rtscts,off
%%set,/par/dev/ser/c/rate,38400
%1%set,/par/dev/ser/c/ewrap,off
%2%set,/par/dev/ser/c/echo,/dev/null
%3%set,/par/dev/ser/c/imode,echo
%4%set,/par/dev/ser/c/echo,/cur/term
%5%set,/par/cur/term/imode,echo
%6%set,/par/cur/term/echo,/dev/ser/c
#EOFF#
%%set,/par/cur/term/echo,/dev/null
%%set,cur/term/imode,cmd
%%set,/par/dev/ser/c/echo,/dev/null
%%set,/par/dev/ser/c/imode,cmd
%%set,/par/dev/ser/c/rate,9600
%%set,/par/dev/ser/a/rate,115200
%setcmd%set,/par/dev/ser/c/imode,cmd
%%print,/par/dev/ser/a/rate
%%print,/par/dev/ser/a/imode
%%print,/par/dev/ser/c/rate
%%print,/par/dev/ser/c/imode
LINES
else
  cat >"$work/want" <<'LINES'
UNLOGALL THISPORT
UNLOGALL THISPORT
UNLOGALL THISPORT
SEND THISPORT TEST
LOG COMCONFIGA ONCE
LOG COMCONFIGA ONCE
LOG COMCONFIGA ONCE
LOG COMCONFIGA ONCE
COM COM2 38400
COM COM1 38400
TUNNELESCAPE ENABLE 6 4053544F5040
UNLOGALL COM2
COM COM2 38400
INTERFACEMODE COM2 TCOM1 NONE ON
INTERFACEMODE COM1 TCOM2 NONE ON
INTERFACEMODE THISPORT NOVATEL NOVATEL ON
INTERFACEMODE COM2 NOVATEL NOVATEL ON
COM COM2 9600
COM COM1 115200
INTERFACEMODE COM2 NOVATEL NOVATEL ON
LOG COMCONFIGA ONCE
LOG COMCONFIGA ONCE
LOG COMCONFIGA ONCE
LOG COMCONFIGA ONCE
LINES
fi
diff -u "$work/want" "$work/got"
echo "outside peer daisy chain ($lang${late:+, replies ${late} ms late}): ok"
