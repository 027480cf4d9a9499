#!/usr/bin/env bash
# Runs `periphery dialup` for a PYX2 controller whose modem hangs on the receiver's port d against a
# simulated receiver in another process behind a pty, in real time: checks what the host printed,
# that the receiver got exactly the chain's command lines on the controller's port (and nothing
# else while it took commands), that the modem behind port d got exactly the dialler's lines and
# the escape, and that nothing secret reached the registry file or the output.
set -euo pipefail
bench=$1; cli=$2
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
"$bench" --language vesk --modem d=115200 --transcript --print-modems </dev/null >"$work/bench" 2>"$work/transcript" &
pid=$!
for _ in $(seq 100); do [ -s "$work/bench" ] && break; sleep 0.05; done
tty=$(head -n 1 "$work/bench")
[ -c "$tty" ] || { echo "no pty from periphery-bench"; exit 1; }
printf 'pty-s3cret\n' >"$work/password"
PERIPHERY_REGISTRY="$work/registry" "$cli" --device "$tty" dialup --phone '*99#' --radio-port 4 --model pyx2pro \
  --modem 'Bench modem on COM1:' --user field-user --password-file "$work/password" --hold 1 \
  >"$work/out" 2>"$work/err" || { cat "$work/out" "$work/err"; exit 1; }
cat "$work/out"
kill -TERM "$pid"   # the bench prints what its modem received and stops
wait "$pid" || true

grep -qx 'Opening Daisy Chain' "$work/out"
grep -qx 'dial: Connected' "$work/out"
grep -qx 'Connected to \*99# through Bench modem on COM1: ([0-9.]* s)' "$work/out"
grep -qx 'Hung up in [0-9.]* s.' "$work/out"

# Every command line the receiver took on the controller's port, in order: the chain to port d.
sed -n 's/^ *[0-9.]\+ a \+<- //p' "$work/transcript" >"$work/got"
cat >"$work/want" <<'LINES'
%%#OFF#
#EOFF#
%%set,/par/cur/term/echo,/dev/null
%%set,cur/term/imode,cmd
dm
%TEST%
%%print,/cur/term
%%print,/par/dev/ser/a/rate
%%print,/par/dev/ser/d/rate
%%print,/par/dev/ser/d/imode
%%set,/par/dev/ser/d/rate,115200
%%set,cur/term/eoff,"#OFF#"
%%set,cur/term/echo,/dev/null
%%set,cur/term/imode,cmd
%%dm,/dev/ser/d
%setrtscts%set,/par/dev/ser/d/rtscts,off
%%set,/par/dev/ser/d/rate,115200
%1%set,/par/dev/ser/d/ewrap,off
%2%set,/par/dev/ser/d/echo,/dev/null
%3%set,/par/dev/ser/d/imode,echo
%4%set,/par/dev/ser/d/echo,/cur/term
%5%set,/par/cur/term/imode,echo
%6%set,/par/cur/term/echo,/dev/ser/d
LINES
diff -u "$work/want" "$work/got"

# What the modem behind port d received through the chain: the dialler's lines and the escape.
tail -n +2 "$work/bench" >"$work/modem"
cat >"$work/want-modem" <<'LINES'
modem-d <- AT
modem-d <- ATD*99#
modem-d <- ATH
modem-d data +++
LINES
diff -u "$work/want-modem" "$work/modem"

# The entry went to the registry file, the credentials nowhere.
grep -q 'QivConn' "$work/registry"
! grep -q -e 'pty-s3cret' -e 'field-user' "$work/registry" "$work/out" "$work/err"
echo "outside peer (dial-up through the chain): ok"
