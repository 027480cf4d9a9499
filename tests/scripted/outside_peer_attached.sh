#!/usr/bin/env bash
# Runs `periphery attached gsm_modem.spt --radio-type 10` against a simulated receiver in another
# process behind a pty, with an AT modem cabled to the device port: checks the signal quality it
# prints, the restored ports, and that the receiver took exactly the test, the open and the close
# sequences (and nothing else) on the controller's port. An optional fourth argument makes the
# receiver start every reply that many milliseconds late.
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
"$cli" --device "$tty" --language "$lang" attached gsm_modem.spt --slave "$dev" --rate 38400 --radio-type 10 \
  >"$work/out" 2>"$work/err" || { cat "$work/out" "$work/err"; exit 1; }
cat "$work/out"
# The receiver's ports as the job left them.
"$cli" --device "$tty" --language "$lang" port-rate "$dev" >"$work/rate" 2>&1 || { cat "$work/rate"; exit 1; }
kill -TERM "$pid"   # the bench serves until it is signalled
wait "$pid" || true

grep -qx 'Opening Daisy Chain' "$work/out"
grep -qx 'Setup succeeded' "$work/out"
grep -qx 'csq=20' "$work/out"
grep -q "9600" "$work/rate"

# Every command line the receiver took on the controller's port, in order, up to the port-rate job.
sed -n "s/^ *[0-9.]\+ $ctl \+<- //p" "$work/transcript" >"$work/all"
if [ "$lang" = vesk ]; then
  cat >"$work/want" <<'LINES'
dm
%TEST%
%%print,/cur/term
%%set,/par/pwr/switch,{y}
%%set,/par/pwr/slots,on
%%print,/par/dev/ser/a/rate
%%print,/par/dev/ser/c/rate
%%print,/par/dev/ser/c/imode
%%set,/par/dev/ser/c/rate,38400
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
%setcmd%set,/par/dev/ser/c/imode,cmd
LINES
else
  cat >"$work/want" <<'LINES'
UNLOGALL THISPORT
UNLOGALL THISPORT
UNLOGALL THISPORT
SEND THISPORT TEST
LOG COMCONFIGA ONCE
COMVOUT AUX ON
GROUPUSE STOP POWERUP FILE
APPCONTROL USERGPIO 1 1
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
LINES
fi
head -n "$(wc -l <"$work/want")" "$work/all" >"$work/got"
diff -u "$work/want" "$work/got"
echo "outside peer attached GSM modem ($lang${late:+, replies ${late} ms late}): ok"
