#!/usr/bin/env bash
# Runs the host's laser jobs against outside peers behind a pty, in real time:
#   vesk|novatel  periphery-laser-bench's sensor behind a simulated receiver: `sensor set`, then
#                 `sensor stream` (the sensor still streams from the set-up)
#   direct        periphery-laser-bench's transmitter and laser on the controller's port
#   python        a sensor and a transmitter written in Python from docs/VANTOR_FRAMING.md alone
# and checks what the jobs print and what the peer took.
set -euo pipefail
tool=$1; cli=$2; mode=$3; here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pid=
trap 'exec 3>&- 2>/dev/null || true; [ -n "$pid" ] && { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }; rm -rf "$work"' EXIT

# Starts a peer (its command line in "$@") and sets $tty to its pty.
start() {
  rm -f "$work/in"; mkfifo "$work/in"
  "$@" <"$work/in" >"$work/path" 2>"$work/transcript" &
  pid=$!
  exec 3>"$work/in"   # keeps the peer's standard input open until we are done
  for _ in $(seq 100); do [ -s "$work/path" ] && break; sleep 0.05; done
  tty=$(head -n 1 "$work/path")
  [ -c "$tty" ] || { echo "no pty from the peer"; exit 1; }
}
stop() { exec 3>&-; kill -INT "$pid" 2>/dev/null || true; wait "$pid" || true; pid=; }
run() { "$cli" --device "$tty" "$@" >"$work/out" 2>"$work/err" || { cat "$work/out" "$work/err"; exit 1; }; cat "$work/out"; }
expect() { grep -qxF "$1" "$work/out" || { echo "missing: $1"; exit 1; }; }

case "$mode" in
  vesk|novatel)
    if [ "$mode" = vesk ]; then port=c; else port=COM2; fi
    start "$tool" --device sensor --language "$mode" --port "$port" --rate 38400 --transcript
    printf '1,1,K=1.0021;O=-0.013\n4,4,K=0.9954;O=0.011\n' >"$work/table.cal"
    run --language "$mode" sensor set --calibration "$work/table.cal" --gain 5 --slave "$port" --rate 38400
    expect "Sensor version: VANTOR SENSOR 2.31"
    expect "Progress: 28 of 28 steps"
    run --language "$mode" sensor stream --gain 7 --channel 4 --count 5 --slave "$port" --rate 38400
    expect "measurement: channel 1, status 0x00, angle 123456"
    expect "measurement: channel 2, status 0x41, angle -3240000"
    expect "Stopped after 5 measurements."
    [ "$(grep -c '^measurement: ' "$work/out")" = 5 ]
    expect "Command error: no"
    stop
    grep -qx 'vantor-sensor <- Y,1,1,K=1.0021;O=-0.013' "$work/transcript"
    grep -qx 'vantor-sensor <- a,F,' "$work/transcript"
    [ "$(grep -c '^vantor-sensor <- Y,' "$work/transcript")" = 32 ]
    ;;
  direct)
    start "$tool" --device transmitter --transcript
    run transmitter get --save "$work/row1.cal"
    expect "Channel 4: K=0.9954;O=0.011"
    run transmitter offsets 12 -5
    stop
    grep -qx '1,2,K=0.9987;O=0.004' "$work/row1.cal"
    grep -qx 'vantor-transmitter <- J,+12,-5,' "$work/transcript"
    [ "$(grep -c '^vantor-transmitter <- Z,3,$' "$work/transcript")" = 5 ]
    start "$tool" --device laser --rate 115200 --transcript
    ( sleep 1; echo; sleep 1; echo ) >&3 &
    run laser --direct --count 2 --seconds 20
    expect "measurement: LRF D=00012.468m N=0002"
    stop
    # The laser's port gone in the middle of an open-ended run (the peer ends, its pty with it):
    # the job ends with a message instead of spinning on reads that fail at once.
    start "$tool" --device laser --rate 115200
    "$cli" --device "$tty" laser --direct >"$work/out" 2>"$work/err" &
    job=$!
    sleep 1
    stop
    status=0
    for _ in $(seq 200); do kill -0 "$job" 2>/dev/null || break; sleep 0.05; done
    kill -0 "$job" 2>/dev/null && { kill "$job"; echo "laser still running 10 s after its port went"; exit 1; }
    wait "$job" || status=$?
    cat "$work/out" "$work/err"
    [ "$status" -eq 1 ] || { echo "status $status when the laser's port went, not 1"; exit 1; }
    grep -q "the laser's port fails every read at once" "$work/err"
    ;;
  python)
    command -v python3 >/dev/null || { echo "python3 not found"; exit 77; }
    start python3 "$here/outside_vantor.py" sensor
    run sensor set --gain 5 --direct
    expect "Sensor version: VANTOR SENSOR 2.31"
    run sensor stop --direct
    stop
    [ "$(grep -c '^Y,' "$work/transcript")" = 16 ]
    grep -qx 'z,5,' "$work/transcript"
    start python3 "$here/outside_vantor.py" transmitter
    run transmitter get
    expect "Index: 7"
    expect "Channel 3: K=1.0110;O=-0.020"
    run transmitter offsets 0 -5
    stop
    grep -qx 'J,0,-5,' "$work/transcript"
    ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
echo "outside peer ($mode): ok"
