#!/usr/bin/env bash
# Ctrl-C as a user presses it, against a simulated receiver in another process behind a pty: the
# first SIGINT closes the chain and restores the ports (status 130); two in a row quit at once,
# and `daisy --close` then brings the receiver back; a radio job interrupted in its library call
# closes the chain before it ends.
set -euo pipefail
bench=$1; cli=$2
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
export PERIPHERY_REGISTRY=$work/registry
"$bench" --language vesk --transcript </dev/null >"$work/path" 2>"$work/transcript" &
pid=$!
for _ in $(seq 100); do [ -s "$work/path" ] && break; sleep 0.05; done
tty=$(head -n 1 "$work/path")
[ -c "$tty" ] || { echo "no pty from periphery-bench"; exit 1; }

# Port d has nothing on it: every text waits for its answer, so the job is still talking when
# Ctrl-C comes.
run_daisy() { # OUT ERR
  "$cli" --device "$tty" daisy d --rate 38400 --send 'AT\r' --send 'AT\r' --send 'AT\r' --send 'AT\r' --send 'AT\r' \
    >"$1" 2>"$2" &
  job=$!
  for _ in $(seq 1200); do grep -q '^Chain a -> d' "$1" 2>/dev/null && break; sleep 0.05; done
  grep -q '^Chain a -> d' "$1" || { cat "$1" "$2"; echo "the chain did not open"; exit 1; }
}

run_daisy "$work/out1" "$work/err1"
kill -INT "$job"
status=0; wait "$job" || status=$?
cat "$work/out1" "$work/err1"
[ "$status" -eq 130 ] || { echo "status $status after Ctrl-C, not 130"; exit 1; }
grep -qx 'Daisy Chain Closed' "$work/out1"
grep -Eq '^d +115200 +command' "$work/out1"
grep -q 'interrupted; the chain is closed and the ports restored' "$work/err1"

run_daisy "$work/out2" "$work/err2"
kill -INT "$job"; sleep 0.05; kill -INT "$job"
status=0; wait "$job" || status=$?
cat "$work/out2" "$work/err2"
[ "$status" -eq 130 ] || { echo "status $status after two Ctrl-C, not 130"; exit 1; }
! grep -qx 'Daisy Chain Closed' "$work/out2"
grep -q 'stopped at once; the daisy chain may still be open: bring the receiver back with `periphery daisy d --close`' "$work/err2"

"$cli" --device "$tty" daisy d --close >"$work/out3" 2>"$work/err3" || { cat "$work/out3" "$work/err3"; exit 1; }
cat "$work/out3"
grep -q '^Sending the escape at 38400 (the rates noted when the chain opened)' "$work/out3"
"$cli" --device "$tty" receiver >"$work/out4" 2>"$work/err4" || { cat "$work/out4" "$work/err4"; exit 1; }
grep -Eq '^a +115200 +command  \(controller\)' "$work/out4"
grep -Eq '^d +115200 +command' "$work/out4"
# A job whose library call opens and closes the chain by itself (a radio with nothing on port d:
# every command waits for its answer) runs the call to its end on the first Ctrl-C: the chain is
# closed, and the job ends with 130.
"$cli" --device "$tty" satel set --channel 3 --fcs on --slave d --rate 38400 >"$work/out5" 2>"$work/err5" &
job=$!
sleep 2
kill -INT "$job"
status=0; wait "$job" || status=$?
cat "$work/out5" "$work/err5"
[ "$status" -eq 130 ] || { echo "status $status after Ctrl-C during satel, not 130"; exit 1; }
grep -qx 'Closing Daisy Chain' "$work/out5"
grep -q 'interrupted: satel finishes its exchange and closes the daisy chain' "$work/err5"
"$cli" --device "$tty" receiver >"$work/out6" 2>"$work/err6" || { cat "$work/out6" "$work/err6"; exit 1; }
grep -Eq '^d +115200 +command' "$work/out6" || { cat "$work/out6"; echo "port d not restored after satel"; exit 1; }
echo "Ctrl-C: ok"
